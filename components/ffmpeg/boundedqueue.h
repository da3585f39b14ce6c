#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace tvxff {

// A queue between two pipeline stages with a fixed capacity, so a fast stage
// waits for a slow one instead of piling up frames. Waits end when the shared
// stop flag is raised; the flag is polled at least every kStopPollInterval.
// Thread-safe.
template <typename T> class BoundedQueue {
public:
    static constexpr std::chrono::milliseconds kStopPollInterval{20};

    BoundedQueue(std::size_t capacity, const std::atomic<bool> &stop)
        : capacity_(capacity), stop_(stop) {}

    // False when the stop flag was raised before there was room.
    bool push(T item) {
        std::unique_lock lock(mutex_);
        while (items_.size() >= capacity_) {
            if (stop_.load())
                return false;
            notFull_.wait_for(lock, kStopPollInterval);
        }
        items_.push_back(std::move(item));
        if (items_.size() > highWater_)
            highWater_ = items_.size();
        notEmpty_.notify_one();
        return true;
    }

    // False when the stop flag was raised before an item came.
    bool pop(T &item) {
        std::unique_lock lock(mutex_);
        while (items_.empty()) {
            if (stop_.load())
                return false;
            notEmpty_.wait_for(lock, kStopPollInterval);
        }
        item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return true;
    }

    // The most items the queue ever held: a measure of which stage lags.
    std::size_t highWaterMark() const {
        std::lock_guard lock(mutex_);
        return highWater_;
    }

private:
    const std::size_t capacity_;
    const std::atomic<bool> &stop_;
    mutable std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<T> items_;
    std::size_t highWater_ = 0;
};

} // namespace tvxff
