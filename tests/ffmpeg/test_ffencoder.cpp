// Real conversions on the transcoder component, checked with ffprobe.

#include "ffdecoder.h"
#include "ffencoder.h"
#include "fflogger.h"
#include "mediafixtures.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tvxtest;

namespace {

// The profile the recorder converts with.
const QString kProfile = QStringLiteral(" -b:a 64k -b:v 800k -r 25 -sn");

// Records what the encoder signals for later checks. Both connections use the encoder as context
// object, so a signal sent from a worker thread is queued to the encoder's thread and not called
// directly.
struct Events {
    struct Progress {
        int task;
        qint64 position;
        qint64 total;
    };
    struct End {
        int task;
        bool finished;
        bool error;
        QString text;
    };
    std::vector<Progress> progress;
    std::vector<End> ends;
    bool offUiThread = false;

    explicit Events(TFFEncoder &encoder) {
        QObject::connect(&encoder, &TFFEncoder::OnProgress, &encoder,
                         [this](int task, double, qint64, qint64 position, qint64 total) {
                             // Set if any signal is ever handled outside the application's main
                             // thread; runToEnd requires it to stay false.
                             offUiThread |=
                                 QThread::currentThread() != QCoreApplication::instance()->thread();
                             progress.push_back({task, position, total});
                         });
        QObject::connect(&encoder, &TFFEncoder::OnTerminate, &encoder,
                         [this](int task, bool finished, bool error, const QString &text) {
                             offUiThread |=
                                 QThread::currentThread() != QCoreApplication::instance()->thread();
                             ends.push_back({task, finished, error, text});
                         });
    }
    // The tests treat an OnTerminate with task -1 as the end of the whole run, after the per-task
    // ends.
    bool allEnded() const { return !ends.empty() && ends.back().task == -1; }
    // The tests queue one task, so its end is the first recorded.
    const End &taskEnd() const { return ends.front(); }
};

// Makes file permissions bind this thread, and the threads it starts, also
// when the tests run as root, whose capabilities would override them.
class FilePermissionsApply {
public:
    FilePermissionsApply() {
        // Version 3 of the capability interface uses two data structs, which together hold the
        // 64-bit capability sets.
        QCOMPARE(syscall(SYS_capget, &header_, saved_), 0);
        __user_cap_data_struct bound[2] = {saved_[0], saved_[1]};
        // Only the effective set is reduced and the permitted set is kept, so the destructor can
        // raise these capabilities again. Both capabilities are below 32 and so live in the first
        // struct.
        bound[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        QCOMPARE(syscall(SYS_capset, &header_, bound), 0);
    }
    // Capabilities belong to the calling thread, so this must run on the thread that built the
    // object.
    ~FilePermissionsApply() { syscall(SYS_capset, &header_, saved_); }
    FilePermissionsApply(const FilePermissionsApply &) = delete;
    FilePermissionsApply &operator=(const FilePermissionsApply &) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// Writes a copy of a file piece by piece, as a recording is written, and says
// so through its GrowingFile: up to stopAt bytes (all when negative), then
// completes it with the given duration, or fails it, or holds it open until
// release().
class GrowingCopy {
public:
    enum class Then { Complete, Fail, Hold };

    GrowingCopy(const QString &source, const QString &destination, int64_t durationUs,
                Then then = Then::Complete, qint64 stopAt = -1)
        : file_(std::make_shared<tvx::ff::GrowingFile>(destination)) {
        QFile in(source);
        if (in.open(QIODevice::ReadOnly))
            data_ = in.readAll();
        if (stopAt >= 0)
            data_.truncate(stopAt);
        // The file is there before anyone hears of it, as a recording's is.
        auto out = std::make_shared<QFile>(destination);
        if (!out->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            file_->fail();
        // The thread uses this object's members, so the destructor must join it before they go
        // away.
        thread_ = std::thread([this, out, durationUs, then] {
            if (!out->isOpen())
                return;
            // About two seconds for the whole file, in pieces of about 20 ms.
            const qsizetype piece = std::max<qsizetype>(data_.size() / 100, 1);
            for (qsizetype at = 0; at < data_.size() && !released_; at += piece) {
                // The file is unbuffered, so each piece is in the file before grown() announces
                // the new size to readers.
                out->write(data_.mid(at, piece));
                file_->grown(out->pos());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Hold keeps the file open and unfinished until release(); a release during the write
            // loop also cuts the copy short.
            if (then == Then::Hold)
                while (!released_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (then == Then::Fail)
                file_->fail();
            else
                file_->complete(durationUs);
        });
    }
    ~GrowingCopy() {
        // Release first so a Hold loop ends; otherwise join would wait forever.
        release();
        thread_.join();
    }

    std::shared_ptr<const tvx::ff::GrowingFile> file() const { return file_; }
    // As a recording that falls behind holds its readers.
    void holdReaders(bool held) { file_->holdReaders(held); }
    void release() { released_ = true; }

private:
    std::shared_ptr<tvx::ff::GrowingFile> file_;
    QByteArray data_;
    // Atomic because the writer thread reads it while the test thread sets it.
    std::atomic<bool> released_{false};
    std::thread thread_;
};

// Wall time a conversion of the fixtures may take on a loaded machine.
constexpr int kConversionTimeoutMs = 120000;
// Progress more often than the recorder's 500 ms, so that short fixtures
// still give several reports.
constexpr int kTestProgressIntervalMs = 50;

} // namespace

class TestFFEncoder : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString plainAsf_;
    QString noisyAsf_;
    QString silentAsf_;
    QString unknownDurationAsf_;
    QString corruptAsf_;

    QString path(const QString &name) const { return dir_.filePath(name); }

    // Every encoder reports progress at the short test interval and has its libraries loaded
    // before use.
    std::unique_ptr<TFFEncoder> makeEncoder() {
        auto encoder = std::make_unique<TFFEncoder>();
        if (!encoder->AVLibLoaded())
            encoder->LoadAVLib(QString());
        encoder->setProgressInterval(kTestProgressIntervalMs);
        return encoder;
    }

    // Queues one task; the empty string on success, else the refusal.
    QString queue(TFFEncoder &encoder, const QString &source, const QString &output,
                  const QString &outputOptions, const QString &inputOptions = QString()) {
        // The input options are tied to the source path, and the output options to the output path
        // in SetOutputFile.
        const int index = encoder.AddTask(source, TInputOptions{source, inputOptions});
        if (index < 0)
            return encoder.LastErrMsg();
        if (encoder.SetOutputFile(index, output, TOutputOptions{output, outputOptions}) < 0)
            return encoder.LastErrMsg();
        return QString();
    }

    // Video frames the ffmpeg tool makes of a file with the recorder's profile.
    qint64 framesByTool(const QString &source) {
        const QString output = source + QStringLiteral(".tool.mp4");
        QString error;
        if (!convertWithTool(source, kProfile, output, &error))
            qWarning("%s", qPrintable(error));
        const Probe probe = ffprobe(output);
        QFile::remove(output);
        const ProbedStream *video = probe.stream(QStringLiteral("video"));
        // Returns -1 when the tool's output has no video stream, so the comparison fails instead
        // of matching a zero.
        return video ? video->frames : -1;
    }

    void runToEnd(TFFEncoder &encoder, Events &events) {
        QVERIFY(encoder.Start(1));
        QVERIFY(waitFor([&] { return events.allEnded(); }, kConversionTimeoutMs));
        // Signals must arrive on the main thread, and the encoder must report that it is no longer
        // running once the last end has arrived.
        QVERIFY(!events.offUiThread);
        QVERIFY(!encoder.Running());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QString error;
        plainAsf_ = path(QStringLiteral("plain.asf"));
        // The plain fixture is 3 s of 320x240 test picture with a sine tone. The unknown-duration
        // and corrupt fixtures below are copies of it, so it must be made first.
        QVERIFY2(makeAsf(plainAsf_, AsfFixture{}, &error), qPrintable(error));
        noisyAsf_ = path(QStringLiteral("noisy.asf"));
        AsfFixture noisy;
        // Six seconds of 640x360 noise, long enough to keep a conversion busy and able to use the
        // profile's bit rates in full.
        noisy.seconds = 6;
        noisy.size = QStringLiteral("640x360");
        noisy.noisy = true;
        QVERIFY2(makeAsf(noisyAsf_, noisy, &error), qPrintable(error));
        silentAsf_ = path(QStringLiteral("silent.asf"));
        AsfFixture silent;
        silent.audio = false;
        QVERIFY2(makeAsf(silentAsf_, silent, &error), qPrintable(error));
        unknownDurationAsf_ = path(QStringLiteral("unknown.asf"));
        QVERIFY2(makeUnknownDuration(plainAsf_, unknownDurationAsf_, &error), qPrintable(error));
        corruptAsf_ = path(QStringLiteral("corrupt.asf"));
        QVERIFY2(makeCorrupt(plainAsf_, corruptAsf_, &error), qPrintable(error));
    }

    void loadsLibraries() {
        TFFEncoder encoder;
        // The encoder is expected to load its libraries even when the given folder does not exist.
        QVERIFY(encoder.LoadAVLib(QStringLiteral("/nonexistent/LibAV")));
        QVERIFY(encoder.AVLibLoaded());
    }

    // The recorder's profile on content that can use its bit rates.
    void convertsWithTheProfile() {
        auto encoder = makeEncoder();
        Events events(*encoder);
        const QString output = path(QStringLiteral("profile.mp4"));
        QCOMPARE(queue(*encoder, noisyAsf_, output, kProfile), QString());
        runToEnd(*encoder, events);

        // Two ends: one for task 0, then the closing one with task -1.
        QCOMPARE(events.ends.size(), size_t(2));
        QCOMPARE(events.taskEnd().task, 0);
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        QVERIFY(!events.taskEnd().error);
        QCOMPARE(events.ends.back().task, -1);

        QVERIFY(!events.progress.empty());
        qint64 last = -1;
        for (const auto &p : events.progress) {
            QCOMPARE(p.task, 0);
            QVERIFY(p.position >= last);
            last = p.position;
            // The noisy fixture lasts 6 s, so each total must be 6,000,000 µs within 0.2 s, and a
            // position may go past it by at most 0.1 s.
            QVERIFY(qAbs(p.total - 6000000) < 200000);
            QVERIFY(p.position <= p.total + 100000);
        }
        QVERIFY(events.progress.back().position > events.progress.front().position ||
                events.progress.size() == 1);

        const Probe probe = ffprobe(output);
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.streams.size(), size_t(2));
        QCOMPARE(probe.count(QStringLiteral("subtitle")), 0);
        const ProbedStream *video = probe.stream(QStringLiteral("video"));
        const ProbedStream *audio = probe.stream(QStringLiteral("audio"));
        QVERIFY(video && audio);
        QCOMPARE(video->codec, QStringLiteral("h264"));
        QCOMPARE(audio->codec, QStringLiteral("aac"));
        QCOMPARE(video->frameRate, QStringLiteral("25/1"));
        QCOMPARE(video->averageFrameRate, QStringLiteral("25/1"));
        QCOMPARE(video->width, 640);
        // 10% of 64 kbit/s is 6,400 bit/s, so any rate from 57,601 to 70,399 passes.
        QVERIFY2(qAbs(audio->bitRate - 64000) < 64000 * 10 / 100,
                 qPrintable(QString::number(audio->bitRate)));
        // Six seconds within 0.2 s.
        QVERIFY(qAbs(probe.duration - 6.0) < 0.2);

        // Frame for frame what the ffmpeg tool makes of the same file.
        const QString byTool = path(QStringLiteral("profile-tool.mp4"));
        QString error;
        // The same source and profile run through the ffmpeg tool, so its output serves as the
        // measure.
        QVERIFY2(convertWithTool(noisyAsf_, kProfile, byTool, &error), qPrintable(error));
        const Probe tool = ffprobe(byTool);
        const ProbedStream *toolVideo = tool.stream(QStringLiteral("video"));
        const ProbedStream *toolAudio = tool.stream(QStringLiteral("audio"));
        QVERIFY(toolVideo && toolAudio);
        QCOMPARE(video->frames, toolVideo->frames);
        // x264's average bit rate overshoots on short noisy clips, the more
        // the more threads it runs (one and a half per processor), so the
        // tool's run on the same machine is the measure.
        QVERIFY2(qAbs(video->bitRate - toolVideo->bitRate) < toolVideo->bitRate * 5 / 100,
                 qPrintable(QStringLiteral("%1 against the tool's %2")
                                .arg(video->bitRate)
                                .arg(toolVideo->bitRate)));
        QCOMPARE(audio->frames, toolAudio->frames);
        // Players size the picture by its aspect ratio; the encoder tag names
        // what made each stream.
        QCOMPARE(video->sampleAspect, toolVideo->sampleAspect);
        QVERIFY(!video->sampleAspect.isEmpty());
        QCOMPARE(video->encoder, toolVideo->encoder);
        QCOMPARE(audio->encoder, toolAudio->encoder);

        // The user's umask decides the output's permissions, as for any file
        // the user saves.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(output).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0666 & ~mask);

        // The source is the caller's to delete; only the output was added.
        QVERIFY(QFile::exists(noisyAsf_));
        // The conversion writes to a hidden file named after the output. Nothing with that name
        // may be left in the folder once it finishes.
        QVERIFY(
            !filesIn(dir_.path()).join(QLatin1Char(' ')).contains(QLatin1String(".profile.mp4")));
    }

    // The WMA decoder gives its last samples out without a time at the end;
    // they still reach the encoder with one, so the muxer has nothing to make
    // up and nothing to warn about.
    void soundKeepsItsTimes() {
        TFFLogger logger;
        // Only warnings and worse are collected, so any line at all fails the test.
        logger.setLogLevel(TLogLevel::llWarning);
        QStringList warnings;
        connect(&logger, &TFFLogger::OnLog, this,
                [&](TLogLevel, const QString &line) { warnings << line; });
        auto encoder = makeEncoder();
        Events events(*encoder);
        const QString output = path(QStringLiteral("timed.mp4"));
        QCOMPARE(queue(*encoder, plainAsf_, output, kProfile), QString());
        runToEnd(*encoder, events);
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));

        QString error;
        const std::vector<qint64> times = packetTimes(output, QStringLiteral("a:0"), &error);
        QVERIFY2(!times.empty(), qPrintable(error));
        // The first sound packet has a time, and each later one comes strictly after the one
        // before it.
        QVERIFY(times.front() != kNoPacketTime);
        for (std::size_t i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] > times[i - 1], qPrintable(QStringLiteral("packet %1").arg(i)));
    }

