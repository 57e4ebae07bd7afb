% a comment

Definition.Parameter(0).Name = 'x';
Definition.Parameter(-4).Name = 'y';
Definition.Parameter(1).Name 'x';
Definition.Parameter(1).Unit = m/s;
