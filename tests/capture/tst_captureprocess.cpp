// A recording process that is killed, asked to end, or cannot write: what is
// left on disk. The recording runs in capture_recordhelper, a small program
// that records with TVideoGrabber under TvxApplication as the recorder does.
#include "capturetestutil.h"
#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace capturetest;

namespace {
const QString kSound = QStringLiteral("Monitor of Null-Output");

QString helperPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/capture_recordhelper");
}

// The one recording in folder.
QString recordingIn(const QString &folder) {
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.asf")}, QDir::Files);
    return files.size() == 1 ? QDir(folder).filePath(files.first()) : QString();
}

quint64 readLE64(const QByteArray &bytes, int at) {
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(bytes.at(at + i));
    return v;
}
} // namespace

class TestCaptureProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void killedKeepsAllButTheLastSecond();
    void terminatedLeavesCompleteFile();
    void writeErrorReportsFailureAndLeavesDecodableFile();

private:
    bool startHelper(QProcess &helper, const QString &folder, const QStringList &extra = {});
    XDesktop desktop_;
};

void TestCaptureProcess::initTestCase() {
    QVERIFY(QFileInfo(helperPath()).isExecutable());
}

bool TestCaptureProcess::startHelper(QProcess &helper, const QString &folder,
                                     const QStringList &extra) {
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.start(helperPath(), QStringList{QStringLiteral("--storage"), folder} + extra);
    return tvxtest::waitFor(
               [&] { return helper.canReadLine() || helper.state() == QProcess::NotRunning; },
               15000) &&
           helper.readLine().startsWith("STARTED");
}

void TestCaptureProcess::killedKeepsAllButTheLastSecond() {
    constexpr qint64 secondsWritten = 4;
    desktop_.fillNoise(); // frames that are not trivially small
    QTemporaryDir dir;
    QProcess helper;
    QVERIFY(startHelper(helper, dir.path(), {QStringLiteral("--audio"), kSound}));
    // Killed once the recording says that much is in the file: on a busy
    // machine the writer may run behind the clock, and what it has not
    // written yet is not what this promise is about.
    qint64 writtenMs = 0;
    QVERIFY2(tvxtest::waitFor(
                 [&] {
                     while (helper.canReadLine()) {
                         const QByteArray line = helper.readLine().trimmed();
                         if (line.startsWith("WRITTEN "))
                             writtenMs = line.mid(8).toLongLong();
                     }
                     return writtenMs >= secondsWritten * 1000;
                 },
                 60000),
             qPrintable(QStringLiteral("only %1 ms written").arg(writtenMs)));
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    QVERIFY(helper.waitForFinished(5000));

    const QString file = recordingIn(dir.path());
    QVERIFY(!file.isEmpty());
    const tvxtest::Probe probe = tvxtest::ffprobe(file);
    QVERIFY2(probe.ok, qPrintable(probe.error));
    QCOMPARE(probe.streams.size(), size_t(2));
    const Decoded d = decodeFile(file);
    qInfo("killed at %lld ms written: the file decodes to %.2f s", writtenMs, d.lastVideoSeconds);
    QVERIFY2(d.lastVideoSeconds >= writtenMs / 1000.0 - 1,
             qPrintable(QStringLiteral("decodes to %1 s (%2 frames)")
                            .arg(d.lastVideoSeconds)
                            .arg(d.videoFrames)));
}

void TestCaptureProcess::terminatedLeavesCompleteFile() {
    QTemporaryDir dir;
    QProcess helper;
    QVERIFY(startHelper(helper, dir.path(), {QStringLiteral("--audio"), kSound}));
    QTest::qWait(3000);
    ::kill(static_cast<pid_t>(helper.processId()), SIGTERM);
    QVERIFY(helper.waitForFinished(10000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QVERIFY(helper.readAllStandardOutput().contains("EXITED"));

    const QString file = recordingIn(dir.path());
    QFile asf(file);
    QVERIFY(asf.open(QIODevice::ReadOnly));
    const QByteArray bytes = asf.readAll();
    // Finalised: the header's file size is the real one (the header object's 30
    // bytes, then the file properties object: GUID, size, file id, file size)...
    QCOMPARE(readLE64(bytes, 30 + 16 + 8 + 16), quint64(bytes.size()));
    // ...and the file ends with the simple index object.
    const QByteArray indexGuid = QByteArray::fromHex("90080033b1e5cf1189f400a0c90349cb");
    QVERIFY(bytes.lastIndexOf(indexGuid) > bytes.size() / 2);
    const Decoded d = decodeFile(file);
    QVERIFY(d.lastVideoSeconds >= 2.5);
}

void TestCaptureProcess::writeErrorReportsFailureAndLeavesDecodableFile() {
    desktop_.fillNoise();
    QTemporaryDir dir;
    QProcess helper;
    QVERIFY(startHelper(helper, dir.path(),
                        {QStringLiteral("--audio"), kSound, QStringLiteral("--fsize-limit"),
                         QString::number(3 * 1024 * 1024), QStringLiteral("--seconds"),
                         QStringLiteral("20")}));
    QVERIFY(helper.waitForFinished(30000));
    const QByteArray out = helper.readAllStandardOutput();
    QVERIFY2(out.contains("COMPLETED 0"), out.constData());
    QVERIFY(out.contains("EXITED"));

    const QString file = recordingIn(dir.path());
    QVERIFY(QFileInfo(file).size() <= 3 * 1024 * 1024);
    QVERIFY(tvxtest::ffprobe(file).ok);
    QVERIFY(decodeFile(file).videoFrames > 0);
}

QTEST_MAIN(TestCaptureProcess)
#include "tst_captureprocess.moc"
