#include "tvxapplication.h"

#include "messages.h"
#include "shownwidgets.h"

#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QWidget>

#include <xcb/xcb.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tvx::system {

namespace {

int terminationPipe[2] = {-1, -1};

// Set when choosePlatform chose: the choice is this program's, not the user's,
// so programs started from here choose for themselves.
bool platformChosenHere = false;

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(terminationPipe[1], &byte, 1);
}

// Whether a compositor listens where WAYLAND_DISPLAY says: a socket name in
// XDG_RUNTIME_DIR, or a path.
bool waylandDisplayAnswers() {
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty())
        return false;
    QByteArray path = display;
    if (!display.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + display;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// Qt's X11 platform takes the instance part of each window's WM_CLASS from
// the argument "-name NAME", else from the program file's name; X11 desktops
// match a window to its launcher by that name. The list lives as long as the
// application, which keeps it.
char **withInstanceName(int &argc, char **argv, const QString &name) {
    if (name.isEmpty())
        return argv;
    static QByteArray instance = name.toUtf8();
    static QByteArray option = QByteArrayLiteral("-name");
    static std::vector<char *> arguments;
    arguments.assign(argv, argv + argc);
    arguments.insert(arguments.begin() + std::min(argc, 1), {option.data(), instance.data()});
    arguments.push_back(nullptr);
    argc += 2;
    return arguments.data();
}

// The window an event went to, for the report of an error in its handler;
// the main window for an object outside any window, such as a timer's.
QWidget *windowOf(QObject *receiver, QWidget *mainWindow) {
    for (QObject *object = receiver; object; object = object->parent())
        if (auto *widget = qobject_cast<QWidget *>(object))
            return widget->window();
    return mainWindow;
}

} // namespace

bool TvxApplication::choosePlatform(const char *programName) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    platformChosenHere = true;
    if (isWaylandSession()) {
        // X11 (the desktop's XWayland) should Qt's Wayland platform be missing.
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
        return true;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "%s: no desktop session: no Wayland display answers, and no X display "
                     "(DISPLAY is not set). This program needs an X11 or a Wayland desktop "
                     "session.\n",
                     programName);
        return false;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (!ok)
        std::fprintf(stderr,
                     "%s: cannot open the X display \"%s\", and no Wayland display answers. This "
                     "program needs an X11 or a Wayland desktop session.\n",
                     programName, qgetenv("DISPLAY").constData());
    return ok;
}

int TvxApplication::end(int code) {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return code;
    // Qt 6.4 reads its Wayland connection in two threads, one for the main
    // event queue and one for frame callbacks. The UI thread prepares each read
    // of the first (wl_display_prepare_read) and hands it over; told to stop
    // right after such a hand-over, that thread ends without cancelling the
    // read, and the frame thread then waits for it in wl_display_read_events
    // for good, while the UI thread waits for the frame thread to end. Seen in
    // a few closes in a hundred on a loaded machine. Nothing of the program's
    // own is left to take down here; the kernel closes the connection.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

bool TvxApplication::isWaylandSession() {
    static const bool wayland = waylandDisplayAnswers();
    return wayland;
}

TvxApplication::TvxApplication(int &argc, char **argv, const QString &title,
                               const QString &desktopFileName)
    : QApplication(argc, withInstanceName(argc, argv, desktopFileName)) {
    if (platformChosenHere)
        qunsetenv("QT_QPA_PLATFORM");
    // Only the name: a display name would be appended to every window caption.
    setApplicationName(title);
    // The Wayland app id of every window; set before the first window exists.
    setDesktopFileName(desktopFileName);
    keepHiddenWidgetsOutOfAccessibility();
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
        showMessageBox(windowOf(receiver, mainWindow_), QString::fromUtf8(e.what()),
                       applicationDisplayName(), QMessageBox::Critical);
    } catch (...) {
        showMessageBox(windowOf(receiver, mainWindow_), QStringLiteral("未知错误"),
                       applicationDisplayName(), QMessageBox::Critical);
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
    // Closing the visible windows runs their close steps; a hidden one (the
    // recorder's while it records) ends with its destruction once the event
    // loop is over. quit() ends the loop even when a modal dialog was open.
    closeAllWindows();
    quit();
}

} // namespace tvx::system
