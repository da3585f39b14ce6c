/*
 * Implements the name helpers and file operations behind the video lists. A rename first checks
 * the new name and returns early when it is unchanged. It then asks the optional in-use callback
 * about both the old and the new path, and renames only without replacing. Deletion likewise
 * refuses files in use. The list actions show a message for each failure and re-read the list
 * afterwards.
 */
#include "fileactions.h"

#include "filelistbox.h"
#include "messages.h"
#include "replacefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tvx::player {

QString fileExtension(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    // The search uses the last dot, so "a.b.mp4" gives ".mp4" and "clip" gives "".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

QString proposedName(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    // The search uses the first dot, so "a.b.mp4" gives "a".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString backupName(const QString &fileName) {
    // For example, "clip.asf.part" gives "clip_Backup.asf". A name without ".asf" gives just
    // "_Backup.asf".
    const qsizetype at = fileName.indexOf(QLatin1String(".asf"));
    return (at < 0 ? QString() : fileName.left(at)) + QStringLiteral("_Backup.asf");
}

bool newNameTooLong(const QString &path, const QString &answer) {
    const QString extension = fileExtension(path);
    // The extension counts as at least the four bytes of ".mp4", the conversion output's
    // extension. With ".ts", an answer of 241 bytes gives 241 + 4 = 245 and passes, while 242
    // bytes is refused.
    const qsizetype extensionBytes =
        std::max(QFile::encodeName(extension).size(), qsizetype(sizeof ".mp4" - 1));
    return QFile::encodeName(answer).size() + extensionBytes > kMaxNameBytes;
}

bool renameKeepingExtension(const QString &path, const QString &answer, const FileInUse &inUse) {
    const QFileInfo source(path);
    if (path.isEmpty() || !source.isFile())
        return false;
    const QString newName = answer + fileExtension(path);
    // A name starting with "." would hide the file; a "/" would move it
    // elsewhere; a NUL would cut it short for the system.
    if (newName.isEmpty() || newName.startsWith(QLatin1Char('.')) ||
        newName.contains(QLatin1Char('/')) || newNameTooLong(path, answer) ||
        std::any_of(newName.cbegin(), newName.cend(),
                    [](QChar c) { return c.category() == QChar::Other_Control; }))
        return false;
    const QString target = source.absolutePath() + QLatin1Char('/') + newName;
    // Renaming to the current name succeeds without touching the disk.
    if (target == source.absoluteFilePath())
        return true;
    // Both paths are checked, since a conversion may be writing under either name.
    if (inUse && (inUse(path) || inUse(target)))
        return false;
    return tvx::system::renameWithoutReplacing(path, target);
}

bool copyWithoutReplacing(const QString &source, const QString &target) {
    // QFile::copy refuses an existing target and writes into a temporary file
    // beside it that is renamed (again without replacing) only when complete.
    return QFile::copy(source, target);
}

bool deleteForGood(const QString &path, const FileInUse &inUse) {
    if (path.isEmpty() || (inUse && inUse(path)))
        return false;
    return QFile::remove(path);
}

void deleteSelectedFile(TFileListBox &list, const FileInUse &inUse) {
    // An empty FileName() also fails here and shows the message.
    if (!deleteForGood(list.FileName(), inUse))
        tvx::system::showPlainMessageBox(&list, kDeleteFailedText);
    list.Update();
}

void deleteAllFiles(TFileListBox &list, const FileInUse &inUse) {
    // The list is re-read only after the loop, so every row index refers to the list as it stood
    // before any deletion.
    const int count = list.count();
    for (int row = 0; row < count; ++row) {
        if (!deleteForGood(list.filePath(row), inUse))
            tvx::system::showPlainMessageBox(&list, kDeleteFailedText);
    }
    list.Update();
}

} // namespace tvx::player
