/*
 * Tests SingleInstance, which holds a named lock so that only one process of a name runs, and its
 * command channel, where the holder listens on a Unix socket beside the lock and send() delivers a
 * command and waits for the answer. A second holder, a killed holder, a released holder and its
 * successor, the folder's owner and mode, links, another user's listener, idle or crowding
 * clients, running out of descriptors and endless answers are each checked. Environment swaps
 * XDG_RUNTIME_DIR and TMPDIR for one test, and FakeHolder takes the holder's place to show how the
 * client bounds what it gets. Several tests fork, change the umask or lower the descriptor limit,
 * which is process-wide state, so each puts it back before its checks go on.
 */
#include "singleinstance.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tvx::system::SingleInstance;

using Result = SingleInstance::Result;
using Status = SingleInstance::Reply::Status;

namespace {

// send() waits for the answer, which the holder gives from its event loop: the
// command goes from a thread of its own while this one runs the loop.
SingleInstance::Reply sendWhileListening(const QString &name, const QByteArray &command) {
    // With std::launch::async, send() runs on a new thread; the lambda takes name and command by
    // reference, which holds because get() is reached before this function returns.
    auto reply =
        std::async(std::launch::async, [&] { return SingleInstance::send(name, command); });
    // Waiting with zero time and pumping events for up to 20 ms a round lets the holder's socket
    // notifier run on this thread; a plain get() would block the very loop that has to answer.
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return reply.get();
}

SingleInstance::CommandHandler answering(const QByteArray &who) {
    // The handler answers with who, a space and the command, so "first" and "stop" give "first
    // stop", which tells the tests which holder answered.
    return [who](const QByteArray &command) { return who + ' ' + command; };
}

// Used as the uid and gid of another user, for chown and for FakeHolder's listener; the tests that
// use it run only as root.
constexpr uid_t kNobody = 65534;

// The runtime folder of a test: XDG_RUNTIME_DIR and the temporary folder as
// given, put back as they were at the end.
class Environment {
public:
    // Each variable's old value and whether it was set are kept before it is changed; a null
    // QByteArray unsets the variable while an empty one sets it empty, which is how the "unset"
    // and "empty" rows differ.
    Environment(const QByteArray &runtime, const QByteArray &temporary)
        : runtime_(qgetenv("XDG_RUNTIME_DIR")),
          hadRuntime_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")), temporary_(qgetenv("TMPDIR")),
          hadTemporary_(qEnvironmentVariableIsSet("TMPDIR")) {
        set("XDG_RUNTIME_DIR", runtime, !runtime.isNull());
        set("TMPDIR", temporary, !temporary.isNull());
    }
    // Restoring in the destructor also covers a QVERIFY that fails and returns early.
    ~Environment() {
        set("XDG_RUNTIME_DIR", runtime_, hadRuntime_);
        set("TMPDIR", temporary_, hadTemporary_);
    }

private:
    static void set(const char *name, const QByteArray &value, bool present) {
        if (present)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    QByteArray runtime_;
    bool hadRuntime_;
    QByteArray temporary_;
    bool hadTemporary_;
};

// lstat reads a link's own mode, not its target's; the mask keeps the permission, setuid, setgid
// and sticky bits, and a failed lstat gives 0, which no expected mode matches.
mode_t modeOf(const QString &path) {
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A client socket connected to path, or -1 when the holder's backlog is full.
int connectTo(const QString &path) {
    // Non-blocking, so connect fails at once and returns -1 when the holder's backlog is full, and
    // the later recv loop can poll with EAGAIN instead of blocking.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // No terminating zero is copied; the zeroed address supplies it after the path.
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A stand-in for a holder at path that answers every connection by what
// answer does with the connected socket, on a thread of its own.
class FakeHolder {
public:
    FakeHolder(const QString &path, std::function<void(int)> answer, uid_t listenAs = ::getuid())
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        ::unlink(address.sun_path);
        listening_ = ::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        // The peer's credentials are the listener's at listen(): another
        // user's, as where another user made the socket.
        if (listening_ && listenAs != ::getuid()) {
            // Only the child calls setuid and listen; the listen runs on the shared descriptor, so
            // the socket takes the child's user as its credentials while this process keeps its
            // own uid. The exit status is 0 only when both calls succeed.
            const pid_t child = ::fork();
            if (child == 0)
                _exit(::setuid(listenAs) == 0 && ::listen(fd_, 4) == 0 ? 0 : 1);
            int status = 0;
            ::waitpid(child, &status, 0);
            listening_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        } else if (listening_) {
            listening_ = ::listen(fd_, 4) == 0;
        }
        // The thread accepts one connection, hands it to answer and closes it; when bind or listen
        // failed, accept fails and the thread ends.
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client >= 0) {
                answer(client);
                ::close(client);
            }
        });
    }
    ~FakeHolder() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
    std::thread thread_;
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondHolderIsRefusedUntilTheFirstEnds() {
        // The pid in each name keeps concurrent test runs from sharing a lock.
        const QString name = QStringLiteral("test-%1").arg(getpid());
        {
            SingleInstance first(name);
            QCOMPARE(first.result(), Result::Acquired);
            // The lock is per name: the same process is refused a second hold of "test-<pid>",
            // while a different name is acquired; leaving the block destroys all three and frees
            // the name.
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
        // The child takes the lock and reports over the pipe, then waits in pause() until it is
        // killed, so only the kernel can release its lock.
        const pid_t child = fork();
        if (child == 0) {
            SingleInstance held(name);
            const char ok = held.result() == Result::Acquired ? 'y' : 'n';
            [[maybe_unused]] auto n = write(ready[1], &ok, 1);
            pause();
            _exit(0);
        }
        char ok = 0;
        // Blocking on this read makes sure the parent checks only after the child tried for the
        // lock.
        QCOMPARE(read(ready[0], &ok, 1), ssize_t(1));
        QCOMPARE(ok, 'y');
        QCOMPARE(SingleInstance(name).result(), Result::AlreadyRunning);
        kill(child, SIGKILL);
        // waitpid reaps the killed child before the next attempt, so the lock has gone with the
        // process and the name is free.
        waitpid(child, nullptr, 0);
        QCOMPARE(SingleInstance(name).result(), Result::Acquired);
        close(ready[0]);
        close(ready[1]);
    }

    // After an upgrade the old holder lets lock and socket go for the new
    // program, and its end must not take the successor's socket with it.
    void commandsReachTheHolderAndThenItsSuccessor() {
        const QString name = QStringLiteral("channel-%1").arg(getpid());
        // Held by unique_ptr so the first holder can be destroyed after its successor is already
        // listening.
        auto first = std::make_unique<SingleInstance>(name);
        QCOMPARE(first->result(), Result::Acquired);
        QCOMPARE(first->listen(answering("first")), QString());
        SingleInstance::Reply reply = sendWhileListening(name, "stop");
        QCOMPARE(reply.status, Status::Answered);
        QCOMPARE(reply.answer, QByteArray("first stop"));

        // release() gives up lock and socket while the object lives; destroying it afterwards must
        // leave the successor's socket in place, which the last send proves.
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
        // send reports NoInstance with no holder, with a holder that has not called listen, and
        // after a non-holder's listen returned an error.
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
        // The tests find the socket by swapping ".lock" for ".socket" in the lock path.
        QString socket = holder.lockPath();
        socket.replace(QStringLiteral(".lock"), QStringLiteral(".socket"));
        const QFileInfo info(socket);
        QVERIFY2(info.exists(), qPrintable(socket));
        // Every user bit is masked away, so any group or other bit left makes the result non-empty
        // and the comparison fail.
        QCOMPARE(info.permissions() &
                     ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser |
                                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
                 QFile::Permissions());
    }

    // Without XDG_RUNTIME_DIR (or with one that is not the user's alone) the
    // folder is made in the temporary folder, for the user alone whatever the umask.
    void theFallbackFolderIsMadeForTheUserAlone_data() {
        QTest::addColumn<QByteArray>("runtime");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("relative") << QByteArray("run");
        // "OPEN" is replaced in the test by a real folder of mode 0777.
        QTest::newRow("open to all") << QByteArray("OPEN");
    }
    void theFallbackFolderIsMadeForTheUserAlone() {
        QFETCH(QByteArray, runtime);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        if (runtime == "OPEN") {
            runtime = QFile::encodeName(temporary.filePath("open"));
            // chmod after mkdir because mkdir's mode is cut by the umask.
            QVERIFY(::mkdir(runtime.constData(), 0700) == 0 &&
                    ::chmod(runtime.constData(), 0777) == 0);
        }
        Environment environment(runtime, QFile::encodeName(temporary.path()));
        // A zero umask while the holder is made means the folder's 0700 comes from the holder and
        // not from the umask; the old umask returns at once.
        const mode_t umask = ::umask(0);
        SingleInstance holder(QStringLiteral("fallback"));
        ::umask(umask);
        QCOMPARE(holder.result(), Result::Acquired);
        // The fallback is "tvx-<uid>" inside TMPDIR, here the temporary folder.
        const QString folder = temporary.filePath(QStringLiteral("tvx-%1").arg(::getuid()));
        QCOMPARE(QFileInfo(holder.lockPath()).absolutePath(), folder);
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(holder.listen(answering("holder")), QString());
        QCOMPARE(sendWhileListening(QStringLiteral("fallback"), "stop").answer,
                 QByteArray("holder stop"));
    }

    // A folder in its place that another user could have made or may enter:
    // neither the lock nor the socket is used there, and the user is told why.
    void anUnsafeFolderIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("open to all") << "open"
                                     << "其他用户可以访问";
        QTest::newRow("open to the group") << "group"
                                           << "其他用户可以访问";
        QTest::newRow("a link to a folder") << "link"
                                            << "是一个链接";
        QTest::newRow("a file") << "file"
                                << "不是文件夹";
        QTest::newRow("another user's") << "nobody"
                                        << "属于另一个用户";
    }
    void anUnsafeFolderIsRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        // Only root can chown a folder to another user.
        if (kind == "nobody" && ::getuid() != 0)
            QSKIP("only root can give a folder to another user");
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        // The path the holder would use as its own folder, so each row puts something unsafe
        // there.
        const QByteArray folder =
            QFile::encodeName(temporary.filePath(QStringLiteral("tvx-%1").arg(::getuid())));
        // The link's target, which must still be empty at the end: nothing was made through the
        // link.
        const QByteArray elsewhere = QFile::encodeName(temporary.filePath("elsewhere"));
        QVERIFY(::mkdir(elsewhere.constData(), 0700) == 0);
        if (kind == "link")
            QVERIFY(::symlink(elsewhere.constData(), folder.constData()) == 0);
        else if (kind == "file")
            QVERIFY(::close(::open(folder.constData(), O_CREAT | O_WRONLY, 0600)) == 0);
        else
            QVERIFY(::mkdir(folder.constData(), 0700) == 0 &&
                    ::chmod(folder.constData(), kind == "open"    ? 0777
                                                : kind == "group" ? 0770
                                                                  : 0700) == 0);
        if (kind == "nobody")
            QVERIFY(::chown(folder.constData(), kNobody, kNobody) == 0);

