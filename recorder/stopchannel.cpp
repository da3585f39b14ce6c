/*
 * Implements both ends of the recorder's command channel on the single-instance lock. The running
 * recorder answers "stop" with stopRecording() and "show" with showIfIdle(); a second process
 * sends one command and turns the reply into printed text, a message or an exit code. The reply
 * words defined here are compared byte for byte by both ends, so they must stay in step.
 */
#include "stopchannel.h"

#include "frmconverter.h"
#include "singleinstance.h"

#include <QCoreApplication>

#include <cstdio>

namespace tvx::recorder {

namespace {

// The commands of the channel, and their answers.
constexpr char kStopCommand[] = "stop";
constexpr char kStopped[] = "stopped";
constexpr char kIdle[] = "idle";
constexpr char kShowCommand[] = "show";
constexpr char kShown[] = "shown";
// Followed by a space and the text that says how to stop.
constexpr char kBusy[] = "busy";

} // namespace

QString answerStopRequests(tvx::system::SingleInstance &instance, TfrmConverter &window) {
    // window is captured by reference, so it must stay alive for as long as requests can arrive.
    return instance.listen([&window](const QByteArray &command) {
        if (command == kStopCommand)
            return QByteArray(window.stopRecording() ? kStopped : kIdle);
        if (command == kShowCommand)
            return window.showIfIdle() ? QByteArray(kShown)
                                       : QByteArray(kBusy) + ' ' + window.busyText().toUtf8();
        // Neither sender accepts this reply: sendStop prints it as unrecognised and askToShow
        // falls back to its general text.
        return QByteArray("unknown command");
    });
}

QString printableAnswer(const QByteArray &answer) {
    QString text = QString::fromUtf8(answer);
    // Control characters, newlines among them, are dropped so that a reply from the other process
    // cannot break a line of output.
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text;
}

int sendStop(int argc, char *argv[]) {
    // A QCoreApplication, not the GUI application, so no display connection is made.
    QCoreApplication app(argc, argv);
    const tvx::system::SingleInstance::Reply reply =
        tvx::system::SingleInstance::send(kRecorderInstanceName, kStopCommand);
    switch (reply.status) {
    case tvx::system::SingleInstance::Reply::Status::NoInstance:
        std::fprintf(stderr, "tvxrec: 录屏软件没有运行，没有可以停止的录屏。\n");
        return 1;
    case tvx::system::SingleInstance::Reply::Status::Failed:
        std::fprintf(stderr, "tvxrec: 无法通知正在运行的录屏软件停止录屏：%s\n",
                     qUtf8Printable(reply.reason));
        return 1;
    case tvx::system::SingleInstance::Reply::Status::Answered:
        break;
    }
    // Only the exact replies count; anything else, including "unknown command", exits 1 after
    // printing the cleaned reply.
    if (reply.answer == kStopped) {
        std::printf("tvxrec: 录屏已停止。\n");
        return 0;
    }
    if (reply.answer == kIdle) {
        std::printf("tvxrec: 当前没有在录屏，什么也没有改变。\n");
        return 0;
    }
    std::fprintf(stderr, "tvxrec: 正在运行的录屏软件的回答无法识别：%s\n",
                 qUtf8Printable(printableAnswer(reply.answer)));
    return 1;
}

QString askToShow() {
    const tvx::system::SingleInstance::Reply reply =
        tvx::system::SingleInstance::send(kRecorderInstanceName, kShowCommand);
    if (reply.status == tvx::system::SingleInstance::Reply::Status::Answered) {
        if (reply.answer == kShown)
            return QString();
        if (reply.answer.startsWith(QByteArray(kBusy) + ' '))
            return printableAnswer(reply.answer.mid(qsizetype(sizeof kBusy)));
    } else {
        std::fprintf(stderr, "tvxrec: cannot ask the running recorder to show its window: %s\n",
                     qUtf8Printable(reply.reason));
    }
    // Reached when the send failed, no recorder answered, or the reply was neither "shown" nor a
    // busy text.
    return QStringLiteral("该软件已经运行。停止录屏并显示该软件：运行命令 tvxrec --stop。");
}

} // namespace tvx::recorder
