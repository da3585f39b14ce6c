#pragma once

// A file that one thread writes while another reads it: the writer says how
// far the file can be read (everything pushed to the kernel) and how it ended;
// the reader waits at that end for more. A writer that must not be slowed
// down (a recording that falls behind its clock) can also hold the readers
// back until it has caught up. Header-only, so that the recording's
// writer can tell without linking the transcoder.
//
// Thread-safe.

#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace tvx::ff {

class GrowingFile {
public:
    enum class End {
        Open,     // still being written
        Complete, // written completely (header and index too)
        Failed,   // the writing stopped early; what is there may be cut short
    };
    struct State {
        int64_t readableBytes = 0;
        End end = End::Open;
        int64_t durationUs = -1;  // of the complete file; -1 until then
        bool readersHeld = false; // while open: readers wait, however much is readable
    };

    explicit GrowingFile(QString path) : path_(std::move(path)) {}

    const QString &path() const { return path_; }

    // Writer side. readableBytes never goes back.
    void grown(int64_t readableBytes) {
        {
            std::lock_guard lock(mutex_);
            state_.readableBytes = std::max(state_.readableBytes, readableBytes);
        }
        changed_.notify_all();
    }
    void holdReaders(bool held) {
        {
            std::lock_guard lock(mutex_);
            if (state_.readersHeld == held)
                return;
            state_.readersHeld = held;
        }
        changed_.notify_all();
    }
    void complete(int64_t durationUs) { end(End::Complete, durationUs); }
    void fail() { end(End::Failed, -1); }

    // Reader side: the state, once more than offset bytes are readable and
    // readers are not held, or the writing has ended; or after timeout.
    State waitBeyond(int64_t offset, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] {
            return state_.end != End::Open ||
                   (state_.readableBytes > offset && !state_.readersHeld);
        });
        return state_;
    }
    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    void end(End how, int64_t durationUs) {
        {
            std::lock_guard lock(mutex_);
            if (state_.end != End::Open)
                return;
            state_.end = how;
            state_.durationUs = durationUs;
        }
        changed_.notify_all();
    }

    const QString path_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    State state_;
};

} // namespace tvx::ff
