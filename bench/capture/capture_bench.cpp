// Screen recording benchmark, run by hand on a desktop of its own:
//   scripts/with-desktop build/bin/capture_bench [--seconds 20] [--rounds 4] [--sync-minutes 10]
//   scripts/with-desktop --screen 3840x2160 build/bin/capture_bench --size 3840x2160
// Records the whole screen (--size, 1920x1080 unless told, the desktop's size)
// at 25 fps with sound while a child process keeps the screen moving (and
// flashes it white at the instants a tone starts in the recorded sound source,
// a pipe the sound server reads), with TVideoGrabber, with SimpleScreenRecorder
// when it is installed and with the ffmpeg tool, all with WMV2 at 20 Mbit/s and
// WMA v2 in ASF, for several rounds in alternating order (the machine's load
// changes while they run), and prints them side by side: CPU seconds per
// recorded second, frames written, dropped and duplicated, peak memory, the
// offset between flash and tone in each file, and the ratios; then our
// per-frame grab costs. --perf DIR adds a round in which perf samples each
// recorder (perf record -p, so that perf's own work is not counted) and prints
// the top of each profile; the data and that round's files stay in DIR.
// --sync-minutes M adds a recording of M minutes of ours and prints the
// flash/tone offsets at its start and at its end. `capture_bench --analyse FILE`
// prints the offsets in any file with such flashes and tones.
//
// On a Wayland desktop (or with --wayland):
//   scripts/with-wayland-desktop build/bin/capture_bench [--seconds 60] [--sync-minutes 10]
// records the screen the desktop shares through its screen-cast portal while
// GStreamer's ball animation fills it and ticks play into the default output,
// first with TVideoGrabber, then with a GStreamer pipeline on a portal stream
// of its own (pipewiresrc and pulsesrc on the default input, WMV2 at
// 20 Mbit/s, WMA v2 at 128 kbit/s), and prints both side by side with the
// goals. The pipeline writes Matroska, and its clock is not pulsesrc's: in
// GStreamer 1.22 either an ASF muxer or pulsesrc's clock leaves almost no
// video from pipewiresrc in the file once sound is muxed beside it. Then a
// full-screen window of ours flashes white where a tone starts in a pipe
// source, and a 20 s recording of ours (and one of --sync-minutes) gives the
// offsets between flash and tone, as on X11.
#include "recording/screencastportal.h"
#include "tvxapplication.h"
#include "videograbber.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kAudioRate = 48000;
// The animation: flash and tone every this often, each lasting kFlashMs. Not a
// multiple of the frame time, so that the flashes fall at every phase of the
// frame grid and the frame's 40 ms granularity averages out to half a frame.
constexpr int kFlashEveryMs = 2010;
constexpr int kFlashMs = 200;
constexpr int kToneHz = 1000;
// The most sound left unread in the tone's pipe before silence is skipped.
constexpr int kMaxPipeBacklogMs = 10;
// The animation looks for a due flash every 10 ms and moves the scene every
// fourth look (25 times a second, like the recording).
constexpr int kStepsPerScene = 4;
const char *const kSoundSource = "tvx_bench_tone";
const QString kSoundName = QStringLiteral("Bench-Tone");

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double cpuSeconds(const rusage &u) {
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// ---- the animation child: moving boxes, and a white flash with a tone

// The tone goes into a pipe that the sound server reads, as a source or
// through a player: a sample written now is heard now, or a fixed time later.
// Blocks are written at the pace of the clock; flashAt is set when the block
// with a tone's first sample has been written, to the time of that sample.
// A server on a busy machine runs slow now and then (its cycles come late and
// it reads less than the clock says): what it has not read waits in the pipe,
// and every later tone would be heard later than its flash, up to the pipe's
// size. So silence is not written while more than kMaxPipeBacklogMs waits, and
// the flash waits for what is left ahead of its tone.
void writeTone(const char *pipePath, std::atomic<double> &flashAt,
               const std::atomic<bool> &running) {
    const int fd = ::open(pipePath, O_WRONLY);
    if (fd < 0)
        return;
    constexpr int block = kAudioRate / 200; // 5 ms
    std::vector<float> samples(block);
    int64_t written = 0;
    const int64_t period = int64_t(kAudioRate) * kFlashEveryMs / 1000;
    const int64_t toneLength = int64_t(kAudioRate) * kFlashMs / 1000;
    const double start = monotonicSeconds();
    while (running) {
        int64_t onset = -1;
        for (int i = 0; i < block; ++i) {
            const int64_t n = written + i;
            const int64_t inPeriod = n % period;
            if (inPeriod == period / 2)
                onset = i;
            samples[i] = inPeriod >= period / 2 && inPeriod < period / 2 + toneLength
                             ? 0.5f * float(std::sin(2 * M_PI * kToneHz * n / kAudioRate))
                             : 0.0f;
        }
        const double due = start + double(written + block) / kAudioRate;
        while (monotonicSeconds() < due)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        int waitingBytes = 0;
        if (::ioctl(fd, FIONREAD, &waitingBytes) < 0)
            waitingBytes = 0;
        const int64_t waiting = waitingBytes / int64_t(sizeof(float));
        const bool silent = std::all_of(samples.begin(), samples.end(),
                                        [](float sample) { return sample == 0.0f; });
        if (!silent || waiting * 1000 < int64_t(kAudioRate) * kMaxPipeBacklogMs) {
            if (::write(fd, samples.data(), samples.size() * sizeof(float)) < 0)
                break;
        }
        written += block;
        if (onset >= 0)
            flashAt = monotonicSeconds() - double(block - onset - waiting) / kAudioRate;
    }
    ::close(fd);
}

void animate(const char *pipePath) {
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    const xcb_window_t root = screen->root;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, root, 0, nullptr);
    auto fill = [&](uint32_t colour, int x, int y, int rw, int rh) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(rw), uint16_t(rh)};
        xcb_poly_fill_rectangle(c, root, gc, 1, &r);
    };

    std::atomic<double> flashAt{0};
    std::atomic<bool> running{true};
    std::thread sound(writeTone, pipePath, std::ref(flashAt), std::cref(running));

    double flashUntil = 0;
    for (int frame = 0;; ++frame) {
        const double now = monotonicSeconds();
        if (flashAt > 0 && now >= flashAt) {
            fill(0xFFFFFF, 0, 0, w, h);
            flashUntil = flashAt + kFlashMs / 1000.0;
            flashAt = 0;
        } else if (now >= flashUntil && frame % kStepsPerScene == 0) {
            // A dark screen with moving boxes and a scrolling band: changes
            // everywhere the way windows and video do.
            fill(0x202830, 0, 0, w, h);
            for (int b = 0; b < 6; ++b) {
                const int x = (frame * (7 + b * 3) + b * 300) % (w - 240);
                const int y = (frame * (5 + b * 2) + b * 170) % (h - 240);
                fill(0x3060A0 + b * 0x101010, x, y, 240, 240);
            }
            fill(0x80A040, 0, (frame * 9) % h, w, 24);
        }
        xcb_flush(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (xcb_connection_has_error(c))
            break;
    }
    running = false;
    sound.join();
}

