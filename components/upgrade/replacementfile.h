#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace tvx::upgrade {

class ReplacementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new program file written beside the one it replaces, as the hidden file
// ".NAME.new-XXXXXX". The target stays untouched until commit() renames the
// new file over it in one step; a new file that is not committed is removed
// with this object. The replaced file stays as ".NAME.old-XXXXXX" until
// restore() puts it back or this object is destroyed. A running program keeps
// its old file open, so replacing it is safe.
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
    // Flushes the new file to disk, gives it the target's permissions, reads
    // it back against size and sha256 and closes it: it can be started now.
    // Throws ReplacementError.
    void seal(qint64 size, const QByteArray &sha256);
    // The new file until commit().
    QString path() const;
    // After seal(): keeps the target under the hidden old name and renames the
    // new file over it. Throws ReplacementError, and the target is unchanged then.
    void commit();
    // After commit(): renames the replaced file back over the target.
    // Throws ReplacementError.
    void restore();

    QString folder() const { return folder_; }

    // Removes the hidden new and old files of target's replacements that a
    // process ended before it could remove them. Call only when no other
    // process can be replacing target. Returns the reasons for the files that
    // could not be removed.
    static QStringList removeLeftovers(const QString &target);

private:
    // Flushes the folder, so that a rename reaches the disk.
    void syncFolder() const;

    QString target_;
    QString folder_;
    QByteArray path_;
    QByteArray replaced_; // the kept old file, after commit()
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace tvx::upgrade
