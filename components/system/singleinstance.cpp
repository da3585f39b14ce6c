#include "singleinstance.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString lockFolder() {
    // XDG_RUNTIME_DIR is per user; Qt falls back to a private /tmp folder when it is unset.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/tvx-%1").arg(getuid());
    QDir().mkpath(dir);
    return dir;
}

} // namespace

SingleInstance::SingleInstance(const QString &name)
    : path_(lockFolder() + QStringLiteral("/tvx-%1.lock").arg(name)) {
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
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