    void convertsWithoutSound() {
        auto encoder = makeEncoder();
        Events events(*encoder);
        const QString output = path(QStringLiteral("silent.mp4"));
        QCOMPARE(queue(*encoder, silentAsf_, output, kProfile), QString());
        runToEnd(*encoder, events);
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        const Probe probe = ffprobe(output);
        // A source without sound gives a single h264 stream, with as many frames as the tool makes
        // of it.
        QCOMPARE(probe.streams.size(), size_t(1));
        QCOMPARE(probe.streams.front().codec, QStringLiteral("h264"));
        QCOMPARE(probe.streams.front().frames, framesByTool(silentAsf_));
    }

    void convertsWithUnknownDuration() {
        TFFDecoder decoder;
        QVERIFY2(decoder.LoadFile(unknownDurationAsf_), qPrintable(decoder.LastErrMsg()));
        // Confirms the fixture really hides its duration before the encoder is tested on it.
        QVERIFY(decoder.FileStreamInfo().Duration <= 0);
        decoder.CloseFile();

        auto encoder = makeEncoder();
        Events events(*encoder);
        const QString output = path(QStringLiteral("unknown.mp4"));
        QCOMPARE(queue(*encoder, unknownDurationAsf_, output, kProfile), QString());
        runToEnd(*encoder, events);
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        for (const auto &p : events.progress)
            QVERIFY(p.total <= 0);
        const Probe probe = ffprobe(output);
        QVERIFY(probe.stream(QStringLiteral("video")));
        QCOMPARE(probe.stream(QStringLiteral("video"))->frames, framesByTool(unknownDurationAsf_));
    }

