#include "singleinstance.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using Result = SingleInstance::Result;
using Status = SingleInstance::Reply::Status;

namespace {

// send() waits for the answer, which the holder gives from its event loop: the
// command goes from a thread of its own while this one runs the loop.
SingleInstance::Reply sendWhileListening(const QString &name, const QByteArray &command) {
    auto reply =
        std::async(std::launch::async, [&] { return SingleInstance::send(name, command); });
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return reply.get();
}

SingleInstance::CommandHandler answering(const QByteArray &who) {
    return [who](const QByteArray &command) { return who + ' ' + command; };
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondHolderIsRefusedUntilTheFirstEnds() {
        const QString name = QStringLiteral("test-%1").arg(getpid());
        {
            SingleInstance first(name);
            QCOMPARE(first.result(), Result::Acquired);
            SingleInstance second(name);
            QCOMPARE(second.result(), Result::AlreadyRunning);
            SingleInstance other(name + QStringLiteral("-other"));
            QCOMPARE(other.result(), Result::Acquired);
        }
        SingleInstance again(name);
        QCOMPARE(again.result(), Result::Acquired);
    }

    void killedHolderLeavesNoStaleLock() {
        const QString name = QStringLiteral("crash-%1").arg(getpid());
        int ready[2];
        QVERIFY(pipe(ready) == 0);
        const pid_t child = fork();
        if (child == 0) {
            SingleInstance held(name);
            const char ok = held.result() == Result::Acquired ? 'y' : 'n';
            [[maybe_unused]] auto n = write(ready[1], &ok, 1);
            pause();
            _exit(0);
        }
        char ok = 0;
        QCOMPARE(read(ready[0], &ok, 1), ssize_t(1));
        QCOMPARE(ok, 'y');
        QCOMPARE(SingleInstance(name).result(), Result::AlreadyRunning);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        QCOMPARE(SingleInstance(name).result(), Result::Acquired);
        close(ready[0]);
        close(ready[1]);
    }

    // After an upgrade the old holder lets lock and socket go for the new
    // program, and its end must not take the successor's socket with it.
    void commandsReachTheHolderAndThenItsSuccessor() {
        const QString name = QStringLiteral("channel-%1").arg(getpid());
        auto first = std::make_unique<SingleInstance>(name);
        QCOMPARE(first->result(), Result::Acquired);
        QCOMPARE(first->listen(answering("first")), QString());
        SingleInstance::Reply reply = sendWhileListening(name, "stop");
        QCOMPARE(reply.status, Status::Answered);
        QCOMPARE(reply.answer, QByteArray("first stop"));

        first->release();
        SingleInstance successor(name);
        QCOMPARE(successor.result(), Result::Acquired);
        QCOMPARE(successor.listen(answering("successor")), QString());
        first.reset();
        reply = sendWhileListening(name, "stop");
        QCOMPARE(reply.status, Status::Answered);
        QCOMPARE(reply.answer, QByteArray("successor stop"));
    }

    void onlyTheListeningHolderIsReached() {
        const QString name = QStringLiteral("silent-%1").arg(getpid());
        QCOMPARE(SingleInstance::send(name, "stop").status, Status::NoInstance);
        SingleInstance holder(name);
        QCOMPARE(holder.result(), Result::Acquired);
        QCOMPARE(SingleInstance::send(name, "stop").status, Status::NoInstance);
        SingleInstance second(name);
        QCOMPARE(second.result(), Result::AlreadyRunning);
        QVERIFY(!second.listen(answering("second")).isEmpty());
        QCOMPARE(SingleInstance::send(name, "stop").status, Status::NoInstance);
    }

    void theSocketIsTheUsersOnly() {
        const QString name = QStringLiteral("private-%1").arg(getpid());
        SingleInstance holder(name);
        QCOMPARE(holder.listen(answering("holder")), QString());
        QString socket = holder.lockPath();
        socket.replace(QStringLiteral(".lock"), QStringLiteral(".socket"));
        const QFileInfo info(socket);
        QVERIFY2(info.exists(), qPrintable(socket));
        QCOMPARE(info.permissions() &
                     ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser |
                                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
                 QFile::Permissions());
    }

    void startedProgramsDoNotInheritTheLock() {
        const QString name = QStringLiteral("child-%1").arg(getpid());
        QProcess sleeper;
        {
            SingleInstance held(name);
            QCOMPARE(held.result(), Result::Acquired);
            sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(sleeper.waitForStarted());
        }
        QCOMPARE(SingleInstance(name).result(), Result::Acquired);
        sleeper.kill();
        sleeper.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
