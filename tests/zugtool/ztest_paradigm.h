// The paradigm of the modelling tool's own tests, in the tool's description format.
// Used by the tests in tests/zugtool and, so that their project files serve as seeds,
// by the project-file fuzz target and its seed maker.
#pragma once

namespace zugtest {

inline constexpr const char* kZTestParadigm = R"(
paradigm ZTest
folder Root folders Library objects System Block
folder Library objects Block
model System
model Block
atom Port
reference BlockRef
set Group
connection Wire
atom Note in System
attribute Block Label string
attribute Block Count integer
attribute Block Weight real
attribute Block Active boolean
attribute Port Label string
attribute System Label string
role System Blocks Block
role System Refs BlockRef
role System Groups Group
role System Wires Wire
role System Ports Port
role System Notes Note
role Block Ports Port
role Block Inner Block
role Block Wires Wire
aspect System Layout
aspect System Detail
aspect Block Layout
refers BlockRef Block
members Group Block Port
value BlockRef rrName ref
value BlockRef rName target
value Group sName set
value Group mName members
value Wire sName src
value Wire dName dst
)";

}  // namespace zugtest
