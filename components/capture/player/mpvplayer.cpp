#include "mpvplayer.h"

#include "mpvrenderoutput.h"
#include "mpvwindowoutput.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <mpv/client.h>

#include <clocale>
#include <cmath>
#include <cstdio>

namespace tvx::capture {

namespace {

// A local file opens in well under a second; a demuxer that hangs on a broken
// file must not freeze the window for good.
constexpr int kOpenTimeoutMs = 10000;

enum Observed : uint64_t { kTimePos = 1, kDuration, kEofReached, kPause };

qint64 toMs(double seconds) {
    return std::llround(seconds * 1000.0);
}

QString mpvReason(int code) {
    return QString::fromUtf8(mpv_error_string(code));
}

} // namespace

MpvPlayer::Output MpvPlayer::defaultOutput() {
    return QGuiApplication::platformName() == QLatin1String("xcb") ? Output::ForeignWindow
                                                                   : Output::RenderApi;
}

MpvPlayer::MpvPlayer(QWidget &host, Output output) : host_(host) {
    if (output == Output::ForeignWindow)
        output_ = new MpvWindowOutput(&host_);
    else
        output_ = new MpvRenderOutput(&host_);
    QWidget &picture = output_->widget();
    picture.setObjectName(QStringLiteral("playerSurface"));
    picture.setGeometry(host_.rect());
    picture.show();
    output_->setLostHandler([this] { destroyCore(); });
    host_.installEventFilter(this);
}

MpvPlayer::~MpvPlayer() {
    host_.removeEventFilter(this);
    destroyCore();
    output_->setLostHandler({});
}

bool MpvPlayer::eventFilter(QObject *watched, QEvent *event) {
    if (watched != &host_)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        output_->widget().setGeometry(host_.rect());
        break;
    // A double-click on the picture is one click and one double-click: the
    // release that ends it is no click of its own (it would reach a window
    // that the double-click has just closed).
    case QEvent::MouseButtonPress:
        releaseEndsDoubleClick_ = false;
        break;
    case QEvent::MouseButtonDblClick:
        releaseEndsDoubleClick_ = true;
        break;
    case QEvent::MouseButtonRelease:
        if (releaseEndsDoubleClick_) {
            releaseEndsDoubleClick_ = false;
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

bool MpvPlayer::ensureCore(QString &error) {
    if (mpv_)
        return true;
    // The core refuses to start unless numbers are formatted the C way; Qt sets
    // the locale from the environment when the application object is made.
    std::setlocale(LC_NUMERIC, "C");
    mpv_ = mpv_create();
    if (!mpv_) {
        error = QStringLiteral("cannot start the player: mpv_create failed");
        return false;
    }
    output_->configure(mpv_);
    setMpvOptions(mpv_, {
                            {"config", "no"},
                            {"load-scripts", "no"},
                            {"terminal", "no"},
                            {"idle", "yes"},
                            {"keep-open", "yes"},
                            {"force-window", "no"},
                            // A machine without sound still plays the picture.
                            {"ao", "pulse,alsa,null"},
                            {"hwdec", "no"},
                            {"osc", "no"},
                            {"osd-level", "0"},
                            {"input-default-bindings", "no"},
                            {"input-vo-keyboard", "no"},
                            {"input-cursor", "no"},
                            {"cursor-autohide", "no"},
                            {"audio-display", "no"},
                            {"ytdl", "no"},
                            // A file that names other media (a playlist, an
                            // EDL) under a video's name opens nothing else.
                            {"access-references", "no"},
                        });
    mpv_set_option_string(mpv_, "audio-client-name",
                          QCoreApplication::applicationName().toUtf8().constData());
    mpv_set_option(mpv_, "speed", MPV_FORMAT_DOUBLE, &speed_);
    const int rc = mpv_initialize(mpv_);
    if (rc < 0) {
        error =
            QStringLiteral("cannot start the player: mpv_initialize failed: %1").arg(mpvReason(rc));
        mpv_terminate_destroy(mpv_);
        mpv_ = nullptr;
        return false;
    }
    if (!output_->bind(mpv_, error)) {
        error = QStringLiteral("cannot start the player: %1").arg(error);
        mpv_terminate_destroy(mpv_);
        mpv_ = nullptr;
        return false;
    }
    mpv_request_log_messages(mpv_, "error");
    mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_set_wakeup_callback(
        mpv_,
        [](void *self) {
            QMetaObject::invokeMethod(static_cast<MpvPlayer *>(self), &MpvPlayer::drain,
                                      Qt::QueuedConnection);
        },
        this);
    return true;
}

void MpvPlayer::destroyCore() {
    if (!mpv_)
        return;
    // After this returns no wake-up is in flight, so none can reach a dead object.
    mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
    output_->release();
    mpv_terminate_destroy(mpv_);
    mpv_ = nullptr;
    setOpen(false);
}

bool MpvPlayer::open(const QString &path, bool paused, QString &error) {
    close();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        error = QStringLiteral("cannot open \"%1\": no such file").arg(path);
        return false;
    }
    if (!ensureCore(error))
        return false;

    int pause = paused ? 1 : 0;
    mpv_set_property(mpv_, "pause", MPV_FORMAT_FLAG, &pause);
    paused_ = paused;
    const QByteArray file = QFile::encodeName(path);
    const char *command[] = {"loadfile", file.constData(), "replace", nullptr};
    load_ = Load::Requested;
    loadError_ = 0;
    const int rc = mpv_command(mpv_, command);
    if (rc < 0) {
        load_ = Load::Idle;
        error = QStringLiteral("cannot open \"%1\": %2").arg(path, mpvReason(rc));
        return false;
    }

    // Opening is synchronous for the caller: run, pause and stop right after it
    // must find the file open.
    QDeadlineTimer deadline(kOpenTimeoutMs);
    while (mpv_ && (load_ == Load::Requested || load_ == Load::Started)) {
        const double left = deadline.remainingTime() / 1000.0;
        if (left <= 0)
            break;
        const mpv_event *event = mpv_wait_event(mpv_, left);
        if (event->event_id != MPV_EVENT_NONE)
            handle(*event);
    }
    const Load outcome = load_;
    load_ = Load::Idle;
    if (outcome == Load::Loaded) {
        // The length is known now; its change event may still be queued.
        double seconds = 0;
        if (mpv_get_property(mpv_, "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0 &&
            toMs(seconds) != durationMs_) {
            durationMs_ = toMs(seconds);
            emit durationChanged(durationMs_);
        }
        return true;
    }
    if (outcome == Load::Failed)
        error = QStringLiteral("cannot open \"%1\": %2").arg(path, mpvReason(loadError_));
    else
        error = QStringLiteral("cannot open \"%1\": no answer from the player within %2 s")
                    .arg(path)
                    .arg(kOpenTimeoutMs / 1000);
    close();
    return false;
}

void MpvPlayer::close() {
    if (!mpv_ || !open_)
        return;
    const char *command[] = {"stop", nullptr};
    mpv_command(mpv_, command);
    setOpen(false);
}

void MpvPlayer::setOpen(bool open) {
    open_ = open;
    output_->setShowing(open);
    if (open)
        return;
    endReached_ = false;
    if (positionMs_ != 0 || durationMs_ != 0) {
        positionMs_ = 0;
        durationMs_ = 0;
        emit durationChanged(0);
        emit positionChanged(0);
    }
}

bool MpvPlayer::setPaused(bool paused) {
    if (!open_)
        return false;
    int flag = paused ? 1 : 0;
    if (mpv_set_property(mpv_, "pause", MPV_FORMAT_FLAG, &flag) < 0)
        return false;
    paused_ = paused;
    return true;
}

bool MpvPlayer::seek(qint64 ms) {
    if (!open_)
        return false;
    const QByteArray target = QByteArray::number(static_cast<double>(ms) / 1000.0, 'f', 3);
    const char *command[] = {"seek", target.constData(), "absolute+exact", nullptr};
    if (mpv_command(mpv_, command) < 0)
        return false;
    positionMs_ = ms;
    return true;
}

qint64 MpvPlayer::droppedFrames() const {
    int64_t dropped = 0;
    if (!open_ || mpv_get_property(mpv_, "frame-drop-count", MPV_FORMAT_INT64, &dropped) < 0)
        return 0;
    return dropped;
}

void MpvPlayer::setSpeed(double ratio) {
    speed_ = ratio;
    if (mpv_)
        mpv_set_property(mpv_, "speed", MPV_FORMAT_DOUBLE, &speed_);
}

void MpvPlayer::drain() {
    // A handler of endOfFile may destroy the component, and this object with it.
    const QPointer<MpvPlayer> alive(this);
    while (alive && mpv_) {
        const mpv_event *event = mpv_wait_event(mpv_, 0);
        if (event->event_id == MPV_EVENT_NONE)
            return;
        handle(*event);
    }
}

void MpvPlayer::handle(const mpv_event &event) {
    switch (event.event_id) {
    case MPV_EVENT_START_FILE:
        if (load_ == Load::Requested)
            load_ = Load::Started;
        break;
    case MPV_EVENT_FILE_LOADED:
        // Files load only inside open(); a load it gave up on stays closed.
        if (load_ == Load::Started) {
            load_ = Load::Loaded;
            setOpen(true);
        }
        break;
    case MPV_EVENT_END_FILE: {
        // An unload that a new "loadfile" caused ends the previous file; only an
        // end after our own start concerns the file being opened.
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        if (load_ == Load::Started) {
            load_ = Load::Failed;
            loadError_ =
                end->reason == MPV_END_FILE_REASON_ERROR ? end->error : MPV_ERROR_LOADING_FAILED;
        }
        if (load_ != Load::Requested)
            setOpen(false);
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        const bool has = property->format != MPV_FORMAT_NONE && property->data;
        switch (event.reply_userdata) {
        case kTimePos: {
            const qint64 ms = has ? toMs(*static_cast<double *>(property->data)) : 0;
            if (open_ && ms != positionMs_) {
                positionMs_ = ms;
                emit positionChanged(ms);
            }
            break;
        }
        case kDuration: {
            const qint64 ms = has ? toMs(*static_cast<double *>(property->data)) : 0;
            if (ms != durationMs_) {
                durationMs_ = ms;
                emit durationChanged(ms);
            }
            break;
        }
        case kPause:
            if (has)
                paused_ = *static_cast<int *>(property->data) != 0;
            break;
        case kEofReached: {
            const bool reached = has && *static_cast<int *>(property->data) != 0;
            const bool arrived = reached && !endReached_ && open_;
            endReached_ = reached;
            if (arrived)
                emit endOfFile();
            break;
        }
        }
        break;
    }
    case MPV_EVENT_SHUTDOWN:
        // The core has quit on its own: the next open starts a new one.
        if (load_ == Load::Requested || load_ == Load::Started) {
            load_ = Load::Failed;
            loadError_ = MPV_ERROR_LOADING_FAILED;
        }
        destroyCore();
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        std::fprintf(stderr, "player: [%s] %s", message->prefix, message->text);
        break;
    }
    default:
        break;
    }
}

} // namespace tvx::capture
