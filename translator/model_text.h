// Readable texts of VANTOR and GLYN models: one line per object, indented by containment.
// Used by the translator's tests and by the demo to show a published document.
#pragma once

#include <string>

#include "pym/core/object.h"

// The tree under a VANTOR object (normally the VantorSystem root): children in the order
// of their `id`s, links shown by the peer's `id`.
std::string DescribeVantor(const Object& root);

// The tree under a GLYN object (normally the RootFolder): children in handle order, per
// object its class, name, and the attributes the translation reads or writes.
std::string DescribeGlyn(const Object& root);
