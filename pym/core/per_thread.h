// One T per thread, made on the thread's first use and freed when the thread ends, for what
// the model code keeps per thread and reads on every object it makes. A thread_local of a
// type with a constructor or destructor costs each use a check of its guard and a look-up of
// the thread's storage per variable; this one is reached through a pointer that needs no
// initialisation, one look-up per use.
//   struct Mine { ... };
//   Mine& m = PerThread<Mine>::Get();
#pragma once

#include <memory>

template <class T>
class PerThread {
public:
    static T& Get() {
        T* p = current_;
        return p ? *p : make();
    }

private:
    struct Owner {
        std::unique_ptr<T> owned;
        ~Owner() { current_ = nullptr; }
    };
    [[gnu::noinline]] static T& make() {
        thread_local Owner owner;
        owner.owned = std::make_unique<T>();
        current_ = owner.owned.get();
        return *current_;
    }
    static inline thread_local T* current_ = nullptr;
};
