#include "pym/core/unique_id.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "pym/core/pym_exception.h"
#include "pym/core/spin_lock.h"

namespace PymIds {
namespace {

// Ids are dense and increasing, so the lookup is a table indexed by id, kept in chunks:
// a chunk whose objects are all gone leaves the table, so a long-running process that
// creates and drops many objects holds table space only for as many ids as were ever alive
// at once. Such a chunk is kept for the ids to come (all its slots are empty again), as the
// in-memory backend keeps its slabs: a large model opened after another one is closed then
// finds its table already in touched memory instead of zeroing fresh pages.
constexpr std::uint32_t kChunkBits = 12;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;

struct Chunk {
    ObjectImpl* slots[kChunkSize] = {};
    std::uint32_t live = 0;
};

struct Table {
    PymLocks::SpinLock lock;
    std::vector<std::unique_ptr<Chunk>> chunks;
    std::vector<std::unique_ptr<Chunk>> spare;  // emptied chunks, every slot null, for reuse
    std::uint32_t next = 1;  // 0 is the null object's

    std::size_t made = 0;  // chunks ever made: all of them are in `chunks` or in `spare`

    std::unique_ptr<Chunk> fresh() {
        if (!spare.empty()) {
            std::unique_ptr<Chunk> c = std::move(spare.back());
            spare.pop_back();
            return c;
        }
        // Room to keep every chunk as a spare, so that retiring one never allocates (Release
        // cannot fail).
        if (spare.capacity() < made + 1) spare.reserve(2 * (made + 1));
        auto c = std::make_unique<Chunk>();
        ++made;
        return c;
    }
    // Takes an emptied chunk out of the table.
    void retire(std::unique_ptr<Chunk>& c) noexcept { spare.push_back(std::move(c)); }
};

Table& table() {
    static Table* t = new Table;  // outlives every static that may still release ids at exit
    return *t;
}

}  // namespace

namespace {

// The next id, for `impl`; the caller holds the lock and has checked the range.
std::uint32_t allocateLocked(Table& t, ObjectImpl* impl) {
    const std::uint32_t id = t.next;
    const std::uint32_t c = id >> kChunkBits;
    if (c >= t.chunks.size()) t.chunks.resize(c + 1);
    if (!t.chunks[c]) {
        t.chunks[c] = t.fresh();
        // The chunk handed out before may have emptied while it was still the current one.
        if (c > 0 && t.chunks[c - 1] && t.chunks[c - 1]->live == 0) t.retire(t.chunks[c - 1]);
    }
    Chunk& chunk = *t.chunks[c];
    chunk.slots[id & (kChunkSize - 1)] = impl;
    ++chunk.live;
    ++t.next;
    return id;
}

}  // namespace

std::int32_t Allocate(ObjectImpl* impl) {
    Table& t = table();
    std::lock_guard<PymLocks::SpinLock> g(t.lock);
    if (t.next > static_cast<std::uint32_t>(INT32_MAX)) throw pym_exception("Pym: out of object ids");
    return static_cast<std::int32_t>(allocateLocked(t, impl));
}

std::int32_t AllocateRun(std::size_t n, ObjectImpl* (*next)(void* context, std::int32_t id), void* context) {
    Table& t = table();
    std::lock_guard<PymLocks::SpinLock> g(t.lock);
    if (n > static_cast<std::size_t>(INT32_MAX) + 1 - t.next) throw pym_exception("Pym: out of object ids");
    const std::uint32_t first = t.next;
    if (n == 0) return static_cast<std::int32_t>(first);
    // The table's room first, so that no id is handed out when it cannot be had.
    const std::uint32_t c0 = first >> kChunkBits;
    const std::size_t last = (static_cast<std::size_t>(first) + n - 1) >> kChunkBits;
    if (last >= t.chunks.size()) t.chunks.resize(last + 1);
    const bool fresh = !t.chunks[c0];
    for (std::size_t c = c0; c <= last; ++c)
        if (!t.chunks[c]) t.chunks[c] = t.fresh();
    // As in Allocate: the chunk handed out before may have emptied while it was the current one.
    if (fresh && c0 > 0 && t.chunks[c0 - 1] && t.chunks[c0 - 1]->live == 0) t.retire(t.chunks[c0 - 1]);
    // Chunk by chunk, with the room already there.
    std::uint32_t id = first;
    std::size_t left = n;
    while (left > 0) {
        Chunk& chunk = *t.chunks[id >> kChunkBits];
        const std::uint32_t from = id & (kChunkSize - 1);
        const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::size_t>(left, kChunkSize - from));
        for (std::uint32_t i = 0; i < k; ++i) chunk.slots[from + i] = next(context, static_cast<std::int32_t>(id + i));
        chunk.live += k;
        id += k;
        left -= k;
    }
    t.next = id;
    return static_cast<std::int32_t>(first);
}

void Release(std::int32_t id) {
    if (id <= 0) return;
    Table& t = table();
    std::lock_guard<PymLocks::SpinLock> g(t.lock);
    const std::uint32_t u = static_cast<std::uint32_t>(id);
    const std::uint32_t c = u >> kChunkBits;
    if (u >= t.next || c >= t.chunks.size() || !t.chunks[c]) return;
    Chunk& chunk = *t.chunks[c];
    ObjectImpl*& slot = chunk.slots[u & (kChunkSize - 1)];
    if (!slot) return;
    slot = nullptr;
    // The chunk that still hands out ids stays; any other empty chunk goes.
    if (--chunk.live == 0 && c != (t.next >> kChunkBits)) t.retire(t.chunks[c]);
}

ObjectImpl* Lookup(std::int32_t id) {
    if (id <= 0) return nullptr;
    Table& t = table();
    std::lock_guard<PymLocks::SpinLock> g(t.lock);
    const std::uint32_t u = static_cast<std::uint32_t>(id);
    const std::uint32_t c = u >> kChunkBits;
    if (c >= t.chunks.size() || !t.chunks[c]) return nullptr;
    return t.chunks[c]->slots[u & (kChunkSize - 1)];
}

}  // namespace PymIds
