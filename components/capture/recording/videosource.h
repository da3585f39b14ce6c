#pragma once

#include "frameview.h"
#include "synchronizer.h"

#include <QSize>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tvx::capture {

// Time spent on each step of making a frame, summed by the grab thread and
// read by anyone (for the benchmark and the statistics).
struct GrabTimings {
    std::atomic<int64_t> frames{0};
    std::atomic<int64_t> grabNs{0};
    std::atomic<int64_t> cursorNs{0};
    std::atomic<int64_t> overlayNs{0};
    std::atomic<int64_t> convertNs{0};
};

// What a source needs from the recording it serves.
struct GrabContext {
    const Synchronizer &sync;
    const std::atomic<bool> &stopRequested;
    GrabTimings &timings;
};

// A source of video frames. Constructed on the UI thread (opening the device,
// so that start reports failures at once); next() then runs on the grab thread
// only.
class VideoSource {
public:
    virtual ~VideoSource() = default;
    // Fixed for the whole recording.
    virtual QSize frameSize() const = 0;
    // Captures the next frame: a paced source waits for the time of wantedSlot,
    // a device source for its device's next frame. False when a stop was
    // requested meanwhile. The view stays valid until the next call, for
    // reading only: it may be memory the desktop shares with us. Throws
    // CaptureError when the device fails or vanishes.
    virtual bool next(int64_t wantedSlot, FrameView &frame, int64_t &captureNs) = 0;
    // After next(): the picture is the one the last call gave, untouched, so
    // the recording repeats its last frame instead of drawing and converting
    // the same picture again. Sources that cannot tell never say so.
    virtual bool repeatsLastFrame() const { return false; }
};

// Held around every screen grab of the process, whichever component makes it.
std::mutex &processGrabLock();

// Sleeps until the monotonic deadline; false when a stop is requested first.
bool sleepUntil(int64_t deadlineNs, const std::atomic<bool> &stopRequested);

} // namespace tvx::capture
