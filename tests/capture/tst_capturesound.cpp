// Sound in recordings on the test desktop's own sound server: a 440 Hz sine
// plays into a null sink whose monitor is the recorded input, as a user records
// what the computer plays; the monitor delivers every 20 ms, as a microphone
// does. The sine is the server's own (module-sine): a player process that is
// not scheduled in time on a busy machine leaves gaps in the tone itself. The
// device names are those TRVMicrophone lists.
#include "capturetestutil.h"
#include "rvmicrophone.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace capturetest;

namespace {
const QString kToneName = QStringLiteral("Monitor of Tone");

QString pactl(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
QString loadNullSink(const QString &sink, const QString &description) {
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                  QStringLiteral("sink_name=") + sink,
                  QStringLiteral("sink_properties=device.description=") + description});
}

// A 440 Hz sine played by the sound server itself into sink.
QString loadSine(const QString &sink) {
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                  QStringLiteral("sink=") + sink, QStringLiteral("frequency=440")});
}

// PulseAudio's test source: a 440 Hz sine, handed over two seconds at a time.
QString loadSineSource(const QString &name) {
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                  QStringLiteral("source_name=") + name, QStringLiteral("frequency=440")});
}

// A sound server of the test's own, which it may end; PULSE_SERVER points to
// it while it exists.
class SoundServer {
public:
    explicit SoundServer(const QString &folder) : socket_(folder + QStringLiteral("/own-pulse")) {
        QDir().mkpath(socket_);
        QFile::setPermissions(socket_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), socket_);
        env.insert(QStringLiteral("PULSE_STATE_PATH"), socket_);
        // The desktop's server holds the sound server's name on the session
        // bus; a second server that finds it taken there exits.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--system=no"), QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") +
                            socket_ + QStringLiteral("/native")});
        saved_ = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + socket_.toUtf8() + "/native");
        started_ = process_.waitForStarted() &&
                   tvxtest::waitFor([] { return !pactl({QStringLiteral("info")}).isEmpty(); });
    }
    ~SoundServer() {
        end();
        qputenv("PULSE_SERVER", saved_);
    }
    bool started() const { return started_; }
    // Ends the server at once, as a crash would.
    void end() {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QString socket_;
    QProcess process_;
    QByteArray saved_;
    bool started_ = false;
};

// Where each stream of a file ends, in seconds, as ffprobe reads its
// packets: the last packet's time plus its length.
QMap<QString, double> streamEnds(const QString &path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "packet=codec_type,pts_time,duration_time",
                   "-of", "csv=p=0", path});
    ffprobe.waitForFinished(60000);
    QMap<QString, double> ends;
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 3)
            continue;
        const QString type = QString::fromLatin1(fields[0]);
        ends[type] = std::max(ends.value(type), fields[1].toDouble() + fields[2].toDouble());
    }
    return ends;
}

// What breaks the 440 Hz tone between fromSeconds and toSeconds: sound lost,
// repeated or replaced by silence; empty when it runs unbroken.
QString toneBreaks(const Decoded &d, double fromSeconds, double toSeconds) {
    const ToneContinuity t = toneContinuity(d.audio, d.sampleRate, 440, fromSeconds, toSeconds);
    if (t.blocks > 0 && t.quietBlocks == 0 && t.phaseJumps == 0)
        return {};
    return QStringLiteral("%1 of %2 blocks quiet, %3 phase jumps (largest %4 samples), the first "
                          "at %5 s")
        .arg(t.quietBlocks)
        .arg(t.blocks)
        .arg(t.phaseJumps)
        .arg(t.largestJumpSamples)
        .arg(t.firstBreakSeconds);
}
} // namespace

class TestCaptureSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void findAudioDeviceMatchesMicrophoneNames();
    void sineSourceGivesAudibleWma();
    void unmatchedNameRecordsDefaultSource();
    void soundOffGivesNoAudioStream();
    void silentInputStillGivesSoundForTheWholeRecording();
    void burstySourceLosesNoSound();
    void busyEncoderCostsPicturesNotSound();
    void lostSoundGoesOnAsSilence_data();
    void lostSoundGoesOnAsSilence();
    void soundThatCannotStartLeavesAFileWithoutSound_data();
    void soundThatCannotStartLeavesAFileWithoutSound();

