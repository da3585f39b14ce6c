/*
 * Connects TVideoGrabber's recording calls to a Recorder. The Recorder prepares a desktop screen
 * share and runs one RecordingSession at a time. prepareScreen asks a ScreenCastPortal; a grant
 * starts a PipeWireCapture; once that capture starts it moves into cast_, and
 * OnScreenRecordingPrepared is posted. start() builds a SessionConfig from the owner's settings
 * and needs cast_ when a non-camera source records through the portal. Session faults come back as
 * queued onFault calls tagged with a generation. end() saves the stats, file and sound report, and
 * posts OnRecordingCompleted. Results and failures land in the owner's lastError_ and lastFault_.
 */
#include "videograbber.h"

#include "recorder_p.h"
#include "recording/captureerror.h"
#include "recording/filenaming.h"
#include "recording/screensource.h"

#include <QDateTime>
#include <QFile>

void TVideoGrabber::setOverlayPicture(const QImage &picture) {
    overlayPicture_ = picture;
}
void TVideoGrabber::enableOverlay(int index, bool on) {
    // Only overlay index 0 exists; any other index is ignored.
    if (index == 0)
        overlayEnabled_ = on;
}
bool TVideoGrabber::setScreenRecordingMonitor(int monitor) {
    if (monitor < -1)
        return false;
    screenMonitor_ = monitor;
    return true;
}
int TVideoGrabber::findAudioDevice(const QString &name) const {
    // const_cast lets this const query reach recorder(). The lookup also refreshes the cached
    // source list.
    return const_cast<TVideoGrabber *>(this)->recorder().findAudioDevice(name);
}
void TVideoGrabber::prepareScreenRecording(const QString &parentWindow) {
    recorder().prepareScreen(parentWindow);
}
bool TVideoGrabber::isPreparingScreenRecording() const {
    return recorder_ && recorder_->preparingScreen();
}
bool TVideoGrabber::isScreenRecordingDesktopAsking() const {
    return recorder_ && recorder_->desktopAsking();
}
void TVideoGrabber::forgetSharedScreenPictures() {
    if (recorder_)
        recorder_->forgetSharedScreenPictures();
}
bool TVideoGrabber::startRecording() {
    return recorder().start();
}
bool TVideoGrabber::isRecording() const {
    return recorder_ && recorder_->isRecording();
}
std::shared_ptr<const tvx::ff::GrowingFile> TVideoGrabber::RecordingFile() const {
    return recorder_ ? recorder_->file() : nullptr;
}
TRecordingStats TVideoGrabber::RecordingStats() const {
    return recorder_ ? recorder_->stats() : TRecordingStats{};
}
QSize TVideoGrabber::ScreenRecordingSize() const {
    // Through the portal, the size is known only from the shared stream: it is an empty QSize
    // while no Recorder exists. Otherwise it is the monitor's area, or empty if that lookup
    // throws.
    if (screenPortal_)
        return recorder_ ? recorder_->sharedScreenSize() : QSize();
    try {
        return tvx::capture::displayMonitorArea(screenMonitor_).size();
    } catch (const tvx::capture::CaptureError &) {
        return {};
    }
}
TVideoGrabber::TSoundReport TVideoGrabber::LastSoundReport() const {
    return recorder_ ? recorder_->soundReport() : TSoundReport{};
}

TVideoGrabber::Recorder::Recorder(TVideoGrabber &owner) : owner_(owner) {}

TVideoGrabber::Recorder::~Recorder() {
    // A recording still running when the Recorder is destroyed is finished, but no
    // OnRecordingCompleted is posted.
    if (session_)
        end(false);
    releaseScreen();
}

void TVideoGrabber::Recorder::prepareScreen(const QString &parentWindow) {
    // A new request first drops any pending or running cast and closes the portal.
    releaseScreen();
    // The portal is created once, as a child of the owner. The owner is the context of its
    // connections, so they are made only the first time.
    if (!portal_) {
        portal_ = new tvx::capture::ScreenCastPortal(&owner_);
        QObject::connect(
            portal_, &tvx::capture::ScreenCastPortal::granted, &owner_,
            [this](const tvx::capture::ScreenCastGrant &grant) { onScreenGranted(grant); });
        QObject::connect(portal_, &tvx::capture::ScreenCastPortal::refused, &owner_,
                         [this](tvx::capture::ScreenCastRefusal why, const QString &detail) {
                             onScreenRefused(why, detail);
                         });
        QObject::connect(portal_, &tvx::capture::ScreenCastPortal::stepChanged, &owner_, [this] {
            // Only steps during which the portal is busy are reported as waiting.
            if (portal_->busy())
                emit owner_.OnScreenRecordingWaiting(&owner_);
        });
    }
    tvx::capture::ScreenCastPortal::Request request;
    request.allMonitors = owner_.screenMonitor_ < 0;
    request.withCursor = owner_.screenCursor_;
    request.restoreToken = owner_.screenCastToken_;
    request.parentWindow = parentWindow;
    portal_->begin(request);
}

