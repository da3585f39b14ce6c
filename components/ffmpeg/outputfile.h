#pragma once

// The output file of a conversion: written under a hidden temporary name
// beside the final one, and given the final name only when complete (see
// fftranscode.h).

#include "ffplan.h"

#include <QString>
#include <QStringList>

namespace tvx::ff {

// The hidden file the output is written to; removed unless committed. It
// stays open, for the output to be written through its descriptor (see
// ffnewfile.h).
class TemporaryFile {
public:
    // Throws Error when no file can be created beside finalName.
    explicit TemporaryFile(const QString &finalName);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    const QString &path() const { return path_; }
    int descriptor() const { return fd_; }
    void commit() { path_.clear(); }

private:
    QString path_;
    int fd_ = -1;
};

// Completes the written file and gives it its final name: closed, flushed to
// disk, and read back first, since a file that cannot be read must never count
// as converted. A file that took the final name meanwhile stays as it is; the
// output takes the next free numbered name. Returns the name given.
QString commitOutput(AVFormatContext *output, TemporaryFile &temporary, const OutputPlan &plan);

// Removes from folder the hidden temporary outputs of conversions whose final
// name ends with extension: the files a conversion killed with its process
// leaves behind. Only safe while no conversion of any process writes there.
// Returns the reasons for the files that stay.
QStringList removeStaleOutputs(const QString &folder, const QString &extension);

} // namespace tvx::ff