private:
    void configure(TVideoGrabber &grabber);
    QTemporaryDir dir_;
    QString toneModule_;
    QString sineModule_;
    QProcess listener_;
};

void TestCaptureSound::initTestCase() {
    QVERIFY(dir_.isValid());
    toneModule_ = loadNullSink(QStringLiteral("tvx_tone"), QStringLiteral("Tone"));
    QVERIFY2(!toneModule_.isEmpty(), "no PulseAudio server for the test");
    // A null sink that nobody asks for a short latency renders two seconds
    // ahead, and its monitor then delivers nothing for as long when a
    // recording starts; a listener of its own, there before the tone, keeps it
    // at 20 ms, as a desktop's sound usually is.
    listener_.setStandardOutputFile(QProcess::nullDevice());
    listener_.start(QStringLiteral("parec"), {QStringLiteral("--device=tvx_tone.monitor"),
                                              QStringLiteral("--latency-msec=20")});
    QVERIFY(listener_.waitForStarted());
    QVERIFY(tvxtest::waitFor([] {
        return !pactl({QStringLiteral("list"), QStringLiteral("short"),
                       QStringLiteral("source-outputs")})
                    .isEmpty();
    }));
    sineModule_ = loadSine(QStringLiteral("tvx_tone"));
    QVERIFY(!sineModule_.isEmpty());
}

void TestCaptureSound::cleanupTestCase() {
    if (!sineModule_.isEmpty())
        pactl({QStringLiteral("unload-module"), sineModule_});
    listener_.kill();
    listener_.waitForFinished();
    if (!toneModule_.isEmpty())
        pactl({QStringLiteral("unload-module"), toneModule_});
}

void TestCaptureSound::configure(TVideoGrabber &grabber) {
    grabber.setStoragePath(dir_.path());
    grabber.setASFVideoBitRate(20000000);
}

void TestCaptureSound::findAudioDeviceMatchesMicrophoneNames() {
    TRVMicrophone microphone;
    const int count = microphone.GetAudioInputDevicesCount();
    QVERIFY(count >= 2); // the monitors of the desktop's null sink and of the tone's
    TVideoGrabber grabber;
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << microphone.GetAudioInputDeviceName(i);
        QCOMPARE(grabber.findAudioDevice(names.last()), i);
    }
    QVERIFY(names.contains(kToneName));
    QCOMPARE(grabber.findAudioDevice(QStringLiteral("no such device")), -1);
}

void TestCaptureSound::sineSourceGivesAudibleWma() {
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setAudioDevice(grabber.findAudioDevice(kToneName));
    QVERIFY(grabber.AudioDevice() >= 0);
    grabber.setAudioRecording(true);
    const Recording r = recordFor(grabber, 6000);
    QVERIFY2(r.started, qPrintable(grabber.LastError()));
    QVERIFY(r.success);
    QVERIFY(grabber.LastSoundReport().recordedThroughout);
    QVERIFY(!grabber.LastSoundReport().deviceNotFound);

    const tvxtest::Probe probe = tvxtest::ffprobe(r.fileName);
    QVERIFY2(probe.ok, qPrintable(probe.error));
    QCOMPARE(probe.streams.size(), size_t(2));
    const tvxtest::ProbedStream *audio = probe.stream(QStringLiteral("audio"));
    QVERIFY(audio);
    QCOMPARE(audio->codec, QStringLiteral("wmav2"));

    const Decoded d = decodeFile(r.fileName);
    QVERIFY(d.sampleRate > 0);
    const double seconds = static_cast<double>(d.audio.size()) / d.sampleRate;
    QVERIFY2(seconds > 2.0, qPrintable(QString::number(seconds)));
    // Sound and pictures cover the same stretch of time.
    QVERIFY2(
        std::abs(seconds - d.videoFrames / 25.0) < 0.3,
        qPrintable(QStringLiteral("%1 s of sound, %2 frames").arg(seconds).arg(d.videoFrames)));
    // The sine is there, loud, at 440 Hz, for most of the recording.
    const std::vector<float> tone = loudestStretch(d.audio, d.sampleRate, 0.1);
    QVERIFY2(tone.size() > static_cast<size_t>(d.sampleRate),
             qPrintable(QStringLiteral("%1 s of tone").arg(double(tone.size()) / d.sampleRate)));
    const double frequency = zeroCrossingFrequency(tone, d.sampleRate);
    QVERIFY2(std::abs(frequency - 440) < 10, qPrintable(QString::number(frequency)));
    // Every sample of it, once, from when the monitor's first sound has come
    // (within a second or so) to the silence that may close the recording.
    const QString breaks = toneBreaks(d, 2.0, seconds - 0.5);
    QVERIFY2(breaks.isEmpty(), qPrintable(breaks));
    QVERIFY(grabber.RecordingStats().audioSamplesWritten > 0);
    QFile::remove(r.fileName);
}

