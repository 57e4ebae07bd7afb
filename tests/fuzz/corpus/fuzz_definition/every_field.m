Definition.Input(1).Min = -3;
Definition.Input(1).Max = 2.5;
Definition.Input(1).DefaultValue = x;
Definition.Input(1).FixedPointTargetType.Signed = 1;
Definition.Input(1).FixedPointTargetType.Bytes = 4;
Definition.Input(1).FixedPointTargetType.BinPoint = +7;
Definition.Input(1).FloatingPointTargetType = 'double';
Definition.Input(1).Size = [2 3];