// The same flashes and tones from a Wayland client: a full-screen window,
// dark with a band that moves 25 times a second, white from a tone's start
// for as long as the tone lasts.
class FlashWindow : public QRasterWindow {
public:
    explicit FlashWindow(const std::atomic<double> &flashAt) : flashAt_(flashAt) {
        QObject::connect(&looks_, &QTimer::timeout, this, [this] { look(); });
        looks_.setTimerType(Qt::PreciseTimer);
        looks_.start(10);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        if (white_) {
            painter.fillRect(QRect(QPoint(), size()), Qt::white);
            return;
        }
        painter.fillRect(QRect(QPoint(), size()), QColor(0x20, 0x28, 0x30));
        painter.fillRect(QRect(0, (frame_ * 9) % std::max(1, height()), width(), 24),
                         QColor(0x80, 0xA0, 0x40));
    }

private:
    void look() {
        ++step_;
        const double now = monotonicSeconds();
        const double due = flashAt_;
        if (due > 0 && due > lastFlash_ && now >= due) {
            lastFlash_ = due;
            white_ = true;
            flashUntil_ = due + kFlashMs / 1000.0;
            update();
        } else if (now >= flashUntil_ && step_ % kStepsPerScene == 0) {
            white_ = false;
            ++frame_;
            update();
        }
    }

    const std::atomic<double> &flashAt_;
    QTimer looks_;
    int step_ = 0;
    int frame_ = 0;
    bool white_ = false;
    double lastFlash_ = 0;
    double flashUntil_ = 0;
};

int animateWayland(int argc, char **argv, const char *pipePath) {
    if (!tvx::system::TvxApplication::choosePlatform("capture_bench"))
        return 1;
    QGuiApplication app(argc, argv);
    std::atomic<double> flashAt{0};
    std::atomic<bool> running{true};
    std::thread sound(writeTone, pipePath, std::ref(flashAt), std::cref(running));
    FlashWindow window(flashAt);
    window.showFullScreen();
    const int status = app.exec();
    running = false;
    sound.join();
    return status;
}

// ---- the recording child: TVideoGrabber as the recorder configures it

// Records the screen for the given time, with sound from soundSource (a
// source's description or name) unless that is empty. Through the portal, the desktop shares the
// screen first; the measured time starts with the recording either way.
int recordChild(int argc, char **argv, int seconds, const QString &folder,
                const QString &soundSource, bool throughPortal) {
    if (throughPortal && !tvx::system::TvxApplication::choosePlatform("capture_bench"))
        return 1;
    QApplication app(argc, argv);
    TVideoGrabber grabber;
    grabber.setStoragePath(folder);
    grabber.setASFVideoBitRate(20000000);
    const QImage logo(QStringLiteral(TVX_LOGO_PNG));
    grabber.setOverlayPicture(logo);
    const QSize screen = app.primaryScreen()->size();
    grabber.setImageOverlay_LeftLocation(screen.width() - logo.width() - 10);
    grabber.setImageOverlay_TopLocation(screen.height() - logo.height() - 60);
    grabber.setImageOverlay_Transparent(true);
    grabber.enableOverlay(0, !logo.isNull());
    grabber.setAudioDevice(grabber.findAudioDevice(soundSource));
    grabber.setAudioRecording(!soundSource.isEmpty());
    grabber.setScreenRecordingThroughPortal(throughPortal);
    rusage before{}, after{};
    QString file;
    QObject::connect(&grabber, &TVideoGrabber::OnRecordingCompleted,
                     [&](QObject *, const QString &f, bool) {
                         getrusage(RUSAGE_SELF, &after);
                         file = f;
                         app.quit();
                     });
    auto start = [&] {
        getrusage(RUSAGE_SELF, &before);
        if (!grabber.startRecording()) {
            std::fprintf(stderr, "start failed: %s\n", qPrintable(grabber.LastError()));
            app.exit(1);
            return;
        }
        QTimer::singleShot(seconds * 1000, &grabber, &TVideoGrabber::stop);
    };
    if (throughPortal) {
        QObject::connect(&grabber, &TVideoGrabber::OnScreenRecordingPrepared,
                         [&](QObject *, bool shared) {
                             if (shared) {
                                 start();
                                 return;
                             }
                             std::fprintf(stderr, "the desktop did not share the screen: %s\n",
                                          qPrintable(grabber.LastError()));
                             app.exit(1);
                         });
        grabber.prepareScreenRecording();
    } else {
        QTimer::singleShot(0, &app, start);
    }
    if (app.exec() != 0)
        return 1;
    const TRecordingStats s = grabber.RecordingStats();
    std::printf("STATS %.3f %lld %lld %lld %d %.3f %.3f %.3f %.3f %s\n",
                cpuSeconds(after) - cpuSeconds(before), (long long)s.framesWritten,
                (long long)s.framesDuplicated, (long long)s.framesDropped, s.videoQueueHighWater,
                s.grabMs, s.cursorMs, s.overlayMs, s.convertMs, qPrintable(file));
    return 0;
}

// ---- the parent

// The animation's tone as a sound source: a pipe the sound server reads,
// loaded for the benchmark's run.
class ToneSource {
public:
    explicit ToneSource(const std::string &pipe) {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                     QStringLiteral("source_name=") + kSoundSource,
                     QStringLiteral("file=") + QString::fromStdString(pipe),
                     QStringLiteral("format=float32le"), QStringLiteral("rate=48000"),
                     QStringLiteral("channels=1"),
                     QStringLiteral("source_properties=device.description=") + kSoundName});
        pactl.waitForFinished();
        module_ = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
        if (module_.isEmpty()) {
            error_ = QStringLiteral("cannot load the tone source: ") +
                     QString::fromLocal8Bit(pactl.readAllStandardError());
            return;
        }
        // A pipe source that nobody records from stops reading its pipe, which
        // then fills with a second of old tone that the next recording receives
        // at once. A listener keeps it reading, as a microphone in use keeps
        // capturing, so that a recording starts on fresh sound.
        listener_.setStandardOutputFile(QProcess::nullDevice());
        listener_.start(QStringLiteral("parec"), {QStringLiteral("--device=") + kSoundSource,
                                                  QStringLiteral("--latency-msec=20")});
        if (!listener_.waitForStarted())
            error_ = QStringLiteral("cannot start parec");
    }
    ~ToneSource() {
        listener_.kill();
        listener_.waitForFinished();
        if (!module_.isEmpty())
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module_});
    }
    ToneSource(const ToneSource &) = delete;
    ToneSource &operator=(const ToneSource &) = delete;
    // Empty when the source is there.
    QString error() const { return error_; }

private:
    QString module_;
    QString error_;
    QProcess listener_;
};

struct ChildResult {
    int status = -1;
    double cpu = 0;
    long maxRssKb = 0;
};

// Starts a program, its output into files when named and its standard input
// from stdinFd when that is not -1; 0 when it cannot be started.
pid_t spawnChild(const std::vector<std::string> &args, const std::string &stdoutFile,
                 const std::string &stderrFile = {}, int stdinFd = -1) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// Waits for a child's end; one that has not ended within deadlineS is killed
