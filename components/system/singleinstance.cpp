#include "singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The holder answers from its UI thread, which is busy for moments only (a
// window coming back); a holder silent this long is hung.
constexpr int kAnswerWaitMs = 10000;
// A command is a word; a longer line is not from tvxrec.
constexpr qint64 kMaxCommandBytes = 256;

QString runtimeFolder() {
    // XDG_RUNTIME_DIR is per user; Qt falls back to a private /tmp folder when it is unset.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/tvx-%1").arg(getuid()) : dir;
}

QString socketPath(const QString &name) {
    return runtimeFolder() + QStringLiteral("/tvx-%1.socket").arg(name);
}

// The socket file is the user's only; the peer's credentials say so also where
// the folder around it is not.
bool peerIsThisUser(const QLocalSocket *socket) {
    ucred peer = {};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                        &peer, &size) == 0 &&
           peer.uid == getuid();
}

void serve(QLocalSocket *socket, const SingleInstance::CommandHandler &handler) {
    if (!peerIsThisUser(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, handler] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxCommandBytes)
                socket->abort();
            return;
        }
        const QByteArray command = socket->readLine().trimmed();
        socket->write(handler(command) + '\n');
        // Closes once the answer is written.
        socket->disconnectFromServer();
    });
}

} // namespace

SingleInstance::SingleInstance(const QString &name)
    : path_(runtimeFolder() + QStringLiteral("/tvx-%1.lock").arg(name)),
      socketPath_(socketPath(name)) {
    QDir().mkpath(runtimeFolder());
    // O_CLOEXEC: programs we start must not inherit the lock and keep it alive.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        reason_ = QStringLiteral("cannot open %1: %2")
                      .arg(path_, QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        result_ = Result::Acquired;
        return;
    }
    if (errno == EWOULDBLOCK) {
        result_ = Result::AlreadyRunning;
    } else {
        reason_ = QStringLiteral("cannot lock %1: %2")
                      .arg(path_, QString::fromLocal8Bit(strerror(errno)));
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
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath_);
    if (!server->listen(socketPath_))
        return QStringLiteral("cannot listen on %1: %2").arg(socketPath_, server->errorString());
    QLocalServer *s = server.get();
    QObject::connect(s, &QLocalServer::newConnection, s, [s, handler = std::move(handler)] {
        while (QLocalSocket *socket = s->nextPendingConnection())
            serve(socket, handler);
    });
    server_ = std::move(server);
    return QString();
}

SingleInstance::Reply SingleInstance::send(const QString &name, const QByteArray &command) {
    Reply reply;
    const QString path = socketPath(name);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kAnswerWaitMs)) {
        // No socket file, or one that a killed holder left: nobody listens.
        if (socket.error() == QLocalSocket::ServerNotFoundError ||
            socket.error() == QLocalSocket::ConnectionRefusedError)
            reply.status = Reply::Status::NoInstance;
        reply.reason = QStringLiteral("cannot connect to %1: %2").arg(path, socket.errorString());
        return reply;
    }
    socket.write(command + '\n');
    while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerWaitMs)) {
    }
    if (!socket.canReadLine()) {
        reply.reason = QStringLiteral("no answer on %1: %2").arg(path, socket.errorString());
        return reply;
    }
    reply.status = Reply::Status::Answered;
    reply.answer = socket.readLine().trimmed();
    return reply;
}
