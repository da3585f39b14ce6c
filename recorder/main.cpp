#include "autoupgrader.h"
#include "ffencoder.h"
#include "frmconverter.h"
#include "installfolder.h"
#include "messages.h"
#include "singleinstance.h"
#include "stylesheet.h"
#include "tvxapplication.h"

#include <QScreen>

#include <cstdio>

int main(int argc, char *argv[]) {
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
    // A conversion killed with its process leaves its hidden output behind.
    // Only the lock's holder knows that no other recorder converts there now.
    if (instance.result() == SingleInstance::Result::Acquired) {
        for (const QString &failure :
             TFFEncoder::RemoveStaleOutputs(recordingsFolder(), QStringLiteral(".mp4")))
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
