#pragma once

#include "videograbber.h"

#include "pulsesources.h"
#include "recording/recordingsession.h"
#include "recording/screencastportal.h"

#include <memory>

// The recording role of TVideoGrabber: reads the owner's settings at start,
// runs one RecordingSession at a time and reports its end on the UI thread.
// Every member function runs on the UI thread.
class TVideoGrabber::Recorder {
public:
    explicit Recorder(TVideoGrabber &owner);
    // A running recording is stopped and its file completed before this
    // returns; no OnRecordingCompleted follows.
    ~Recorder();

    // Index, in the sound server's source list, of the source shown under
    // name (its description, as TRVMicrophone lists it, or else its server
    // name); -1 when none matches.
    int findAudioDevice(const QString &name) const;
    // Asks the desktop to share the screen; see prepareScreenRecording().
    void prepareScreen(const QString &parentWindow);
    // From the request until the shared screen's streams run.
    bool preparingScreen() const { return startingCast_ || (portal_ && portal_->busy()); }
    bool desktopAsking() const { return preparingScreen() && portal_->desktopMayAsk(); }
    // The size of the shared screen; empty while none is shared.
    QSize sharedScreenSize() const { return cast_ ? cast_->frameSize() : QSize(); }
    void forgetSharedScreenPictures() {
        if (cast_)
            cast_->forgetPictures();
    }
    bool start();
    bool isRecording() const { return session_ != nullptr; }
    void stop();
    tvx::capture::RecordingStats stats() const;
    std::shared_ptr<const tvx::ff::GrowingFile> file() const;
    TSoundReport soundReport() const;

private:
    void end(bool notify);
    void onFault(quint64 generation);
    void onScreenGranted(const tvx::capture::ScreenCastGrant &grant);
    void onScreenRefused(tvx::capture::ScreenCastRefusal why, const QString &detail);
    void onCastStarted(const tvx::capture::CaptureError *failure);
    // The shared screen cannot be recorded: the desktop stops sharing it.
    void refuseCast(const tvx::capture::CaptureError &e);
    void reportPrepared(bool success);
    // The desktop stops sharing the screen.
    void releaseScreen();

    TVideoGrabber &owner_;
    mutable QList<tvx::microphone::PulseSourceInfo>
        sources_; // as last listed; AudioDevice indexes it
    std::unique_ptr<tvx::capture::RecordingSession> session_;
    QString fileName_;
    quint64 generation_ = 0;
    tvx::capture::RecordingStats lastStats_;
    std::shared_ptr<const tvx::ff::GrowingFile> lastFile_;
    TSoundReport sound_; // what start found; the session adds what became of the sound
    tvx::capture::ScreenCastPortal *portal_ = nullptr;    // a child of the owner, made on first use
    std::shared_ptr<tvx::capture::PipeWireCapture> cast_; // the shared screen
    // The shared screen while its streams start; then it is cast_.
    std::unique_ptr<tvx::capture::PipeWireCapture> startingCast_;
};
