#include "replacementfile.h"

#include "crypto.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString &what, int error) {
    throw ReplacementError(QStringLiteral("%1: %2")
                               .arg(what, QString::fromLocal8Bit(std::strerror(error)))
                               .toStdString());
}

} // namespace

ReplacementFile::ReplacementFile(const QString &target)
    : target_(target), folder_(QFileInfo(target).absolutePath()) {
    // Hidden, and beside the target: rename() is atomic only within one file system.
    path_ = QFile::encodeName(folder_ + QStringLiteral("/.") + QFileInfo(target).fileName() +
                              QStringLiteral(".new-XXXXXX"));
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0)
        fail(QStringLiteral("cannot create a file in %1").arg(folder_), errno);
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        ::unlink(path_.constData());
}

void ReplacementFile::write(const char *data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("cannot write %1").arg(QFile::decodeName(path_)), errno);
        data += n;
        size -= n;
    }
}

void ReplacementFile::commit(qint64 size, const QByteArray &sha256) {
    const QString name = QFile::decodeName(path_);
    struct stat old {};
    if (::stat(QFile::encodeName(target_).constData(), &old) != 0)
        fail(QStringLiteral("cannot read the permissions of %1").arg(target_), errno);
    if (::fsync(fd_) != 0)
        fail(QStringLiteral("cannot flush %1 to disk").arg(name), errno);
    if (::fchmod(fd_, old.st_mode & 07777) != 0)
        fail(QStringLiteral("cannot set the permissions of %1").arg(name), errno);

    // What is on disk is what gets started: check that, not what was sent to it.
    Sha256 digest;
    qint64 total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("cannot read back %1").arg(name), errno);
        if (n == 0)
            break;
        digest.add(buffer, n);
        total += n;
    }
    if (total != size || digest.result() != sha256)
        throw ReplacementError(QStringLiteral("%1 on disk differs from the verified download")
                                   .arg(name)
                                   .toStdString());

    if (::close(fd_) != 0) {
        fd_ = -1;
        fail(QStringLiteral("cannot close %1").arg(name), errno);
    }
    fd_ = -1;
    if (::rename(path_.constData(), QFile::encodeName(target_).constData()) != 0)
        fail(QStringLiteral("cannot rename %1 to %2").arg(name, target_), errno);
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    const int dir =
        ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}
