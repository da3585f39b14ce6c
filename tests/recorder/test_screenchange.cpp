// The main window when its screen's size changes, as on a laptop that is
// plugged into another monitor or a display whose mode the user changes:
// the content box is centred on the new screen, and the recordings list and
// the top buttons stay on the screen. On X11 the server's RandR changes the
// mode; on Wayland the compositor changes its output's.
#include "recorderfixture.h"
#include "testsupport.h"

#include <QProcess>
#include <QScreen>
#include <QTest>

using tvxtest::waitFor;

namespace {

// Long enough for the desktop to resize a window on a loaded machine.
constexpr int kResizeWaitMs = 30000;

bool run(const QString &program, const QStringList &arguments) {
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(program, arguments);
    return helper.waitForFinished(30000) && helper.exitStatus() == QProcess::NormalExit &&
           helper.exitCode() == 0;
}

// Sets the one screen's mode.
bool setScreenSize(QSize size) {
    const QString mode = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    if (QGuiApplication::platformName() == "wayland")
        return run("swaymsg", {"output", "HEADLESS-1", "resolution", mode});
    // Xvfb's RandR output "screen" knows only the mode it started with; the
    // new one is added first (the timings are the usual 60 Hz ones).
    run("xrandr", {"--newmode", mode, "74.48", QString::number(size.width()), "1336", "1472",
                   "1664", QString::number(size.height()), "721", "724", "746"});
    run("xrandr", {"--addmode", "screen", mode});
    return run("xrandr", {"--output", "screen", "--mode", mode});
}

} // namespace

class TestScreenChange : public QObject {
    Q_OBJECT

    // Where a control of the window lies, in the window.
    static QRect inWindow(const QWidget *control) {
        return QRect(control->mapTo(control->window(), QPoint(0, 0)), control->size());
    }

private slots:
    void contentFollowsTheScreen() {
        QScreen *screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->size(), QSize(1920, 1080));
        auto window = tvxtest::recorderWindow();
        QVERIFY(window->created());
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *box = tvxtest::control<QWidget>(window.get(), "ScrollBox1");
        QCOMPARE(box->x(), (1920 - box->width()) / 2);

        const QSize small(1280, 720);
        QVERIFY(setScreenSize(small));
        QVERIFY(waitFor([&] { return screen->size() == small; }, kResizeWaitMs));
        // The desktop fits the maximised window to the smaller screen.
        QVERIFY(waitFor([&] { return window->width() <= small.width(); }, kResizeWaitMs));
        QCOMPARE(box->x(), (small.width() - box->width()) / 2);
        const QRect onScreen(QPoint(0, 0), window->size().boundedTo(small));
        for (const char *name :
             {"FileListBox1", "bsSkinSpeedButton5", "bsSkinSpeedButton4", "MYImage1", "Panel8"}) {
            const QRect control = inWindow(tvxtest::control<QWidget>(window.get(), name));
            QVERIFY2(onScreen.contains(control), name);
        }
    }
};

TVX_TEST_MAIN(TestScreenChange)
#include "test_screenchange.moc"
