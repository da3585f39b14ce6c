#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tvx::pipeline {

// Interleaved sound between a producer and a consumer in a ring of fixed size
// that never allocates after construction: a consumer that falls behind by
// more than the ring holds loses the oldest samples, and is told how many.
// Not thread-safe: keep it inside a Locked<>.
template <typename Sample> class SampleRing {
public:
    SampleRing(int64_t capacityFrames, int channels)
        : samples_(static_cast<size_t>(capacityFrames * channels)), capacity_(capacityFrames),
          channels_(channels) {}

    void write(const Sample *interleaved, int64_t frames) {
        copy(
            frames,
            [&](int64_t done, int64_t at, int64_t n) {
                std::copy_n(interleaved + done * channels_, n * channels_,
                            samples_.begin() + at * channels_);
            },
            in_);
    }
    // Frames written and not yet read, including any the ring could not keep.
    int64_t pending() const { return in_ - out_; }
    // Gives up the frames that were overwritten before they were read; returns
    // how many.
    int64_t dropOverwritten() {
        const int64_t lost = std::max<int64_t>(0, in_ - out_ - capacity_);
        out_ += lost;
        return lost;
    }
    // Moves up to maxFrames of the oldest frames to out (after dropOverwritten());
    // returns how many.
    int64_t read(Sample *out, int64_t maxFrames) {
        const int64_t frames = std::min(in_ - out_, maxFrames);
        copy(
            frames,
            [&](int64_t done, int64_t at, int64_t n) {
                std::copy_n(samples_.begin() + at * channels_, n * channels_,
                            out + done * channels_);
            },
            out_);
        return frames;
    }

private:
    // Runs move(done, ringIndex, frames) over the ring's contiguous pieces from
    // position on, advancing position by frames.
    template <typename Move> void copy(int64_t frames, Move move, int64_t &position) {
        for (int64_t done = 0; done < frames;) {
            const int64_t at = position % capacity_;
            const int64_t n = std::min(frames - done, capacity_ - at);
            move(done, at, n);
            position += n;
            done += n;
        }
    }

    std::vector<Sample> samples_;
    const int64_t capacity_;
    const int channels_;
    int64_t in_ = 0;  // frames ever written
    int64_t out_ = 0; // frames ever read or lost
};

} // namespace tvx::pipeline