        // A null runtime unsets XDG_RUNTIME_DIR, so the holder falls back to the temporary folder.
        Environment environment(QByteArray(), QFile::encodeName(temporary.path()));
        SingleInstance holder(QStringLiteral("refused"));
        QCOMPARE(holder.result(), Result::Refused);
        QVERIFY2(holder.reason().contains(said) &&
                     holder.reason().contains(QFile::decodeName(folder)),
                 qPrintable(holder.reason()));
        // The client checks the folder too and fails with the same reason rather than connecting
        // there.
        const SingleInstance::Reply reply = SingleInstance::send(QStringLiteral("refused"), "stop");
        QCOMPARE(reply.status, Status::Failed);
        QVERIFY2(reply.reason.contains(said), qPrintable(reply.reason));
        QCOMPARE(
            QDir(QFile::decodeName(elsewhere)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList());
    }

    // A link where the lock goes is not followed: nothing is made where it points.
    void aLinkAsTheLockIsNotFollowed() {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        // The runtime folder is the user's alone, so it is used as given rather than refused.
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Environment environment(QFile::encodeName(runtime.path()), QByteArray());
        const QString target = runtime.filePath("target");
        // The link's target does not exist; following it would create the file.
        QVERIFY(QFile::link(target, runtime.filePath("tvx-linked.lock")));
        SingleInstance holder(QStringLiteral("linked"));
        // Unavailable, not Refused: the folder is accepted but the lock cannot be taken.
        QCOMPARE(holder.result(), Result::Unavailable);
        QVERIFY(!QFileInfo::exists(target));
    }

