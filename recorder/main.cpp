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

int main(int argc, char *argv[]) {
    // An upgrade starts a new program file so before it installs it: the
    // answer touches no display, lock or file.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tvxrec %s\n", kRecorderVersion);
        return 0;
    }
    if (!TvxApplication::prepareX11("tvxrec"))
        return 1;
    TvxApplication app(argc, argv, QStringLiteral("Quorilo"));
    applyStyleSheet(app);

    if (TvxApplication::isWaylandSession()) {
        showMessageBox(
            QStringLiteral("检测到 Wayland 桌面会话。录屏和 ESC、Ctrl+F7 热键需要 X11 "
                           "桌面会话，请注销后在登录界面选择 X11（Xorg）会话再启动本软件。"));
        return 1;
    }

    SingleInstance instance(QStringLiteral("frmConverter"));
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
