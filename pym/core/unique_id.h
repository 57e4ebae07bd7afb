// The process-wide object id allocator. Every backend whose objects have no id
// of their own storage (in-memory objects, remote meta objects) takes ids here.
// Ids are positive, increase in creation order, are never 0 and never reused.
#pragma once

#include <cstdint>

class ObjectImpl;

namespace PymIds {

// Hands out the next id and records which implementation carries it.
std::int32_t Allocate(ObjectImpl* impl);

// Forgets the implementation behind an id; the id itself is never handed out again.
void Release(std::int32_t id);

// The live implementation carrying an id, or nullptr. Not counted.
ObjectImpl* Lookup(std::int32_t id);

}  // namespace PymIds