void TVideoGrabber::Recorder::onScreenGranted(const tvx::capture::ScreenCastGrant &grant) {
    // An empty token keeps the one saved before.
    if (!grant.restoreToken.isEmpty())
        owner_.screenCastToken_ = grant.restoreToken;
    try {
        // The capture reports its start later through onCastStarted, so it waits in startingCast_
        // until then. If the constructor throws, the share is refused at once.
        startingCast_ = std::make_unique<tvx::capture::PipeWireCapture>(
            grant.remote.fileDescriptor(), grant.streams, grant.cursor,
            [this](const tvx::capture::CaptureError *failure) { onCastStarted(failure); });
    } catch (const tvx::capture::CaptureError &e) {
        refuseCast(e);
        return;
    }
    // Still preparing: the desktop's streams start.
    emit owner_.OnScreenRecordingWaiting(&owner_);
}

void TVideoGrabber::Recorder::onCastStarted(const tvx::capture::CaptureError *failure) {
    if (failure) {
        refuseCast(*failure);
        return;
    }
    // Only a capture that started becomes cast_, which start() requires.
    cast_ = std::move(startingCast_);
    owner_.lastError_.clear();
    owner_.lastFault_ = TRecordingFault::None;
    reportPrepared(true);
}

void TVideoGrabber::Recorder::refuseCast(const tvx::capture::CaptureError &e) {
    owner_.lastError_ = e.text();
    // Every capture error except ScreenCastStalled is reported as ShareRefused.
    owner_.lastFault_ =
        e.fault() == TRecordingFault::ScreenCastStalled ? e.fault() : TRecordingFault::ShareRefused;
    releaseScreen();
    reportPrepared(false);
}

void TVideoGrabber::Recorder::onScreenRefused(tvx::capture::ScreenCastRefusal why,
                                              const QString &detail) {
    // After a cancel, PipeWire is not asked. Otherwise its unavailability reason is appended: with
    // detail "X" and reason "Y" the error reads "X; PipeWire: Y".
    const QString pipeWire = why == tvx::capture::ScreenCastRefusal::Cancelled
                                 ? QString()
                                 : tvx::capture::PipeWireCapture::serverUnavailableReason();
    owner_.lastFault_ = tvx::capture::shareFault(why, pipeWire.isEmpty());
    owner_.lastError_ =
        pipeWire.isEmpty() ? detail : QStringLiteral("%1; PipeWire: %2").arg(detail, pipeWire);
    reportPrepared(false);
}

void TVideoGrabber::Recorder::reportPrepared(bool success) {
    // Queued, as the recording's end: the handler never runs inside a call of ours.
    TVideoGrabber *owner = &owner_;
    // Queued, so a handler that calls back into the Recorder never runs while it is still inside
    // onScreenGranted or refuseCast.
    QMetaObject::invokeMethod(
        owner, [owner, success] { emit owner->OnScreenRecordingPrepared(owner, success); },
        Qt::QueuedConnection);
}

void TVideoGrabber::Recorder::releaseScreen() {
    startingCast_.reset();
    cast_.reset();
    if (portal_)
        portal_->close();
}

int TVideoGrabber::Recorder::findAudioDevice(const QString &name) const {
    sources_ = tvx::microphone::listPulseSources();
    for (qsizetype i = 0; i < sources_.size(); ++i)
        if (sources_.at(i).description == name)
            return static_cast<int>(i);
    for (qsizetype i = 0; i < sources_.size(); ++i)
        if (sources_.at(i).name == name)
            return static_cast<int>(i);
    return -1;
}

