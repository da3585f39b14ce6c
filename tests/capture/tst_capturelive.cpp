// Converting a screen recording while it is written: the conversion follows
// the recording's file through RecordingFile() and gives the MP4 file that the
// finished file gives, also when it is far behind at the stop. Files are
// checked with ffprobe.
#include "capturetestutil.h"
#include "ffencoder.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace capturetest;
using tvxtest::ffprobe;
using tvxtest::Probe;
using tvxtest::waitFor;

namespace {

// The recorder's conversion profile.
const QString kProfile = QStringLiteral(" -b:a 64k -b:v 800k -r 25 -sn");
constexpr int kConversionTimeoutMs = 180000;
constexpr double kFrameSeconds = 0.04;

struct Ends {
    bool ended = false;
    bool finished = false;
    bool error = false;
    QString text;
    qint64 lastPosition = 0;
    qint64 lastTotal = 0;
};

void watch(TFFEncoder &encoder, Ends &ends) {
    QObject::connect(&encoder, &TFFEncoder::OnTerminate, &encoder,
                     [&ends](int task, bool finished, bool error, const QString &text) {
                         if (task < 0)
                             return;
                         ends = {true, finished, error, text, ends.lastPosition, ends.lastTotal};
                     });
    QObject::connect(&encoder, &TFFEncoder::OnProgress, &encoder,
                     [&ends](int, double, qint64, qint64 position, qint64 total) {
                         ends.lastPosition = position;
                         ends.lastTotal = total;
                     });
}

// The first presentation time of a stream, in seconds.
double firstTime(const QString &file, const QString &stream) {
    QString error;
    const std::vector<qint64> times = tvxtest::packetTimes(file, stream, &error);
    if (times.empty())
        return -1;
    // packetTimes gives the stream's time base; the MP4 muxer's are 1/12800
    // (video at 25 fps) and the sample rate (sound).
    return double(*std::min_element(times.begin(), times.end())) /
           (stream.startsWith('v') ? 12800.0 : 48000.0);
}

} // namespace

class TestCaptureLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Moving boxes all over the screen, 25 times a second.
        connect(&animation_, &QTimer::timeout, this, [this] {
            const QSize size = desktop_.screenSize();
            auto *random = QRandomGenerator::global();
            for (int i = 0; i < 8; ++i)
                desktop_.fillRect(
                    QRect(random->bounded(size.width()), random->bounded(size.height()),
                          size.width() / 6, size.height() / 6),
                    qRgb(random->bounded(256), random->bounded(256), random->bounded(256)));
            desktop_.sync();
        });
        animation_.start(40);
    }

    // The conversion that followed the recording equals the conversion of the
    // finished file, stream for stream.
    void followingEqualsConvertingAfterTheStop() {
        const Followed f = recordFollowing(5000, 0);
        QVERIFY(f.recording.success);
        QVERIFY2(f.ends.finished, qPrintable(f.ends.text));
        // After the stop the total is the recording's duration.
        QVERIFY(f.ends.lastTotal > 0);

        const QString afterwards = dir_.filePath(QStringLiteral("afterwards.mp4"));
        convertFinished(f.recording.fileName, afterwards);
        const Probe a = ffprobe(afterwards);
        const Probe b = ffprobe(f.output);
        QVERIFY(a.ok && b.ok);
        QCOMPARE(b.count("video"), 1);
        QCOMPARE(b.count("audio"), 1);
        QCOMPARE(b.streams.size(), a.streams.size());
        for (std::size_t i = 0; i < a.streams.size(); ++i) {
            QCOMPARE(b.streams[i].type, a.streams[i].type);
            QVERIFY2(qAbs(b.streams[i].frames - a.streams[i].frames) <= 1,
                     qPrintable(QStringLiteral("%1 frames against %2")
                                    .arg(b.streams[i].frames)
                                    .arg(a.streams[i].frames)));
        }
        QVERIFY(qAbs(b.duration - a.duration) <= 0.1);
        // Both streams start where they start in the other file: the sound
        // keeps its place against the pictures.
        for (const QString &stream : {QStringLiteral("v:0"), QStringLiteral("a:0")})
            QVERIFY(qAbs(firstTime(f.output, stream) - firstTime(afterwards, stream)) <=
                    kFrameSeconds);
        // The recording stays where it is: deleting it is the caller's part.
        QVERIFY(QFileInfo::exists(f.recording.fileName));
    }

    // A conversion that is far behind when the recording stops finishes
    // afterwards and gives the whole recording.
    void stopWhileFarBehindGivesTheWholeRecording() {
        // Started just before the stop of a 5 s recording, it has nearly all
        // of it still to do.
        const Followed f = recordFollowing(5000, 4700);
        QVERIFY(f.recording.success);
        QVERIFY2(f.behindUsAtStop > 1'000'000,
                 qPrintable(QStringLiteral("%1 us behind").arg(f.behindUsAtStop)));
        QVERIFY2(f.ends.finished, qPrintable(f.ends.text));
        const Decoded asf = decodeFile(f.recording.fileName);
        const Probe mp4 = ffprobe(f.output);
        QVERIFY(asf.opened && mp4.ok);
        QVERIFY2(qAbs(mp4.stream("video")->frames - asf.videoFrames) <= 1,
                 qPrintable(QStringLiteral("%1 frames of %2")
                                .arg(mp4.stream("video")->frames)
                                .arg(asf.videoFrames)));
        QVERIFY(qAbs(mp4.duration - (asf.lastVideoSeconds + kFrameSeconds)) <= 0.1);
    }