    void failsOnCorruptSourceAndLeavesNoOutput() {
        auto encoder = makeEncoder();
        Events events(*encoder);
        const QString output = path(QStringLiteral("corrupt.mp4"));
        QCOMPARE(queue(*encoder, corruptAsf_, output, kProfile), QString());
        // Taken after queueing and before the run, so the run may add nothing, not even a hidden
        // work file.
        const QStringList before = filesIn(dir_.path());
        runToEnd(*encoder, events);
        QCOMPARE(events.ends.size(), size_t(2));
        const Events::End &end = events.taskEnd();
        QVERIFY(!end.finished);
        QVERIFY(end.error);
        // The stream, and FFmpeg's own reason.
        QVERIFY2(end.text.contains(QLatin1String("Error while decoding stream #0:")),
                 qPrintable(end.text));
        // Looks for a colon, a capitalised word and then text up to an opening parenthesis: the
        // shape of FFmpeg's own error text followed by its code.
        QVERIFY2(end.text.contains(QRegularExpression(QStringLiteral(": [A-Z][a-z]+ .*\\("))),
                 qPrintable(end.text));
        QVERIFY(QFile::exists(corruptAsf_));
        QCOMPARE(filesIn(dir_.path()), before);
    }

    void refusesBadOptions_data() {
        QTest::addColumn<QString>("outputOptions");
        QTest::addColumn<QString>("inputOptions");
        QTest::addColumn<QString>("named");
        // Each row holds output options, input options, and the word the refusal must quote in
        // single quotes.
        QTest::newRow("unknown option") << " -b:a 64k -frobnicate 3"
                                        << ""
                                        << "-frobnicate";
        QTest::newRow("unknown input option") << kProfile << "-frobnicate 3"
                                              << "-frobnicate";
        QTest::newRow("missing value") << " -b:a 64k -b:v"
                                       << ""
                                       << "-b:v";
        QTest::newRow("malformed bit rate") << " -b:v fast"
                                            << ""
                                            << "-b:v";
        QTest::newRow("malformed frame rate") << " -r many"
                                              << ""
                                              << "-r";
        QTest::newRow("malformed size") << " -s wide"
                                        << ""
                                        << "-s";
        QTest::newRow("unknown encoder") << " -c:v nosuchcodec"
                                         << ""
                                         << "-c:v";
        QTest::newRow("option no encoder uses") << " -preset:a fast"
                                                << ""
                                                << "-preset:a";
        QTest::newRow("decoder-only option") << " -skip_frame nokey"
                                             << ""
                                             << "-skip_frame";
        QTest::newRow("bad filter") << " -vf nosuchfilter"
                                    << ""
                                    << "-vf";
        QTest::newRow("stray word") << " 800k"
                                    << ""
                                    << "800k";
        // A filter cannot work on video that is copied without being decoded.
        QTest::newRow("filter with copy") << " -c:v copy -vf hflip"
                                          << ""
                                          << "-vf";
    }

