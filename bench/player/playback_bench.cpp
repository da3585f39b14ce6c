// Playback benchmark, run by hand on a desktop of its own:
//   scripts/with-desktop build/bin/playback_bench FILE [--seconds N] [--output window|render]
// Plays FILE (from its start, N seconds or to its end) through the player's
// engine over the whole screen, as the player window does, with the given
// output (the platform's own by default), and prints the CPU seconds this
// process spends per second played, the frames the engine left out to keep
// up, the frames that reached the screen (render output only: the window
// output draws on mpv's threads, out of our sight) and the peak memory. The
// desktop's own share (the display server shows what is drawn) is in the
// time of the whole run:
//   /usr/bin/time -f '%U user %S system' scripts/with-desktop build/bin/playback_bench FILE
#include "player/mpvplayer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <sys/resource.h>
#include <utility>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument("file", "the video to play");
    const QCommandLineOption secondsOption("seconds", "play at most this long", "N");
    parser.addOption(secondsOption);
    const QCommandLineOption outputOption("output", "window or render", "OUTPUT");
    parser.addOption(outputOption);
    parser.addHelpOption();
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QString file = parser.positionalArguments().constFirst();
    const double limit = parser.value(secondsOption).toDouble();
    tvx::capture::MpvPlayer::Output output = tvx::capture::MpvPlayer::defaultOutput();
    if (parser.value(outputOption) == QLatin1String("window"))
        output = tvx::capture::MpvPlayer::Output::ForeignWindow;
    else if (parser.value(outputOption) == QLatin1String("render"))
        output = tvx::capture::MpvPlayer::Output::RenderApi;
    else if (parser.isSet(outputOption))
        parser.showHelp(2);

    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    tvx::capture::MpvPlayer player(window, output);
    // The render output's picture is the only OpenGL widget of the window.
    int framesShown = 0;
    if (auto *picture = window.findChild<QOpenGLWidget *>())
        QObject::connect(picture, &QOpenGLWidget::frameSwapped, &app, [&] { ++framesShown; });
    window.show();

    QElapsedTimer wall;
    double cpuAtStart = 0;
    int status = 0;
    bool finished = false;
    const auto finish = [&] {
        if (std::exchange(finished, true))
            return;
        const double played = player.position() / 1000.0;
        const double cpu = cpuSeconds() - cpuAtStart;
        std::printf("%s at %dx%d, %s output: played %.1f s in %.1f s\n", qPrintable(file),
                    window.width(), window.height(),
                    output == tvx::capture::MpvPlayer::Output::ForeignWindow ? "window" : "render",
                    played, wall.elapsed() / 1000.0);
        if (output == tvx::capture::MpvPlayer::Output::RenderApi)
            std::printf("frames shown %d, %.1f a second\n", framesShown,
                        played > 0 ? framesShown / played : 0.0);
        std::printf("CPU %.2f s, %.3f s per second played; frames dropped %lld; peak %.0f MiB\n",
                    cpu, played > 0 ? cpu / played : 0.0,
                    static_cast<long long>(player.droppedFrames()), peakMiB());
        app.quit();
    };
    QObject::connect(&player, &tvx::capture::MpvPlayer::endOfFile, &app, finish);
    if (limit > 0)
        QObject::connect(&player, &tvx::capture::MpvPlayer::positionChanged, &app, [&](qint64 ms) {
            if (ms >= limit * 1000)
                finish();
        });
    // Opened once the window is shown, as the player window does.
    QTimer::singleShot(0, &app, [&] {
        QString error;
        cpuAtStart = cpuSeconds();
        wall.start();
        if (!player.open(file, false, error)) {
            std::fprintf(stderr, "playback_bench: %s\n", qPrintable(error));
            status = 1;
            app.quit();
        }
    });
    app.exec();
    return status;
}