    // tvxrec --stop tells its command only to a recorder of the same user.
    void aListenerOfAnotherUserIsNotAsked() {
        if (::getuid() != 0)
            QSKIP("only root can listen as another user");
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Environment environment(QFile::encodeName(runtime.path()), QByteArray());
        QByteArray received;
        {
            // The listener's credentials belong to kNobody, so send must refuse before writing the
            // command.
            FakeHolder other(
                runtime.filePath("tvx-peer.socket"),
                [&](int client) {
                    char buffer[64];
                    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                    if (n > 0)
                        received.append(buffer, n);
                    [[maybe_unused]] auto sent = ::send(client, "stopped\n", 8, MSG_NOSIGNAL);
                },
                kNobody);
            QVERIFY(other.listening());
            const SingleInstance::Reply reply =
                SingleInstance::send(QStringLiteral("peer"), "stop");
            QCOMPARE(reply.status, Status::Failed);
            QVERIFY2(reply.reason.contains("not this user's"), qPrintable(reply.reason));
        }
        // Read only after FakeHolder's destructor has joined its thread, so nothing writes
        // received any more.
        QCOMPARE(received, QByteArray());
    }

    // Clients that connect and never send, more than the holder serves at
    // once: they are closed soon, and a command is still answered meanwhile.
    void idleClientsDoNotUseUpTheChannel() {
        const QString name = QStringLiteral("idle-%1").arg(getpid());
        SingleInstance holder(name);
        QCOMPARE(holder.listen(answering("holder")), QString());
        QString socket = holder.lockPath();
        socket.replace(QStringLiteral(".lock"), QStringLiteral(".socket"));
        std::vector<int> idle;
        // Pumping events between connects lets the holder accept some; 40 tries must leave at
        // least 8 connected and idle.
        for (int i = 0; i < 40; ++i) {
            const int fd = connectTo(socket);
            if (fd >= 0)
                idle.push_back(fd);
            QCoreApplication::processEvents();
        }
        QVERIFY(idle.size() >= 8);
        // A command is answered while the idle clients still hold their connections.
        const SingleInstance::Reply reply = sendWhileListening(name, "stop");
        QCOMPARE(reply.status, Status::Answered);
        QCOMPARE(reply.answer, QByteArray("holder stop"));
        // Each idle one is closed: its end of the connection reads the end.
        QElapsedTimer waited;
        waited.start();
        for (const int fd : idle) {
            char byte = 0;
            ssize_t n = -1;
            // recv returns 0 once the holder closed that connection; EAGAIN means not yet, and the
            // 10 s budget is shared by all idle clients.
            while ((n = ::recv(fd, &byte, 1, 0)) < 0 && errno == EAGAIN && waited.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCOMPARE(n, ssize_t(0));
            ::close(fd);
        }
    }

    // With no descriptor left, a client waits; once there are, the holder
    // answers it and the next ones: it listens on.
    void theHolderListensOnAfterDescriptorsRunOut() {
        const QString name = QStringLiteral("emfile-%1").arg(getpid());
        SingleInstance holder(name);
        QCOMPARE(holder.listen(answering("holder")), QString());
        QString socket = holder.lockPath();
        socket.replace(QStringLiteral(".lock"), QStringLiteral(".socket"));
        // The client socket is made before the limit is lowered, while a descriptor can still be
        // had.
        const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(waiting >= 0);

        rlimit limit = {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        // Only the soft limit drops, to 256; the hard limit stays so the old limit can be set
        // back.
        const rlimit low = {256, limit.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(null >= 0);
        std::vector<int> used{null};
        // dup until it fails fills every descriptor below the limit, so the holder's accept fails
        // for want of one.
        for (int fd; (fd = ::dup(null)) >= 0;)
            used.push_back(fd);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(socket);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        QVERIFY(::connect(waiting, reinterpret_cast<const sockaddr *>(&address), sizeof address) ==
                0);
        QVERIFY(::send(waiting, "stop\n", 5, MSG_NOSIGNAL) == 5);
        // The holder finds it cannot accept.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The descriptors are freed and the limit restored before waiting for the answer.
        for (const int fd : used)
            ::close(fd);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);

        QByteArray answer;
        ::fcntl(waiting, F_SETFL, O_NONBLOCK);
        QVERIFY(tvxtest::waitFor([&] {
            char buffer[64];
            const ssize_t n = ::recv(waiting, buffer, sizeof buffer, 0);
            if (n > 0)
                answer.append(buffer, n);
            return answer.endsWith('\n');
        }));
        QCOMPARE(answer, QByteArray("holder stop\n"));
        ::close(waiting);
        // A second command shows the holder still listens after the failed accept.
        QCOMPARE(sendWhileListening(name, "again").answer, QByteArray("holder again"));
    }

    // A holder that answers a byte at a time, or without end, cannot keep the
    // command waiting or fill its memory.
    void theClientBoundsTheAnswer_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("said");
        QTest::newRow("slow") << "slow"
                              << "no answer";
        QTest::newRow("endless") << "endless"
                                 << "too long";
        QTest::newRow("silent") << "silent"
                                << "no answer";
    }
    void theClientBoundsTheAnswer() {
        QFETCH(QString, holder);
        QFETCH(QString, said);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Environment environment(QFile::encodeName(runtime.path()), QByteArray());
        std::atomic<bool> done = false;
        FakeHolder fake(runtime.filePath("tvx-bounded.socket"), [&](int client) {
            // "endless" sends 64 KiB every millisecond, "slow" one byte every 300 ms, "silent"
            // nothing; each ends when done is set or after 30 s.
            const QByteArray chunk(holder == "endless" ? 65536 : 1, 'x');
            QElapsedTimer running;
            running.start();
            while (!done && running.elapsed() < 30000) {
                // send fails once the client has closed its end, which ends the thread.
                if (holder != "silent" &&
                    ::send(client, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL) < 0)
                    return;
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(holder == "endless" ? 1 : 300));
            }
        });
        QVERIFY(fake.listening());
        QElapsedTimer asked;
        asked.start();
        const SingleInstance::Reply reply = SingleInstance::send(QStringLiteral("bounded"), "stop");
        // Setting done lets the fake's thread end, so its destructor's join does not wait out the
        // 30 s.
        done = true;
        QCOMPARE(reply.status, Status::Failed);
        QVERIFY2(reply.reason.contains(said), qPrintable(reply.reason));
        // The client's bound must end the wait well before the fake would stop on its own.
        QVERIFY2(asked.elapsed() < 15000, qPrintable(QString::number(asked.elapsed())));
    }

    void startedProgramsDoNotInheritTheLock() {
        const QString name = QStringLiteral("child-%1").arg(getpid());
        QProcess sleeper;
        {
            SingleInstance held(name);
            QCOMPARE(held.result(), Result::Acquired);
            // sleep is started while the lock is held; if it inherited the lock's descriptor, the
            // name would stay taken after held is destroyed.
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
