#include "recordingsession.h"

#include "asfwriter.h"
#include "audiosource.h"
#include "camerasource.h"
#include "captureerror.h"
#include "framepool.h"
#include "locked.h"
#include "ringqueue.h"
#include "samplering.h"
#include "screencastsource.h"
#include "screensource.h"
#include "stagerunner.h"
#include "stoppoll.h"
#include "synchronizer.h"
#include "yuvconvert.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

namespace tvx::capture {

namespace {

constexpr int kFramesPerSecond = 25;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
// Pictures waiting for the encoder: 320 ms absorbs a slow encoder frame or two;
// beyond that frames are dropped rather than held without limit.
constexpr size_t kVideoQueueFrames = 8;
// Sound waiting for the writer; beyond it the oldest is lost (written as
// silence). A sound server hands over at most its buffer, about 11 s, at once.
constexpr int64_t kAudioRingFrames = 12 * kSampleRate;
// Sound taken by the writer in one go.
constexpr int64_t kAudioBatchFrames = kSampleRate / 4;
// Silence that stands in for lost sound is put in in pieces of this size.
constexpr int64_t kSilenceBlockFrames = kSampleRate / 10;
// How often written data is pushed to the kernel: a crash loses at most this much.
constexpr int64_t kFlushIntervalNs = 250'000'000;
// A reader that follows the file (a conversion alongside) shares the
// processors and the memory bus with the recording: it is held back while
// pictures wait for the encoder, and for the rest of the recording once a
// picture has been lost (the machine cannot do both; the reader catches up
// after the end).
constexpr size_t kHoldReadersAtFrames = kVideoQueueFrames / 2;

// A picture for a slot, or for a still source the last picture again.
struct VideoItem {
    AVFrame *frame = nullptr;
    int64_t slot = 0;
    bool repeat = false;
};

// Everything waiting for the writer thread.
struct Inbox {
    pipeline::RingQueue<VideoItem> video{kVideoQueueFrames};
    pipeline::SampleRing<float> audio{kAudioRingFrames, kChannels};
    bool producersDone = false;
    int videoHighWater = 0;
};

struct FirstFault {
    QString text;
    CaptureFault kind = CaptureFault::None;
};

FirstFault describeFault(std::exception_ptr escaped) {
    try {
        std::rethrow_exception(escaped);
    } catch (const CaptureError &e) {
        return {e.text(), e.fault()};
    } catch (const std::exception &e) {
        return {QString::fromUtf8(e.what()), CaptureFault::Other};
    } catch (...) {
        return {QStringLiteral("recording: unexpected failure"), CaptureFault::Other};
    }
}

} // namespace

struct RecordingSession::Impl {
    SessionConfig config;
    std::function<void()> onFault;
    Synchronizer sync{kFramesPerSecond};
    pipeline::StageRunner<FirstFault> stages{describeFault, [this] {
                                                 inbox.notifyAll();
                                                 faulted.store(true, std::memory_order_release);
                                                 if (onFault)
                                                     onFault();
                                             }};
    std::atomic<bool> &stopRequested = stages.stop;
    GrabTimings timings;
    std::optional<YuvOverlay> overlay;
    std::unique_ptr<VideoSource> source;
    std::unique_ptr<AudioSource> audio;
    std::unique_ptr<FramePool> pool;
    std::unique_ptr<AsfWriter> writer;
    std::shared_ptr<tvx::ff::GrowingFile> file;

    pipeline::Locked<Inbox> inbox;
    pipeline::Locked<SoundOutcome> sound;
    std::atomic<bool> faulted{false};
    std::atomic<int64_t> framesWritten{0};
    std::atomic<int64_t> framesDuplicated{0};
    std::atomic<int64_t> framesDropped{0};
    std::atomic<int64_t> audioWritten{0};
    std::atomic<int64_t> audioLost{0};

    std::thread grabThread;
    std::thread audioThread;
    std::thread writerThread;
    bool finished = false;
    QString result;

