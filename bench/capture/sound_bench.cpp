// Sound capture on a busy machine, run by hand on a desktop of its own:
//   scripts/with-desktop build/bin/sound_bench [--seconds 60] [--load 2]
//       [--source sine|monitor|player]
// Records the screen with sound from a 440 Hz tone while `stress-ng --cpu N`
// keeps the processors busy, then decodes the file and follows the tone's phase
// sample by sample: a lost or repeated stretch of sound shows as a phase jump,
// a gap as quiet blocks, and the sound's length against the pictures' tells
// what went missing in all. Sources:
//   sine     PulseAudio's module-sine-source, generated inside the server,
//            which cannot run dry, and handed over ahead of time;
//   monitor  PulseAudio's module-sine playing into a null sink, recorded from
//            the sink's monitor, which delivers every 20 ms as a microphone
//            does; it cannot run dry either;
//   player   paplay playing the tone into the null sink with 300 ms in the
//            server: a player that is not scheduled in time leaves gaps of its
//            own.
// With the first two, whatever is missing was lost by the recording.
#include "capturetestutil.h"
#include "videograbber.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

constexpr int kToneHz = 440;
constexpr int kSampleRate = 48000;
const QString kSourceName = QStringLiteral("tvx_bench_sound");
const QString kSinkName = QStringLiteral("tvx_bench_out");

QString pactl(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A child process that ends with the scope.
class Child {
public:
    Child(const QString &program, const QStringList &args) {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(program, args);
        if (!process_.waitForStarted())
            std::fprintf(stderr, "could not start %s\n", qPrintable(program));
    }
    ~Child() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

private:
    QProcess process_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Length of the recording."),
                      QStringLiteral("s"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("load"), QStringLiteral("stress-ng CPU workers (0: none)."),
                      QStringLiteral("n"), QStringLiteral("2")});
    parser.addOption({QStringLiteral("source"), QStringLiteral("sine, monitor or player."),
                      QStringLiteral("kind"), QStringLiteral("sine")});
    parser.process(app);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const int load = parser.value(QStringLiteral("load")).toInt();
    const QString source = parser.value(QStringLiteral("source"));

    QTemporaryDir dir;
    QStringList modules;
    std::unique_ptr<Child> tonePlayer, listener;
    if (source != QStringLiteral("sine")) {
        modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                          QStringLiteral("sink_name=") + kSinkName,
                          QStringLiteral("sink_properties=device.description=Bench-Out")});
        // A null sink that nobody asks for a short latency renders two seconds
        // ahead, and its monitor delivers nothing for as long when a recording
        // starts; a listener of its own, there before the tone, keeps it at
        // 20 ms.
        listener = std::make_unique<Child>(
            QStringLiteral("parec"),
            QStringList{QStringLiteral("--device=") + kSinkName + QStringLiteral(".monitor"),
                        QStringLiteral("--latency-msec=20")});
        QThread::sleep(1);
    }
    if (source == QStringLiteral("monitor")) {
        modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                          QStringLiteral("sink=") + kSinkName,
                          QStringLiteral("rate=%1").arg(kSampleRate),
                          QStringLiteral("frequency=%1").arg(kToneHz)});
    } else if (source == QStringLiteral("player")) {
        const QString wav = dir.filePath(QStringLiteral("tone.wav"));
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                               .arg(kToneHz)
                               .arg(kSampleRate)
                               .arg(seconds + 30),
                           wav});
        tonePlayer = std::make_unique<Child>(
            QStringLiteral("paplay"), QStringList{QStringLiteral("--device=") + kSinkName,
                                                  QStringLiteral("--latency-msec=300"), wav});
    } else {
        modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                          QStringLiteral("source_name=") + kSourceName,
                          QStringLiteral("rate=%1").arg(kSampleRate),
                          QStringLiteral("frequency=%1").arg(kToneHz)});
    }
    if (modules.contains(QString())) {
        std::fprintf(stderr, "no sound server: run under scripts/with-desktop\n");
        return 1;
    }

    TVideoGrabber grabber;
    grabber.setStoragePath(dir.path());
    grabber.setASFVideoBitRate(20000000);
    grabber.setAudioRecording(true);
    grabber.setAudioDevice(grabber.findAudioDevice(
        source == QStringLiteral("sine") ? kSourceName : QStringLiteral("Monitor of Bench-Out")));
    capturetest::Recording r;
    {
        std::unique_ptr<Child> stress;
        if (load > 0)
            stress = std::make_unique<Child>(
                QStringLiteral("stress-ng"),
                QStringList{QStringLiteral("--cpu"), QString::number(load),
                            QStringLiteral("--quiet"), QStringLiteral("--timeout"),
                            QString::number(seconds + 10)});
        r = capturetest::recordFor(grabber, seconds * 1000);
    }
    tonePlayer.reset();
    listener.reset();
    for (const QString &module : modules)
        pactl({QStringLiteral("unload-module"), module});
    if (!r.success) {
        std::fprintf(stderr, "recording failed: %s\n", qPrintable(grabber.LastError()));
        return 1;
    }

    const TRecordingStats stats = grabber.RecordingStats();
    const capturetest::Decoded d = capturetest::decodeFile(r.fileName);
    const double soundSeconds = static_cast<double>(d.audio.size()) / d.sampleRate;
    const double pictureSeconds = d.videoFrames / 25.0;
    // The first second holds the source's start and the last the silence that
    // ends the recording.
    const capturetest::ToneContinuity tone =
        capturetest::toneContinuity(d.audio, d.sampleRate, kToneHz, 1.0, soundSeconds - 1.0);
    std::printf("source %s, %d CPU workers of stress-ng, %d s\n", qPrintable(source), load,
                seconds);
    std::printf("sound %.3f s, pictures %.3f s, difference %+.0f ms\n", soundSeconds,
                pictureSeconds, (soundSeconds - pictureSeconds) * 1000);
    std::printf("pictures: %lld written, %lld repeated, %lld dropped; sound lost by the "
                "writer: %lld samples\n",
                static_cast<long long>(stats.framesWritten),
                static_cast<long long>(stats.framesDuplicated),
                static_cast<long long>(stats.framesDropped),
                static_cast<long long>(stats.audioSamplesLost));
    std::printf("tone in %d blocks of 50 ms: %d quiet, %d phase jumps (largest %.1f samples), "
                "drift %.1f samples, first break at %.2f s\n",
                tone.blocks, tone.quietBlocks, tone.phaseJumps, tone.largestJumpSamples,
                tone.driftSamples, tone.firstBreakSeconds);
    return 0;
}
