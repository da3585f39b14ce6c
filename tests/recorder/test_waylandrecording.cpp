// One recording on a Wayland desktop from start to finish: the screen through
// the desktop's screen-cast portal, every window hidden, stopped by a key that
// the desktop bound through its GlobalShortcuts portal (the test double's
// press), and converted to MP4.
#include "frmconverter.h"
#include "mediafixtures.h"
#include "recorderwindow.h"
#include "shortcutsdouble.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using tvxtest::waitFor;

namespace {

// The portals answer on demand; a loaded machine makes them slow.
constexpr int kPortalWaitMs = 60000;
// Long enough to hold some frames and sound.
constexpr int kRecordingMs = 2000;

QString recordingsFolder() {
    return QCoreApplication::applicationDirPath() + "/mp4";
}

QStringList recordings() {
    return QDir(recordingsFolder()).entryList({"*.asf", "*.mp4"}, QDir::Files, QDir::Name);
}

bool everyWindowHidden() {
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return false;
    }
    return true;
}

} // namespace

class TestWaylandRecording : public QObject {
    Q_OBJECT
    std::unique_ptr<TfrmConverter> window;

    template <typename T> T *child(const char *name) {
        return tvxtest::control<T>(window.get(), name);
    }

private slots:
    void initTestCase() {
        QVERIFY2(TvxApplication::isWaylandSession(), "needs a Wayland session");
        QVERIFY2(tvxtest::shortcutsDoubleRunning(), "needs the shortcuts test double");
        QDir(recordingsFolder()).removeRecursively();
        window = tvxtest::recorderWindow();
        QVERIFY(window->created());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void aDesktopKeyStopsTheRecordingAndItIsConverted() {
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked()); // Mp4 is the default
        auto *stopKeys = child<QLabel>("stopKeysLabel");
        QVERIFY2(
            waitFor([&] { return stopKeys->text().startsWith("停止录制快捷键"); }, kPortalWaitMs),
            qPrintable(stopKeys->text()));

        auto *v1 = child<TVideoGrabber>("v1");
        QSignalSpy completed(v1, &TVideoGrabber::OnRecordingCompleted);
        QTest::mouseClick(child<QWidget>("MYImage1"), Qt::LeftButton);
        QVERIFY2(waitFor([&] { return v1->isRecording(); }, kPortalWaitMs),
                 qPrintable(v1->LastError()));
        QVERIFY(everyWindowHidden());
        // What the desktop shares, known while it does.
        const QSize shared = v1->ScreenRecordingSize();
        QVERIFY(!shared.isEmpty());
        QTest::qWait(kRecordingMs);

        QVERIFY(tvxtest::pressShortcut(QStringLiteral("stop")) >= 1);
        QVERIFY(
            waitFor([&] { return window->isVisible() && completed.count() == 1; }, kPortalWaitMs));
        QVERIFY2(completed.at(0).at(2).toBool(), qPrintable(v1->LastError()));
        QCOMPARE(child<QLabel>("Panel2Caption")->text(), QString("准备"));

        const QString mp4 = QFileInfo(completed.at(0).at(1).toString()).completeBaseName() + ".mp4";
        QVERIFY2(waitFor([&] { return recordings() == QStringList{mp4}; }, kPortalWaitMs),
                 qPrintable(recordings().join(", ")));
        QVERIFY(waitFor([&] { return !window->conversionUnderWay(); }, kPortalWaitMs));
        const tvxtest::Probe probe = tvxtest::ffprobe(recordingsFolder() + "/" + mp4);
        QVERIFY2(probe.ok, qPrintable(probe.error));
        const tvxtest::ProbedStream *video = probe.stream("video");
        QVERIFY(video);
        QCOMPARE(video->codec, QString("h264"));
        QCOMPARE(QSize(video->width, video->height), shared);
        QVERIFY(probe.stream("audio"));
        QCOMPARE(probe.stream("audio")->codec, QString("aac"));
        QVERIFY(probe.duration > 1.0);
    }

    void cleanupTestCase() { window.reset(); }
};

TVX_TEST_MAIN(TestWaylandRecording)
#include "test_waylandrecording.moc"
