#include "replacefile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tvx::system {

QString replaceFileContents(const QString &path, const QByteArray &contents) {
    QSaveFile file(path);
    // commit() misses a write that fails when the buffer is flushed (a full
    // disk) and would rename the cut-short file over the old one.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() ||
        !file.flush() || !file.commit())
        return file.errorString();
    return QString();
}

bool renameWithoutReplacing(const QString &source, const QString &target) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Some file systems (NFS) refuse RENAME_NOREPLACE; a hard link is as
    // exclusive there.
    if (errno != EINVAL || ::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace tvx::system
