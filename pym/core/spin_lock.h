// A lock for the few instructions of a table look-up or a free-list step, taken millions of
// times in a row by one thread (a model built object by object): uncontended it costs an
// exchange and a store, where a mutex costs two library calls. A thread that finds it held
// yields until it is free again, so a long hold (a whole file's objects registered at once)
// costs the others no spinning core.
#pragma once

#include <atomic>
#include <thread>

namespace PymLocks {

class SpinLock {
public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() noexcept {
        while (held_.exchange(true, std::memory_order_acquire))
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

}  // namespace PymLocks
