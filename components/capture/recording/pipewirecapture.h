#pragma once

#include "captureerror.h"
#include "frameview.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

namespace tvx::capture {

// One picture stream of a screen cast: PipeWire's node, and where the desktop
// places it (an empty size when the desktop does not say).
struct ScreenCastStream {
    uint32_t node = 0;
    QRect area;
};

// How the mouse pointer reaches the pictures.
enum class CastCursor {
    Hidden,   // not at all
    Embedded, // drawn into the pictures by the desktop
    Metadata, // position and picture beside each frame, drawn by us
};

// Design note: a desktop that casts its screen through PipeWire sends a
// picture only when something on the screen changed, often not even a first
// one for a still screen, and each at its own time. So the streams are
// received on PipeWire's own thread, which keeps the newest buffer of every
// stream (returning the one it replaces at once, unless a recording is
// reading it, so the desktop never runs short), and a recording takes
// whatever is newest whenever it wants a frame: a still screen gives the
// same picture again, and no picture yet gives black. Buffers are in shared
// memory (a desktop without a GPU offers nothing else), 32-bit BGRx, BGRA,
// RGBx or RGBA; a stream whose size changes is scaled into its place,
// keeping its proportions. Buffers are read through their descriptors,
// never mapped: mapping 8 MB for every frame costs more than converting it,
// and keeping them all mapped counts 24 MB more memory. A picture that needs
// no drawing is converted straight from the desktop's buffer.
//
// Construction and destruction on one thread, whose event loop runs: the
// streams start there without blocking it. Everything else is valid only once
// started has said so, and is thread-safe (the grab thread takes, the UI thread
// forgets). The start's outcome comes to a callback rather than a signal: the
// capture stays a plain object that the recording's threads share, and with
// it goes its one pending answer, so a caller that gives up only drops it.
class PipeWireCapture {
public:
    // failure null: every stream runs. Otherwise why not: CaptureFault::
    // ScreenCastStalled when a stream did not start within seconds (nothing
    // links it to the desktop's), ScreenCastEnded when one ended first.
    using Started = std::function<void(const CaptureError *failure)>;

    // Connects to the PipeWire remote that the desktop handed out (the
    // descriptor is duplicated; the caller keeps its own) and to each
    // stream's node, and returns; started follows once, queued on this
    // thread, unless the capture is destroyed first (which started may do).
    // The frame covers the streams' areas (a stream without one: its agreed
    // size). Throws CaptureError when it cannot connect.
    PipeWireCapture(int remoteFd, const QList<ScreenCastStream> &streams, CastCursor cursor,
                    Started started);
    ~PipeWireCapture();
    PipeWireCapture(const PipeWireCapture &) = delete;
    PipeWireCapture &operator=(const PipeWireCapture &) = delete;

    // The recording's frame size, once started: the streams' bounding box,
    // lowered to multiples of 4.
    QSize frameSize() const;
    // The newest picture of every stream (black where none has come), for
    // reading until release() or the next call: the stream's own shared
    // buffer when one stream fills the frame in BGR order with no pointer to
    // draw on it, held back from the desktop meanwhile; else a frame of ours
    // with the streams and the pointer drawn in. Returns false, holding
    // nothing, when nothing changed since the last call (unless
    // evenIfUnchanged). Throws CaptureError: CaptureFault::ScreenCastEnded
    // once a stream has ended, ScreenCastStalled once one has stopped running
    // and sent no picture for seconds (its link to the desktop's is gone).
    // madeNs: when the desktop made the newest of the pictures, on the
    // monotonic clock (0 when there is none yet).
    bool takeLatest(FrameView &picture, bool evenIfUnchanged, int64_t &madeNs);
    // Throws as takeLatest() does when a stream has ended or stalled.
    void checkAlive() const;
    // Hands back what takeLatest() holds, if anything.
    void release();
    // Pictures received so far are not used: they may show what the screen
    // looked like before the recording began.
    void forgetPictures();

    // Empty when a PipeWire media server answers; otherwise why not.
    static QString serverUnavailableReason();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tvx::capture
