#pragma once

#include "locked.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace tvx::pipeline {

// The stages of one pipeline, each on a thread of its own, share a stop flag
// and their first fault. Whatever escapes a stage's body, standard exception
// or not, becomes a fault: the first one is kept, the stop flag is raised and
// every waiter is woken; later ones are consequences and are dropped.
// Thread-safe.
//
// Fault: what the owner reports (a text, a kind); describe turns the escaping
// exception into one and must not throw.
template <typename Fault> class StageRunner {
public:
    using Describe = std::function<Fault(std::exception_ptr)>;

    // onFirstFault runs once, on the failing thread, after the stop flag is up.
    explicit StageRunner(Describe describe, std::function<void()> onFirstFault = {})
        : describe_(std::move(describe)), onFirstFault_(std::move(onFirstFault)) {}

    // Runs one stage's body; false when it failed.
    template <typename Body> bool run(Body &&body) noexcept {
        try {
            body();
            return true;
        } catch (...) {
            fail(describe_(std::current_exception()));
            return false;
        }
    }

    // Records a fault found without an exception.
    void fail(Fault fault) {
        bool first = false;
        {
            auto s = state_.lock();
            if (!s->fault) {
                s->fault = std::move(fault);
                first = true;
            }
            ++s->changes;
        }
        requestStop();
        if (first && onFirstFault_)
            onFirstFault_();
    }

    // Raises the stop flag and wakes waitForChange().
    void requestStop() {
        stop.store(true, std::memory_order_release);
        ++state_.lock()->changes;
        state_.notifyAll();
    }
    bool stopRequested() const { return stop.load(std::memory_order_acquire); }
    bool failed() { return state_.lock()->fault.has_value(); }
    std::optional<Fault> fault() { return state_.lock()->fault; }

    // A stage tells that it has ended; wakes waitForChange().
    void stageExited() {
        ++state_.lock()->changes;
        state_.notifyAll();
    }
    // Waits until a stage fails or ends, or the timeout passes.
    template <typename Rep, typename Period>
    void waitForChange(std::chrono::duration<Rep, Period> timeout) {
        auto s = state_.lock();
        const uint64_t seen = s->changes;
        s.waitFor(timeout, [seen](const State &st) { return st.changes != seen; });
    }

    // Polled by every stage; queues take it by reference.
    std::atomic<bool> stop{false};

private:
    struct State {
        std::optional<Fault> fault;
        uint64_t changes = 0;
    };
    const Describe describe_;
    const std::function<void()> onFirstFault_;
    Locked<State> state_;
};

} // namespace tvx::pipeline
