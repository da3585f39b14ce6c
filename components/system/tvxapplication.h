#pragma once

#include <QApplication>
#include <QPointer>
#include <QTranslator>

namespace tvx::system {

// The application object shared by the three programs.
//
// - An exception that escapes an event handler is shown in a message box with
//   its text; the interrupted action is abandoned and the window stays usable.
// - SIGTERM, SIGINT, SIGHUP and the end of the desktop session close every
//   window in an orderly way, so that a running recording is finalised before
//   the program ends.
// - 宋体 and 黑体 map to the Noto CJK fonts.
// - Qt's own texts (standard buttons, file, colour and font dialogs) are Chinese.
// - With a main window set, only its close ends the event loop.
// - Hidden controls are not offered to assistive technology.
class TvxApplication : public QApplication {
    Q_OBJECT
public:
    // Call before constructing: chooses Qt's platform. A platform the user set
    // (QT_QPA_PLATFORM) is kept; in a Wayland session (isWaylandSession) the
    // program is a Wayland client, with X11 as Qt's fallback; otherwise X11.
    // Prints a message and returns false when there is neither. The choice is
    // this program's: programs that it starts choose for themselves.
    static bool choosePlatform(const char *programName);
    // What main returns, once the program's own windows and objects are gone:
    // code. On Wayland the process ends here with code instead, as Qt 6.4 can
    // deadlock while it takes its Wayland connection down (see the .cpp).
    static int end(int code);
    // The one answer to "is this a Wayland session", decided at the first
    // call for the program's whole run: a compositor answers where
    // WAYLAND_DISPLAY says (a socket name in XDG_RUNTIME_DIR, or a path). A
    // variable left behind by a Wayland session that has ended names a socket
    // that no longer answers: that session is X11. The platform choice, the
    // screen's route (the desktop's screen-cast portal) and the stop keys all
    // follow it, since X11 clients of a Wayland desktop can neither see other
    // programs' windows nor take keys while another program has the focus.
    static bool isWaylandSession();

    // desktopFileName: the id of the program's launcher (its .desktop file
    // without the suffix), which the desktop reads from the windows (the
    // Wayland app id, the X11 WM_CLASS instance) to show them under the
    // launcher's name and icon; empty for a program without a launcher.
    TvxApplication(int &argc, char **argv, const QString &title,
                   const QString &desktopFileName = QString());
    ~TvxApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;

    // Only this window's close ends the event loop: closing another window,
    // such as a message box while the main window is hidden, never does.
    void setMainWindow(QWidget *window);

private:
    void loadQtTranslations();
    void installTerminationHandlers();
    void onTerminationRequested();

    QPointer<QWidget> mainWindow_;
    QTranslator qtTranslations_;
};

} // namespace tvx::system