    void refusesBadOptions() {
        QFETCH(QString, outputOptions);
        QFETCH(QString, inputOptions);
        QFETCH(QString, named);
        auto encoder = makeEncoder();
        const QString refusal = queue(*encoder, plainAsf_, path(QStringLiteral("refused.mp4")),
                                      outputOptions, inputOptions);
        // The option must be refused when it is queued, before any file is written.
        QVERIFY2(refusal.contains(QLatin1Char('\'') + named + QLatin1Char('\'')),
                 qPrintable(refusal));
        QVERIFY(!QFile::exists(path(QStringLiteral("refused.mp4"))));
    }

    void refusesUnreadableSource() {
        auto encoder = makeEncoder();
        QCOMPARE(encoder->AddTask(path(QStringLiteral("missing.asf"))), -1);
        // Expects the system's error text for a missing file.
        QVERIFY(encoder->LastErrMsg().contains(QLatin1String("No such file or directory")));
        QCOMPARE(encoder->TasksCount(), 0);
    }

    void honoursOptions_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("inputOptions");
        QTest::addColumn<QString>("extension");
        // A "-" codec means the stream is missing, and a width of 0 means there is no video.
        QTest::addColumn<QString>("expected"); // video codec/width/audio codec/duration
        QTest::newRow("size and no sound") << "-s 160x120 -an"
                                           << ""
                                           << "mp4"
                                           << "h264/160/-/3";
        // Starting 1 s into the 3 s plain fixture and keeping 1 s gives 1 s of output.
        QTest::newRow("output window") << "-ss 1 -t 1"
                                       << ""
                                       << "mp4"
                                       << "h264/320/aac/1";
        // Seeking 2 s into the 3 s input leaves 1 s.
        QTest::newRow("input window") << "-r 25"
                                      << "-ss 2"
                                      << "mp4"
                                      << "h264/320/aac/1";
        QTest::newRow("named encoders") << "-c:v mpeg4 -acodec mp3 -ar 22050 -ac 2"
                                        << ""
                                        << "mkv"
                                        << "mpeg4/320/mp3/3";
        // Copying keeps the source's WMV2 and WMA v2 streams, which Matroska can hold.
        QTest::newRow("copy") << "-c copy"
                              << ""
                              << "mkv"
                              << "wmv2/320/wmav2/3";
        QTest::newRow("filters and private options")
            << "-vf \"scale=200:-2, hflip\" -af 'volume=0.5' -preset:v veryfast -movflags "
               "+faststart"
            << ""
            << "mp4"
            << "h264/200/aac/3";
        QTest::newRow("no video") << "-vn -b:a 96k"
                                  << ""
                                  << "m4a"
                                  << "-/0/aac/3";
    }

    void honoursOptions() {
        QFETCH(QString, options);
        QFETCH(QString, inputOptions);
        QFETCH(QString, extension);
        QFETCH(QString, expected);
        auto encoder = makeEncoder();
        Events events(*encoder);
        // The data tag with spaces replaced names the file, so "size and no sound" writes
        // options-size-and-no-sound.mp4.
        const QString output = path(QStringLiteral("options-%1.%2")
                                        .arg(QTest::currentDataTag(), extension)
                                        .replace(QLatin1Char(' '), QLatin1Char('-')));
        QCOMPARE(queue(*encoder, plainAsf_, output, options, inputOptions), QString());
        runToEnd(*encoder, events);
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        const Probe probe = ffprobe(output);
        QVERIFY2(probe.ok, qPrintable(probe.error));
        const QStringList want = expected.split(QLatin1Char('/'));
        const ProbedStream *video = probe.stream(QStringLiteral("video"));
        const ProbedStream *audio = probe.stream(QStringLiteral("audio"));
        QCOMPARE(video ? video->codec : QStringLiteral("-"), want[0]);
        QCOMPARE(video ? video->width : 0, want[1].toInt());
        QCOMPARE(audio ? audio->codec : QStringLiteral("-"), want[2]);
        // Durations must match within 0.15 s.
        QVERIFY2(qAbs(probe.duration - want[3].toDouble()) < 0.15,
                 qPrintable(QString::number(probe.duration)));
    }

    void refusesChangesWhileRunning() {
        auto encoder = makeEncoder();
        Events events(*encoder);
        const QString output = path(QStringLiteral("busy.mp4"));
        // The 6 s noisy fixture keeps the encoder busy long enough for the checks below.
        QCOMPARE(queue(*encoder, noisyAsf_, output, kProfile), QString());
        QVERIFY(encoder->Start(1));
        QVERIFY(encoder->Running());
        // Both the task's source and its output count as in use while it runs; other files do not.
        QVERIFY(encoder->isFileInUse(noisyAsf_));
        QVERIFY(encoder->isFileInUse(output));
        QVERIFY(!encoder->isFileInUse(plainAsf_));

        bool threw = false;
        try {
            encoder->ClearTasks();
        } catch (const std::runtime_error &e) {
            threw = true;
            QVERIFY(QString::fromUtf8(e.what()).contains(QLatin1String("running")));
        }
        QVERIFY(threw);
        // Every change to the task list, and a second Start, is refused while running. The queued
        // task stays in place.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, encoder->RemoveTask(0));
        QVERIFY(!encoder->Start(1));
        QVERIFY(!encoder->LastErrMsg().isEmpty());
        QCOMPARE(encoder->AddTask(plainAsf_), -1);
        QCOMPARE(encoder->TasksCount(), 1);

        QVERIFY(waitFor([&] { return events.allEnded(); }, kConversionTimeoutMs));
        QVERIFY(events.taskEnd().finished);
        QVERIFY(!encoder->isFileInUse(noisyAsf_));
        // Once the run has ended, the same call succeeds.
        encoder->ClearTasks();
        QCOMPARE(encoder->TasksCount(), 0);
    }

    // Cancelling removes the task's partial output, never a file that was
    // there before.
    void stopRemovesOnlyItsOwnOutput() {
        const QString existing = path(QStringLiteral("existing.mp4"));
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        auto encoder = makeEncoder();
        Events events(*encoder);
        // The output path already holds a file, so the conversion writes elsewhere and must not
        // touch it.
        QCOMPARE(queue(*encoder, noisyAsf_, existing, kProfile), QString());
        const QStringList before = filesIn(dir_.path());
        QVERIFY(encoder->Start(1));
        // Waiting for the first report makes sure that partial output exists when the run is
        // stopped.
        QVERIFY(waitFor([&] { return !events.progress.empty(); }, kConversionTimeoutMs));
        encoder->Stop(true);
        // The test expects Stop(true) to return with the run over and the partial output already
        // removed.
        QVERIFY(!encoder->Running());
        QCOMPARE(filesIn(dir_.path()), before);
        QFile f(existing);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
        QVERIFY(waitFor([&] { return events.allEnded(); }));
        // A cancelled task is neither finished nor in error.
        QVERIFY(!events.taskEnd().finished);
        QVERIFY(!events.taskEnd().error);
    }

    void failureKeepsExistingFile() {
        const QString existing = path(QStringLiteral("existing2.mp4"));
        {
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me too");
        }
        auto encoder = makeEncoder();
        Events events(*encoder);
        QCOMPARE(queue(*encoder, corruptAsf_, existing, kProfile), QString());
        runToEnd(*encoder, events);
        // The conversion fails on the corrupt source, and the file already at the output path
        // keeps its contents.
        QVERIFY(events.taskEnd().error);
        QFile f(existing);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me too"));
    }

    // A recording stopped at once has a stream without a single packet, or
    // with one packet of sound that the decoder holds back: that stream is
    // left out, as the ffmpeg tool leaves it out, and the rest is converted.
    void convertsWhatThereIs_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("videoPackets");
        QTest::addColumn<bool>("audioPackets");
        QTest::addColumn<QStringList>("codecs");
        // 0.02 s at 25 frames per second is less than one frame, so the sound has almost nothing
        // to give.
        QTest::newRow("stopped at once") << 0.02 << true << true << QStringList{"h264"};
        QTest::newRow("no sound packets") << 1.0 << true << false << QStringList{"h264"};
        QTest::newRow("no picture packets") << 1.0 << false << true << QStringList{"aac"};
    }

    void convertsWhatThereIs() {
        QFETCH(double, seconds);
        QFETCH(bool, videoPackets);
        QFETCH(bool, audioPackets);
        QFETCH(QStringList, codecs);
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString source = path(name + QStringLiteral(".asf"));
        AsfFixture fixture;
        fixture.seconds = seconds;
        fixture.videoPackets = videoPackets;
        fixture.audioPackets = audioPackets;
        QString error;
        QVERIFY2(makeAsf(source, fixture, &error), qPrintable(error));
        // The fixture must still declare both streams, or the test would not cover a stream with
        // no packets.
        QCOMPARE(ffprobe(source).streams.size(), size_t(2));

        auto encoder = makeEncoder();
        Events events(*encoder);
        const QString output = path(name + QStringLiteral(".mp4"));
        QCOMPARE(queue(*encoder, source, output, kProfile), QString());
        runToEnd(*encoder, events);
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        auto codecsOf = [](const Probe &probe) {
            QStringList names;
            for (const ProbedStream &s : probe.streams)
                names << s.codec;
            return names;
        };
        const Probe probe = ffprobe(output);
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(codecsOf(probe), codecs);
        const QString byTool = path(name + QStringLiteral("-tool.mp4"));
        QVERIFY2(convertWithTool(source, kProfile, byTool, &error), qPrintable(error));
        // The tool, given the same source, must leave out the same stream.
        QCOMPARE(codecsOf(ffprobe(byTool)), codecs);
    }

    // A file that takes the output's name while the conversion runs (the user
    // renames another file to it) stays as it is: the output takes the next
    // free name, numbered after the base it was given.
    void neverReplacesAFileThatTookTheName_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("given");
        QTest::newRow("taken") << "taken.mp4"
                               << "" << QStringList{"taken.mp4"} << "taken1.mp4";
        QTest::newRow("first free number")
            << "gap.mp4"
            << "" << QStringList{"gap.mp4", "gap2.mp4"} << "gap1.mp4";
        QTest::newRow("numbered from the base")
            << "rec1.mp4"
            << "rec" << QStringList{"rec.mp4", "rec1.mp4"} << "rec2.mp4";
    }

    void neverReplacesAFileThatTookTheName() {
        QFETCH(QString, output);
        QFETCH(QString, base);
        QFETCH(QStringList, taken);
        QFETCH(QString, given);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        auto encoder = makeEncoder();
        Events events(*encoder);
        const int index = encoder->AddTask(plainAsf_);
        QVERIFY2(index == 0, qPrintable(encoder->LastErrMsg()));
        TOutputOptions options{QString(), kProfile};
        if (!base.isEmpty())
            options.NumberingBase = folder.filePath(base);
        QCOMPARE(encoder->SetOutputFile(index, folder.filePath(output), options), 0);
        // The names are taken after the task is queued and before it starts, so only a check when
        // the output is finally named can avoid them. NewOnly fails if the file already exists.
        for (const QString &name : taken) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::NewOnly));
            file.write(name.toUtf8());
        }
        runToEnd(*encoder, events);
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        // The task reports the name it actually used.
        QCOMPARE(encoder->OutputFileName(0), folder.filePath(given));
        for (const QString &name : taken) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), name.toUtf8());
        }
        const Probe probe = ffprobe(folder.filePath(given));
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.streams.size(), size_t(2));
        // Nothing is left besides the taken files and the output.
        QCOMPARE(filesIn(folder.path()).size(), taken.size() + 1);
    }

    // The converted file is complete under its name when only the flush of
    // its folder fails (a folder that may not be read): a warning, no error.
    void anUnflushableFolderOnlyWarns() {
        TFFLogger logger;
        logger.setLogLevel(TLogLevel::llWarning);
        QStringList warnings;
        connect(&logger, &TFFLogger::OnLog, this,
                [&](TLogLevel, const QString &line) { warnings << line; });
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString output = folder.filePath(QStringLiteral("unflushed.mp4"));
        auto encoder = makeEncoder();
        Events events(*encoder);
        QCOMPARE(queue(*encoder, plainAsf_, output, kProfile), QString());
        // Files can be made and renamed in the folder, but it cannot be opened
        // to flush it.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::WriteOwner | QFile::ExeOwner));
        {
            // Without this, a test run as root would pass the permission check and flush anyway.
            const FilePermissionsApply asAnyUser;
            runToEnd(*encoder, events);
        }
        // Restored before the checks so the folder can be listed and the temporary folder removed.
        QVERIFY(QFile::setPermissions(folder.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        QVERIFY(!events.taskEnd().error);
        QCOMPARE(filesIn(folder.path()), QStringList{QStringLiteral("unflushed.mp4")});
        QVERIFY(ffprobe(output).ok);
        QVERIFY(waitFor(
            [&] { return !warnings.filter(QLatin1String("Cannot flush to disk")).isEmpty(); }));
        // The warning names the file whose folder could not be flushed.
        QVERIFY2(warnings.filter(QLatin1String("Cannot flush to disk"))
                     .first()
                     .contains(QLatin1String("unflushed.mp4")),
                 qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // The hidden file a conversion writes to stays behind when its process
    // is killed; the clean-up removes exactly such files.
    void removesStaleOutputs() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        auto encoder = makeEncoder();
        Events events(*encoder);
        QCOMPARE(queue(*encoder, noisyAsf_, folder.filePath(QStringLiteral("rec.mp4")), kProfile),
                 QString());
        QVERIFY(encoder->Start(1));
        QString hidden;
        // The folder starts empty, so the first file to appear is the conversion's hidden work
        // file. The run's end also stops the wait, so a missed file fails the check below instead
        // of hanging.
        QVERIFY(waitFor(
            [&] {
                const QStringList files = filesIn(folder.path());
                hidden = files.isEmpty() ? QString() : files.first();
                return !hidden.isEmpty() || events.allEnded();
            },
            kConversionTimeoutMs));
        QVERIFY(hidden.startsWith(QLatin1String(".rec.mp4.")));
        QVERIFY(waitFor([&] { return events.allEnded(); }, kConversionTimeoutMs));
        QVERIFY(events.taskEnd().finished);

        // Names close to the work file's form that must survive: wrong digit count, a non-hex
        // letter, upper case, another extension, not hidden, or no suffix at all.
        const QStringList kept{
            QStringLiteral(".hidden.mp4"),       QStringLiteral(".rec.mp4.0123abc"),
            QStringLiteral(".rec.mp4.0123abcg"), QStringLiteral(".rec.mp4.0123ABCD"),
            QStringLiteral(".rec.avi.0123abcd"), QStringLiteral("notes.txt"),
            QStringLiteral("rec.mp4"),           QStringLiteral("rec.mp4.0123abcd")};
        // The real work file's name, already renamed away, is created again, together with a
        // hidden name that contains extra dots. Both are expected to be removed.
        for (const QString &name : kept + QStringList{hidden, QStringLiteral(".a.b.mp4.89abcdef")})
            if (!QFile::exists(folder.filePath(name)))
                touch(folder.filePath(name));
        // A folder with a matching name is expected to stay.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral(".dir.mp4.0123abcd")));
        QCOMPARE(TFFEncoder::RemoveStaleOutputs(folder.path(), QStringLiteral(".mp4")),
                 QStringList());
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(filesIn(folder.path()), expected);
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral(".dir.mp4.0123abcd"))).isDir());
    }

    // A file read as it is written converts to what the complete file gives;
    // its duration is unknown until it is complete.
    void growingInputConvertsAsTheCompleteFile() {
        const Probe source = ffprobe(noisyAsf_);
        // ffprobe gives seconds; the growing file reports microseconds, so 6.0 s becomes
        // 6,000,000.
        const auto durationUs = qint64(source.duration * 1e6);
        auto complete = makeEncoder();
        Events completeEvents(*complete);
        const QString afterwards = path(QStringLiteral("afterwards.mp4"));
        QCOMPARE(queue(*complete, noisyAsf_, afterwards, kProfile), QString());
        runToEnd(*complete, completeEvents);
        QVERIFY(completeEvents.taskEnd().finished);

        const QString growingName = path(QStringLiteral("growing.asf"));
        // The copy starts writing at once, about 2 s for the whole file, and then completes it
        // with the source's duration.
        GrowingCopy copy(noisyAsf_, growingName, durationUs);
        auto live = makeEncoder();
        Events events(*live);
        const int index = live->AddGrowingTask(copy.file());
        QCOMPARE(index, 0);
        QCOMPARE(live->InputFileName(0), growingName);
        const QString alongside = path(QStringLiteral("alongside.mp4"));
        QVERIFY(live->SetOutputFile(index, alongside, TOutputOptions{alongside, kProfile}) >= 0);
        runToEnd(*live, events);
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        QCOMPARE(live->OutputFileName(0), alongside);

        const Probe a = ffprobe(afterwards);
        const Probe b = ffprobe(alongside);
        QVERIFY(a.ok && b.ok);
        QCOMPARE(b.streams.size(), a.streams.size());
        for (std::size_t i = 0; i < a.streams.size(); ++i) {
            QCOMPARE(b.streams[i].type, a.streams[i].type);
            QCOMPARE(b.streams[i].codec, a.streams[i].codec);
            // Frame counts may differ by one, durations by at most 0.1 s, while packet times must
            // be equal.
            QVERIFY(qAbs(b.streams[i].frames - a.streams[i].frames) <= 1);
        }
        QVERIFY2(qAbs(b.duration - a.duration) <= 0.1,
                 qPrintable(QStringLiteral("%1 s against %2 s").arg(b.duration).arg(a.duration)));
        QString error;
        for (const QString &stream : {QStringLiteral("v:0"), QStringLiteral("a:0")})
            QCOMPARE(packetTimes(alongside, stream, &error),
                     packetTimes(afterwards, stream, &error));

        // Reports while the file grew tell no total; once complete, its duration.
        QVERIFY(!events.progress.empty());
        // The first report comes before the file is complete, so it has no total.
        QCOMPARE(events.progress.front().total, 0);
        for (const Events::Progress &p : events.progress)
            QVERIFY(p.total == 0 || p.total == durationUs);
    }

    // The writing failed: the conversion ends with an error and leaves nothing.
    void growingInputThatFailsEndsTheConversion() {
        const QString growingName = path(QStringLiteral("failing.asf"));
        // Half the file is written, and then the writer reports failure.
        GrowingCopy copy(noisyAsf_, growingName, 0, GrowingCopy::Then::Fail,
                         QFileInfo(noisyAsf_).size() / 2);
        // The growing file already exists at this point, so only the output and any work file must
        // stay absent.
        const QStringList before = filesIn(dir_.path());
        auto live = makeEncoder();
        Events events(*live);
        QCOMPARE(live->AddGrowingTask(copy.file()), 0);
        const QString output = path(QStringLiteral("failing.mp4"));
        QVERIFY(live->SetOutputFile(0, output, TOutputOptions{output, kProfile}) >= 0);
        runToEnd(*live, events);
        QVERIFY(!events.taskEnd().finished);
        QVERIFY(events.taskEnd().error);
        QVERIFY2(events.taskEnd().text.contains(growingName), qPrintable(events.taskEnd().text));
        QCOMPARE(filesIn(dir_.path()), before);
    }

    // Stopped while it waits for more (in the probe, or at the written end):
    // a cancelled task that leaves nothing.
    void stopWhileWaitingForTheWriter_data() {
        QTest::addColumn<qint64>("written");
        QTest::newRow("nothing written") << qint64(0);
        // With no data, the read waits while probing the input; with half the data, it waits at
        // the written end.
        QTest::newRow("half written") << QFileInfo(noisyAsf_).size() / 2;
    }

    void stopWhileWaitingForTheWriter() {
        QFETCH(qint64, written);
        const QString growingName = path(QStringLiteral("held.asf"));
        // The copy left over from the previous row is removed so this row starts from an empty
        // file.
        QFile::remove(growingName);
        GrowingCopy copy(noisyAsf_, growingName, 0, GrowingCopy::Then::Hold, written);
        const QStringList before = filesIn(dir_.path());
        auto live = makeEncoder();
        Events events(*live);
        QCOMPARE(live->AddGrowingTask(copy.file()), 0);
        const QString output = path(QStringLiteral("held.mp4"));
        QVERIFY(live->SetOutputFile(0, output, TOutputOptions{output, kProfile}) >= 0);
        QVERIFY(live->Start(1));
        QVERIFY(live->isFileInUse(growingName));
        // Long enough to have read all there is.
        QTest::qWait(written > 0 ? 3000 : 500);
        QVERIFY(live->Running());
        live->Stop(true);
        QVERIFY(waitFor([&] { return events.allEnded(); }));
        QVERIFY(!events.taskEnd().finished);
        // Stopping while it waits is a cancellation, not an error.
        QVERIFY2(!events.taskEnd().error, qPrintable(events.taskEnd().text));
        QCOMPARE(filesIn(dir_.path()), before);
    }

    // A writer that holds its readers back is not read, however much it has
    // written; released, the conversion goes on to the end.
    void heldReadersWaitUntilReleased() {
        const QString growingName = path(QStringLiteral("holding.asf"));
        GrowingCopy copy(noisyAsf_, growingName, 0, GrowingCopy::Then::Hold);
        copy.holdReaders(true);
        auto live = makeEncoder();
        Events events(*live);
        QCOMPARE(live->AddGrowingTask(copy.file()), 0);
        const QString output = path(QStringLiteral("holding.mp4"));
        QVERIFY(live->SetOutputFile(0, output, TOutputOptions{output, kProfile}) >= 0);
        QVERIFY(live->Start(1));
        QVERIFY(waitFor(
            [&] { return copy.file()->state().readableBytes == QFileInfo(noisyAsf_).size(); }));
        QTest::qWait(1000);
        for (const Events::Progress &p : events.progress)
            QCOMPARE(p.position, 0);
        QVERIFY(events.ends.empty());
        // Readers are let go and the Hold loop ends, so the copy is completed and the conversion
        // can finish.
        copy.holdReaders(false);
        copy.release();
        QVERIFY(waitFor([&] { return events.allEnded(); }, kConversionTimeoutMs));
        QVERIFY2(events.taskEnd().finished, qPrintable(events.taskEnd().text));
        QVERIFY(ffprobe(output).ok);
    }

    void runsAtLowerPriority() {
        auto encoder = makeEncoder();
        encoder->setThreadPriority(TThreadPriority::tpLower);
        Events events(*encoder);
        QCOMPARE(queue(*encoder, noisyAsf_, path(QStringLiteral("nice.mp4")), kProfile), QString());
        QVERIFY(encoder->Start(1));
        // Field 19 of a thread's stat line is its nice value; field 2 its name.
        auto workerNice = [] {
            const QDir tasks(QStringLiteral("/proc/self/task"));
            for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
                if (!stat.open(QIODevice::ReadOnly))
                    continue;
                const QString line = QString::fromUtf8(stat.readAll());
                // A thread name can contain spaces, so the fields are counted from the last ')'.
                // Skipping ") " lands on field 3, which puts field 19 at index 16.
                const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
                if (!line.contains(QLatin1String("(tvx-video)")))
                    continue;
                return line.mid(close + 2).split(QLatin1Char(' ')).value(16).toInt();
            }
            // -100 lies outside the nice range of -20 to 19, so it can only mean that no matching
            // thread was found.
            return -100;
        };
        int nice = -100;
        QVERIFY(waitFor([&] { return (nice = workerNice()) != -100 || events.allEnded(); },
                        kConversionTimeoutMs));
        // The lower priority is expected to give the worker thread a nice value of 5.
        QCOMPARE(nice, 5);
        QVERIFY(waitFor([&] { return events.allEnded(); }, kConversionTimeoutMs));
    }

    void startWithoutTasksDoesNothing() {
        auto encoder = makeEncoder();
        Events events(*encoder);
        QVERIFY(!encoder->Start(1));
        // Gives any queued signal time to arrive before checking that none came.
        QTest::qWait(100);
        QVERIFY(events.ends.empty());
        QVERIFY(!encoder->Running());
    }

    void decoderReportsFailures() {
        TFFDecoder decoder;
        QVERIFY(decoder.LoadFile(plainAsf_));
        QCOMPARE(decoder.FileName(), plainAsf_);
        // The decoder's duration is in microseconds: 3 s within 0.2 s.
        QVERIFY(qAbs(decoder.FileStreamInfo().Duration - 3000000) < 200000);
        QCOMPARE(decoder.FileStreamInfo().VideoStreams, 1);
        QCOMPARE(decoder.FileStreamInfo().AudioStreams, 1);
        decoder.CloseFile();
        QVERIFY(!decoder.FileLoaded());
        const QString text = path(QStringLiteral("text.asf"));
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is no media file");
        f.close();
        QVERIFY(!decoder.LoadFile(text));
        // A file that is not media is refused with FFmpeg's own message.
        QVERIFY2(decoder.LastErrMsg().contains(QLatin1String("Invalid data found")),
                 qPrintable(decoder.LastErrMsg()));
    }

    void loggerDeliversOnUiThread() {
        TFFLogger logger;
        QCOMPARE(logger.LogLevel(), TLogLevel::llInfo);
        QStringList lines;
        bool offUiThread = false;
        connect(&logger, &TFFLogger::OnLog, this, [&](TLogLevel level, const QString &line) {
            offUiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            // At the default level, nothing above llInfo in the enum's order may reach the
            // handler.
            QVERIFY(level <= TLogLevel::llInfo);
            lines << line;
        });
        auto encoder = makeEncoder();
        Events events(*encoder);
        QCOMPARE(queue(*encoder, plainAsf_, path(QStringLiteral("logged.mp4")), kProfile),
                 QString());
        runToEnd(*encoder, events);
        // A line from the H.264 encoder shows that FFmpeg's library log reaches the logger.
        QVERIFY(waitFor([&] { return !lines.filter(QLatin1String("libx264")).isEmpty(); }));
        QVERIFY(!offUiThread);
    }
};

// Runs the tests under a QCoreApplication, whose event loop delivers the queued signals.
QTEST_GUILESS_MAIN(TestFFEncoder)
#include "test_ffencoder.moc"
