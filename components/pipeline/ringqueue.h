#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tvx::pipeline {

// A first-in first-out queue of fixed capacity that never allocates after
// construction. Not thread-safe: keep it inside a Locked<> (or use
// BoundedQueue).
template <typename T> class RingQueue {
public:
    explicit RingQueue(size_t capacity) : items_(capacity) {}
    size_t size() const { return count_; }
    size_t capacity() const { return items_.size(); }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == items_.size(); }
    // False (and item left as it is) when full.
    bool push(T &&item) {
        if (full())
            return false;
        items_[(head_ + count_) % items_.size()] = std::move(item);
        ++count_;
        return true;
    }
    bool push(const T &item) {
        T copy = item;
        return push(std::move(copy));
    }
    T pop() {
        T item = std::move(items_[head_]);
        head_ = (head_ + 1) % items_.size();
        --count_;
        return item;
    }

private:
    std::vector<T> items_;
    size_t head_ = 0;
    size_t count_ = 0;
};

} // namespace tvx::pipeline
