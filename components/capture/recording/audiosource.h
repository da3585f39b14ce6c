#pragma once

#include "synchronizer.h"

#include <atomic>
#include <functional>
#include <string>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace tvx::capture {

// Sound from one PulseAudio source as interleaved float samples. Opened on the
// UI thread (so that start reports a failure at once); run() then owns the
// connection on the audio thread. The stream is pinned to its source: if the
// source vanishes the stream fails instead of being moved elsewhere.
class AudioSource {
public:
    // sourceName: the server's name of the source; empty for the server's
    // default source. Throws CaptureError.
    AudioSource(const std::string &sourceName, int sampleRate, int channels);
    ~AudioSource();
    AudioSource(const AudioSource &) = delete;
    AudioSource &operator=(const AudioSource &) = delete;

    using Sink = std::function<void(const float *interleaved, int frames)>;
    // Delivers samples to sink and their timing to sync until stopRequested;
    // throws CaptureError when the source or the server goes away.
    void run(const std::atomic<bool> &stopRequested, Synchronizer &sync, const Sink &sink);

private:
    void release();
    void iterate(int timeoutUs);
    int64_t latencyNs() const;
    // How long the server waits before it hands over what the source captured.
    int64_t fragmentFrames() const;
    [[noreturn]] void fail(const std::string &operation);

    int sampleRate_;
    int channels_;
    pa_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    int64_t openedNs_ = 0; // nothing it delivers can have been captured earlier
};

} // namespace tvx::capture
