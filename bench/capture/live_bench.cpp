// Converting while recording, run by hand on a desktop of its own, on the
// processors the target machine has:
//   taskset -c 11,12 scripts/with-desktop [--screen 3840x2160] build/bin/live_bench [--seconds 60]
// Records the whole screen (with capture_bench's animation: moving boxes, and a
// flash with a tone in the recorded sound source) through TVideoGrabber as the
// recorder configures it, and prints side by side in one run:
//   - that recording converted alongside, as the recorder does for "Mp4": the
//     wait from the stop to the finished MP4 file, capture CPU and dropped
//     frames, total CPU to the MP4 file, peak memory of the whole process;
//   - the same recording converted after the stop, as the recorder did before
//     (a process of its own at the recorder's lower priority), and a second
//     recording of the same length without the live conversion, for capture
//     CPU and dropped frames without it;
//   - the flash/tone offsets of both MP4 files (capture_bench --analyse).
// Capture CPU counts the threads at normal priority at the moment of the stop;
// the live conversion's threads run at idle priority and are counted apart.
// Needs capture_bench beside it (cmake --build build --target live_bench builds both).

#include "ffencoder.h"
#include "videograbber.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const QString kProfile = QStringLiteral(" -b:a 64k -b:v 800k -r 25 -sn");
const char *const kSoundSource = "tvx_live_bench_tone";
const QString kSoundName = QStringLiteral("Live-Bench-Tone");

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double cpuSeconds(const rusage &u) {
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6 +
           double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6;
}

double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// CPU seconds of this process's living threads, split by their nice value:
// those at normal priority (the recording, the UI), and those lowered (the
// live conversion and the codec threads it started).
struct ThreadCpu {
    double normal = 0;
    double lowered = 0;
};

ThreadCpu threadCpu() {
    ThreadCpu cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString &tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The fields after the command name, which is in parentheses.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 17)
            continue;
        // utime, stime, nice: fields 14, 15 and 19 of the line.
        const double seconds = (f[11].toDouble() + f[12].toDouble()) / tick;
        (f[16].toInt() > 0 ? cpu.lowered : cpu.normal) += seconds;
    }
    return cpu;
}

// ---- the recording child

// Records for seconds with the recorder's settings; with follow, converts
// alongside as the recorder does for "Mp4" and waits for the MP4 file.
// Prints one line: RESULT recordedS frames dropped captureCpu conversionCpuAtStop
// totalCpu wait asf.
int recordChild(int argc, char **argv, int seconds, const QString &folder, bool follow) {
    QApplication app(argc, argv);
    TVideoGrabber grabber;
    grabber.setStoragePath(folder);
    grabber.setASFVideoBitRate(20000000);
    const QSize screen = grabber.ScreenRecordingSize();
    const QImage logo(QStringLiteral(TVX_LOGO_PNG));
    grabber.setOverlayPicture(logo);
    grabber.setImageOverlay_LeftLocation(screen.width() - logo.width() - 10);
    grabber.setImageOverlay_TopLocation(screen.height() - logo.height() - 60);
    grabber.setImageOverlay_Transparent(true);
    grabber.enableOverlay(0, !logo.isNull());
    grabber.setAudioDevice(grabber.findAudioDevice(kSoundName));
    grabber.setAudioRecording(true);

    TFFEncoder live;
    live.LoadAVLib(QString());
    live.setThreadPriority(TThreadPriority::tpIdle);
    live.setPreviewVideo(false);

    const double cpuAtStart = processCpu();
    double stoppedAt = 0, endedAt = 0, cpuAtEnd = 0;
    ThreadCpu atStop;
    TRecordingStats stats;
    QString asf;
    bool recorded = false, converted = !follow;
    const auto maybeQuit = [&] {
        if (recorded && converted)
            app.quit();
    };
    QObject::connect(&grabber, &TVideoGrabber::OnRecordingCompleted,
                     [&](QObject *, const QString &file, bool success) {
                         asf = file;
                         recorded = true;
                         if (!success) {
                             std::fprintf(stderr, "the recording failed: %s\n",
                                          qPrintable(grabber.LastError()));
                             app.exit(1);
                         }
                         if (!follow)
                             cpuAtEnd = processCpu();
                         maybeQuit();
                     });
    QObject::connect(
        &live, &TFFEncoder::OnTerminate, [&](int task, bool finished, bool, const QString &error) {
            if (task < 0)
                return;
            endedAt = monotonicSeconds();
            cpuAtEnd = processCpu();
            converted = true;
            if (!finished) {
                std::fprintf(stderr, "the live conversion failed: %s\n", qPrintable(error));
                app.exit(1);
            }
            maybeQuit();
        });
    QTimer::singleShot(0, &app, [&] {
        if (!grabber.startRecording()) {
            std::fprintf(stderr, "start failed: %s\n", qPrintable(grabber.LastError()));
            app.exit(1);
            return;
        }
        if (follow) {
            const auto file = grabber.RecordingFile();
            const QString mp4 = QFileInfo(file->path()).path() + QLatin1Char('/') +
                                QFileInfo(file->path()).completeBaseName() + QStringLiteral(".mp4");
            const int index = live.AddGrowingTask(file);
            if (index < 0 || live.SetOutputFile(index, mp4, TOutputOptions{mp4, kProfile}) < 0 ||
                !live.Start(1)) {
                std::fprintf(stderr, "no live conversion: %s\n", qPrintable(live.LastErrMsg()));
                app.exit(1);
                return;
            }
        }
        QTimer::singleShot(seconds * 1000, &grabber, [&] {
            atStop = threadCpu();
            stats = grabber.RecordingStats();
            stoppedAt = monotonicSeconds();
            grabber.stop();
        });
    });
    if (app.exec() != 0)
        return 1;
    std::printf("RESULT %.3f %lld %lld %.3f %.3f %.3f %.3f %s\n", double(stats.recordedMs) / 1000,
                (long long)stats.framesWritten, (long long)stats.framesDropped, atStop.normal,
                atStop.lowered, cpuAtEnd - cpuAtStart, follow ? endedAt - stoppedAt : 0.0,
                qPrintable(asf));
    return 0;
}

