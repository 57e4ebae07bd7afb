// The in-memory backend's own allocator, for its objects: fixed-size slots in slabs mapped from the system, each slab aligned
// to its size so that a slot finds its slab by rounding its address down.
// Empty slabs are kept for the next model: a model opened after another one is closed
// then finds its pages already mapped, which on a large model is most of an open's cost.
// What the pool holds is therefore the most objects ever alive at once. A slab is 2 MB,
// one huge page where the system gives them: a process with any in-memory object holds
// that much, and a large model costs one fault per 2 MB instead of per 4 kB.
#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "pym/core/spin_lock.h"
#include "pym/mem/static_object.h"

#if !defined(PYM_MEM_ASAN)

namespace {

constexpr std::size_t kSlabBytes = std::size_t(2) << 20;

struct FreeSlot {
    FreeSlot* next;
};

struct Slab {
    Slab* prev = nullptr;  // in the open list: slabs with a slot to give
    Slab* next = nullptr;
    FreeSlot* free = nullptr;
    std::uint32_t live = 0;
    std::uint32_t carved = 0;  // slots handed out at least once; past them the slab is untouched
};

constexpr std::size_t kHeader = (sizeof(Slab) + 15) / 16 * 16;

// Slots of one size; each size has a pool of its own.
template <std::size_t kSlot>
class Pool {
    static_assert(kSlot % 8 == 0, "slots keep the alignment of pointers");
    static constexpr std::size_t kSlots = (kSlabBytes - kHeader) / kSlot;

public:
    void* allocate() {
        std::lock_guard<PymLocks::SpinLock> g(lock_);
        return allocateLocked();
    }
    // Up to `n` slots under one lock; fewer only when the system gives no more slabs.
    std::size_t allocateRun(void** out, std::size_t n) {
        std::lock_guard<PymLocks::SpinLock> g(lock_);
        std::size_t got = 0;
        while (got < n && (out[got] = allocateLocked()) != nullptr) ++got;
        return got;
    }

    void deallocate(void* p) {
        std::lock_guard<PymLocks::SpinLock> g(lock_);
        deallocateLocked(p);
    }
    void deallocateRun(void* const* p, std::size_t n) {
        std::lock_guard<PymLocks::SpinLock> g(lock_);
        for (std::size_t i = 0; i < n; ++i) deallocateLocked(p[i]);
    }

    std::size_t inUse() {
        std::lock_guard<PymLocks::SpinLock> g(lock_);
        return inUse_;
    }

private:
    [[gnu::always_inline]] void* allocateLocked() {
        Slab* s = open_;
        if (!s) [[unlikely]] {
            s = mapAndLink();
            if (!s) return nullptr;
        }
        void* p;
        if (s->free) {
            p = s->free;
            s->free = s->free->next;
        } else {
            p = reinterpret_cast<char*>(s) + kHeader + kSlot * s->carved++;
        }
        ++s->live;
        inUse_ += kSlot;
        if (!s->free && s->carved == kSlots) unlink(s);  // full
        return p;
    }

    void deallocateLocked(void* p) {
        Slab* s = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlabBytes - 1));
        const bool wasFull = !s->free && s->carved == kSlots;
        auto* f = static_cast<FreeSlot*>(p);
        f->next = s->free;
        s->free = f;
        --s->live;
        inUse_ -= kSlot;
        if (wasFull) link(s);
    }
    // A fresh slab in the open list, or null: out of line, once per slab.
    [[gnu::noinline]] Slab* mapAndLink() {
        Slab* s = map();
        if (s) link(s);
        return s;
    }
    // Twice the size is mapped and the unaligned ends given back.
    Slab* map() {
        void* raw = ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        const std::uintptr_t r = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t a = (r + kSlabBytes - 1) & ~(kSlabBytes - 1);
        const std::size_t head = a - r;
        if (head) ::munmap(raw, head);
        if (kSlabBytes - head) ::munmap(reinterpret_cast<void*>(a + kSlabBytes), kSlabBytes - head);
        prefault(reinterpret_cast<void*>(a));
        inUse_ += kHeader;
        return new (reinterpret_cast<void*>(a)) Slab;
    }
    // The slab's pages in one call rather than a fault at each first touch: slots are carved
    // in order, so all of them are written soon, and one call costs far less than 64 faults.
    // A kernel without the call leaves the pages to fault in as before.
    static void prefault(void* slab) {
#if defined(MADV_HUGEPAGE)
        (void)::madvise(slab, kSlabBytes, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
        (void)::madvise(slab, kSlabBytes, MADV_POPULATE_WRITE);
#else
        (void)slab;
#endif
    }
    void link(Slab* s) {
        s->prev = nullptr;
        s->next = open_;
        if (open_) open_->prev = s;
        open_ = s;
    }
    void unlink(Slab* s) {
        if (s->prev)
            s->prev->next = s->next;
        else
            open_ = s->next;
        if (s->next) s->next->prev = s->prev;
        s->prev = s->next = nullptr;
    }

    PymLocks::SpinLock lock_;
    Slab* open_ = nullptr;
    std::size_t inUse_ = 0;  // live slots and slab headers
};

// Objects need no more than their own alignment: rounding a slot up to malloc's 16 would
// cost every object of a large model the padding.
static_assert(alignof(StaticObject) <= 8, "an object slot keeps the object's alignment");
constexpr std::size_t kObjectSlot = (sizeof(StaticObject) + 7) / 8 * 8;

Pool<kObjectSlot>& pool() {
    static auto* p = new Pool<kObjectSlot>;  // objects may still go away during exit
    return *p;
}

}  // namespace

void* StaticObject::operator new(std::size_t size) {
    if (size != sizeof(StaticObject)) return ::operator new(size);
    if (void* p = pool().allocate()) return p;
    throw std::bad_alloc();
}

void* StaticObject::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size != sizeof(StaticObject)) return ::operator new(size, std::nothrow);
    return pool().allocate();
}

void StaticObject::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size != sizeof(StaticObject)) return ::operator delete(p);
    pool().deallocate(p);
}

void StaticObject::operator delete(void* p, const std::nothrow_t&) noexcept {
    if (p) pool().deallocate(p);
}

std::size_t StaticObject::PoolBytes() { return pool().inUse(); }

void StaticObject::SlotRun::refill() {
    at_ = 0;
    end_ = pool().allocateRun(slots_, kRun);
    if (end_ == 0) throw std::bad_alloc();
}

StaticObject::SlotRun::~SlotRun() {
    if (at_ < end_) pool().deallocateRun(slots_ + at_, end_ - at_);
}

#else

std::size_t StaticObject::PoolBytes() { return 0; }

// Under AddressSanitizer each object has an allocation of its own.
void StaticObject::SlotRun::refill() {
    at_ = 0;
    end_ = 0;
    slots_[end_++] = ::operator new(sizeof(StaticObject));
}

StaticObject::SlotRun::~SlotRun() {
    for (std::size_t i = at_; i < end_; ++i) ::operator delete(slots_[i]);
}

#endif
