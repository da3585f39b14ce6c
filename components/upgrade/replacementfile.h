#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

class ReplacementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new program file written beside the one it replaces. The target stays
// untouched until commit() has flushed and checked the new file and renames
// it over the target in one step; otherwise the new file is removed.
// A running program keeps its old file open, so replacing it is safe.
class ReplacementFile {
public:
    // Creates the new file in the target's folder. Throws ReplacementError
    // when the folder cannot be written.
    explicit ReplacementFile(const QString &target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    // Throws ReplacementError.
    void write(const char *data, qint64 size);
    // Flushes the file to disk, gives it the target's permissions, reads it
    // back against size and sha256, and renames it over the target.
    // Throws ReplacementError, and the target is unchanged then.
    void commit(qint64 size, const QByteArray &sha256);

    QString folder() const { return folder_; }

private:
    QString target_;
    QString folder_;
    QByteArray path_;
    int fd_ = -1;
    bool committed_ = false;
};
