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

#include <X11/keysym.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

// With the hidden ones: a conversion's output while it is written.
QStringList allFiles(const QDir &dir) {
    return dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestTvxrecStop : public QObject {
    Q_OBJECT
    // A copy of the recorder of its own: its recordings go to this folder's mp4.
    std::unique_ptr<QTemporaryDir> install;
    QDir recordings;
    std::unique_ptr<Recorder> recorder;

    // Starts the copy, clicks the start picture and waits until it records
    // hidden and the file has grown past its header; returns the file's name.
    QString startRecording(const QProcessEnvironment &env = tvxtest::recorderEnvironment()) {
        recorder->start(install->filePath("tvxrec"), env);
        if (!recorder->showsWindow(kMainTitle))
            return QString();
        const QStringList windows = tvxtest::visibleWindowIds(recorder->process.processId());
        if (windows.size() != 1)
            return QString();
        const QPoint at = startPictureCentre(QGuiApplication::primaryScreen()->size().width());
        tvxtest::xdotool({"mousemove", "--window", windows.first(), QString::number(at.x()),
                          QString::number(at.y()), "click", "1"});
        const bool recording =
            waitFor(
                [&] { return tvxtest::visibleWindows(recorder->process.processId()).isEmpty(); },
                15000) &&
            waitFor(
                [&] {
                    const QStringList asf = recordings.entryList({"*.asf"}, QDir::Files);
                    return asf.size() == 1 &&
                           QFileInfo(recordings.filePath(asf.first())).size() > 256 * 1024;
                },
                20000);
        return recording ? files(recordings).first() : QString();
    }

    // Mp4 is the format chosen at start: the recording is converted, the ASF gone.
    void expectConverted(const QString &asf) {
        const QString mp4 = QFileInfo(asf).completeBaseName() + ".mp4";
        QVERIFY2(waitFor([&] { return files(recordings) == QStringList{mp4}; }, 120000),
                 qPrintable(files(recordings).join(", ")));
        const tvxtest::Probe probe = tvxtest::ffprobe(recordings.filePath(mp4));
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.stream("video")->codec, QString("h264"));
        QVERIFY(probe.duration > 0.5);
    }

private slots:
    void init() {
        install = std::make_unique<QTemporaryDir>();
        recorder = std::make_unique<Recorder>();
        QVERIFY(install->isValid());
        QVERIFY(QFile::copy(tvxtest::programPath("tvxrec"), install->filePath("tvxrec")));
        recordings.setPath(install->filePath("mp4"));
    }
    void cleanup() {
        recorder.reset();
        install.reset();
    }

    void stopFromASecondProcessEndsTheRecording() {
        const QString asf = startRecording();
        QVERIFY(!asf.isEmpty());

        const tvxtest::RecorderCommand stop = runRecorder({"--stop"});
        QCOMPARE(stop.exitCode, 0);
        QVERIFY2(stop.out.contains("录屏已停止"), qPrintable(stop.out + stop.err));
        QVERIFY(recorder->showsWindow(kMainTitle));

        const QString mp4 = QFileInfo(asf).completeBaseName() + ".mp4";
        expectConverted(asf);

        // Nothing records now: the answer says so, and nothing changes.
        const tvxtest::RecorderCommand idle = runRecorder({"--stop"});
        QCOMPARE(idle.exitCode, 0);
        QVERIFY2(idle.out.contains("当前没有在录屏"), qPrintable(idle.out + idle.err));
        QVERIFY(recorder->showsWindow(kMainTitle));
        QCOMPARE(files(recordings), QStringList{mp4});
    }

    // An X11 session after a Wayland one that left WAYLAND_DISPLAY behind,
    // naming a socket that no compositor answers: the recorder is an X11
    // client (its window is found and clicked on the X server), copies the X11
    // screen itself and holds the X11 stop keys.
    void aLeftoverWaylandDisplayRecordsTheX11Screen() {
        QProcessEnvironment environment = tvxtest::recorderEnvironment();
        environment.insert("WAYLAND_DISPLAY", "wayland-gone");
        const QString asf = startRecording(environment);
        QVERIFY2(!asf.isEmpty(), qPrintable(recorder->stderrText));
        tvxtest::XKeyboard().tap(XK_Escape);
        QVERIFY(recorder->showsWindow(kMainTitle));
        expectConverted(asf);
    }

    // Whatever the program listening there answers, tvxrec --stop prints no
    // control character of it: a terminal would run them as commands.
    void aStrangeAnswerIsPrintedWithoutControlCharacters() {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(runtime.filePath("tvx-frmConverter.socket"));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) ==
                    0 &&
                ::listen(listener, 1) == 0);
        std::thread holder([listener] {
            const int client = ::accept(listener, nullptr, nullptr);
            char command[16];
            [[maybe_unused]] const ssize_t n = ::recv(client, command, sizeof command, 0);
            const char answer[] = "\x1b]0;title\x07\x1b[2Jstrange\r\x08"
                                  "answer\n";
            [[maybe_unused]] const ssize_t sent =
                ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(client);
        });
        const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const tvxtest::RecorderCommand stop = runRecorder({"--stop"}, false);
        qputenv("XDG_RUNTIME_DIR", runtimeBefore);
        holder.join();
        ::close(listener);
        QCOMPARE(stop.exitCode, 1);
        QVERIFY2(stop.err.contains("无法识别") && stop.err.contains("strangeanswer"),
                 qPrintable(stop.err));
        for (const QChar c : stop.err)
            QVERIFY2(c == '\n' || c.category() != QChar::Other_Control,
                     qPrintable(QString::number(c.unicode(), 16)));
        QVERIFY(stop.out.isEmpty());
    }

    // Ctrl+C in the terminal that started the recorder, or the system asking
    // it to end: the program ends and the recording is finished, not
    // converted; what was converted alongside is removed.
    void interruptFinishesTheRecording_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }

    void interruptFinishesTheRecording() {
        QFETCH(int, signal);
        const QString asf = startRecording();
        QVERIFY(!asf.isEmpty());
        QVERIFY(waitFor([&] { return allFiles(recordings).size() == 2; }, 20000));
        ::kill(static_cast<pid_t>(recorder->process.processId()), signal);
        QVERIFY(recorder->ends());
        QCOMPARE(recorder->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(allFiles(recordings), QStringList{asf});
        const tvxtest::Probe probe = tvxtest::ffprobe(recordings.filePath(asf));
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.stream("video")->codec, QString("wmv2"));
        QVERIFY(probe.duration > 0.5);
    }

    // Killed while it records: the recording survives as far as it was
    // written, and what was converted alongside goes at the next start.
    void killedWhileRecordingLeavesTheRecording() {
        const QString asf = startRecording();
        QVERIFY(!asf.isEmpty());
        QVERIFY(waitFor([&] { return allFiles(recordings).size() == 2; }, 20000));
        const QString partial = allFiles(recordings).first();
        QVERIFY2(partial.startsWith("." + QFileInfo(asf).completeBaseName() + ".mp4."),
                 qPrintable(partial));
        recorder->process.kill();
        QVERIFY(recorder->process.waitForFinished());
        QCOMPARE(allFiles(recordings), QStringList({partial, asf}));
        const tvxtest::Probe probe = tvxtest::ffprobe(recordings.filePath(asf));
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.stream("video")->codec, QString("wmv2"));

        recorder = std::make_unique<Recorder>();
        recorder->start(install->filePath("tvxrec"));
        QVERIFY(recorder->showsWindow(kMainTitle));
        QCOMPARE(allFiles(recordings), QStringList{asf});
    }
};

TVX_TEST_MAIN(TestTvxrecStop)
#include "test_tvxrec_stop.moc"