// ---- the conversion child: the finished file as the recorder converted it before

int convertChild(int argc, char **argv, const QString &source, const QString &output) {
    QCoreApplication app(argc, argv);
    TFFEncoder encoder;
    encoder.LoadAVLib(QString());
    const double started = monotonicSeconds();
    const int index = encoder.AddTask(source);
    if (index < 0 || encoder.SetOutputFile(index, output, TOutputOptions{output, kProfile}) < 0) {
        std::fprintf(stderr, "cannot convert: %s\n", qPrintable(encoder.LastErrMsg()));
        return 1;
    }
    encoder.setThreadPriority(TThreadPriority::tpLower);
    bool ok = false;
    QObject::connect(&encoder, &TFFEncoder::OnTerminate,
                     [&](int task, bool finished, bool, const QString &e) {
                         if (task < 0) {
                             app.quit();
                             return;
                         }
                         ok = finished;
                         if (!finished)
                             std::fprintf(stderr, "conversion failed: %s\n", qPrintable(e));
                     });
    encoder.Start(1);
    app.exec();
    std::printf("RESULT %.3f\n", monotonicSeconds() - started);
    return ok ? 0 : 1;
}

// ---- the parent

struct Child {
    bool ok = false;
    double cpu = 0;
    double peakMb = 0;
    QStringList result; // the fields of its RESULT line
};

Child runChild(const std::vector<std::string> &args, const QString &outputFile) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.toLocal8Bit().constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Child c;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return c;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    c.cpu = cpuSeconds(usage);
    c.peakMb = double(usage.ru_maxrss) / 1024;
    QFile out(outputFile);
    if (out.open(QIODevice::ReadOnly))
        for (const QByteArray &line : out.readAll().split('\n'))
            if (line.startsWith("RESULT "))
                c.result = QString::fromLocal8Bit(line.mid(7)).split(QLatin1Char(' '));
    c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !c.result.isEmpty();
    return c;
}

// The processors this process may run on (taskset's choice).
int processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

