// A program for the application test: its main window is hidden, as while
// recording, when a message box appears and is answered; then the main window
// comes back and is closed. Prints "BOX BUTTON <text>" with the text of the
// box's OK button, "BOX ANSWERED" after the box, "STILL RUNNING" when the
// event loop outlived the box, and "EXEC <code>" when the loop has ended (7:
// the main window's close did not end it).
//   --main-window   make the window the application's main window
#include "tvxapplication.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstring>

using tvx::system::TvxApplication;

namespace {
void say(const char *text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv) {
    if (!TvxApplication::choosePlatform("mainwindowhelper"))
        return 2;
    TvxApplication app(argc, argv, QStringLiteral("mainwindowhelper"));
    QWidget mainWindow;
    if (argc > 1 && std::strcmp(argv[1], "--main-window") == 0)
        app.setMainWindow(&mainWindow);
    mainWindow.show();
    QTimer::singleShot(0, &mainWindow, [&] {
        mainWindow.hide();
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("消息"),
                        QMessageBox::Ok);
        say(qUtf8Printable(QStringLiteral("BOX BUTTON ") + box.button(QMessageBox::Ok)->text()));
        // Answered as a user does: once it is on the screen.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, &box, [&] {
            if (box.windowHandle() && box.windowHandle()->isExposed())
                box.done(QMessageBox::Ok);
        });
        answer.start(10);
        box.exec();
        say("BOX ANSWERED");
        // Whatever the window system reports about the box is handled first.
        QGuiApplication::sync();
        QTimer::singleShot(0, &mainWindow, [&] {
            say("STILL RUNNING");
            mainWindow.show();
            mainWindow.close();
            QTimer::singleShot(0, &app, [] { QCoreApplication::exit(7); });
        });
    });
    const int code = app.exec();
    std::printf("EXEC %d\n", code);
    return 0;
}
