#pragma once

#include "locked.h"
#include "ringqueue.h"
#include "stoppoll.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

namespace tvx::pipeline {

// A queue between two pipeline stages with a fixed capacity, so a fast stage
// waits for a slow one instead of piling up items. Waits end when the shared
// stop flag is raised, which is looked at every kStopPoll. Thread-safe.
template <typename T> class BoundedQueue {
public:
    BoundedQueue(std::size_t capacity, const std::atomic<bool> &stop)
        : state_(capacity), stop_(stop) {}

    // False (and item dropped) when the stop flag was raised before there was room.
    bool push(T item) {
        {
            auto s = state_.lock();
            while (s->items.full()) {
                if (stop_.load())
                    return false;
                s.waitFor(kStopPoll, [](const State &st) { return !st.items.full(); });
            }
            s->items.push(std::move(item));
            s->highWater = std::max(s->highWater, s->items.size());
        }
        state_.notifyAll();
        return true;
    }

    // False when the stop flag was raised before an item came.
    bool pop(T &item) {
        {
            auto s = state_.lock();
            while (s->items.empty()) {
                if (stop_.load())
                    return false;
                s.waitFor(kStopPoll, [](const State &st) { return !st.items.empty(); });
            }
            item = s->items.pop();
        }
        state_.notifyAll();
        return true;
    }

    // The most items the queue ever held: a measure of which stage lags.
    std::size_t highWaterMark() { return state_.lock()->highWater; }

private:
    struct State {
        explicit State(std::size_t capacity) : items(capacity) {}
        RingQueue<T> items;
        std::size_t highWater = 0;
    };
    Locked<State> state_;
    const std::atomic<bool> &stop_;
};

} // namespace tvx::pipeline
