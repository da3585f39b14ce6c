#pragma once

#include <atomic>
#include <cstdint>

namespace tvx::capture {

// Design note: the file's timeline is the audio clock. Sound cards run at their
// own, slightly different rate, and a gap or stretch in sound is heard at once,
// while a frame shown 40 ms late or early is not. So the audio samples are
// written as they come, back to back, and each video frame is placed on the
// audio timeline: a frame grabbed at monotonic time t belongs to the slot
// round((t - offset) * fps), where offset is the monotonic time of audio sample
// 0. It starts as the recording's start time (the audio source lines its first
// samples up with it) and then follows the sound card: every audio chunk tells
// when its last sample was captured. Those measurements are late by however
// long the audio thread waited to be scheduled, never early, so the lowest
// one of every quarter second is kept and averaged in (sound handed over
// ahead of its time, as test and buffering sources do, tells nothing and is
// left out); the server's latency
// figure is trusted up to 20 ms only (a pipe or monitor source can report
// hundreds of milliseconds that do not match when its data arrives). Without sound the
// monotonic clock is the master.
//
// audioChunkArrived() is called by the audio thread only; everything else is
// thread-safe and lock-free.
class Synchronizer {
public:
    explicit Synchronizer(int framesPerSecond);

    // Starts the timeline at monoNs; audio chunks, if any, refine it.
    void start(int64_t monoNs);
    // sampleEnd: samples on the timeline so far (after this chunk); latencyNs:
    // how long ago the last of them was captured.
    void audioChunkArrived(int64_t sampleEnd, int sampleRate, int64_t nowNs, int64_t latencyNs);
    // The position on the timeline, in samples, of a sound captured at monoNs.
    double samplePosition(int64_t monoNs, int sampleRate) const;
    // A source's reported latency, as far as it is believed.
    static int64_t trustedLatencyNs(int64_t latencyNs);

    // The slot a frame grabbed at monoNs belongs to (negative before the start).
    int64_t slotAt(int64_t monoNs) const;
    // The monotonic time at the middle of slot.
    int64_t slotTimeNs(int64_t slot) const;
    int framesPerSecond() const { return fps_; }

    // Now, on the clock every stage uses for timestamps.
    static int64_t monotonicNs();

private:
    const int fps_;
    std::atomic<int64_t> offsetNs_{0};
    // Audio thread only after start():
    double smoothedOffsetNs_ = 0;
    double windowMinNs_ = 0;
    int64_t windowStartNs_ = 0;
    bool windowEmpty_ = true;
};

} // namespace tvx::capture
