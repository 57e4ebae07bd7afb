Definition.Parameter(2).Name = 'Gain';
Definition.Parameter(2).DefaultValue = 5;
Definition.Parameter(2).Description = 'the gain';
Definition.Parameter(2).Unit = 'dB';
