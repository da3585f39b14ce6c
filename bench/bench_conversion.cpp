// Converts one 1080p ASF recording with our transcoder and with the ffmpeg
// command-line tool, in turns, with the recorder's profile, and prints wall
// time, CPU time, peak memory, frame counts and bit rates side by side.
//
//   bench_conversion [rounds] [seconds] [ours|tool]
//
// Defaults: 3 rounds of a 20 s recording, both sides; naming one side runs
// only that one, for a profiler.
//
// Both run at normal priority, each in a process of its own, so that the
// comparison is fair; the recorder itself runs conversions at lower priority.

#include "ffencoder.h"
#include "fflogger.h"
#include "mediafixtures.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

const QString kProfile = QStringLiteral(" -b:a 64k -b:v 800k -r 25 -sn");

struct Measure {
    double wall = 0;
    double cpu = 0;
    long peakKiB = 0;
    qint64 frames = 0;
    qint64 videoBitRate = 0;
    qint64 audioBitRate = 0;
    QString counters; // our transcoder's own counters, from its log line
};

double seconds(const timeval &t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Resets the process's peak resident size, so each run measures its own.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void probeInto(const QString &file, Measure &m) {
    const tvxtest::Probe probe = tvxtest::ffprobe(file);
    if (const tvxtest::ProbedStream *v = probe.stream(QStringLiteral("video"))) {
        m.frames = v->frames;
        m.videoBitRate = v->bitRate;
    }
    if (const tvxtest::ProbedStream *a = probe.stream(QStringLiteral("audio")))
        m.audioBitRate = a->bitRate;
}

// The child's side of runOurs: converts input to output in this fresh
// process and leaves our transcoder's counters in countersFile.
int convertInChild(const QString &input, const QString &output, const QString &countersFile) {
    TFFEncoder encoder;
    encoder.LoadAVLib(QString());
    encoder.setThreadPriority(TThreadPriority::tpNormal);
    TFFLogger logger;
    QString counters;
    QObject::connect(&logger, &TFFLogger::OnLog, [&counters](TLogLevel, const QString &line) {
        if (line.startsWith(QLatin1String("Conversion of")))
            counters = line;
    });
    QString error;
    QEventLoop loop;
    QObject::connect(&encoder, &TFFEncoder::OnTerminate, &loop,
                     [&](int index, bool, bool failed, const QString &text) {
                         if (failed)
                             error = text;
                         if (index < 0)
                             loop.quit();
                     });
    const int index = encoder.AddTask(input);
    if (index < 0 || encoder.SetOutputFile(index, output, TOutputOptions{output, kProfile}) < 0) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(encoder.LastErrMsg()));
        return 1;
    }
    encoder.Start(1);
    loop.exec();
    // The log line comes through the event loop after the end.
    QCoreApplication::processEvents();
    QFile file(countersFile);
    if (file.open(QIODevice::WriteOnly))
        file.write(counters.toUtf8());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// Runs argv as a child process and measures it as a whole: wall and CPU time,
// peak resident size.
Measure runMeasured(std::vector<QByteArray> words) {
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    Measure m;
    // A spawned child starts with this process's peak resident size as its
    // own; reset it so that the child's figure is the child's.
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        return m;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    m.peakKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed\n", argv[0]);
    return m;
}

// Our transcoder in a process of its own, like the tool: the figures are the
// conversion's, not what earlier rounds left in this process.
Measure runOurs(const QString &input, const QString &output) {
    QFile::remove(output);
    const QString countersFile = output + QStringLiteral(".counters");
    Measure m =
        runMeasured({QCoreApplication::applicationFilePath().toLocal8Bit(), "--convert",
                     input.toLocal8Bit(), output.toLocal8Bit(), countersFile.toLocal8Bit()});
    QFile counters(countersFile);
    if (counters.open(QIODevice::ReadOnly))
        m.counters = QString::fromUtf8(counters.readAll());
    probeInto(output, m);
    return m;
}

