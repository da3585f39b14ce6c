#include "synchronizer.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace tvx::capture {

namespace {
// Measurements are taken in windows of this length; each window's lowest one
// counts.
constexpr int64_t kWindowNs = 250'000'000;
// Weight of one window's minimum: about a second of averaging irons out what
// is left of the jitter, yet follows a drifting sound card.
constexpr double kOffsetSmoothing = 0.25;
// The most of a reported source latency that is believed: a capture device
// holds back about one fragment (we ask for 20 ms); virtual sources (pipes,
// monitors) report hundreds of milliseconds while their data arrives on time.
constexpr int64_t kMaxTrustedLatencyNs = 20'000'000;
// A measurement this far below the clock comes from sound handed over before it
// was due (a source that produces ahead, or delivers seconds at once): it says
// nothing about the card's clock, whose drift moves the measurements by about
// a millisecond a second at most.
constexpr double kAheadToleranceNs = 50'000'000;
constexpr int64_t kNsPerSecond = 1000000000;
} // namespace

Synchronizer::Synchronizer(int framesPerSecond) : fps_(framesPerSecond) {}

int64_t Synchronizer::monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

void Synchronizer::start(int64_t monoNs) {
    offsetNs_.store(monoNs, std::memory_order_release);
    smoothedOffsetNs_ = static_cast<double>(monoNs);
    windowStartNs_ = monoNs;
    windowEmpty_ = true;
}

int64_t Synchronizer::trustedLatencyNs(int64_t latencyNs) {
    return std::clamp<int64_t>(latencyNs, 0, kMaxTrustedLatencyNs);
}

void Synchronizer::audioChunkArrived(int64_t sampleEnd, int sampleRate, int64_t nowNs,
                                     int64_t latencyNs) {
    const double measured = static_cast<double>(nowNs - trustedLatencyNs(latencyNs)) -
                            static_cast<double>(sampleEnd) * kNsPerSecond / sampleRate;
    if (measured < smoothedOffsetNs_ - kAheadToleranceNs)
        return;
    windowMinNs_ = windowEmpty_ ? measured : std::min(windowMinNs_, measured);
    windowEmpty_ = false;
    if (nowNs - windowStartNs_ < kWindowNs)
        return;
    smoothedOffsetNs_ += (windowMinNs_ - smoothedOffsetNs_) * kOffsetSmoothing;
    offsetNs_.store(static_cast<int64_t>(smoothedOffsetNs_), std::memory_order_release);
    windowStartNs_ = nowNs;
    windowEmpty_ = true;
}

double Synchronizer::samplePosition(int64_t monoNs, int sampleRate) const {
    return static_cast<double>(monoNs - offsetNs_.load(std::memory_order_acquire)) * sampleRate /
           kNsPerSecond;
}

int64_t Synchronizer::slotAt(int64_t monoNs) const {
    const int64_t sinceStart = monoNs - offsetNs_.load(std::memory_order_acquire);
    return static_cast<int64_t>(
        std::floor(static_cast<double>(sinceStart) * fps_ / kNsPerSecond + 0.5));
}

int64_t Synchronizer::slotTimeNs(int64_t slot) const {
    return offsetNs_.load(std::memory_order_acquire) + slot * kNsPerSecond / fps_;
}

} // namespace tvx::capture
