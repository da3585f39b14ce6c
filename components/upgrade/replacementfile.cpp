#include "replacementfile.h"

#include "crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tvx::upgrade {

namespace {

[[noreturn]] void fail(const QString &what, int error) {
    throw ReplacementError(QStringLiteral("%1: %2")
                               .arg(what, QString::fromLocal8Bit(std::strerror(error)))
                               .toStdString());
}

// Hidden, and beside the target: rename() is atomic only within one file system.
QByteArray hiddenName(const QString &target, const char *kind) {
    const QFileInfo file(target);
    return QFile::encodeName(QStringLiteral("%1/.%2.%3-XXXXXX")
                                 .arg(file.absolutePath(), file.fileName(), QLatin1String(kind)));
}

// Creates a file of a new unique hidden name and returns its descriptor.
int createHidden(QByteArray &name, const QString &folder) {
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("cannot create a file in %1").arg(folder), errno);
    return fd;
}

} // namespace

ReplacementFile::ReplacementFile(const QString &target)
    : target_(target), folder_(QFileInfo(target).absolutePath()), path_(hiddenName(target, "new")) {
    fd_ = createHidden(path_, folder_);
}

ReplacementFile::~ReplacementFile() {
    // What cannot be removed here goes at the next start (removeLeftovers).
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        ::unlink(path_.constData());
    if (!replaced_.isEmpty())
        ::unlink(replaced_.constData());
}

QString ReplacementFile::path() const {
    return QFile::decodeName(path_);
}

void ReplacementFile::write(const char *data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("cannot write %1").arg(path()), errno);
        data += n;
        size -= n;
    }
}

void ReplacementFile::seal(qint64 size, const QByteArray &sha256) {
    const QString name = path();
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

    // A file open for writing cannot be started (ETXTBSY).
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        fail(QStringLiteral("cannot close %1").arg(name), errno);
}

void ReplacementFile::commit() {
    const QByteArray target = QFile::encodeName(target_);
    // link() makes the kept name anew: the unique name is reserved, then freed
    // for it. Only this user's programs could take it in between.
    QByteArray replaced = hiddenName(target_, "old");
    ::close(createHidden(replaced, folder_));
    ::unlink(replaced.constData());
    if (::link(target.constData(), replaced.constData()) != 0)
        fail(QStringLiteral("cannot keep %1 as %2").arg(target_, QFile::decodeName(replaced)),
             errno);
    if (::rename(path_.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(replaced.constData());
        fail(QStringLiteral("cannot rename %1 to %2").arg(path(), target_), error);
    }
    committed_ = true;
    replaced_ = replaced;
    syncFolder();
}

void ReplacementFile::restore() {
    if (::rename(replaced_.constData(), QFile::encodeName(target_).constData()) != 0)
        fail(QStringLiteral("cannot rename %1 back to %2")
                 .arg(QFile::decodeName(replaced_), target_),
             errno);
    replaced_.clear();
    syncFolder();
}

void ReplacementFile::syncFolder() const {
    const int dir =
        ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

QStringList ReplacementFile::removeLeftovers(const QString &target) {
    const QFileInfo file(target);
    // The names hiddenName() gives, with mkostemp's six letters and digits.
    // Anchored at the name's very end: "$" would also match before a final newline.
    const QRegularExpression leftover(
        QRegularExpression::anchoredPattern(QStringLiteral("\\.%1\\.(new|old)-[A-Za-z0-9]{6}")
                                                .arg(QRegularExpression::escape(file.fileName()))));
    QStringList failures;
    const QDir dir(file.absolutePath());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!leftover.match(name).hasMatch())
            continue;
        QFile stale(dir.filePath(name));
        if (!stale.remove())
            failures << QStringLiteral("cannot remove %1: %2")
                            .arg(stale.fileName(), stale.errorString());
    }
    return failures;
}

} // namespace tvx::upgrade