// (and its status says so).
ChildResult awaitChild(pid_t pid, int deadlineS) {
    ChildResult r;
    rusage usage{};
    const double deadline = monotonicSeconds() + deadlineS;
    while (wait4(pid, &r.status, WNOHANG, &usage) == 0) {
        if (monotonicSeconds() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &r.status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.cpu = cpuSeconds(usage);
    r.maxRssKb = usage.ru_maxrss;
    return r;
}

// Runs a program to its end, its output into files when named; started, when
// given, learns its process id at once. With interruptAfter > 0 it gets SIGINT
// after that many seconds; one that has not ended within kEndDeadlineS after
// that is killed (and its status says so).
constexpr int kEndDeadlineS = 60;

ChildResult runChild(const std::vector<std::string> &args, const std::string &stdoutFile,
                     const std::string &stderrFile = {}, int interruptAfter = 0,
                     const std::function<void(pid_t)> &started = {}) {
    const pid_t pid = spawnChild(args, stdoutFile, stderrFile);
    if (pid == 0)
        return {};
    if (started)
        started(pid);
    if (interruptAfter <= 0)
        return awaitChild(pid, std::numeric_limits<int>::max() / 2);
    std::this_thread::sleep_for(std::chrono::seconds(interruptAfter));
    kill(pid, SIGINT);
    return awaitChild(pid, kEndDeadlineS);
}

struct FileFacts {
    int videoFrames = 0;
    double firstVideo = 0, lastVideo = 0; // timestamps of the first and the last picture
    std::vector<double> flashes;          // video times where the screen turns white
    std::vector<double> tones;            // audio times where the tone starts
};

FileFacts analyse(const QString &path) {
    FileFacts facts;
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return facts;
    avformat_find_stream_info(in, nullptr);
    std::vector<AVCodecContext *> dec(in->nb_streams, nullptr);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodec *codec = avcodec_find_decoder(in->streams[i]->codecpar->codec_id);
        if (!codec)
            continue;
        dec[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec[i], in->streams[i]->codecpar);
        avcodec_open2(dec[i], codec, nullptr);
    }
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // A flash or tone already under way when the recording starts has no
    // onset in the file: only one that follows a dark picture or half a
    // second of quiet counts.
    bool white = true, loud = false;
    double quietFor = 0;
    constexpr int window = kAudioRate / 200;
    // Sound is timed the way a player times it: by each decoded frame's
    // timestamp, which is where that frame is heard.
    std::vector<float> pending;
    double pendingStart = 0;
    auto drain = [&](unsigned i) {
        while (avcodec_receive_frame(dec[i], frame) == 0) {
            const double t = frame->best_effort_timestamp * av_q2d(in->streams[i]->time_base);
            if (dec[i]->codec_type == AVMEDIA_TYPE_VIDEO) {
                if (facts.videoFrames++ == 0)
                    facts.firstVideo = t;
                facts.lastVideo = t;
                int64_t sum = 0, n = 0;
                for (int y = 0; y < frame->height; y += 16)
                    for (int x = 0; x < frame->width; x += 16, ++n)
                        sum += frame->data[0][y * frame->linesize[0] + x];
                const bool nowWhite = sum / std::max<int64_t>(n, 1) > 200;
                if (nowWhite && !white)
                    facts.flashes.push_back(t);
                white = nowWhite;
            } else {
                if (pending.empty())
                    pendingStart = t;
                for (int s = 0; s < frame->nb_samples; ++s)
                    pending.push_back(reinterpret_cast<const float *>(frame->extended_data[0])[s]);
                size_t at = 0;
                for (; at + window <= pending.size(); at += window) {
                    double e = 0;
                    for (int k = 0; k < window; ++k)
                        e += pending[at + k] * pending[at + k];
                    // Half the tone's level: the codec smears a little of a
                    // tone's start into the preceding milliseconds (pre-echo).
                    const bool nowLoud = std::sqrt(e / window) > 0.18;
                    if (nowLoud && !loud && quietFor > 0.5) {
                        // The first sample above half the tone's peak.
                        int k = 0;
                        while (k < window && std::abs(pending[at + k]) < 0.25f)
                            ++k;
                        facts.tones.push_back(pendingStart + double(at + k) / kAudioRate);
                    }
                    quietFor = nowLoud ? 0 : quietFor + double(window) / kAudioRate;
                    loud = nowLoud;
                }
                pending.erase(pending.begin(), pending.begin() + at);
                pendingStart += double(at) / kAudioRate;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(in, pkt) >= 0) {
        const unsigned i = pkt->stream_index;
        if (i < dec.size() && dec[i] && avcodec_send_packet(dec[i], pkt) >= 0)
            drain(i);
        av_packet_unref(pkt);
    }
    for (auto *d : dec)
        avcodec_free_context(&d);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&in);
    return facts;
}

// Flash minus tone, for each flash that has a tone within half a period.
std::vector<double> offsets(const FileFacts &f) {
    std::vector<double> out;
    for (double flash : f.flashes) {
        double best = 1e9;
        for (double tone : f.tones)
            if (std::abs(flash - tone) < std::abs(best))
                best = flash - tone;
        if (std::abs(best) < kFlashEveryMs / 2000.0)
            out.push_back(best);
    }
    return out;
}

void printOffsets(const char *label, const std::vector<double> &o, size_t from, size_t count) {
    std::printf("  %-22s", label);
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < std::min(o.size(), from + count); ++i, ++n) {
        std::printf(" %+6.1f", o[i] * 1000);
        sum += o[i];
    }
    if (n)
        std::printf("   mean %+6.1f ms", sum / n * 1000);
    std::printf("\n");
}

// The whole of a long recording's offsets: its first and last flashes, and
// the mean, the spread and the drift (the least-squares slope over the
// flashes, which come every kFlashEveryMs) of them all.
void printLongRun(const std::vector<double> &o) {
    printOffsets("first flashes", o, 0, 5);
    printOffsets("last flashes", o, o.size() > 5 ? o.size() - 5 : 0, 5);
    if (o.size() < 2)
        return;
    const double n = double(o.size());
    double sumT = 0, sumO = 0, sumTT = 0, sumTO = 0;
    for (size_t i = 0; i < o.size(); ++i) {
        const double t = double(i) * kFlashEveryMs / 1000.0;
        sumT += t;
        sumO += o[i];
        sumTT += t * t;
        sumTO += t * o[i];
    }
    const double slope = (n * sumTO - sumT * sumO) / (n * sumTT - sumT * sumT);
    const auto [low, high] = std::minmax_element(o.begin(), o.end());
    std::printf("  all %zu flashes: mean %+.1f ms, from %+.1f to %+.1f ms, drift %+.1f ms per "
                "10 min\n",
                o.size(), sumO / n * 1000, *low * 1000, *high * 1000, slope * 600 * 1000);
}

QString readFile(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// ---- the Wayland mode

// What the GStreamer side needs, and the Debian package that brings each.
struct GstNeed {
    const char *element;
    const char *package;
};
constexpr GstNeed kGstNeeds[] = {
    {"videotestsrc", "gstreamer1.0-plugins-base"},  {"videoconvert", "gstreamer1.0-plugins-base"},
    {"audiotestsrc", "gstreamer1.0-plugins-base"},  {"audioconvert", "gstreamer1.0-plugins-base"},
    {"audioresample", "gstreamer1.0-plugins-base"}, {"pulsesrc", "gstreamer1.0-plugins-good"},
    {"pulsesink", "gstreamer1.0-plugins-good"},     {"waylandsink", "gstreamer1.0-plugins-bad"},
    {"matroskamux", "gstreamer1.0-plugins-good"},   {"pipewiresrc", "gstreamer1.0-pipewire"},
    {"avenc_wmv2", "gstreamer1.0-libav"},           {"avenc_wmav2", "gstreamer1.0-libav"},
};

// Empty when gst-launch-1.0 and every element are there; otherwise what to
// install, one line each.
QString missingGstreamer() {
    if (QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gst-inspect-1.0")).isEmpty())
        return QStringLiteral("gst-launch-1.0 is missing: install gstreamer1.0-tools\n");
    QString missing;
    for (const GstNeed &need : kGstNeeds) {
        // Not --exists: that also wants the plugin's version to be at least
        // GStreamer's own, which PipeWire's plugin (versioned as PipeWire) is not.
        QProcess inspect;
        inspect.setStandardOutputFile(QProcess::nullDevice());
        inspect.start(QStringLiteral("gst-inspect-1.0"), {QString::fromLatin1(need.element)});
        if (!inspect.waitForFinished(60000) || inspect.exitCode() != 0)
            missing += QStringLiteral("the GStreamer element %1 is missing: install %2\n")
                           .arg(QLatin1String(need.element), QLatin1String(need.package));
    }
    return missing;
}

// A file's video as ffprobe counts it: frames decoded, and the time they
// cover (first to last timestamp, plus one average frame interval; the
// pipeline's file states no duration).
struct Probe {
    int frames = 0;
    double seconds = 0;
};

Probe probeVideo(const QString &path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                   "stream=nb_read_frames:packet=pts_time", "-of", "json", path});
    Probe p;
    if (!ffprobe.waitForFinished(300000) || ffprobe.exitCode() != 0) {
        std::fprintf(stderr, "ffprobe failed on %s: %s\n", qPrintable(path),
                     ffprobe.readAllStandardError().constData());
        return p;
    }
    const QJsonObject json = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    p.frames =
        json.value("streams").toArray().at(0).toObject().value("nb_read_frames").toString().toInt();
    const QJsonArray packets = json.value("packets").toArray();
    if (packets.size() >= 2) {
        const double first = packets.first().toObject().value("pts_time").toString().toDouble();
        const double last = packets.last().toObject().value("pts_time").toString().toDouble();
        p.seconds = (last - first) * packets.size() / (packets.size() - 1);
    }
    return p;
}

// Asks the desktop to share the screen, as a recording of ours does; the
// grant stays valid while the portal lives. Returns false, having said why,
// when the desktop refused.
bool shareScreen(tvx::capture::ScreenCastPortal &portal, tvx::capture::ScreenCastGrant &grant) {
    bool shared = false;
    QObject::connect(&portal, &tvx::capture::ScreenCastPortal::granted,
                     [&](const tvx::capture::ScreenCastGrant &g) {
                         grant = g;
                         shared = true;
                         QCoreApplication::quit();
                     });
    QObject::connect(&portal, &tvx::capture::ScreenCastPortal::refused,
                     [](tvx::capture::ScreenCastRefusal, const QString &detail) {
                         std::fprintf(stderr, "the desktop did not share the screen: %s\n",
                                      qPrintable(detail));
                         QCoreApplication::quit();
                     });
    portal.begin({});
    QCoreApplication::exec();
    if (shared && grant.streams.isEmpty()) {
        std::fprintf(stderr, "the desktop shared no screen\n");
        return false;
    }
    return shared;
}

// The sound server's default input; empty, with the reason on standard
// error, when there is none.
std::string defaultSoundInput() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-default-source")});
    pactl.waitForFinished();
    const std::string sound =
        QString::fromUtf8(pactl.readAllStandardOutput()).trimmed().toStdString();
    if (sound.empty())
        std::fprintf(stderr, "no default sound input: %s\n",
                     pactl.readAllStandardError().constData());
    return sound;
}

