#pragma once

// The file actions of the video lists (the recorder's recordings list and
// tvxplay's list): names, renaming, copying and deleting. The functions that
// need no display are here so that tests can call them directly.
#include <QString>

#include <functional>

class TFileListBox;

namespace tvx::player {

// True when the program itself holds a file open for work that must not lose
// it (a running conversion); such a file is neither deleted nor renamed.
using FileInUse = std::function<bool(const QString &path)>;

inline const QString kDeleteFailedText =
    QStringLiteral("删除失败，请检查是否有播放器占用该文件！或者重启电脑！");
inline const QString kRenameFailedText = QStringLiteral("重新命名没有成功！");

// A conversion writes its output under "." + the output's name + "." + 8
// hexadecimal digits until it is complete; that name too must fit the file
// system's 255 bytes. The output's name is the file's with ".mp4".
inline constexpr qsizetype kMaxNameBytes = 255 - 10;
inline const QString kNameTooLongText =
    QStringLiteral("新文件名太长，转换成MP4时无法保存，请换一个短一些的文件名。");

// From the last "." of the file name to its end, the dot included; "" without one.
QString fileExtension(const QString &path);
// The file name without folder, up to its first ".".
QString proposedName(const QString &path);
// The file name up to its first ".asf", followed by "_Backup.asf".
QString backupName(const QString &fileName);

// True when path renamed to answer would have a name too long for its
// conversion's output (kMaxNameBytes).
bool newNameTooLong(const QString &path, const QString &answer);

// Renames path to its folder + answer + its extension, never by copying.
// Refused (false) when the new name would replace another file, would start
// with "." (a hidden file), holds a control character, reaches outside the
// folder, is too long (newNameTooLong), or the file or the new name is in use
// (a conversion will write a file of that name). The same name again is a
// success that changes nothing.
bool renameKeepingExtension(const QString &path, const QString &answer,
                            const FileInUse &inUse = {});

// Copies source to target; never replaces an existing file and never leaves
// a partial target behind.
bool copyWithoutReplacing(const QString &source, const QString &target);

// Deletes a file for good (no recycle bin). false for a file in use, a
// missing file, a folder or an empty path.
bool deleteForGood(const QString &path, const FileInUse &inUse = {});

// "删除": deletes the list's selected file, shows the failure message when it
// cannot, and re-reads the list.
void deleteSelectedFile(TFileListBox &list, const FileInUse &inUse = {});
// "全部删除": deletes every listed file, showing the failure message once for
// each file that stays, then re-reads the list.
void deleteAllFiles(TFileListBox &list, const FileInUse &inUse = {});

} // namespace tvx::player
