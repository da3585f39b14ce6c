#include "singleinstance.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using Result = SingleInstance::Result;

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