int waylandBench(int seconds, const std::string &self, const QTemporaryDir &dir) {
    const QString missing = missingGstreamer();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s", qPrintable(missing));
        return 1;
    }
    // Both sides record the default input: on the test desktop the monitor of
    // the output that the animation's ticks play into.
    const std::string sound = defaultSoundInput();
    if (sound.empty())
        return 1;

    // GStreamer's ball over the whole screen, as in the measured GStreamer
    // recipe (a desktop sends pictures only when something changes), and
    // ticks into the default output. sway makes the focused window full
    // screen: waylandsink's own fullscreen property fails on this version.
    QProcess animation;
    animation.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    animation.setStandardOutputFile(QProcess::nullDevice());
    animation.start(QStringLiteral("gst-launch-1.0"),
                    {"-q", "videotestsrc", "pattern=ball", "is-live=true", "!", "waylandsink",
                     "audiotestsrc", "is-live=true", "wave=ticks", "!", "pulsesink"});
    if (!animation.waitForStarted()) {
        std::fprintf(stderr, "the animation does not start: %s\n",
                     qPrintable(animation.errorString()));
        return 1;
    }
    auto stopAnimation = [&] {
        animation.terminate();
        animation.waitForFinished();
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (animation.state() != QProcess::Running) {
        std::fprintf(stderr, "the animation ended at once\n");
        return 1;
    }
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {"fullscreen", "enable"});
    if (!swaymsg.waitForFinished() || swaymsg.exitCode() != 0)
        std::fprintf(stderr, "note: the animation is not full screen (swaymsg: %s%s)\n",
                     qPrintable(swaymsg.errorString()),
                     swaymsg.readAllStandardOutput().constData());

    // Ours.
    const std::string statsFile = dir.filePath(QStringLiteral("stats.txt")).toStdString();
    const std::string ourLog = dir.filePath(QStringLiteral("ours.log")).toStdString();
    const ChildResult ours = runChild(
        {self, "--record", std::to_string(seconds), dir.path().toStdString(), sound, "--portal"},
        statsFile, ourLog);
    const QStringList stats =
        readFile(QString::fromStdString(statsFile)).trimmed().split(QLatin1Char(' '));
    if (ours.status != 0 || stats.size() < 11 || stats[0] != QLatin1String("STATS")) {
        std::fprintf(stderr, "our recording failed:\n%s\n",
                     qPrintable(readFile(QString::fromStdString(ourLog))));
        stopAnimation();
        return 1;
    }
    const Probe ourProbe = probeVideo(stats.mid(10).join(QLatin1Char(' ')));

    // The pipeline, on a stream the desktop shares with it as it does with
    // ours, ended with SIGINT: -e turns that into an end of stream, so that
    // the muxer finishes the file.
    tvx::capture::ScreenCastPortal portal;
    tvx::capture::ScreenCastGrant grant;
    if (!shareScreen(portal, grant)) {
        stopAnimation();
        return 1;
    }
    // The child inherits this copy (dup() leaves close-on-exec off).
    const int remote = dup(grant.remote.fileDescriptor());
    const std::string pipelineFile = dir.filePath(QStringLiteral("gstreamer.mkv")).toStdString();
    const std::string pipelineLog = dir.filePath(QStringLiteral("gstreamer.log")).toStdString();
    QStringList pipelineArgs{"-e", "-q"};
    pipelineArgs +=
        QStringLiteral("pipewiresrc fd=%1 path=%2 ! videoconvert ! video/x-raw,format=I420 "
                       "! avenc_wmv2 bitrate=20000000 ! matroskamux name=m ! filesink location=%3 "
                       "pulsesrc provide-clock=false device=%4 ! audioconvert ! audioresample "
                       "! audio/x-raw,rate=48000,channels=2 ! avenc_wmav2 bitrate=128000 ! m.")
            .arg(remote)
            .arg(grant.streams[0].node)
            .arg(QString::fromStdString(pipelineFile), QString::fromStdString(sound))
            .split(QLatin1Char(' '));
    std::vector<std::string> pipelineCommand{"gst-launch-1.0"};
    for (const QString &arg : pipelineArgs)
        pipelineCommand.push_back(arg.toStdString());
    const ChildResult pipeline = runChild(pipelineCommand, "", pipelineLog, seconds);
    close(remote);
    portal.close();
    stopAnimation();
    if (WIFSIGNALED(pipeline.status) && WTERMSIG(pipeline.status) == SIGKILL) {
        std::fprintf(stderr, "the GStreamer pipeline did not end within %d s of SIGINT\n",
                     kEndDeadlineS);
        return 1;
    }
    if (!WIFEXITED(pipeline.status) || WEXITSTATUS(pipeline.status) != 0) {
        std::fprintf(stderr, "the GStreamer pipeline failed:\n%s\n",
                     qPrintable(readFile(QString::fromStdString(pipelineLog))));
        return 1;
    }
    const Probe pipelineProbe = probeVideo(QString::fromStdString(pipelineFile));
    if (ourProbe.seconds <= 0 || pipelineProbe.seconds <= 0) {
        std::fprintf(stderr, "no video to compare: %d frames in ours, %d in the pipeline's file\n",
                     ourProbe.frames, pipelineProbe.frames);
        return 1;
    }

    const double ourCpu = stats[1].toDouble();
    auto perSecond = [](double cpu, const Probe &p) { return p.seconds > 0 ? cpu / p.seconds : 0; };
    auto perFrame = [](double cpu, const Probe &p) {
        return p.frames > 0 ? cpu * 1000 / p.frames : 0;
    };
    std::printf("\nScreen recording through the screen-cast portal, 1920x1080, WMV2 20 Mbit/s + "
                "WMA v2 128 kbit/s, %d s, ball animation\n",
                seconds);
    std::printf("%-34s %14s %14s\n", "", "TVideoGrabber", "GStreamer");
    std::printf("%-34s %14.3f %14.3f\n", "CPU seconds per recorded second",
                perSecond(ourCpu, ourProbe), perSecond(pipeline.cpu, pipelineProbe));
    std::printf("%-34s %14.2f %14.2f\n", "CPU ms per frame in the file", perFrame(ourCpu, ourProbe),
                perFrame(pipeline.cpu, pipelineProbe));
    std::printf("%-34s %14d %14d\n", "frames in the file", ourProbe.frames, pipelineProbe.frames);
    std::printf("%-34s %14.1f %14.1f\n", "seconds recorded", ourProbe.seconds,
                pipelineProbe.seconds);
    std::printf("%-34s %14lld %14s\n", "frames dropped", stats[4].toLongLong(), "-");
    std::printf("%-34s %14lld %14s\n", "frames duplicated", stats[3].toLongLong(), "-");
    std::printf("%-34s %14.1f %14.1f\n", "peak memory (MB)", ours.maxRssKb / 1024.0,
                pipeline.maxRssKb / 1024.0);
    const double cpuRatio = perSecond(ourCpu, ourProbe) / perSecond(pipeline.cpu, pipelineProbe);
    const double memoryRatio =
        pipeline.maxRssKb > 0 ? double(ours.maxRssKb) / double(pipeline.maxRssKb) : 0;
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("CPU per recorded second, ours / GStreamer: %.2f (goal at most 0.80: %s)\n",
                cpuRatio, verdict(cpuRatio <= 0.8));
    std::printf("Frames dropped: %lld (goal 0: %s)\n", stats[4].toLongLong(),
                verdict(stats[4].toLongLong() == 0));
    std::printf("Peak memory, ours / GStreamer: %.2f (goal at most 1.30: %s)\n", memoryRatio,
                verdict(memoryRatio <= 1.3));
    std::printf("Our per-frame cost: taking the newest picture %.3f ms, overlay %.3f ms, "
                "reading and conversion to YUV %.3f ms; encoder queue high-water %s frames\n",
                stats[6].toDouble(), stats[8].toDouble(), stats[9].toDouble(),
                qPrintable(stats[5]));
    // Everything here shares the processors with the desktop: figures from a
    // busy machine mean little.
    double load = 0;
    getloadavg(&load, 1);
    std::printf("Load average over the last minute: %.1f on %u processors\n", load,
                std::thread::hardware_concurrency());
    return 0;
}

