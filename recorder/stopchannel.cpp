#include "stopchannel.h"

#include "frmconverter.h"
#include "singleinstance.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// The one command of the channel, and its answers.
constexpr char kStopCommand[] = "stop";
constexpr char kStopped[] = "stopped";
constexpr char kIdle[] = "idle";

} // namespace

QString answerStopRequests(SingleInstance &instance, TfrmConverter &window) {
    return instance.listen([&window](const QByteArray &command) {
        if (command != kStopCommand)
            return QByteArray("unknown command");
        return QByteArray(window.stopRecording() ? kStopped : kIdle);
    });
}

int sendStop(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const SingleInstance::Reply reply = SingleInstance::send(kRecorderInstanceName, kStopCommand);
    switch (reply.status) {
    case SingleInstance::Reply::Status::NoInstance:
        std::fprintf(stderr, "tvxrec: 录屏软件没有运行，没有可以停止的录屏。\n");
        return 1;
    case SingleInstance::Reply::Status::Failed:
        std::fprintf(stderr, "tvxrec: 无法通知正在运行的录屏软件停止录屏：%s\n",
                     qUtf8Printable(reply.reason));
        return 1;
    case SingleInstance::Reply::Status::Answered:
        break;
    }
    if (reply.answer == kStopped) {
        std::printf("tvxrec: 录屏已停止。\n");
        return 0;
    }
    if (reply.answer == kIdle) {
        std::printf("tvxrec: 当前没有在录屏，什么也没有改变。\n");
        return 0;
    }
    std::fprintf(stderr, "tvxrec: 正在运行的录屏软件的回答无法识别：%s\n",
                 reply.answer.constData());
    return 1;
}
