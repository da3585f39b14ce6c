#pragma once

#include <QByteArray>
#include <QString>

namespace tvx::system {

// Replaces a file's contents through a temporary file in the same folder that
// is written, flushed and renamed over it. A reader (a recording starting, the
// other editor) sees the old file or the new one, whole, and a failed write
// leaves the old file as it was. Returns what failed, empty on success.
QString replaceFileContents(const QString &path, const QByteArray &contents);

// Renames source to target without ever replacing a file or copying one:
// false with errno set (EEXIST when target exists) otherwise.
bool renameWithoutReplacing(const QString &source, const QString &target);

} // namespace tvx::system
