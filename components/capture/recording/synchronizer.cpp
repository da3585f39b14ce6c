#include "synchronizer.h"

#include <cmath>
#include <ctime>

namespace tvx::capture {

namespace {
// Weight of one audio chunk's measurement (one every ~20 ms): about a second of
// averaging irons out scheduling jitter yet follows a drifting sound card.
constexpr double kOffsetSmoothing = 1.0 / 50.0;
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
}

void Synchronizer::audioChunkArrived(int64_t sampleEnd, int sampleRate, int64_t nowNs,
                                     int64_t latencyNs) {
    const double measured = static_cast<double>(nowNs - latencyNs) -
                            static_cast<double>(sampleEnd) * kNsPerSecond / sampleRate;
    smoothedOffsetNs_ += (measured - smoothedOffsetNs_) * kOffsetSmoothing;
    offsetNs_.store(static_cast<int64_t>(smoothedOffsetNs_), std::memory_order_release);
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
