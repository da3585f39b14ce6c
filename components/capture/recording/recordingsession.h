#pragma once

#include "capturefault.h"
#include "recordingstats.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include "growingfile.h"
#include "pipewirecapture.h"

#include <functional>
#include <memory>
#include <string>

namespace tvx::capture {

struct SessionConfig {
    QString path;        // the file to write
    bool camera = false; // false: the screen
    // The screen as the desktop shares it (Wayland); when null, the X display.
    std::shared_ptr<PipeWireCapture> screenCast;
    int screenMonitor = 0;
    bool screenCursor = true;
    QImage overlay; // drawn into every frame when not null
    QPoint overlayAt;
    bool overlayTransparent = true; // respect the picture's alpha; otherwise draw it opaque
    int64_t videoBitRate = 2000000;
    bool audio = false;
    std::string audioSource; // the server's source name; empty: the default source
};

// What became of the sound of a recording that asked for it.
struct SoundOutcome {
    bool complete = true;      // sound from the start to the end
    int64_t missingFromMs = 0; // otherwise the time in the file from which it is silent (0: the
                               // source never opened and the file has no sound)
    QString reason;            // why, in the sound server's words
};

// One recording: a grab thread (source, cursor, overlay, conversion to
// YUV 4:2:0), an audio thread (PulseAudio) and a writer thread (encoders and
// ASF muxer), joined by bounded queues.
//
// Construction and finish() run on the UI thread; stats(), sound(), faulted()
// and faultKind() are thread-safe. onFault is called once, on the failing
// worker thread, when a stage fails (picture source gone, write error): the
// owner should then call finish() on its own thread. Losing the sound is no
// fault: a source that does not open leaves the file without sound, one that
// goes away is followed by silence, and sound() tells.
class RecordingSession {
public:
    // Opens every device and the file; throws CaptureError, leaving no file.
    // A sound source that does not open is not a failure (see sound()).
    RecordingSession(const SessionConfig &config, std::function<void()> onFault);
    // Finishes if finish() was not called.
    ~RecordingSession();
    RecordingSession(const RecordingSession &) = delete;
    RecordingSession &operator=(const RecordingSession &) = delete;

    // Stops every stage, writes what is queued and completes the file (as far
    // as it can after a fault). Returns the first fault, empty when the file was
    // written completely. Safe to call more than once.
    QString finish();
    bool faulted() const;
    // The kind of the first fault; None while there is none.
    CaptureFault faultKind() const;
    RecordingStats stats() const;
    SoundOutcome sound() const;
    // The file as it is written: how far it can be read (pushed to the kernel
    // every flush interval) and, after finish(), how it ended.
    std::shared_ptr<const tvx::ff::GrowingFile> file() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tvx::capture