// ---- the X11 mode

// One recorder's recording in one round.
struct Take {
    bool ok = false;
    double cpu = 0; // CPU seconds while it recorded
    FileFacts facts;
    long maxRssKb = 0;
    long long dropped = -1, duplicated = -1; // -1: the recorder does not say
    QStringList stats;                       // ours: the recording child's STATS line
    QString file;
    double seconds() const {
        return facts.videoFrames > 1 ? facts.lastVideo - facts.firstVideo + 1.0 / 25 : 0;
    }
    double perSecond() const { return seconds() > 0 ? cpu / seconds() : 0; }
};

struct X11Bench {
    std::string self, display, folder;
    QSize size;
    int seconds = 20;
    QString perfFolder; // profile the recorders into this folder when not empty

    // Attaches perf to a recorder while it runs when profiling; stop() ends it.
    // perf follows the threads that exist when it attaches, so it attaches
    // once the recorder records: at once when told so, else after kSettleS.
    static constexpr int kSettleS = 2;
    struct Profiler {
        pid_t pid = 0;
        void stop() {
            if (pid == 0)
                return;
            kill(pid, SIGINT);
            awaitChild(pid, kEndDeadlineS);
            pid = 0;
        }
    };
    Profiler profile(const char *name, pid_t recorder, bool on, bool recording = false) const {
        Profiler p;
        if (!on)
            return p;
        if (!recording)
            std::this_thread::sleep_for(std::chrono::seconds(kSettleS));
        const std::string data = (perfFolder + QLatin1Char('/') + name + ".data").toStdString();
        p.pid = spawnChild(
            {"perf", "record", "-q", "-F", "999", "-p", std::to_string(recorder), "-o", data},
            "/dev/null", "/dev/null");
        return p;
    }

