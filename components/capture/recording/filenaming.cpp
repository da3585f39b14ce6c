#include "filenaming.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace tvx::capture {

namespace {

// Any entry: a link, also one that points nowhere, takes the name as a file does.
bool taken(const QString &path) {
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

} // namespace

QString recordingFilePath(const QString &folder, bool byDateTime, const QString &pattern,
                          const QString &prefix, const QDateTime &start, const QString &extension) {
    const QDir dir(folder.isEmpty() ? QDir::currentPath() : folder);
    if (!byDateTime) {
        for (int n = 1;; ++n) {
            const QString path = dir.filePath(prefix + QString::number(n) + extension);
            if (!taken(path))
                return path;
        }
    }
    // The C locale: the name must not depend on the user's language settings.
    const QString base = prefix + QLocale::c().toString(start, pattern);
    QString path = dir.filePath(base + extension);
    for (int n = 2; taken(path); ++n)
        path = dir.filePath(base + QStringLiteral(" (%1)").arg(n) + extension);
    return path;
}

} // namespace tvx::capture
