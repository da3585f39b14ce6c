#include "tvxapplication.h"

#include "messages.h"

#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QWidget>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int terminationPipe[2] = {-1, -1};
// preparePlatform() set QT_QPA_PLATFORM, for this program only.
bool platformChosenHere = false;

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(terminationPipe[1], &byte, 1);
}

// Whether the Wayland compositor's socket accepts a connection.
bool waylandDisplayAnswers() {
    QByteArray path = qgetenv("WAYLAND_DISPLAY");
    if (path.isEmpty())
        path = "wayland-0";
    if (!path.startsWith('/'))
        path = qgetenv("XDG_RUNTIME_DIR") + '/' + path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Whether $DISPLAY opens; says why not on stderr.
bool xDisplayOpens(const char *programName) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "%s: no display: DISPLAY is not set and no Wayland compositor "
                     "answers. This program needs an X11 or a Wayland desktop session.\n",
                     programName);
        return false;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (!ok)
        std::fprintf(stderr,
                     "%s: cannot open the X display \"%s\". This program needs an X11 or a "
                     "Wayland desktop session.\n",
                     programName, qgetenv("DISPLAY").constData());
    return ok;
}

} // namespace

bool TvxApplication::preparePlatform(const char *programName) {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty()) {
        // The user's choice; only an X11 one is checked, for a clear message.
        return !chosen.startsWith("xcb") || xDisplayOpens(programName);
    }
    const bool wayland = isWaylandSession() && waylandDisplayAnswers();
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb" : "xcb");
    platformChosenHere = true;
    return wayland || xDisplayOpens(programName);
}

bool TvxApplication::isWaylandSession() {
    return qgetenv("XDG_SESSION_TYPE") == "wayland" ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

TvxApplication::TvxApplication(int &argc, char **argv, const QString &title)
    : QApplication(argc, argv) {
    // The platform is loaded: programs started from here choose their own.
    if (platformChosenHere)
        qunsetenv("QT_QPA_PLATFORM");
    // Only the name: a display name would be appended to every window caption.
    setApplicationName(title);
    QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"));
    QFont::insertSubstitution(QStringLiteral("黑体"), QStringLiteral("Noto Sans CJK SC"));
    loadQtTranslations();
    installTerminationHandlers();
    // The desktop session is ending: close in order, as for SIGTERM.
    connect(this, &QGuiApplication::commitDataRequest, this,
            &TvxApplication::onTerminationRequested);
}

TvxApplication::~TvxApplication() {
    for (int &fd : terminationPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool TvxApplication::notify(QObject *receiver, QEvent *event) {
    try {
        const bool handled = QApplication::notify(receiver, event);
        if (event->type() == QEvent::Close && event->isAccepted() && mainWindow_ &&
            receiver == mainWindow_)
            quit();
        return handled;
    } catch (const std::exception &e) {
        showMessageBox(QString::fromUtf8(e.what()), applicationDisplayName(),
                       QMessageBox::Critical);
    } catch (...) {
        showMessageBox(QStringLiteral("未知错误"), applicationDisplayName(), QMessageBox::Critical);
    }
    return false;
}

void TvxApplication::setMainWindow(QWidget *window) {
    mainWindow_ = window;
    setQuitOnLastWindowClosed(false);
}

void TvxApplication::loadQtTranslations() {
    // The interface is Chinese whatever the desktop's language.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (qtTranslations_.load(QStringLiteral("qtbase_zh_CN"), folder)) {
        installTranslator(&qtTranslations_);
        return;
    }
    std::fprintf(stderr,
                 "%s: Qt's Chinese translations (qtbase_zh_CN.qm) are not in %s; standard "
                 "dialogs and buttons show English. Install the package qt6-translations-l10n.\n",
                 qUtf8Printable(QFileInfo(applicationFilePath()).fileName()),
                 qUtf8Printable(folder));
}

void TvxApplication::installTerminationHandlers() {
    // Self-pipe: the signal handler only writes a byte; the UI thread does the work.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] auto n = ::read(terminationPipe[0], &byte, 1);
        onTerminationRequested();
    });
    struct sigaction sa = {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

void TvxApplication::onTerminationRequested() {
    // Closing the windows runs their close steps (a recording is finalised there);
    // quit() then ends the event loop even when a modal dialog was open.
    closeAllWindows();
    quit();
}
