#include "singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tvx::system {

namespace {

// The holder answers from its UI thread, which is busy for moments only (a
// window coming back); a holder silent this long is hung.
constexpr int kAnswerWaitMs = 10000;
// A command is a word; a longer line is not from tvxrec.
constexpr qsizetype kMaxCommandBytes = 256;
// tvxrec sends its command as soon as it is connected.
constexpr int kIdleConnectionMs = 2000;
// More than a user's commands at once are not from tvxrec; each costs a descriptor.
constexpr int kMaxConnections = 8;
// How long listening pauses when no descriptor is left for a new connection.
constexpr int kAcceptRetryMs = 200;

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Why folder is no place for the lock and the socket, or empty when it is: it
// must be a folder (not a link to one) of this user that nobody else may enter.
QString unsafeFolderReason(const QString &folder) {
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("无法读取 %1 的属性：%2").arg(folder, systemError());
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 是一个链接，不是文件夹").arg(folder);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 不是文件夹").arg(folder);
    if (info.st_uid != ::getuid())
        return QStringLiteral("%1 属于另一个用户（用户号 %2）").arg(folder).arg(info.st_uid);
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("其他用户可以访问 %1（权限 %2）")
            .arg(folder)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

QString socketPath(const QString &folder, const QString &name) {
    return folder + QStringLiteral("/tvx-%1.socket").arg(name);
}

bool peerIsThisUser(int fd, uid_t *peerUid = nullptr) {
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    if (peerUid)
        *peerUid = peer.uid;
    return peer.uid == ::getuid();
}

bool fillAddress(const QString &path, sockaddr_un *address) {
    const QByteArray bytes = QFile::encodeName(path);
    *address = {};
    address->sun_family = AF_UNIX;
    if (bytes.size() >= qsizetype(sizeof address->sun_path))
        return false;
    std::memcpy(address->sun_path, bytes.constData(), bytes.size());
    return true;
}

// Waits until fd is ready for events, at most until deadline; false on timeout.
bool waitReady(int fd, short events, const QDeadlineTimer &deadline) {
    for (;;) {
        pollfd entry = {fd, events, 0};
        const int rc = ::poll(&entry, 1, int(deadline.remainingTime()));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// The listening socket and the connections being served, on the UI thread.
class SingleInstance::Server {
public:
    Server(int fd, QString path, CommandHandler handler)
        : fd_(fd), path_(std::move(path)), handler_(std::move(handler)),
          notifier_(fd, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_,
                         [this] { acceptPending(); });
        retry_.setSingleShot(true);
        retry_.setInterval(kAcceptRetryMs);
        QObject::connect(&retry_, &QTimer::timeout, &notifier_,
                         [this] { notifier_.setEnabled(true); });
    }
    ~Server() {
        connections_.clear();
        notifier_.setEnabled(false);
        ::close(fd_);
        ::unlink(QFile::encodeName(path_).constData());
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

private:
    struct Connection {
        explicit Connection(int socket) : fd(socket), notifier(socket, QSocketNotifier::Read) {}
        ~Connection() { shut(); }
        void shut() {
            notifier.setEnabled(false);
            idle.stop();
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        int fd;
        QSocketNotifier notifier;
        QTimer idle;
        QByteArray line;
    };
    using Connections = std::list<Connection>;

    void acceptPending() {
        // At the cap, new connections wait in the backlog until one closes.
        while (int(connections_.size()) < kMaxConnections) {
            const int socket = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (socket < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                // Out of descriptors (or memory): the connection waits in the
                // backlog while listening pauses, rather than the notifier
                // firing at once again, and listening goes on.
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    notifier_.setEnabled(false);
                    retry_.start();
                }
                return;
            }
            if (!peerIsThisUser(socket)) {
                ::close(socket);
                continue;
            }
            serve(connections_.emplace(connections_.end(), socket));
        }
        notifier_.setEnabled(false);
    }

    // The descriptor goes at once; the connection's notifier and timer, whose
    // signal may be the one running, once it has returned.
    void finish(Connections::iterator connection) {
        connection->shut();
        QMetaObject::invokeMethod(
            &notifier_,
            [this, connection] {
                connections_.erase(connection);
                if (!retry_.isActive())
                    notifier_.setEnabled(true);
            },
            Qt::QueuedConnection);
    }

    void serve(Connections::iterator connection) {
        connection->idle.setSingleShot(true);
        QObject::connect(&connection->idle, &QTimer::timeout, &notifier_,
                         [this, connection] { finish(connection); });
        connection->idle.start(kIdleConnectionMs);
        QObject::connect(&connection->notifier, &QSocketNotifier::activated, &notifier_,
                         [this, connection] { receive(connection); });
    }

    // Reads what has come; answers and closes at the end of the line, closes
    // at the end of the connection or on a line that is too long.
    void receive(Connections::iterator connection) {
        if (connection->fd < 0)
            return;
        char buffer[kMaxCommandBytes + 1];
        const ssize_t n = ::recv(connection->fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            finish(connection);
            return;
        }
        connection->line.append(buffer, n);
        const qsizetype end = connection->line.indexOf('\n');
        if (end < 0) {
            if (connection->line.size() > kMaxCommandBytes)
                finish(connection);
            return;
        }
        const QByteArray answer = handler_(connection->line.left(end).trimmed()) + '\n';
        // The answer fits the socket's empty buffer; a client that went away
        // gets nothing, and no signal.
        [[maybe_unused]] const ssize_t sent =
            ::send(connection->fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        finish(connection);
    }

    const int fd_;
    const QString path_;
    const CommandHandler handler_;
    QSocketNotifier notifier_;
    QTimer retry_;
    Connections connections_;
};

QString SingleInstance::runtimeFolder(QString *refusal) {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && unsafeFolderReason(xdg).isEmpty())
        return xdg;
    // 0700 whatever the umask: mkdir only takes bits away from the mode.
    const QString folder = QDir::tempPath() + QStringLiteral("/tvx-%1").arg(::getuid());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        *refusal = QStringLiteral("无法创建文件夹 %1：%2").arg(folder, systemError());
        return QString();
    }
    *refusal = unsafeFolderReason(folder);
    return refusal->isEmpty() ? folder : QString();
}

SingleInstance::SingleInstance(const QString &name) {
    const QString folder = runtimeFolder(&reason_);
    if (folder.isEmpty()) {
        result_ = Result::Refused;
        return;
    }
    path_ = folder + QStringLiteral("/tvx-%1.lock").arg(name);
    socketPath_ = socketPath(folder, name);
    // O_CLOEXEC: programs we start must not inherit the lock and keep it alive.
    // O_NOFOLLOW: the lock is a file of ours, never what a link points to.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600);
    if (fd_ < 0) {
        reason_ = QStringLiteral("cannot open %1: %2").arg(path_, systemError());
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        result_ = Result::Acquired;
        return;
    }
    if (errno == EWOULDBLOCK) {
        result_ = Result::AlreadyRunning;
    } else {
        reason_ = QStringLiteral("cannot lock %1: %2").arg(path_, systemError());
    }
    ::close(fd_);
    fd_ = -1;
}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() {
    // The socket first: its file goes with it, while no successor can own it.
    server_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

QString SingleInstance::listen(CommandHandler handler) {
    if (result_ != Result::Acquired)
        return QStringLiteral("only the holder of %1 answers commands").arg(path_);
    sockaddr_un address;
    if (!fillAddress(socketPath_, &address))
        return QStringLiteral("the socket path %1 is too long").arg(socketPath_);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return QStringLiteral("cannot make a socket: %1").arg(systemError());
    ::unlink(address.sun_path);
    // The folder is the user's only; the mode keeps the socket so where it is not.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, kMaxConnections) != 0) {
        const QString error =
            QStringLiteral("cannot listen on %1: %2").arg(socketPath_, systemError());
        ::close(fd);
        return error;
    }
    server_ = std::make_unique<Server>(fd, socketPath_, std::move(handler));
    return QString();
}

SingleInstance::Reply SingleInstance::send(const QString &name, const QByteArray &command) {
    Reply reply;
    const QString folder = runtimeFolder(&reply.reason);
    if (folder.isEmpty())
        return reply;
    const QString path = socketPath(folder, name);
    sockaddr_un address;
    if (!fillAddress(path, &address)) {
        reply.reason = QStringLiteral("the socket path %1 is too long").arg(path);
        return reply;
    }
    // One deadline for the whole exchange: a holder that answers a byte at a
    // time cannot keep the command waiting.
    const QDeadlineTimer deadline(kAnswerWaitMs);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reply.reason = QStringLiteral("cannot make a socket: %1").arg(systemError());
        return reply;
    }
    const auto fail = [&](const QString &reason) {
        reply.reason = reason;
        ::close(fd);
        return reply;
    };
    // A holder serving others keeps a connection waiting in its backlog; a
    // full backlog keeps connect() waiting, for as long as the send timeout.
    const timeval wait = {kAnswerWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // No socket file, or one that a killed holder left: nobody listens.
        if (errno == ENOENT || errno == ECONNREFUSED)
            reply.status = Reply::Status::NoInstance;
        return fail(QStringLiteral("cannot connect to %1: %2")
                        .arg(path, errno == EAGAIN ? QStringLiteral("no answer") : systemError()));
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    uid_t peer = 0;
    if (!peerIsThisUser(fd, &peer))
        return fail(QStringLiteral("the program listening on %1 is not this user's (user %2)")
                        .arg(path)
                        .arg(peer));
    const QByteArray line = command + '\n';
    if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
        return fail(QStringLiteral("cannot send to %1: %2").arg(path, systemError()));
    QByteArray answer;
    for (;;) {
        const qsizetype end = answer.indexOf('\n');
        if (end >= 0) {
            reply.status = Reply::Status::Answered;
            reply.answer = answer.left(end).trimmed();
            ::close(fd);
            return reply;
        }
        if (answer.size() > kMaxAnswerBytes)
            return fail(QStringLiteral("the answer on %1 is too long").arg(path));
        if (!waitReady(fd, POLLIN, deadline))
            return fail(QStringLiteral("no answer on %1").arg(path));
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return fail(
                QStringLiteral("no answer on %1: %2")
                    .arg(path, n == 0 ? QStringLiteral("the connection closed") : systemError()));
        answer.append(buffer, n);
    }
}

} // namespace tvx::system