    Take ours(bool profiled, int secondsToRecord = 0) const {
        Take t;
        const std::string statsFile = folder + "/stats.txt";
        Profiler perf;
        const ChildResult r = runChild(
            {self, "--record", std::to_string(secondsToRecord > 0 ? secondsToRecord : seconds),
             folder, kSoundName.toStdString()},
            statsFile, {}, 0, [&](pid_t pid) { perf = profile("tvideograbber", pid, profiled); });
        perf.stop();
        t.stats = readFile(QString::fromStdString(statsFile)).trimmed().split(QLatin1Char(' '));
        if (r.status != 0 || t.stats.size() < 11 || t.stats[0] != QLatin1String("STATS")) {
            std::fprintf(stderr, "our recording failed\n");
            return t;
        }
        t.cpu = t.stats[1].toDouble();
        t.duplicated = t.stats[3].toLongLong();
        t.dropped = t.stats[4].toLongLong();
        t.maxRssKb = r.maxRssKb;
        t.file = t.stats.mid(10).join(QLatin1Char(' '));
        t.facts = analyse(t.file);
        t.ok = true;
        return t;
    }

    Take tool(bool profiled) const {
        Take t;
        const std::string file = folder + "/ffmpeg.asf";
        const std::string progress = folder + "/progress.txt";
        const std::string area = std::to_string(size.width()) + "x" + std::to_string(size.height());
        Profiler perf;
        const ChildResult r =
            runChild({"ffmpeg",     "-nostdin", "-y",
                      "-loglevel",  "error",    "-progress",
                      progress,     "-f",       "x11grab",
                      "-framerate", "25",       "-video_size",
                      area,         "-i",       display,
                      "-f",         "pulse",    "-i",
                      kSoundSource, "-c:v",     "wmv2",
                      "-b:v",       "20M",      "-c:a",
                      "wmav2",      "-t",       std::to_string(seconds),
                      "-f",         "asf",      file},
                     "", {}, 0, [&](pid_t pid) { perf = profile("ffmpeg", pid, profiled); });
        perf.stop();
        if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
            std::fprintf(stderr, "the ffmpeg tool failed\n");
            return t;
        }
        for (const QString &line :
             readFile(QString::fromStdString(progress)).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("dup_frames=")))
                t.duplicated = line.mid(11).toLongLong();
            if (line.startsWith(QLatin1String("drop_frames=")))
                t.dropped = line.mid(12).toLongLong();
        }
        t.cpu = r.cpu;
        t.maxRssKb = r.maxRssKb;
        t.file = QString::fromStdString(file);
        t.facts = analyse(t.file);
        t.ok = true;
        return t;
    }

    // SimpleScreenRecorder from its own command line: a settings file of the
    // same codecs, the area and the tone source; it starts recording at once,
    // hidden, and takes record-save and quit on its standard input. Its CPU is
    // counted from the moment its log says the inputs run to the moment it says
    // the file is done, so that its start-up is left out as ours is.
    Take peer(bool profiled) const {
        Take t;
        const QString file = QString::fromStdString(folder) + QStringLiteral("/ssr.asf");
        const QString settings = QString::fromStdString(folder) + QStringLiteral("/ssr.conf");
        const std::string log = folder + "/ssr.log";
        QFile::remove(file);
        {
            QFile f(settings);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(QStringLiteral("[input]\nvideo_area=fixed\nvideo_x=0\nvideo_y=0\n"
                                   "video_w=%1\nvideo_h=%2\nvideo_frame_rate=25\n"
                                   "video_record_cursor=true\naudio_enabled=true\n"
                                   "audio_backend=pulseaudio\naudio_pulseaudio_source=%3\n"
                                   "[output]\nfile=%4\nadd_timestamp=false\ncontainer=other\n"
                                   "container_av=asf\nvideo_codec=other\nvideo_codec_av=wmv2\n"
                                   "video_kbit_rate=20000\naudio_codec=other\n"
                                   "audio_codec_av=wmav2\naudio_kbit_rate=128\n")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(QLatin1String(kSoundSource), file)
                        .toUtf8());
        }
        int commands[2];
        if (pipe(commands) != 0)
            return t;
        const pid_t pid =
            spawnChild({"simplescreenrecorder", "--settingsfile=" + settings.toStdString(),
                        "--no-systray", "--start-hidden", "--start-recording"},
                       "/dev/null", log, commands[0]);
        close(commands[0]);
        if (pid == 0) {
            close(commands[1]);
            std::fprintf(stderr, "SimpleScreenRecorder does not start\n");
            return t;
        }
        auto says = [&](const char *line, double withinS) {
            const double deadline = monotonicSeconds() + withinS;
            while (monotonicSeconds() < deadline) {
                if (readFile(QString::fromStdString(log)).contains(QLatin1String(line)))
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return false;
        };
        auto command = [&](const char *text) {
            return ::write(commands[1], text, std::strlen(text)) > 0;
        };
        Profiler perf;
        bool recorded = false;
        double cpuAtStart = 0;
        if (says("[PageRecord::StartInput] Started input.", 30)) {
            cpuAtStart = processCpuSeconds(pid);
            perf = profile("simplescreenrecorder", pid, profiled, true);
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            recorded = command("record-save\n") && says("[PageRecord::StopPage] Stopped page.", 60);
            t.cpu = processCpuSeconds(pid) - cpuAtStart;
            perf.stop();
        }
        command("quit\n");
        close(commands[1]);
        const ChildResult r = awaitChild(pid, kEndDeadlineS);
        if (!recorded || !WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
            std::fprintf(stderr, "SimpleScreenRecorder failed:\n%s\n",
                         qPrintable(readFile(QString::fromStdString(log))));
            return t;
        }
        t.maxRssKb = r.maxRssKb;
        t.file = file;
        t.facts = analyse(file);
        t.ok = t.facts.videoFrames > 0;
        return t;
    }

    // The processor time a running process has used so far, all its threads.
    static double processCpuSeconds(pid_t pid) {
        const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // Fields after the command name, which is in parentheses and may hold spaces.
        const QStringList fields =
            stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() < 13)
            return 0;
        return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
};

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The top entries of a perf profile, by shared object and by function, each
// with its share of the samples and that share of the recorder's CPU seconds
// per recorded second.
void printProfile(const QString &data, const char *label, double perSecond) {
    std::printf("\nProfile of %s, %.3f CPU s per recorded second (perf):\n", label, perSecond);
    for (const char *sort : {"dso", "dso,sym"}) {
        QProcess report;
        report.start(QStringLiteral("perf"), {"report", "-i", data, "--stdio", "--no-children",
                                              "--sort", sort, "--percent-limit", "0.7"});
        report.waitForFinished(300000);
        int shown = 0;
        for (const QString &line : QString::fromUtf8(report.readAllStandardOutput()).split('\n')) {
            const QString entry = line.trimmed();
            if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
                continue;
            const double share = entry.section(QLatin1Char('%'), 0, 0).toDouble();
            std::printf("  %.3f  %s\n", share / 100 * perSecond, qPrintable(entry));
            if (++shown == 20)
                break;
        }
        std::printf("\n");
    }
}