bool TVideoGrabber::Recorder::start() {
    // Only one session at a time; a second start() fails, and the running session is left alone.
    if (session_) {
        owner_.lastError_ = QStringLiteral("start recording: a recording is already running");
        owner_.lastFault_ = TRecordingFault::Other;
        return false;
    }
    tvx::capture::SessionConfig config;
    // Names the file from the storage path, with date-time naming when autoFileName_ is
    // fn_DateTime, and always uses the .asf extension.
    config.path = tvx::capture::recordingFilePath(
        owner_.storagePath_, owner_.autoFileName_ == fn_DateTime, owner_.fileNameFormat_,
        owner_.filePrefix_, QDateTime::currentDateTime(), QStringLiteral(".asf"));
    config.camera = owner_.videoSource_ == vs_VideoCaptureDevice;
    if (!config.camera && owner_.screenPortal_) {
        // A screen shared through the portal can only be recorded after prepareScreenRecording has
        // produced a started cast.
        if (!cast_) {
            owner_.lastError_ = QStringLiteral("start recording: the desktop shares no screen "
                                               "(prepareScreenRecording first)");
            owner_.lastFault_ = TRecordingFault::ShareRefused;
            return false;
        }
        config.screenCast = cast_;
    }
    config.screenMonitor = owner_.screenMonitor_;
    config.screenCursor = owner_.screenCursor_;
    if (owner_.overlayEnabled_) {
        config.overlay = owner_.overlayPicture_;
        config.overlayAt = QPoint(owner_.overlayLeft_, owner_.overlayTop_);
        config.overlayTransparent = owner_.overlayTransparent_;
    }
    // A bit rate of 0 or less falls back to 2000000.
    config.videoBitRate = owner_.asfVideoBitRate_ > 0 ? owner_.asfVideoBitRate_ : 2000000;
    sound_ = TSoundReport{};
    if (owner_.audioRecording_) {
        // A device index that names no source (-1: the shown name matched
        // nothing) records the server's default source; with no sound server or
        // no source at all the recording is made without sound.
        if (sources_.isEmpty())
            sources_ = tvx::microphone::listPulseSources();
        const int index = owner_.audioDevice_;
        config.audio = !sources_.isEmpty();
        // For example, index -1 (nothing matched) gives no audioSource and sets deviceNotFound.
        // Audio stays on as long as the list has any source.
        if (index >= 0 && index < sources_.size())
            config.audioSource = sources_.at(index).name.toStdString();
        else
            sound_.deviceNotFound = true;
        if (!config.audio) {
            sound_.recordedThroughout = false;
            sound_.reason = QStringLiteral("no sound source: the sound server lists none or does "
                                           "not answer");
        }
    }

    owner_.recordingNeverBegan_ = false;
    // Each session gets a new generation. A queued fault from an earlier session that arrives
    // after a new start() then fails the check in onFault.
    const quint64 generation = ++generation_;
    try {
        // The fault callback does not end the session itself: it posts onFault to the owner's
        // thread as a queued call.
        session_ = std::make_unique<tvx::capture::RecordingSession>(config, [this, generation] {
            QMetaObject::invokeMethod(
                &owner_, [this, generation] { onFault(generation); }, Qt::QueuedConnection);
        });
    } catch (const tvx::capture::CaptureError &e) {
        owner_.lastError_ = e.text();
        owner_.lastFault_ = e.fault();
        // Nothing records: the desktop stops sharing the screen.
        releaseScreen();
        return false;
    }
    // Kept for end(), which may remove this file and names it in OnRecordingCompleted.
    fileName_ = config.path;
    owner_.lastError_.clear();
    owner_.lastFault_ = TRecordingFault::None;
    return true;
}

void TVideoGrabber::Recorder::stop() {
    if (session_)
        end(true);
    // The screen is released even with no session, so stop() also drops a cast that was only
    // prepared.
    releaseScreen();
}

void TVideoGrabber::Recorder::onFault(quint64 generation) {
    // A fault from an older generation, or one arriving after the session already ended, is
    // ignored.
    if (generation == generation_ && session_)
        end(true);
}

void TVideoGrabber::Recorder::end(bool notify) {
    // The stats, file, fault kind and sound report are read before session_ is reset. After that,
    // file(), stats() and soundReport() fall back to what is stored here.
    const QString fault = session_->finish();
    lastStats_ = session_->stats();
    lastFile_ = session_->file();
    const TRecordingFault kind = session_->faultKind();
    sound_ = soundReport();
    session_.reset();
    releaseScreen();
    // Success means finish() returned empty fault text.
    const bool success = fault.isEmpty();
    if (!success) {
        owner_.lastError_ = fault;
        owner_.lastFault_ = kind;
        // A fault before the first picture (the screen cast ended during the
        // countdown) leaves a file with nothing to show.
        owner_.recordingNeverBegan_ = lastStats_.framesWritten == 0;
        // Only a failed recording that wrote no frame is deleted. If the deletion fails, a line is
        // appended to lastError_.
        if (owner_.recordingNeverBegan_ && QFile::exists(fileName_) && !QFile::remove(fileName_))
            owner_.lastError_ +=
                QStringLiteral("\nremoving the empty recording %1 failed").arg(fileName_);
    }
    // The destructor passes false, so destroying the Recorder posts no completion signal.
    if (!notify)
        return;
    // Queued: the handler runs after stop() has returned, never inside it.
    TVideoGrabber *owner = &owner_;
    // The name is copied into the lambda, so a later start() changing fileName_ does not change
    // the queued signal.
    const QString fileName = fileName_;
    QMetaObject::invokeMethod(
        owner,
        [owner, fileName, success] { emit owner->OnRecordingCompleted(owner, fileName, success); },
        Qt::QueuedConnection);
}

std::shared_ptr<const tvx::ff::GrowingFile> TVideoGrabber::Recorder::file() const {
    // Once the session ends, its file and stats stay readable until the next session ends.
    return session_ ? session_->file() : lastFile_;
}

tvx::capture::RecordingStats TVideoGrabber::Recorder::stats() const {
    return session_ ? session_->stats() : lastStats_;
}

TVideoGrabber::TSoundReport TVideoGrabber::Recorder::soundReport() const {
    TSoundReport report = sound_;
    if (session_) {
        // An incomplete sound outcome overrides recordedThroughout, missingFromMs and reason with
        // the session's values.
        if (const tvx::capture::SoundOutcome outcome = session_->sound(); !outcome.complete) {
            report.recordedThroughout = false;
            report.missingFromMs = outcome.missingFromMs;
            report.reason = outcome.reason;
        }
    }
    return report;
}
