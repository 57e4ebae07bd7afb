// The link pass of copying an archetype's subtree: after a backend has created the
// copies and recorded each source with its copy in a CopyMap, CopyAssociations gives
// the copies the links of their sources. Used by the in-memory and XML backends.
#pragma once

#include <map>

#include "pym/core/object.h"

// Source object to its copy, keyed by the source's uniqueId. Objects outside the copied
// subtree that copies stay linked to map to themselves.
using CopyMap = std::map<Object, Object>;

namespace PymCopy {

// Recreates every link of `source` and its subtree between the corresponding copies.
// Returns 0, or -1 (at once) when a source and its copy are of different classes.
// Throws "Internal PymCopy error" for a linked object or child missing from the map.
int CopyAssociations(ObjectImpl* source, ObjectImpl* copy, const CopyMap& map, bool direct);

}  // namespace PymCopy
