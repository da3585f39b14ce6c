#include "autoupgrader.h"
#include "ffencoder.h"
#include "frmconverter.h"
#include "installfolder.h"
#include "messages.h"
#include "programversion.h"
#include "recording/pipewirecapture.h"
#include "recording/screencastportal.h"
#include "recordingfaults.h"
#include "singleinstance.h"
#include "stopchannel.h"
#include "stylesheet.h"
#include "tvxapplication.h"

#include <QScreen>

#include <cstdio>
#include <cstring>

using tvx::recorder::answerStopRequests;
using tvx::recorder::askToShow;
using tvx::recorder::kRecorderInstanceName;
using tvx::recorder::kRecorderVersion;
using tvx::recorder::recordingFaultReason;
using tvx::recorder::sendStop;
using tvx::recorder::TfrmConverter;
using tvx::system::recordingsFolder;
using tvx::system::showMessageBox;
using tvx::system::SingleInstance;
using tvx::system::TvxApplication;
using tvx::widgets::applyStyleSheet;

namespace {

enum class Command { Record, Version, Stop, Invalid };

// The recorder takes at most one argument; anything else is refused, so that a
// misspelt command bound to a key never starts a second recorder.
Command parseArguments(int argc, char *argv[]) {
    if (argc == 1)
        return Command::Record;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return Command::Version;
    if (argc == 2 && std::strcmp(argv[1], "--stop") == 0)
        return Command::Stop;
    return Command::Invalid;
}

} // namespace

int main(int argc, char *argv[]) {
    switch (parseArguments(argc, argv)) {
    case Command::Record:
        break;
    case Command::Version:
        // An upgrade starts a new program file so before it installs it: the
        // answer touches no display, lock or file.
        std::printf("tvxrec %s\n", kRecorderVersion);
        return 0;
    case Command::Stop:
        return sendStop(argc, argv);
    case Command::Invalid:
        std::fprintf(stderr, "用法：tvxrec [--stop | --version]\n"
                             "  --stop     停止正在运行的录屏软件的录屏\n"
                             "  --version  显示版本\n");
        return 2;
    }
    if (!TvxApplication::choosePlatform("tvxrec"))
        return 1;
    TvxApplication app(argc, argv, QStringLiteral("Quorilo"),
                       QStringLiteral("com.quorilo.Recorder"));
    applyStyleSheet(app);

    // A Wayland desktop shares its screen only through its screen-cast
    // portal, as a PipeWire stream; without both there is nothing to record.
    if (TvxApplication::isWaylandSession()) {
        const tvx::capture::ScreenCastAvailability portal =
            tvx::capture::ScreenCastPortal::availability();
        const bool noPortal = portal.state == tvx::capture::ScreenCastAvailability::State::Missing;
        const QString pipeWire = tvx::capture::PipeWireCapture::serverUnavailableReason();
        if (noPortal || !pipeWire.isEmpty()) {
            QString missing;
            if (noPortal)
                missing += recordingFaultReason(TRecordingFault::PortalMissing) + u'\n';
            if (!pipeWire.isEmpty())
                missing += recordingFaultReason(TRecordingFault::MediaServerMissing) + u'\n';
            std::fprintf(stderr, "tvxrec: cannot record this Wayland desktop: %s%s%s\n",
                         noPortal ? qUtf8Printable(portal.detail) : "",
                         !noPortal || pipeWire.isEmpty() ? "" : "; ", qUtf8Printable(pipeWire));
            showMessageBox(
                nullptr,
                QStringLiteral("无法在这个 Wayland 桌面上录屏：\n") + missing +
                    QStringLiteral("也可以注销后在登录界面选择 X11（Xorg）会话再启动本软件。"));
            return 1;
        }
        // The portal is installed; whether it answers shows when the user
        // starts a recording.
        if (portal.state == tvx::capture::ScreenCastAvailability::State::NotAnswering)
            std::fprintf(stderr, "tvxrec: %s\n", qUtf8Printable(portal.detail));
    }

    SingleInstance instance(kRecorderInstanceName);
    if (instance.result() == SingleInstance::Result::Refused) {
        showMessageBox(nullptr,
                       QStringLiteral("该软件不能安全地使用它的运行文件夹：%1。\n请删除该文件夹，"
                                      "或把环境变量 XDG_RUNTIME_DIR 设为只有你能访问的文件夹，"
                                      "然后重新启动本软件。")
                           .arg(instance.reason()));
        return 1;
    }
    if (instance.result() == SingleInstance::Result::AlreadyRunning) {
        // Where the keys are not the recorder's, the running one shows itself
        // when idle, or the user learns how to stop it in this session.
        if (!TvxApplication::isWaylandSession()) {
            showMessageBox(nullptr,
                           QStringLiteral("该软件已经运行，按键盘ESC键或Ctrl+F7键显示该软件！"));
            return 0;
        }
        const QString busy = askToShow();
        if (!busy.isEmpty())
            showMessageBox(nullptr, busy);
        return 0;
    }
    if (instance.result() == SingleInstance::Result::Unavailable)
        std::fprintf(stderr, "tvxrec: running without the single-instance lock: %s\n",
                     qUtf8Printable(instance.reason()));
    // A conversion or an upgrade killed with its process leaves its hidden
    // files behind. Only the lock's holder knows that no other recorder
    // converts or upgrades there now.
    if (instance.result() == SingleInstance::Result::Acquired) {
        const QStringList failures =
            TFFEncoder::RemoveStaleOutputs(recordingsFolder(), QStringLiteral(".mp4")) +
            TauAutoUpgrader::RemoveLeftovers(QCoreApplication::applicationFilePath());
        for (const QString &failure : failures)
            std::fprintf(stderr, "tvxrec: %s\n", qUtf8Printable(failure));
    }

    int code = 0;
    {
        TfrmConverter frmConverter;
        if (!frmConverter.created())
            return 1;
        app.setMainWindow(&frmConverter);
        // tvxrec --stop, which a user can bind to a key of the desktop where no
        // stop key of ours reaches the recorder.
        if (instance.result() == SingleInstance::Result::Acquired) {
            const QString error = answerStopRequests(instance, frmConverter);
            if (!error.isEmpty())
                std::fprintf(stderr, "tvxrec: tvxrec --stop cannot reach this recorder: %s\n",
                             qUtf8Printable(error));
        }
        // Fill the work area: maximised under a window manager (which keeps the
        // frame on screen), and the work area's geometry without one.
        frmConverter.setGeometry(frmConverter.screen()->availableGeometry());
        frmConverter.showMaximized();
        code = app.exec();
        // After an upgrade the new program starts here, once this one has let
        // the single-instance lock go; it would refuse to run beside this one.
        QString error;
        if (!frmConverter.upgrader()->restartInstalled(instance, &error))
            std::fprintf(stderr, "tvxrec: %s\n", qUtf8Printable(error));
    }
    // The window, and with it any recording, is finished: on Wayland the
    // process ends here (see TvxApplication::end).
    return TvxApplication::end(code);
}
