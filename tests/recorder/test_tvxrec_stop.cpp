// tvxrec --stop: a second process stops the running recorder's recording, as
// a key bound to it in the desktop's keyboard settings does.
#include "mediafixtures.h"
#include "recorderprocess.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using tvxtest::Recorder;
using tvxtest::runRecorder;
using tvxtest::waitFor;

namespace {

const QString kMainTitle = "Quorilo V1.1(";

// The start picture's centre in the main window: the content box centred on
// the screen, 24 pixels down; the ready panel at (242, 42) in it; the picture
// at (175, 120), 150 pixels square.
QPoint startPictureCentre(int screenWidth) {
    constexpr int kContentWidth = 1001;
    return {(screenWidth - kContentWidth) / 2 + 242 + 175 + 75, 24 + 42 + 120 + 75};
}

QStringList files(const QDir &dir) {
    return dir.entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestTvxrecStop : public QObject {
    Q_OBJECT
private slots:
    void stopFromASecondProcessEndsTheRecording() {
        // A copy of its own: the recordings go to this folder's mp4.
        QTemporaryDir install;
        QVERIFY(install.isValid());
        const QString program = install.filePath("tvxrec");
        QVERIFY(QFile::copy(tvxtest::programPath("tvxrec"), program));
        const QDir recordings(install.filePath("mp4"));

        Recorder recorder;
        recorder.start(program);
        QVERIFY(recorder.showsWindow(kMainTitle));
        const QStringList windows = tvxtest::visibleWindowIds(recorder.process.processId());
        QCOMPARE(windows.size(), 1);
        const QPoint at = startPictureCentre(QGuiApplication::primaryScreen()->size().width());
        tvxtest::xdotool({"mousemove", "--window", windows.first(), QString::number(at.x()),
                          QString::number(at.y()), "click", "1"});

        // Hidden after the countdown; then the file grows past its header.
        QVERIFY(
            waitFor([&] { return tvxtest::visibleWindows(recorder.process.processId()).isEmpty(); },
                    15000));
        QVERIFY(waitFor(
            [&] {
                const QStringList asf = recordings.entryList({"*.asf"}, QDir::Files);
                return asf.size() == 1 &&
                       QFileInfo(recordings.filePath(asf.first())).size() > 256 * 1024;
            },
            20000));
        const QString asf = files(recordings).first();

        const tvxtest::RecorderCommand stop = runRecorder({"--stop"});
        QCOMPARE(stop.exitCode, 0);
        QVERIFY2(stop.out.contains("录屏已停止"), qPrintable(stop.out + stop.err));
        QVERIFY(recorder.showsWindow(kMainTitle));

        // Mp4 is the format chosen at start: converted, the ASF gone.
        const QString mp4 = QFileInfo(asf).completeBaseName() + ".mp4";
        QVERIFY2(waitFor([&] { return files(recordings) == QStringList{mp4}; }, 120000),
                 qPrintable(files(recordings).join(", ")));
        const tvxtest::Probe probe = tvxtest::ffprobe(recordings.filePath(mp4));
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.stream("video")->codec, QString("h264"));
        QVERIFY(probe.duration > 0.5);

        // Nothing records now: the answer says so, and nothing changes.
        const tvxtest::RecorderCommand idle = runRecorder({"--stop"});
        QCOMPARE(idle.exitCode, 0);
        QVERIFY2(idle.out.contains("当前没有在录屏"), qPrintable(idle.out + idle.err));
        QVERIFY(recorder.showsWindow(kMainTitle));
        QCOMPARE(files(recordings), QStringList{mp4});
    }
};

TVX_TEST_MAIN(TestTvxrecStop)
#include "test_tvxrec_stop.moc"
