#pragma once

// The recorder's main window as the tests drive it in their own process: the
// window with its automatic update check off, its start picture, its
// countdown caption, its grabber, and the recordings folder it writes to.
#include "autoupgrader.h"
#include "frmconverter.h"
#include "installfolder.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <memory>

namespace tvxtest {

// The main window, created with its automatic update check off: no test asks
// an update server.
inline std::unique_ptr<tvx::recorder::TfrmConverter> recorderWindow() {
    auto window = std::make_unique<tvx::recorder::TfrmConverter>();
    window->upgrader()->setAutoCheck(false);
    return window;
}

// The files of the recordings folder (the recorder's own rule for where it
// is) that match patterns, by name.
inline QStringList recordings(const QStringList &patterns = {"*.asf", "*.mp4"},
                              QDir::Filters filters = QDir::Files) {
    return QDir(tvx::system::recordingsFolder()).entryList(patterns, filters, QDir::Name);
}

// No window of this process is mapped on the X server.
inline bool noWindowMapped() {
    QProcess p;
    p.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(getpid())});
    p.waitForFinished();
    return p.readAllStandardOutput().trimmed().isEmpty();
}

// Clicks the start picture as the user does.
inline void clickStart(tvx::recorder::TfrmConverter &window) {
    QTest::mouseClick(control<QWidget>(&window, "MYImage1"), Qt::LeftButton);
}

// Clicks the start picture and waits until the grabber records: the countdown
// and, on Wayland, the desktop's screen dialog come first.
inline bool startsRecording(tvx::recorder::TfrmConverter &window, int timeoutMs) {
    auto *grabber = control<TVideoGrabber>(&window, "v1");
    clickStart(window);
    return waitFor([&] { return grabber->isRecording(); }, timeoutMs);
}

// What a test class that drives one main window at a time has: the window
// and its controls by name. Derive from QObject first, then from this.
class RecorderWindowFixture {
protected:
    std::unique_ptr<tvx::recorder::TfrmConverter> window;

    template <typename T> T *child(const char *name) const {
        return control<T>(window.get(), name);
    }
    QString caption() const { return child<QLabel>("Panel2Caption")->text(); }
    TVideoGrabber *v1() const { return child<TVideoGrabber>("v1"); }
    void clickStart() { tvxtest::clickStart(*window); }

    // Creates the window and shows it; the test goes on once it is exposed.
    void openWindow() {
        window = recorderWindow();
        QVERIFY(window->created());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Clicks the start picture and waits until the countdown has ended and
    // the recording runs with the window hidden.
    void startRecording(int countdownMs) {
        clickStart();
        QVERIFY(waitFor([&] { return caption() == "开始"; }, countdownMs));
        QVERIFY(waitFor([&] { return !window->isVisible(); }));
        QVERIFY(v1()->isRecording());
    }
};

} // namespace tvxtest
