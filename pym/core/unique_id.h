// The process-wide object id allocator. Every backend whose objects have no id
// of their own storage (in-memory objects, remote meta objects) takes ids here.
// Ids are positive, increase in creation order, are never 0 and never reused.
#pragma once

#include <cstddef>
#include <cstdint>

class ObjectImpl;

namespace PymIds {

// Hands out the next id and records which implementation carries it.
std::int32_t Allocate(ObjectImpl* impl);

// Hands out `n` consecutive ids under one lock: `next(context, id)` is called with each in
// turn and returns the implementation that carries it (it must not call back into this
// table). Returns the first id. For readers that register a whole model at once.
std::int32_t AllocateRun(std::size_t n, ObjectImpl* (*next)(void* context, std::int32_t id), void* context);

// Forgets the implementation behind an id; the id itself is never handed out again.
void Release(std::int32_t id);

// The live implementation carrying an id, or nullptr. Not counted.
ObjectImpl* Lookup(std::int32_t id);

}  // namespace PymIds
