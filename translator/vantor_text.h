// A readable text of a VANTOR model: one line per object, indented by containment,
// children in the order of their `id`s, links shown by the peer's `id`. Used by the
// translator's tests and by the demo to show a published design space.
#pragma once

#include <string>

#include "pym/core/object.h"

// The text of the tree under a VANTOR object (normally the VantorSystem root).
std::string DescribeVantor(const Object& root);
