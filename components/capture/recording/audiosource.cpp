#include "audiosource.h"

#include "captureerror.h"
#include "stoppoll.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tvx::capture {

namespace {
// How long opening waits for the server and the stream.
constexpr int64_t kOpenTimeoutNs = 3'000'000'000;
// Size of the pieces the server sends: small enough for a smooth clock estimate.
constexpr pa_usec_t kFragmentUs = 20'000;
constexpr int kStopPollUs =
    static_cast<int>(std::chrono::microseconds(pipeline::kStopPoll).count());
// How far the sound may fall behind the clock, beyond the server's own piece
// size, before silence fills the gap. The file's pictures wait for the sound
// (the muxer keeps time order), so this bounds what a crash can lose. Most
// sources deliver every few milliseconds; some hand over seconds at a time; a
// monitor of an output that plays nothing delivers nothing at all.
constexpr int64_t kMaxSilentLagMs = 500;
// Silence is handed on in pieces of this many sample frames.
constexpr int64_t kSilenceBlockFrames = 4800;
// Sound a source hands over ahead of its time (PulseAudio's test source
// renders two seconds at once) waits until its time has come, so that the
// recording's end cuts it where the pictures end; sound this little ahead is
// on time and goes on at once.
constexpr int64_t kAheadMarginMs = 20;
} // namespace

AudioSource::AudioSource(const std::string &sourceName, int sampleRate, int channels)
    : sampleRate_(sampleRate), channels_(channels) {
    const std::string what = "sound recording from \"" +
                             (sourceName.empty() ? std::string("default source") : sourceName) +
                             "\"";
    loop_ = pa_mainloop_new();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "tvx recording");
    try {
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            fail(what + ": connecting to the sound server");
        const int64_t deadline = Synchronizer::monotonicNs() + kOpenTimeoutNs;
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
                fail(what + ": connecting to the sound server");
            if (Synchronizer::monotonicNs() > deadline)
                throw CaptureError(what + ": the sound server does not answer");
            iterate(kStopPollUs);
        }

        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(sampleRate),
                                  static_cast<uint8_t>(channels)};
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(context_, "recording", &spec, &map);
        if (!stream_)
            fail(what + ": creating the stream");
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUs, &spec));
        auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (!sourceName.empty())
            flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, sourceName.empty() ? nullptr : sourceName.c_str(),
                                     &attr, flags) < 0)
            fail(what + ": opening the source");
        while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
                fail(what + ": opening the source");
            if (Synchronizer::monotonicNs() > deadline)
                throw CaptureError(what + ": the source does not open");
            iterate(kStopPollUs);
        }
        openedNs_ = Synchronizer::monotonicNs();
    } catch (...) {
        release();
        throw;
    }
}

AudioSource::~AudioSource() {
    release();
}

void AudioSource::release() {
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

void AudioSource::fail(const std::string &operation) {
    const int err = context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL;
    throw CaptureError(operation + ": " + pa_strerror(err));
}

void AudioSource::iterate(int timeoutUs) {
    if (pa_mainloop_prepare(loop_, timeoutUs) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0)
        throw CaptureError("sound recording: the sound server's event loop failed");
}

int64_t AudioSource::latencyNs() const {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative)
        return 0;
    return static_cast<int64_t>(latency) * 1000;
}

int64_t AudioSource::fragmentFrames() const {
    const pa_buffer_attr *attr = pa_stream_get_buffer_attr(stream_);
    return attr ? static_cast<int64_t>(attr->fragsize / (sizeof(float) * channels_)) : 0;
}