int x11Bench(X11Bench bench, int rounds, int syncMinutes) {
    const std::string self = bench.self;
    const std::string pipe = bench.folder + "/tone.fifo";
    const ToneSource tone(pipe);
    if (!tone.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(tone.error()));
        return 1;
    }
    pid_t animator = 0;
    {
        char *args[] = {const_cast<char *>(self.c_str()), const_cast<char *>("--animate"),
                        const_cast<char *>(pipe.c_str()), nullptr};
        posix_spawn(&animator, self.c_str(), nullptr, nullptr, args, environ);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Each round runs every recorder once; the order turns round every round,
    // so that a recorder is not always the one that meets the machine busy.
    const bool withPeer =
        !QStandardPaths::findExecutable(QStringLiteral("simplescreenrecorder")).isEmpty();
    if (!withPeer)
        std::fprintf(stderr, "SimpleScreenRecorder is not installed (Debian package "
                             "simplescreenrecorder): its column stays empty\n");
    enum Recorder { Ours, Peer, Tool };
    std::vector<Take> takes[3];
    Take profiledTakes[3];
    auto record = [&](Recorder which, bool profiled) {
        switch (which) {
        case Ours:
            return bench.ours(profiled);
        case Peer:
            return bench.peer(profiled);
        case Tool:
            return bench.tool(profiled);
        }
        return Take{};
    };
    const bool profiling = !bench.perfFolder.isEmpty();
    for (int round = 0; round < rounds + (profiling ? 1 : 0); ++round) {
        const bool profiled = round == rounds;
        std::vector<Recorder> order{Ours, Peer, Tool};
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (Recorder which : order) {
            if (which == Peer && !withPeer)
                continue;
            Take take = record(which, profiled);
            if (!take.ok) {
                kill(animator, SIGTERM);
                return 1;
            }
            if (profiled) {
                // The profiled round's files stay beside the profiles.
                const QString kept =
                    bench.perfFolder + QLatin1Char('/') + QFileInfo(take.file).fileName();
                QFile::remove(kept);
                QFile::copy(take.file, kept);
                profiledTakes[which] = std::move(take);
            } else
                takes[which].push_back(std::move(take));
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds + (profiling ? 1 : 0));
    }

    // Figures of a recorder over its rounds: the median, which a round on a
    // busy machine does not move.
    auto over = [&](Recorder which, const std::function<double(const Take &)> &figure) {
        std::vector<double> v;
        for (const Take &t : takes[which])
            v.push_back(figure(t));
        return median(v);
    };
    auto row = [&](const char *label, const char *format,
                   const std::function<double(const Take &)> &figure) {
        std::printf("%-34s", label);
        for (Recorder which : {Ours, Peer, Tool}) {
            if (takes[which].empty()) {
                std::printf(" %16s", "-");
                continue;
            }
            char cell[32];
            std::snprintf(cell, sizeof cell, format, over(which, figure));
            std::printf(" %16s", cell);
        }
        std::printf("\n");
    };
    auto meanOffsetMs = [](const Take &t) {
        const auto o = offsets(t.facts);
        double sum = 0;
        for (double x : o)
            sum += x;
        return o.empty() ? 0.0 : sum / o.size() * 1000;
    };
    std::printf("\nScreen recording, %dx%d, 25 fps, WMV2 20 Mbit/s + WMA v2, %d s, moving screen; "
                "median of %d rounds\n",
                bench.size.width(), bench.size.height(), bench.seconds, rounds);
    std::printf("%-34s %16s %16s %16s\n", "", "TVideoGrabber", "SimpleScreenRec", "ffmpeg tool");
    row("CPU seconds per recorded second", "%.3f", [](const Take &t) { return t.perSecond(); });
    row("seconds recorded", "%.1f", [](const Take &t) { return t.seconds(); });
    row("frames in the file", "%.0f", [](const Take &t) { return double(t.facts.videoFrames); });
    row("frames dropped", "%.0f", [](const Take &t) { return double(t.dropped); });
    row("frames duplicated", "%.0f", [](const Take &t) { return double(t.duplicated); });
    row("peak memory (MB)", "%.1f", [](const Take &t) { return t.maxRssKb / 1024.0; });
    row("flash minus tone, mean (ms)", "%+.1f", meanOffsetMs);
    std::printf("(SimpleScreenRecorder says nothing of dropped or duplicated frames: -1)\n");
    std::printf("CPU per recorded second in each round:\n");
    for (Recorder which : {Ours, Peer, Tool}) {
        if (takes[which].empty())
            continue;
        std::printf("  %-16s", which == Ours   ? "TVideoGrabber"
                               : which == Peer ? "SimpleScreenRec"
                                               : "ffmpeg tool");
        for (const Take &t : takes[which])
            std::printf(" %.3f", t.perSecond());
        std::printf("\n");
    }
    auto ratio = [&](Recorder other) {
        const double theirs = over(other, [](const Take &t) { return t.perSecond(); });
        return theirs > 0 ? over(Ours, [](const Take &t) { return t.perSecond(); }) / theirs : 0;
    };
    if (withPeer) {
        // Within a round both ran on the same machine minutes apart: the
        // round's own ratio leaves out what the load did between rounds.
        std::vector<double> paired;
        std::printf("CPU ratio, ours / SimpleScreenRecorder: %.2f (goal at most 0.90: %s); "
                    "in each round:",
                    ratio(Peer), ratio(Peer) <= 0.9 ? "met" : "MISSED");
        for (size_t i = 0; i < takes[Ours].size() && i < takes[Peer].size(); ++i) {
            paired.push_back(takes[Ours][i].perSecond() / takes[Peer][i].perSecond());
            std::printf(" %.2f", paired.back());
        }
        std::printf(" (median %.2f)\n", median(paired));
    }
    std::printf("CPU ratio, ours / ffmpeg tool: %.2f\n", ratio(Tool));
    auto stat = [&](int field) {
        return over(Ours, [field](const Take &t) { return t.stats[field].toDouble(); });
    };
    std::printf("Our per-frame cost: grab %.3f ms, cursor %.3f ms, overlay %.3f ms, "
                "conversion to YUV %.3f ms; encoder queue high-water %.0f frames\n",
                stat(6), stat(7), stat(8), stat(9), stat(5));
    std::printf(
        "Flash minus tone in the file, ms. A flash shows in the first frame grabbed after it\n"
        "(0 to +40 ms later, +20 on average) and reaches the screen about 10 ms after its tone\n"
        "is written: a mean near +30 ms is in sync. The others' offsets depend on when each of\n"
        "their inputs happened to open. Ours in the last round:\n");
    printOffsets("ours", offsets(takes[Ours].back().facts), 0, 10);
    if (profiling) {
        printProfile(bench.perfFolder + QStringLiteral("/tvideograbber.data"), "TVideoGrabber",
                     profiledTakes[Ours].perSecond());
        if (withPeer)
            printProfile(bench.perfFolder + QStringLiteral("/simplescreenrecorder.data"),
                         "SimpleScreenRecorder", profiledTakes[Peer].perSecond());
        printProfile(bench.perfFolder + QStringLiteral("/ffmpeg.data"), "the ffmpeg tool",
                     profiledTakes[Tool].perSecond());
    }

    if (syncMinutes > 0) {
        const Take longRun = bench.ours(false, syncMinutes * 60);
        if (longRun.ok) {
            const auto o = offsets(longRun.facts);
            std::printf("Long recording, %d min (dropped %lld, duplicated %lld):\n", syncMinutes,
                        longRun.dropped, longRun.duplicated);
            printLongRun(o);
        }
    }
    kill(animator, SIGTERM);
    waitpid(animator, nullptr, 0);
    return 0;
}