void TestCaptureSound::burstySourceLosesNoSound() {
    // The test source hands its sine over ahead of time, as sources with a
    // large buffer or quantum do.
    const QString module = loadSineSource(QStringLiteral("tvx_sine"));
    QVERIFY(!module.isEmpty());
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setAudioDevice(grabber.findAudioDevice(QStringLiteral("tvx_sine")));
    QVERIFY(grabber.AudioDevice() >= 0);
    grabber.setAudioRecording(true);
    const Recording r = recordFor(grabber, 30000);
    pactl({QStringLiteral("unload-module"), module});
    QVERIFY2(r.started, qPrintable(grabber.LastError()));
    QVERIFY(r.success);

    const Decoded d = decodeFile(r.fileName);
    QVERIFY(d.sampleRate > 0);
    const double videoSeconds = d.videoFrames / 25.0;
    QVERIFY2(videoSeconds > 25, qPrintable(QString::number(videoSeconds)));
    // The last moment may close with silence: sound still on its way from the
    // server when the recording stops is not waited for.
    const double toneEnd = videoSeconds - 0.5;
    QVERIFY(d.audio.size() >= static_cast<size_t>(toneEnd * d.sampleRate));
    const QList<double> gaps = quietWindows(d.audio, d.sampleRate, 1.0, toneEnd, 0.05);
    QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("%1 quiet windows, the first at %2 s")
                                            .arg(gaps.size())
                                            .arg(gaps.value(0))));
    const std::vector<float> tone(d.audio.begin() + d.sampleRate,
                                  d.audio.begin() + static_cast<ptrdiff_t>(toneEnd * d.sampleRate));
    // Breaks first: they say where a sample went missing or came twice.
    const QString breaks = toneBreaks(d, 1.0, toneEnd);
    QVERIFY2(breaks.isEmpty(), qPrintable(breaks));
    const double frequency = zeroCrossingFrequency(tone, d.sampleRate);
    QVERIFY2(std::abs(frequency - 440) < 1, qPrintable(QString::number(frequency)));
    QCOMPARE(grabber.RecordingStats().audioSamplesLost, int64_t(0));
    // Sound handed over ahead of its time does not run on past the pictures.
    const QMap<QString, double> ends = streamEnds(r.fileName);
    QVERIFY2(std::abs(ends.value("audio") - ends.value("video")) < 0.1,
             qPrintable(QStringLiteral("sound ends at %1 s, pictures at %2 s")
                            .arg(ends.value("audio"))
                            .arg(ends.value("video"))));
    QFile::remove(r.fileName);
}