void AudioSource::run(const std::atomic<bool> &stopRequested, Synchronizer &sync,
                      const Sink &sink) {
    const size_t frameBytes = sizeof(float) * channels_;
    const int64_t silentLagFrames = kMaxSilentLagMs * sampleRate_ / 1000;
    const int64_t aheadMarginFrames = kAheadMarginMs * sampleRate_ / 1000;
    int64_t delivered = 0; // sample frames on the timeline
    bool linedUp = false;  // the samples since the last stall have been placed by time
    // Lining up may drop sound back to here and no further: at the start what
    // the source captured since it was opened, after a stall what the silence
    // stood in for. Sound a source hands over ahead of its time is kept whole.
    auto lineUpFloor = static_cast<int64_t>(sync.samplePosition(openedNs_, sampleRate_));
    auto position = [&](int64_t nowNs) {
        return static_cast<int64_t>(sync.samplePosition(nowNs, sampleRate_));
    };
    // The timeline's samples from handedOn to delivered, waiting for their time.
    std::vector<float> waiting;
    size_t waitingFrom = 0; // in floats
    int64_t handedOn = 0;
    auto put = [&](const float *samples, int64_t frames) {
        if (samples)
            waiting.insert(waiting.end(), samples, samples + frames * channels_);
        else
            waiting.resize(waiting.size() + static_cast<size_t>(frames) * channels_, 0.0f);
        delivered += frames;
    };
    auto deliverSilence = [&](int64_t frames) {
        if (frames > 0)
            put(nullptr, frames);
    };
    // Hands on the waiting samples that lie before upTo on the timeline.
    auto handOn = [&](int64_t upTo) {
        for (int64_t n = std::min(upTo, delivered) - handedOn; n > 0;) {
            const int piece = static_cast<int>(std::min<int64_t>(n, kSilenceBlockFrames));
            sink(waiting.data() + waitingFrom, piece);
            waitingFrom += static_cast<size_t>(piece) * channels_;
            handedOn += piece;
            n -= piece;
        }
        if (waitingFrom == waiting.size()) {
            waiting.clear();
            waitingFrom = 0;
        } else if (waitingFrom > waiting.size() / 2) {
            waiting.erase(waiting.begin(), waiting.begin() + static_cast<ptrdiff_t>(waitingFrom));
            waitingFrom = 0;
        }
    };
    while (!stopRequested.load(std::memory_order_acquire)) {
        iterate(kStopPollUs);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            fail("sound recording: the sound server went away");
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
            fail("sound recording: the source went away");
        const int64_t now = Synchronizer::monotonicNs();
        const int64_t sourceLatency = Synchronizer::trustedLatencyNs(latencyNs());
        bool got = false;
        while (pa_stream_readable_size(stream_) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0)
                fail("sound recording: reading from the source");
            if (bytes == 0)
                break;
            int64_t frames = static_cast<int64_t>(bytes / frameBytes);
            const auto *samples = static_cast<const float *>(data);
            if (!linedUp) {
                // Place the sound by its capture time (everything still
                // readable, this piece included, was captured before the
                // source's own latency): a gap before it becomes silence.
                const double readable =
                    static_cast<double>(pa_stream_readable_size(stream_)) / frameBytes;
                const int64_t start = std::max<int64_t>(
                    lineUpFloor,
                    std::llround(sync.samplePosition(now - sourceLatency, sampleRate_) - readable));
                if (start < delivered) {
                    const int64_t skip = std::min<int64_t>(frames, delivered - start);
                    frames -= skip;
                    if (samples)
                        samples += skip * channels_;
                } else {
                    deliverSilence(start - delivered);
                }
                linedUp = frames > 0;
            }
            if (frames > 0) {
                put(samples, frames); // no samples: a hole in the stream
                got = true;
            }
            pa_stream_drop(stream_);
        }
        if (got) {
            sync.audioChunkArrived(delivered, sampleRate_, Synchronizer::monotonicNs(),
                                   latencyNs());
        } else if (const int64_t behind = position(now) - delivered;
                   behind > silentLagFrames + fragmentFrames()) {
            // A stall (the monitor of an output that plays nothing delivers
            // nothing at all): silence keeps the timeline going.
            lineUpFloor = delivered;
            deliverSilence(behind);
            linedUp = false;
        }
        handOn(position(Synchronizer::monotonicNs()) + aheadMarginFrames);
    }
    // The recording ends now. What the source still holds back becomes
    // silence, so that the sound is as long as the pictures; what it handed
    // over ahead of this moment is not recorded.
    const int64_t end = position(Synchronizer::monotonicNs());
    deliverSilence(std::min(end - delivered, silentLagFrames + fragmentFrames()));
    handOn(end);
}

} // namespace tvx::capture