    void grabLoop();
    void pushAudio(const float *samples, int frames);
    void audioLoop();
    // The sound is gone, the pictures go on: silence keeps the sound as long
    // as they are. delivered: sample frames put in so far.
    void keepTimeWithSilence(int64_t delivered);
    void writerLoop();
    // Moves all the sound waiting in the inbox to the file. The writer does
    // this before every picture it encodes, so a slow encoder costs pictures
    // (the grab drops them), never sound.
    void writeWaitingAudio(std::vector<float> &batch);
    // Holds the file's readers back while the recording falls behind.
    void holdReadersWhenBehind(size_t waiting);
    void releaseQueued();
};

void RecordingSession::Impl::grabLoop() {
    int64_t lastPushed = -1;
    int64_t wanted = std::max<int64_t>(0, sync.slotAt(Synchronizer::monotonicNs()));
    while (!stopRequested.load(std::memory_order_acquire)) {
        FrameView view;
        int64_t capturedAt = 0;
        if (!source->next(wanted, view, capturedAt))
            break;
        timings.frames.fetch_add(1, std::memory_order_relaxed);
        const int64_t slot = sync.slotAt(capturedAt);
        if (slot <= lastPushed || slot < 0) {
            framesDropped.fetch_add(1, std::memory_order_relaxed);
            wanted = lastPushed + 1;
            continue;
        }
        if (lastPushed >= 0 && source->repeatsLastFrame()) {
            bool queued = false;
            {
                auto in = inbox.lock();
                queued = in->video.push({nullptr, slot, true});
            }
            inbox.notifyAll();
            if (!queued)
                framesDropped.fetch_add(1, std::memory_order_relaxed);
            lastPushed = slot;
            wanted = slot + 1;
            continue;
        }
        const int64_t t0 = Synchronizer::monotonicNs();
        AVFrame *picture = pool->acquire();
        int64_t t1 = 0;
        try {
            // A desktop's picture is read as it is converted, and may fail.
            bgrxToYuv420p(view, picture->data[0], picture->linesize[0], picture->data[1],
                          picture->linesize[1], picture->data[2], picture->linesize[2]);
            t1 = Synchronizer::monotonicNs();
            if (overlay)
                overlay->apply(view, picture->data[0], picture->linesize[0], picture->data[1],
                               picture->linesize[1], picture->data[2], picture->linesize[2]);
        } catch (...) {
            pool->release(picture);
            throw;
        }
        const int64_t t2 = Synchronizer::monotonicNs();
        timings.convertNs.fetch_add(t1 - t0, std::memory_order_relaxed);
        timings.overlayNs.fetch_add(t2 - t1, std::memory_order_relaxed);

        bool queued = false;
        {
            auto in = inbox.lock();
            queued = in->video.push({picture, slot});
            in->videoHighWater = std::max(in->videoHighWater, static_cast<int>(in->video.size()));
        }
        inbox.notifyAll();
        if (!queued) {
            pool->release(picture);
            framesDropped.fetch_add(1, std::memory_order_relaxed);
        }
        lastPushed = slot;
        wanted = slot + 1;
    }
}

void RecordingSession::Impl::pushAudio(const float *samples, int frames) {
    inbox.lock()->audio.write(samples, frames);
    inbox.notifyAll();
}

void RecordingSession::Impl::audioLoop() {
    int64_t delivered = 0;
    try {
        audio->run(stopRequested, sync, [this, &delivered](const float *samples, int frames) {
            pushAudio(samples, frames);
            delivered += frames;
        });
        return;
    } catch (const CaptureError &e) {
        *sound.lock() = SoundOutcome{false, delivered * 1000 / kSampleRate, e.text()};
    }
    keepTimeWithSilence(delivered);
}

void RecordingSession::Impl::keepTimeWithSilence(int64_t delivered) {
    const std::vector<float> silence(kSilenceBlockFrames * kChannels, 0.0f);
    for (;;) {
        const bool stopping = stopRequested.load(std::memory_order_acquire);
        const auto due =
            static_cast<int64_t>(sync.samplePosition(Synchronizer::monotonicNs(), kSampleRate));
        while (delivered < due) {
            const auto n = static_cast<int>(std::min(due - delivered, kSilenceBlockFrames));
            pushAudio(silence.data(), n);
            delivered += n;
        }
        if (stopping)
            return;
        std::this_thread::sleep_for(pipeline::kStopPoll);
    }
}

void RecordingSession::Impl::writeWaitingAudio(std::vector<float> &batch) {
    for (;;) {
        int64_t lost = 0;
        int frames = 0;
        {
            auto in = inbox.lock();
            lost = in->audio.dropOverwritten();
            frames = static_cast<int>(in->audio.read(batch.data(), kAudioBatchFrames));
        }
        if (lost > 0) {
            writer->writeSilence(static_cast<int>(lost));
            audioLost.fetch_add(lost, std::memory_order_relaxed);
            audioWritten.fetch_add(lost, std::memory_order_relaxed);
        }
        if (frames == 0)
            return;
        writer->writeAudio(batch.data(), frames);
        audioWritten.fetch_add(frames, std::memory_order_relaxed);
    }
}

void RecordingSession::Impl::holdReadersWhenBehind(size_t waiting) {
    file->holdReaders(waiting >= kHoldReadersAtFrames ||
                      framesDropped.load(std::memory_order_relaxed) > 0);
}

void RecordingSession::Impl::writerLoop() {
    std::vector<float> batch(kAudioBatchFrames * kChannels);
    AVFrame *last = nullptr;
    int64_t nextSlot = 0;
    int64_t lastFlush = Synchronizer::monotonicNs();
    // The picture taken from the inbox and not yet handed on: a write that
    // fails must give it back to the pool too.
    VideoItem item;
    try {
        for (;;) {
            item = {};
            bool done = false;
            size_t waiting = 0;
            {
                auto in = inbox.lock();
                in.waitFor(pipeline::kStopPoll, [](const Inbox &s) {
                    return !s.video.empty() || s.audio.pending() > 0 || s.producersDone;
                });
                if (!in->video.empty())
                    item = in->video.pop();
                waiting = in->video.size();
                done = in->producersDone && in->video.empty() && in->audio.pending() == 0;
            }
            holdReadersWhenBehind(waiting);
            writeWaitingAudio(batch);
            if (item.repeat && last) {
                // The source's picture has not changed: the last frame again,
                // for this slot and any the grab missed before it.
                for (; nextSlot <= item.slot; ++nextSlot) {
                    writer->writeVideo(last, nextSlot);
                    framesDuplicated.fetch_add(1, std::memory_order_relaxed);
                    framesWritten.fetch_add(1, std::memory_order_relaxed);
                    writeWaitingAudio(batch);
                }
            } else if (item.frame) {
                if (item.slot < nextSlot) {
                    framesDropped.fetch_add(1, std::memory_order_relaxed);
                    pool->release(std::exchange(item.frame, nullptr));
                } else {
                    // Slots the grab missed repeat the last picture (the first
                    // picture for the very first ones): the video stays 25 fps.
                    const AVFrame *filler = last ? last : item.frame;
                    for (; nextSlot < item.slot; ++nextSlot) {
                        writer->writeVideo(filler, nextSlot);
                        framesDuplicated.fetch_add(1, std::memory_order_relaxed);
                        framesWritten.fetch_add(1, std::memory_order_relaxed);
                        writeWaitingAudio(batch);
                    }
                    writer->writeVideo(item.frame, item.slot);
                    framesWritten.fetch_add(1, std::memory_order_relaxed);
                    nextSlot = item.slot + 1;
                    pool->release(last);
                    last = std::exchange(item.frame, nullptr);
                }
            }
            if (const int64_t now = Synchronizer::monotonicNs();
                now - lastFlush >= kFlushIntervalNs) {
                writer->flush();
                file->grown(writer->flushedBytes());
                lastFlush = now;
            }
            if (done)
                break;
        }
        writer->finish();
    } catch (...) {
        pool->release(item.frame);
        pool->release(last);
        writer->abandon();
        throw;
    }
    pool->release(last);
}

void RecordingSession::Impl::releaseQueued() {
    auto in = inbox.lock();
    while (!in->video.empty())
        pool->release(in->video.pop().frame);
}

RecordingSession::RecordingSession(const SessionConfig &config, std::function<void()> onFault)
    : d(std::make_unique<Impl>()) {
    d->config = config;
    d->onFault = std::move(onFault);
    if (!config.overlay.isNull())
        d->overlay.emplace(config.overlay.convertToFormat(config.overlayTransparent
                                                              ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32),
                           config.overlayAt);

    const GrabContext context{d->sync, d->stopRequested, d->timings};
    if (config.camera)
        d->source = std::make_unique<CameraSource>(context);
    else if (config.screenCast)
        d->source = std::make_unique<ScreenCastSource>(config.screenCast, context);
    else
        d->source = std::make_unique<ScreenSource>(
            ScreenSettings{config.screenMonitor, config.screenCursor}, context);
    const QSize size = d->source->frameSize();
    if (config.audio) {
        try {
            d->audio = std::make_unique<AudioSource>(config.audioSource, kSampleRate, kChannels);
        } catch (const CaptureError &e) {
            *d->sound.lock() = SoundOutcome{false, 0, e.text()};
        }
    }
    AsfWriterConfig out;
    out.path = config.path.toStdString();
    out.videoSize = size;
    out.framesPerSecond = kFramesPerSecond;
    out.videoBitRate = config.videoBitRate;
    out.audio = d->audio != nullptr;
    out.sampleRate = kSampleRate;
    out.channels = kChannels;
    d->writer = std::make_unique<AsfWriter>(out);
    d->pool = std::make_unique<FramePool>(size, d->writer->encoderLumaStride());
    d->file = std::make_shared<tvx::ff::GrowingFile>(config.path);
    d->file->grown(d->writer->flushedBytes());

    Impl *impl = d.get();
    d->sync.start(Synchronizer::monotonicNs());
    if (d->audio)
        d->audioThread = std::thread([impl] { impl->stages.run([impl] { impl->audioLoop(); }); });
    d->grabThread = std::thread([impl] { impl->stages.run([impl] { impl->grabLoop(); }); });
    d->writerThread = std::thread([impl] { impl->stages.run([impl] { impl->writerLoop(); }); });
}

RecordingSession::~RecordingSession() {
    finish();
}

QString RecordingSession::finish() {
    if (d->finished)
        return d->result;
    d->finished = true;
    d->stages.requestStop();
    if (d->grabThread.joinable())
        d->grabThread.join();
    if (d->audioThread.joinable())
        d->audioThread.join();
    d->inbox.lock()->producersDone = true;
    d->inbox.notifyAll();
    if (d->writerThread.joinable())
        d->writerThread.join();
    d->releaseQueued();
    d->writer.reset();
    d->audio.reset();
    d->source.reset();
    d->result = d->stages.fault().value_or(FirstFault{}).text;
    if (d->result.isEmpty())
        d->file->complete(d->framesWritten.load() * 1'000'000 / kFramesPerSecond);
    else
        d->file->fail();
    return d->result;
}

bool RecordingSession::faulted() const {
    return d->faulted.load(std::memory_order_acquire);
}

CaptureFault RecordingSession::faultKind() const {
    return d->stages.fault().value_or(FirstFault{}).kind;
}

std::shared_ptr<const tvx::ff::GrowingFile> RecordingSession::file() const {
    return d->file;
}

SoundOutcome RecordingSession::sound() const {
    return *d->sound.lock();
}

RecordingStats RecordingSession::stats() const {
    RecordingStats s;
    s.framesWritten = d->framesWritten.load(std::memory_order_relaxed);
    s.recordedMs = s.framesWritten * 1000 / kFramesPerSecond;
    s.framesDuplicated = d->framesDuplicated.load(std::memory_order_relaxed);
    s.framesDropped = d->framesDropped.load(std::memory_order_relaxed);
    s.audioSamplesWritten = d->audioWritten.load(std::memory_order_relaxed);
    s.audioSamplesLost = d->audioLost.load(std::memory_order_relaxed);
    s.videoQueueHighWater = d->inbox.lock()->videoHighWater;
    const int64_t frames = d->timings.frames.load(std::memory_order_relaxed);
    if (frames > 0) {
        auto average = [frames](const std::atomic<int64_t> &ns) {
            return static_cast<double>(ns.load(std::memory_order_relaxed)) / frames / 1e6;
        };
        s.grabMs = average(d->timings.grabNs);
        s.cursorMs = average(d->timings.cursorNs);
        s.overlayMs = average(d->timings.overlayNs);
        s.convertMs = average(d->timings.convertNs);
    }
    return s;
}

} // namespace tvx::capture