private:
    struct Followed {
        Recording recording;
        Ends ends;
        QString output;
        qint64 behindUsAtStop = 0;
    };

    // Records for ms with sound, following the file with a conversion that
    // starts startAfterMs into it, and waits for both to end.
    Followed recordFollowing(int ms, int startAfterMs) {
        Followed f;
        TVideoGrabber grabber;
        grabber.setStoragePath(dir_.path());
        grabber.setAutoFileName(fn_Sequential);
        grabber.setAutoFilePrefix(QStringLiteral("live%1-").arg(++count_));
        grabber.setAudioRecording(true);
        grabber.setAudioDevice(0);
        const auto watched = watchCompletion(grabber, f.recording);
        f.recording.started = grabber.startRecording();
        if (!f.recording.started) {
            qWarning("%s", qPrintable(grabber.LastError()));
            return f;
        }
        TFFEncoder live;
        live.LoadAVLib(QString());
        live.setProgressInterval(100);
        live.setThreadPriority(TThreadPriority::tpIdle);
        watch(live, f.ends);
        QTest::qWait(startAfterMs);
        const std::shared_ptr<const tvx::ff::GrowingFile> file = grabber.RecordingFile();
        const int index = live.AddGrowingTask(file);
        f.output = dir_.filePath(QStringLiteral("live%1.mp4").arg(count_));
        if (index < 0 ||
            live.SetOutputFile(index, f.output, TOutputOptions{f.output, kProfile}) < 0 ||
            !live.Start(1)) {
            qWarning("%s", qPrintable(live.LastErrMsg()));
            return f;
        }
        QTest::qWait(ms - startAfterMs);
        grabber.stop();
        waitFor([&] { return f.recording.completed; }, 20000);
        f.behindUsAtStop = grabber.RecordedMs() * 1000 - f.ends.lastPosition;
        waitFor([&] { return f.ends.ended; }, kConversionTimeoutMs);
        QObject::disconnect(watched);
        return f;
    }

    void convertFinished(const QString &source, const QString &output) {
        TFFEncoder encoder;
        Ends ends;
        watch(encoder, ends);
        const int index = encoder.AddTask(source);
        QVERIFY2(index >= 0, qPrintable(encoder.LastErrMsg()));
        QVERIFY(encoder.SetOutputFile(index, output, TOutputOptions{output, kProfile}) >= 0);
        QVERIFY(encoder.Start(1));
        QVERIFY(waitFor([&] { return ends.ended; }, kConversionTimeoutMs));
        QVERIFY2(ends.finished, qPrintable(ends.text));
    }

    QTemporaryDir dir_;
    XDesktop desktop_;
    QTimer animation_;
    int count_ = 0;
};

QTEST_MAIN(TestCaptureLive)
#include "tst_capturelive.moc"