void TestCaptureSound::busyEncoderCostsPicturesNotSound() {
    // Random pixels over the whole screen: every picture costs the encoder
    // dearly, more than a loaded machine can give it.
    XDesktop desktop;
    desktop.fillNoise();
    const QString module = loadSineSource(QStringLiteral("tvx_busy"));
    QVERIFY(!module.isEmpty());
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setAudioDevice(grabber.findAudioDevice(QStringLiteral("tvx_busy")));
    grabber.setAudioRecording(true);
    const Recording r = recordFor(grabber, 15000);
    pactl({QStringLiteral("unload-module"), module});
    desktop.fillRoot(qRgb(0, 0, 0));
    QVERIFY(r.success);
    const TRecordingStats stats = grabber.RecordingStats();
    QVERIFY2(stats.audioSamplesLost == 0,
             qPrintable(QStringLiteral("%1 sound frames lost; %2 pictures repeated, %3 dropped")
                            .arg(stats.audioSamplesLost)
                            .arg(stats.framesDuplicated)
                            .arg(stats.framesDropped)));
    const Decoded d = decodeFile(r.fileName);
    QVERIFY(d.sampleRate > 0);
    const QList<double> gaps = quietWindows(d.audio, d.sampleRate, 1.0, d.videoFrames / 25.0, 0.05);
    QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("%1 quiet windows, the first at %2 s")
                                            .arg(gaps.size())
                                            .arg(gaps.value(0))));
    const QString breaks = toneBreaks(d, 1.0, d.videoFrames / 25.0);
    QVERIFY2(breaks.isEmpty(), qPrintable(breaks));
    QFile::remove(r.fileName);
}

void TestCaptureSound::soundOffGivesNoAudioStream() {
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setAudioDevice(grabber.findAudioDevice(kToneName));
    grabber.setAudioRecording(false);
    const Recording r = recordFor(grabber, 1000);
    QVERIFY(r.success);
    const tvxtest::Probe probe = tvxtest::ffprobe(r.fileName);
    QCOMPARE(probe.streams.size(), size_t(1));
    QCOMPARE(probe.streams[0].type, QStringLiteral("video"));
    QFile::remove(r.fileName);
}

void TestCaptureSound::unmatchedNameRecordsDefaultSource() {
    pactl({QStringLiteral("set-default-source"), QStringLiteral("tvx_tone.monitor")});
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setAudioDevice(
        grabber.findAudioDevice(QStringLiteral("a microphone that is not there")));
    QCOMPARE(grabber.AudioDevice(), -1);
    grabber.setAudioRecording(true);
    const Recording r = recordFor(grabber, 4000);
    QVERIFY(r.success);
    QVERIFY(grabber.LastSoundReport().deviceNotFound);
    QVERIFY(grabber.LastSoundReport().recordedThroughout);
    const Decoded d = decodeFile(r.fileName);
    QVERIFY(d.sampleRate > 0);
    const std::vector<float> tone = loudestStretch(d.audio, d.sampleRate, 0.1);
    QVERIFY(tone.size() > static_cast<size_t>(d.sampleRate));
    QVERIFY(std::abs(zeroCrossingFrequency(tone, d.sampleRate) - 440) < 10);
    QFile::remove(r.fileName);
}

void TestCaptureSound::silentInputStillGivesSoundForTheWholeRecording() {
    // The desktop's own null sink plays nothing: its monitor delivers no data.
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setAudioDevice(grabber.findAudioDevice(QStringLiteral("Monitor of Null-Output")));
    QVERIFY(grabber.AudioDevice() >= 0);
    grabber.setAudioRecording(true);
    const Recording r = recordFor(grabber, 1500);
    QVERIFY(r.success);
    const Decoded d = decodeFile(r.fileName);
    QVERIFY(d.sampleRate > 0);
    const double seconds = static_cast<double>(d.audio.size()) / d.sampleRate;
    QVERIFY2(
        std::abs(seconds - d.videoFrames / 25.0) < 0.3,
        qPrintable(QStringLiteral("%1 s of sound, %2 frames").arg(seconds).arg(d.videoFrames)));
    QVERIFY(rms(d.audio) < 0.001);
    QFile::remove(r.fileName);
}

void TestCaptureSound::lostSoundGoesOnAsSilence_data() {
    QTest::addColumn<bool>("serverEnds");
    QTest::newRow("source unplugged") << false;
    QTest::newRow("sound server ends") << true;
}

