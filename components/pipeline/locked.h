#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tvx::pipeline {

// State shared between threads, reachable only through a lock-holding handle:
//   auto h = shared.lock(); h->field = ...;
// so that an unguarded access does not compile.
template <typename T> class Locked {
public:
    class Handle {
    public:
        T *operator->() { return &owner_.value_; }
        T &operator*() { return owner_.value_; }
        // Waits on the owner's condition until pred(value) holds or the timeout passes.
        template <typename Rep, typename Period, typename Pred>
        bool waitFor(std::chrono::duration<Rep, Period> timeout, Pred pred) {
            return owner_.changed_.wait_for(lock_, timeout, [&] { return pred(owner_.value_); });
        }

    private:
        friend class Locked;
        explicit Handle(Locked &owner) : owner_(owner), lock_(owner.mutex_) {}
        Locked &owner_;
        std::unique_lock<std::mutex> lock_;
    };

    template <typename... Args>
    explicit Locked(Args &&...args) : value_(std::forward<Args>(args)...) {}

    Handle lock() { return Handle(*this); }
    // Wakes the threads waiting in Handle::waitFor.
    void notifyAll() { changed_.notify_all(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    T value_;
};

} // namespace tvx::pipeline