// Records the flashes and tones of a Wayland window of ours through the
// portal, for the given time and, with syncMinutes, for that many minutes,
// and prints the offsets between them in the files.
int waylandSync(int seconds, int syncMinutes, const std::string &self, const QTemporaryDir &dir) {
    // The tone plays into the default output, 40 ms behind its writer (a
    // shorter latency runs dry on a busy machine, which delays every later
    // tone), and the recording takes the output's monitor: PipeWire's pipe
    // source hands a pipe's sound on at a pace of its own, out of step with
    // its writer.
    const QString pipe = dir.filePath(QStringLiteral("tone.fifo"));
    if (mkfifo(pipe.toLocal8Bit().constData(), 0600) != 0) {
        std::fprintf(stderr, "cannot make %s: %s\n", qPrintable(pipe), std::strerror(errno));
        return 1;
    }
    const std::string sound = defaultSoundInput();
    if (sound.empty())
        return 1;
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // pacat opens the pipe itself, once the window's tone is written into it.
    player.start(QStringLiteral("pacat"),
                 {QStringLiteral("--playback"), QStringLiteral("--latency-msec=40"),
                  QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                  QStringLiteral("--channels=1"), pipe});
    QProcess animation;
    animation.setProcessChannelMode(QProcess::ForwardedChannels);
    animation.start(QString::fromStdString(self), {QStringLiteral("--animate-wayland"), pipe});
    if (!animation.waitForStarted()) {
        std::fprintf(stderr, "the flashing window does not start: %s\n",
                     qPrintable(animation.errorString()));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string statsFile = dir.filePath(QStringLiteral("sync.txt")).toStdString();
    const std::string log = dir.filePath(QStringLiteral("sync.log")).toStdString();
    std::printf(
        "\nFlash minus tone in the file, ms, flashes of a Wayland window. A flash is drawn at\n"
        "the window's next look after its tone is written (every 10 ms), reaches the screen\n"
        "cast with the desktop's next frame and the cast's next picture (up to 30 a second),\n"
        "and shows in the first frame grabbed after that (0 to +40 ms later, +20 on average);\n"
        "the tone is heard on the output's monitor about 36 ms (the player's latency) after it\n"
        "is written: a mean of about +5 to +15 ms is in sync.\n");
    auto record = [&](int recordSeconds) {
        const ChildResult run = runChild({self, "--record", std::to_string(recordSeconds),
                                          dir.path().toStdString(), sound, "--portal"},
                                         statsFile, log);
        const QStringList stats =
            readFile(QString::fromStdString(statsFile)).trimmed().split(QLatin1Char(' '));
        if (run.status != 0 || stats.size() < 11 || stats[0] != QLatin1String("STATS")) {
            std::fprintf(stderr, "the recording of the flashes failed:\n%s\n",
                         qPrintable(readFile(QString::fromStdString(log))));
            return QStringList();
        }
        return stats;
    };
    const QStringList stats = record(seconds);
    if (stats.isEmpty())
        return 1;
    const auto o = offsets(analyse(stats.mid(10).join(QLatin1Char(' '))));
    printOffsets("ours", o, 0, 10);
    if (syncMinutes > 0) {
        const QStringList longStats = record(syncMinutes * 60);
        if (longStats.isEmpty())
            return 1;
        const auto lo = offsets(analyse(longStats.mid(10).join(QLatin1Char(' '))));
        std::printf("Long recording, %d min (dropped %s, duplicated %s), %zu flashes:\n",
                    syncMinutes, qPrintable(longStats[4]), qPrintable(longStats[3]), lo.size());
        printLongRun(lo);
    }
    animation.terminate();
    animation.waitForFinished();
    player.terminate();
    player.waitForFinished();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::string(argv[1]) == "--animate") {
        animate(argv[2]);
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "--animate-wayland")
        return animateWayland(argc, argv, argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "--analyse") {
        const auto o = offsets(analyse(QString::fromLocal8Bit(argv[2])));
        printOffsets("flash minus tone", o, 0, 10);
        if (o.size() > 10)
            printLongRun(o);
        return 0;
    }
    if (argc >= 5 && std::string(argv[1]) == "--record")
        return recordChild(argc, argv, std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]),
                           QString::fromLocal8Bit(argv[4]),
                           argc >= 6 && std::string(argv[5]) == "--portal");

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QString(),
                                           QStringLiteral("n"));
    const QCommandLineOption syncOption(QStringLiteral("sync-minutes"), QString(),
                                        QStringLiteral("m"), "0");
    const QCommandLineOption waylandOption(QStringLiteral("wayland"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QString(), QStringLiteral("n"),
                                          "4");
    const QCommandLineOption sizeOption(QStringLiteral("size"), QString(), QStringLiteral("WxH"),
                                        "1920x1080");
    const QCommandLineOption perfOption(QStringLiteral("perf"), QString(), QStringLiteral("dir"));
    parser.addOptions(
        {secondsOption, syncOption, waylandOption, roundsOption, sizeOption, perfOption});
    parser.process(app);
    const bool wayland =
        parser.isSet(waylandOption) || tvx::system::TvxApplication::isWaylandSession();
    const int seconds = parser.isSet(secondsOption) ? parser.value(secondsOption).toInt()
                        : wayland                   ? 60
                                                    : 20;
    const int syncMinutes = parser.value(syncOption).toInt();
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    QTemporaryDir dir;
    if (wayland)
        return waylandBench(seconds, self, dir) != 0 ? 1 : waylandSync(20, syncMinutes, self, dir);

    X11Bench bench;
    bench.self = self;
    bench.display = display;
    bench.folder = dir.path().toStdString();
    bench.seconds = seconds;
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    bench.size = size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize();
    // Every recorder records the whole screen: the desktop must be of that size.
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    const xcb_screen_t *screen =
        xcb_connection_has_error(x) ? nullptr : xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const QSize screenSize =
        screen ? QSize(screen->width_in_pixels, screen->height_in_pixels) : QSize();
    xcb_disconnect(x);
    if (bench.size.isEmpty() || screenSize != bench.size) {
        std::fprintf(stderr,
                     "the screen is %dx%d, not %s: start the desktop with "
                     "scripts/with-desktop --screen %s\n",
                     screenSize.width(), screenSize.height(), qPrintable(parser.value(sizeOption)),
                     qPrintable(parser.value(sizeOption)));
        return 1;
    }
    if (parser.isSet(perfOption)) {
        bench.perfFolder = QDir(parser.value(perfOption)).absolutePath();
        QDir().mkpath(bench.perfFolder);
    }
    return x11Bench(bench, std::max(1, parser.value(roundsOption).toInt()), syncMinutes);
}