Measure runTool(const QString &input, const QString &output) {
    QFile::remove(output);
    std::vector<QByteArray> words{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                  "error",  "-y",       "-i",           input.toLocal8Bit()};
    for (const QString &w : kProfile.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.push_back(w.toLocal8Bit());
    words.push_back(output.toLocal8Bit());
    Measure m = runMeasured(words);
    probeInto(output, m);
    return m;
}

void print(const char *label, const Measure &ours, const Measure &tool) {
    std::printf("%-8s %9.2f %9.2f %7.3f | %8.2f %8.2f | %8.1f %8.1f | %6lld %6lld | %7.1f %7.1f "
                "| %5.1f %5.1f\n",
                label, ours.wall, tool.wall, tool.wall > 0 ? ours.wall / tool.wall : 0, ours.cpu,
                tool.cpu, ours.peakKiB / 1024.0, tool.peakKiB / 1024.0, (long long)ours.frames,
                (long long)tool.frames, ours.videoBitRate / 1000.0, tool.videoBitRate / 1000.0,
                ours.audioBitRate / 1000.0, tool.audioBitRate / 1000.0);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    TFFEncoder::DisableFPUExceptions();
    if (argc == 5 && QByteArray(argv[1]) == "--convert")
        return convertInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                              QString::fromLocal8Bit(argv[4]));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const double length = argc > 2 ? std::max(1.0, atof(argv[2])) : 20;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    const bool withOurs = only != "tool";
    const bool withTool = only != "ours";

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("recording.asf"));
    tvxtest::AsfFixture fixture;
    fixture.seconds = length;
    fixture.size = QStringLiteral("1920x1080");
    QString error;
    std::printf("making a %.0f s 1920x1080 25 fps WMV2/WMA recording...\n", length);
    std::fflush(stdout);
    if (!tvxtest::makeAsf(input, fixture, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    std::printf("\n%-8s %9s %9s %7s | %8s %8s | %8s %8s | %6s %6s | %7s %7s | %5s %5s\n", "round",
                "wall ours", "wall tool", "ratio", "cpu ours", "cpu tool", "MiB ours", "MiB tool",
                "frames", "tool", "vkb/s", "tool", "akb/s", "tool");
    Measure sumOurs, sumTool;
    for (int r = 1; r <= rounds; ++r) {
        // Alternate who goes first, so that neither always meets a warm cache.
        Measure ours, tool;
        const auto runOursNow = [&] {
            if (withOurs)
                ours = runOurs(input, dir.filePath(QStringLiteral("ours.mp4")));
        };
        const auto runToolNow = [&] {
            if (withTool)
                tool = runTool(input, dir.filePath(QStringLiteral("tool.mp4")));
        };
        if (r % 2) {
            runOursNow();
            runToolNow();
        } else {
            runToolNow();
            runOursNow();
        }
        print(qPrintable(QString::number(r)), ours, tool);
        if (!ours.counters.isEmpty())
            std::printf("         %s\n", qPrintable(ours.counters));
        std::fflush(stdout);
        sumOurs.wall += ours.wall;
        sumTool.wall += tool.wall;
        sumOurs.cpu += ours.cpu;
        sumTool.cpu += tool.cpu;
        sumOurs.peakKiB = std::max(sumOurs.peakKiB, ours.peakKiB);
        sumTool.peakKiB = std::max(sumTool.peakKiB, tool.peakKiB);
        sumOurs.frames = ours.frames;
        sumTool.frames = tool.frames;
        sumOurs.videoBitRate = ours.videoBitRate;
        sumTool.videoBitRate = tool.videoBitRate;
        sumOurs.audioBitRate = ours.audioBitRate;
        sumTool.audioBitRate = tool.audioBitRate;
    }
    sumOurs.wall /= rounds;
    sumTool.wall /= rounds;
    sumOurs.cpu /= rounds;
    sumTool.cpu /= rounds;
    print("mean", sumOurs, sumTool);

    // What each process holds before it converts anything (its libraries,
    // and for ours the Qt runtime), from a one-frame conversion; the rest of
    // the peak is the conversion's own.
    const QString tiny = dir.filePath(QStringLiteral("tiny.asf"));
    tvxtest::AsfFixture tinyFixture;
    tinyFixture.seconds = 0.04;
    tinyFixture.size = QStringLiteral("64x64");
    if (withOurs && withTool && tvxtest::makeAsf(tiny, tinyFixture, &error)) {
        const Measure oursBase = runOurs(tiny, dir.filePath(QStringLiteral("tiny-ours.mp4")));
        const Measure toolBase = runTool(tiny, dir.filePath(QStringLiteral("tiny-tool.mp4")));
        std::printf("peak MiB of a one-frame conversion: ours %.1f, tool %.1f; the conversion's "
                    "own peak: ours %.1f, tool %.1f\n",
                    oursBase.peakKiB / 1024.0, toolBase.peakKiB / 1024.0,
                    (sumOurs.peakKiB - oursBase.peakKiB) / 1024.0,
                    (sumTool.peakKiB - toolBase.peakKiB) / 1024.0);
    }
    return 0;
}
