#include "replacefile.h"

#include <QSaveFile>

QString replaceFileContents(const QString &path, const QByteArray &contents) {
    QSaveFile file(path);
    // commit() misses a write that fails when the buffer is flushed (a full
    // disk) and would rename the cut-short file over the old one.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() ||
        !file.flush() || !file.commit())
        return file.errorString();
    return QString();
}
