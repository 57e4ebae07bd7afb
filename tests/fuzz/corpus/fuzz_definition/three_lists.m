Definition.Input(1).Name = 'a';
Definition.Output(1).Name = 'b';
Definition.Parameter(1).Name = 'c';
