// The recorder's window in a Wayland session: the stop keys through the
// desktop's GlobalShortcuts portal, on a desktop that runs the test double of
// a desktop's shortcuts backend and on one without any. With the double, a
// recording through the screen-cast portal is stopped by a desktop key while
// every window is hidden, and converted to MP4.
#include "frmconverter.h"
#include "installfolder.h"
#include "mediafixtures.h"
#include "recorderfixture.h"
#include "shortcutsdouble.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using tvx::system::recordingsFolder;
using tvx::system::TvxApplication;

using tvxtest::recordings;
using tvxtest::waitFor;

namespace {

// The portals start on demand and answer slowly on a loaded machine.
constexpr int kPortalWaitMs = 60000;
// Long enough for some frames and sound.
constexpr int kRecordingMs = 2000;
// A conversion on a loaded machine.
constexpr int kConversionWaitMs = 120000;

bool everyWindowHidden() {
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return false;
    }
    return true;
}

} // namespace

class TestStopKeysWindow : public QObject, tvxtest::RecorderWindowFixture {
    Q_OBJECT
private:
    QString stopKeys() { return child<QLabel>("stopKeysLabel")->text(); }
    bool keysBound() {
        return waitFor([&] { return stopKeys().startsWith("停止录制快捷键"); }, kPortalWaitMs);
    }

private slots:
    void initTestCase() {
        QVERIFY2(TvxApplication::isWaylandSession(), "runs on the Wayland test desktop");
        QDir(recordingsFolder()).removeRecursively();
        openWindow();
    }

    void theWindowSaysWhichKeysTheDesktopBound() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        QVERIFY(child<QLabel>("stopKeysLabel")->isVisible());
        // The X11 keys' lines do not apply here.
        QVERIFY(!child<QLabel>("Label1")->isVisible());
        QVERIFY(!child<QLabel>("Label2")->isVisible());
        QVERIFY2(keysBound(), qPrintable(stopKeys()));
        QCOMPARE(stopKeys(), QString("停止录制快捷键：Ctrl+F7、Esc"));
    }

    // A desktop key stops a countdown while every window is hidden, as the
    // X11 keys do.
    void eachBoundKeyStopsTheCountdown() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        QVERIFY(keysBound());
        for (const QString &id : {QStringLiteral("stop"), QStringLiteral("stop-escape")}) {
            window->hide();
            child<QLabel>("Panel2Caption")->setText("2");
            child<QTimer>("Timer1")->start();
            QVERIFY(tvxtest::pressShortcut(id) >= 1);
            QVERIFY(waitFor([&] { return window->isVisible(); }, kPortalWaitMs));
            QCOMPARE(caption(), QString("准备"));
            QVERIFY(!child<QTimer>("Timer1")->isActive());
        }
    }

    void aDesktopKeyStopsARecordingThatIsThenConverted() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked()); // MP4
        QVERIFY(keysBound());
        auto *grabber = v1();
        QSignalSpy completed(grabber, &TVideoGrabber::OnRecordingCompleted);
        QVERIFY2(tvxtest::startsRecording(*window, kPortalWaitMs),
                 qPrintable(grabber->LastError()));
        QVERIFY(everyWindowHidden());
        // What the desktop shares, known while it does.
        const QSize shared = grabber->ScreenRecordingSize();
        QVERIFY(!shared.isEmpty());
        QTest::qWait(kRecordingMs);

        QVERIFY(tvxtest::pressShortcut(QStringLiteral("stop")) >= 1);
        QVERIFY(
            waitFor([&] { return window->isVisible() && completed.count() == 1; }, kPortalWaitMs));
        QVERIFY2(completed.at(0).at(2).toBool(), qPrintable(grabber->LastError()));
        QCOMPARE(caption(), QString("准备"));

        const QString mp4 = QFileInfo(completed.at(0).at(1).toString()).completeBaseName() + ".mp4";
        QVERIFY2(
            waitFor(
                [&] { return recordings() == QStringList{mp4} && !window->conversionUnderWay(); },
                kConversionWaitMs),
            qPrintable(recordings().join(", ")));
        const tvxtest::Probe probe = tvxtest::ffprobe(QDir(recordingsFolder()).filePath(mp4));
        QVERIFY2(probe.ok, qPrintable(probe.error));
        const tvxtest::ProbedStream *video = probe.stream("video");
        QVERIFY(video);
        QCOMPARE(video->codec, QString("h264"));
        QCOMPARE(QSize(video->width, video->height), shared);
        QVERIFY(probe.stream("audio"));
        QCOMPARE(probe.stream("audio")->codec, QString("aac"));
        QVERIFY(probe.duration > 1.0);
    }

    void theLineFollowsTheDesktopsSettings() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        QVERIFY(keysBound());
        QVERIFY(tvxtest::reassignShortcut(QStringLiteral("stop-escape"), QString()) >= 1);
        QVERIFY2(waitFor([&] { return stopKeys() == "停止录制快捷键：Ctrl+F7"; }, kPortalWaitMs),
                 qPrintable(stopKeys()));
        QVERIFY(tvxtest::reassignShortcut(QStringLiteral("stop"), QString()) >= 1);
        QVERIFY2(waitFor([&] { return stopKeys().startsWith("桌面没有为“停止录制”分配按键"); },
                         kPortalWaitMs),
                 qPrintable(stopKeys()));
        QVERIFY(stopKeys().contains("tvxrec --stop"));
    }

    void withoutThePortalTheWindowSaysHowToStop() {
        if (tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop without a shortcuts backend");
        QVERIFY(child<QLabel>("stopKeysLabel")->isVisible());
        QVERIFY2(
            waitFor([&] { return stopKeys().startsWith("桌面不提供全局快捷键"); }, kPortalWaitMs),
            qPrintable(stopKeys()));
        QVERIFY(stopKeys().contains("tvxrec --stop"));
    }

    void cleanupTestCase() { window.reset(); }
};

TVX_TEST_MAIN(TestStopKeysWindow)
#include "test_stopkeyswindow.moc"
