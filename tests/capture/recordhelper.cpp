// A recording program for the process tests: records the screen with
// TVideoGrabber under TvxApplication, like the recorder does, until it is
// signalled (or for --seconds). Prints "STARTED" once recording runs,
// "COMPLETED <0|1> <file>" when the component reports the end, and "EXITED"
// after the grabber has been destroyed. While recording it prints
// "WRITTEN <ms>" every quarter second: the length of the picture in the file.
//   --storage DIR        folder for the recording (required)
//   --audio NAME         record sound from the input shown as NAME
//   --seconds N          stop after N seconds
//   --fsize-limit BYTES  limit the size of files this process writes
#include "tvxapplication.h"
#include "videograbber.h"

#include <QCommandLineParser>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using tvx::system::TvxApplication;

int main(int argc, char **argv) {
    if (!TvxApplication::choosePlatform("capture_recordhelper"))
        return 2;
    TvxApplication app(argc, argv, QStringLiteral("capture_recordhelper"));
    QCommandLineParser parser;
    const QCommandLineOption storage(QStringLiteral("storage"), QString(), QStringLiteral("dir"));
    const QCommandLineOption audio(QStringLiteral("audio"), QString(), QStringLiteral("name"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QString(), QStringLiteral("n"));
    const QCommandLineOption sizeLimit(QStringLiteral("fsize-limit"), QString(),
                                       QStringLiteral("bytes"));
    parser.addOptions({storage, audio, seconds, sizeLimit});
    parser.process(app);

    if (parser.isSet(sizeLimit)) {
        // Writes past the limit then fail with EFBIG instead of killing us.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t bytes = parser.value(sizeLimit).toULongLong();
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    {
        QWidget window; // stands for the main window that owns the component
        auto *grabber = new TVideoGrabber(&window);
        grabber->setStoragePath(parser.value(storage));
        grabber->setASFVideoBitRate(20000000);
        if (parser.isSet(audio)) {
            grabber->setAudioDevice(grabber->findAudioDevice(parser.value(audio)));
            grabber->setAudioRecording(true);
        }
        QObject::connect(grabber, &TVideoGrabber::OnRecordingCompleted,
                         [&](QObject *, const QString &fileName, bool success) {
                             std::printf("COMPLETED %d %s\n", success ? 1 : 0,
                                         qPrintable(fileName));
                             std::fflush(stdout);
                             app.quit();
                         });
        if (!grabber->startRecording()) {
            std::printf("FAILED %s\n", qPrintable(grabber->LastError()));
            return 1;
        }
        std::printf("STARTED\n");
        std::fflush(stdout);
        QTimer written;
        QObject::connect(&written, &QTimer::timeout, grabber, [grabber] {
            std::printf("WRITTEN %lld\n", static_cast<long long>(grabber->RecordedMs()));
            std::fflush(stdout);
        });
        written.start(250);
        if (parser.isSet(seconds))
            QTimer::singleShot(parser.value(seconds).toInt() * 1000, grabber, &TVideoGrabber::stop);
        window.show();
        app.exec();
    }
    std::printf("EXITED\n");
    std::fflush(stdout);
    return 0;
}
