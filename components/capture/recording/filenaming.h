#pragma once

#include <QDateTime>
#include <QString>

namespace tvx::capture {

// The full path of a new recording in folder (the current folder when empty):
// with byDateTime, prefix + start formatted by pattern (Qt date format, e.g.
// "yyyy-MM-dd hh_mm_ss"); otherwise prefix + the lowest free number from 1.
// extension includes its dot (".asf"). An existing file is never reused: a
// second recording in the same second gets " (2)", " (3)"... before the
// extension, so it cannot overwrite the first.
QString recordingFilePath(const QString &folder, bool byDateTime, const QString &pattern,
                          const QString &prefix, const QDateTime &start, const QString &extension);

} // namespace tvx::capture