void TestCaptureSound::lostSoundGoesOnAsSilence() {
    QFETCH(bool, serverEnds);
    std::unique_ptr<SoundServer> server;
    if (serverEnds) {
        server = std::make_unique<SoundServer>(dir_.path());
        QVERIFY(server->started());
    }
    const QString module = loadSineSource(QStringLiteral("tvx_lost"));
    QVERIFY(!module.isEmpty());
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setAudioDevice(grabber.findAudioDevice(QStringLiteral("tvx_lost")));
    QVERIFY(grabber.AudioDevice() >= 0);
    grabber.setAudioRecording(true);
    QSignalSpy completed(&grabber, &TVideoGrabber::OnRecordingCompleted);
    QVERIFY2(grabber.startRecording(), qPrintable(grabber.LastError()));
    QTest::qWait(3000);
    if (server)
        server->end();
    else
        pactl({QStringLiteral("unload-module"), module});
    QTest::qWait(2000);
    QVERIFY(grabber.isRecording()); // the pictures go on
    QVERIFY(completed.isEmpty());
    grabber.stop();
    QVERIFY(tvxtest::waitFor([&] { return !completed.isEmpty(); }, 10000));
    QVERIFY(completed.at(0).at(2).toBool());
    const QString fileName = completed.at(0).at(1).toString();

    const TVideoGrabber::TSoundReport report = grabber.LastSoundReport();
    QVERIFY(!report.recordedThroughout);
    QVERIFY(!report.deviceNotFound);
    QVERIFY(!report.reason.isEmpty());
    const Decoded d = decodeFile(fileName);
    QVERIFY(d.sampleRate > 0);
    const double soundSeconds = static_cast<double>(d.audio.size()) / d.sampleRate;
    const double videoSeconds = d.videoFrames / 25.0;
    QVERIFY2(
        std::abs(soundSeconds - videoSeconds) < 0.3,
        qPrintable(
            QStringLiteral("%1 s of sound, %2 s of pictures").arg(soundSeconds).arg(videoSeconds)));
    // The tone up to the reported moment, silence after it.
    const double lostAt = report.missingFromMs / 1000.0;
    QVERIFY2(lostAt > 1.5 && lostAt < videoSeconds - 1, qPrintable(QString::number(lostAt)));
    QVERIFY(quietWindows(d.audio, d.sampleRate, 1.0, lostAt, 0.05).isEmpty());
    const std::vector<float> after(d.audio.begin() + std::lround(lostAt * d.sampleRate),
                                   d.audio.end());
    QVERIFY(rms(after) < 0.001);
    QFile::remove(fileName);
}

void TestCaptureSound::soundThatCannotStartLeavesAFileWithoutSound_data() {
    QTest::addColumn<bool>("serverGone");
    QTest::newRow("source gone before the start") << false;
    QTest::newRow("no sound server") << true;
}

void TestCaptureSound::soundThatCannotStartLeavesAFileWithoutSound() {
    QFETCH(bool, serverGone);
    const QByteArray server = qgetenv("PULSE_SERVER");
    TVideoGrabber grabber;
    configure(grabber);
    if (serverGone) {
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
        grabber.setAudioDevice(grabber.findAudioDevice(QStringLiteral("tvx_brief")));
    } else {
        const QString module = loadSineSource(QStringLiteral("tvx_brief"));
        QVERIFY(!module.isEmpty());
        grabber.setAudioDevice(grabber.findAudioDevice(QStringLiteral("tvx_brief")));
        QVERIFY(grabber.AudioDevice() >= 0);
        pactl({QStringLiteral("unload-module"), module});
    }
    grabber.setAudioRecording(true);
    const Recording r = recordFor(grabber, 1500);
    qputenv("PULSE_SERVER", server);
    QVERIFY2(r.started, qPrintable(grabber.LastError()));
    QVERIFY(r.success);
    const TVideoGrabber::TSoundReport report = grabber.LastSoundReport();
    QVERIFY(!report.recordedThroughout);
    QCOMPARE(report.missingFromMs, qint64(0));
    QCOMPARE(report.deviceNotFound, serverGone);
    QVERIFY(!report.reason.isEmpty());
    const tvxtest::Probe probe = tvxtest::ffprobe(r.fileName);
    QCOMPARE(probe.streams.size(), size_t(1));
    QCOMPARE(probe.streams[0].type, QStringLiteral("video"));
    QFile::remove(r.fileName);
}

QTEST_MAIN(TestCaptureSound)
#include "tst_capturesound.moc"