QString offsets(const QString &analyser, const QString &file) {
    QProcess p;
    p.start(analyser, {QStringLiteral("--analyse"), file});
    p.waitForFinished(600000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && std::string(argv[1]) == "--record")
        return recordChild(argc, argv, std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]),
                           std::string(argv[4]) == "follow");
    if (argc >= 4 && std::string(argv[1]) == "--convert")
        return convertChild(argc, argv, QString::fromLocal8Bit(argv[2]),
                            QString::fromLocal8Bit(argv[3]));

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QString(),
                                           QStringLiteral("n"), QStringLiteral("60"));
    parser.addOption(secondsOption);
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const QString analyser =
        QCoreApplication::applicationDirPath() + QStringLiteral("/capture_bench");
    if (!QFileInfo(analyser).isExecutable()) {
        std::fprintf(stderr, "capture_bench is not beside live_bench: build it too\n");
        return 1;
    }
    QTemporaryDir dir;

    // The animation's tone reaches the recording through a pipe source, kept
    // read by a listener so that a recording starts on fresh sound.
    const QString pipe = dir.filePath(QStringLiteral("tone.fifo"));
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                 QStringLiteral("source_name=") + kSoundSource, QStringLiteral("file=") + pipe,
                 QStringLiteral("format=float32le"), QStringLiteral("rate=48000"),
                 QStringLiteral("channels=1"),
                 QStringLiteral("source_properties=device.description=") + kSoundName});
    pactl.waitForFinished();
    const QString pipeModule = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    if (pipeModule.isEmpty()) {
        std::fprintf(stderr, "cannot load the tone source: %s\n",
                     pactl.readAllStandardError().constData());
        return 1;
    }
    QProcess listener;
    listener.setStandardOutputFile(QProcess::nullDevice());
    listener.start(QStringLiteral("parec"), {QStringLiteral("--device=") + kSoundSource,
                                             QStringLiteral("--latency-msec=20")});
    QProcess animation;
    animation.start(analyser, {QStringLiteral("--animate"), pipe});
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const std::string folder = dir.path().toStdString();
    const QString outputFile = dir.filePath(QStringLiteral("result.txt"));
    const Child followed =
        runChild({self, "--record", std::to_string(seconds), folder, "follow"}, outputFile);
    Child plain;
    QDir(dir.path()).mkdir(QStringLiteral("plain"));
    if (followed.ok)
        plain = runChild({self, "--record", std::to_string(seconds), folder + "/plain", "plain"},
                         outputFile);
    Child after;
    const QString asf = followed.ok ? followed.result.mid(7).join(QLatin1Char(' ')) : QString();
    const QString liveMp4 = asf.left(asf.size() - 4) + QStringLiteral(".mp4");
    const QString afterMp4 = dir.filePath(QStringLiteral("after-the-stop.mp4"));
    if (followed.ok)
        after =
            runChild({self, "--convert", asf.toStdString(), afterMp4.toStdString()}, outputFile);
    animation.kill();
    animation.waitForFinished();
    listener.kill();
    listener.waitForFinished();
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), pipeModule});
    if (!followed.ok || !plain.ok || !after.ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }

    const double recorded = followed.result[0].toDouble();
    const double plainRecorded = plain.result[0].toDouble();
    const double liveWait = followed.result[6].toDouble();
    const double afterWait = after.result[0].toDouble();
    const QSize screen = [] {
        QProcess p;
        p.start(QStringLiteral("xdpyinfo"));
        p.waitForFinished();
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const qsizetype at = out.indexOf(QStringLiteral("dimensions:"));
        const QStringList wh = out.mid(at + 11).trimmed().section(' ', 0, 0).split('x');
        return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
    }();
    std::printf("\nConverting while recording: %dx%d, 25 fps, %d s recorded (%.1f s), moving "
                "screen with sound, on %d processors\n",
                screen.width(), screen.height(), seconds, recorded, processors());
    std::printf("%-42s %16s %20s\n", "", "live conversion", "after the stop (before)");
    std::printf("%-42s %16.1f %20.1f   ratio %.2f\n", "wait from the stop to the MP4 file (s)",
                liveWait, afterWait, afterWait > 0 ? liveWait / afterWait : 0.0);
    std::printf("%-42s %16.3f %20.3f\n", "capture CPU per recorded second",
                followed.result[3].toDouble() / recorded,
                plain.result[3].toDouble() / plainRecorded);
    std::printf("%-42s %16s %20s\n", "frames dropped / written",
                qPrintable(followed.result[2] + " / " + followed.result[1]),
                qPrintable(plain.result[2] + " / " + plain.result[1]));
    std::printf("%-42s %16.3f %20.3f\n", "conversion CPU during the recording /s",
                followed.result[4].toDouble() / recorded, 0.0);
    std::printf("%-42s %16.3f %20.3f\n", "total CPU per recorded second to the MP4",
                followed.result[5].toDouble() / recorded,
                (plain.result[5].toDouble() + after.cpu) / plainRecorded);
    std::printf(
        "%-42s %16.0f %20s\n", "peak memory (MB)", followed.peakMb,
        qPrintable(
            QStringLiteral("%1 + %2").arg(plain.peakMb, 0, 'f', 0).arg(after.peakMb, 0, 'f', 0)));
    std::printf("(before: the recording's process, then the conversion's)\n");
    std::printf("Flash minus tone, live MP4:        %s\n", qPrintable(offsets(analyser, liveMp4)));
    std::printf("Flash minus tone, after-stop MP4:  %s\n", qPrintable(offsets(analyser, afterMp4)));
    return 0;
}
