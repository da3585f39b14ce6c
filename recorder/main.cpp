#include "autoupgrader.h"
#include "ffencoder.h"
#include "frmconverter.h"
#include "installfolder.h"
#include "messages.h"
#include "programversion.h"
#include "singleinstance.h"
#include "stylesheet.h"
#include "tvxapplication.h"

#include <QScreen>

#include <cstdio>
#include <cstring>

namespace {

const QString kInstanceName = QStringLiteral("frmConverter");
// The one command of the single-instance channel, and its answers.
constexpr char kStopCommand[] = "stop";
constexpr char kStopped[] = "stopped";
constexpr char kIdle[] = "idle";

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

// Asks the running recorder to stop as its stop keys do. Opens no display.
int sendStop(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const SingleInstance::Reply reply = SingleInstance::send(kInstanceName, kStopCommand);
    switch (reply.status) {
    case SingleInstance::Reply::Status::NoInstance:
        std::fprintf(stderr, "tvxrec: 录屏软件没有运行，没有可以停止的录屏。\n");
        return 1;
    case SingleInstance::Reply::Status::Failed:
        std::fprintf(stderr, "tvxrec: 无法通知正在运行的录屏软件停止录屏：%s\n",
                     qUtf8Printable(reply.reason));
        return 1;
    case SingleInstance::Reply::Status::Answered:
        break;
    }
    if (reply.answer == kStopped) {
        std::printf("tvxrec: 录屏已停止。\n");
        return 0;
    }
    if (reply.answer == kIdle) {
        std::printf("tvxrec: 当前没有在录屏，什么也没有改变。\n");
        return 0;
    }
    std::fprintf(stderr, "tvxrec: 正在运行的录屏软件的回答无法识别：%s\n",
                 reply.answer.constData());
    return 1;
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
    TvxApplication app(argc, argv, QStringLiteral("Quorilo"));
    applyStyleSheet(app);

    if (TvxApplication::isWaylandSession()) {
        showMessageBox(
            QStringLiteral("检测到 Wayland 桌面会话。录屏和 ESC、Ctrl+F7 热键需要 X11 "
                           "桌面会话，请注销后在登录界面选择 X11（Xorg）会话再启动本软件。"));
        return 1;
    }

    SingleInstance instance(kInstanceName);
    if (instance.result() == SingleInstance::Result::AlreadyRunning) {
        showMessageBox(QStringLiteral("该软件已经运行，按键盘ESC键或Ctrl+F7键显示该软件！"));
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

    TfrmConverter frmConverter;
    if (!frmConverter.created())
        return 1;
    app.setMainWindow(&frmConverter);
    // tvxrec --stop, which a user can bind to a key of the desktop where no
    // stop key of ours reaches the recorder.
    if (instance.result() == SingleInstance::Result::Acquired) {
        const QString error = instance.listen([&frmConverter](const QByteArray &command) {
            if (command != kStopCommand)
                return QByteArray("unknown command");
            return QByteArray(frmConverter.stopRecording() ? kStopped : kIdle);
        });
        if (!error.isEmpty())
            std::fprintf(stderr, "tvxrec: tvxrec --stop cannot reach this recorder: %s\n",
                         qUtf8Printable(error));
    }
    // Fill the work area: maximised under a window manager (which keeps the
    // frame on screen), and the work area's geometry without one.
    frmConverter.setGeometry(frmConverter.screen()->availableGeometry());
    frmConverter.showMaximized();
    const int code = app.exec();
    // After an upgrade the new program starts here, once this one has let the
    // single-instance lock go; it would refuse to run beside this one.
    QString error;
    if (!frmConverter.upgrader()->restartInstalled(instance, &error))
        std::fprintf(stderr, "tvxrec: %s\n", qUtf8Printable(error));
    return code;
}
