#pragma once

#include <QString>

namespace tvx::system {

// Where the suite's files live. Every caller asks these functions; nothing else
// builds the paths, so the rule for where files live stays in one place.
//
// A portable installation (a program folder the user can write, as build/bin)
// keeps the recordings, logo.png and temp.bmp beside the programs. A system
// installation keeps them in the user's own folders: recordings in "Quorilo" in
// the videos folder, logo.png and temp.bmp in the data folder, where logo.png is
// seeded from the default picture installed beside the programs.

// The folder of the running program file, with its trailing separator. The
// sibling programs, the default watermark picture and the FFmpeg folder are
// found from here.
QString installFolder();

// The file that a package installs beside the programs to mark a system
// installation. Permissions alone cannot tell: root can write any folder.
inline constexpr const char *kSystemInstallationMarker = "system-installation";

// True when the program folder holds the marker or the user cannot write it
// (its permissions or a read-only file system).
bool isSystemInstallation();

// The folder that holds the recordings (without a trailing separator).
QString recordingsFolder();

// The folder of the user's logo.png and temp.bmp in a system installation
// (without a trailing separator); the same for the three programs.
QString userDataFolder();

// The recorder's settings file, an INI file: the user's own whatever the
// installation, since what it keeps (the desktop's token for sharing the
// screen) belongs to the user's desktop.
QString recorderSettingsPath();

// The watermark picture that the recorder overlays and the editors write. In a
// system installation the first call of any program seeds the user's data
// folder; a seeding that fails is reported on stderr and the path is returned all
// the same, so that readers and writers report their own failure.
QString watermarkPicturePath();

// Makes the user's data folder with a copy of the installed default watermark
// picture in it, unless the folder exists: the picture is seeded once, and one the
// user deleted later stays deleted. The folder is filled under a temporary name
// and renamed into place, so that no program sees it without its picture and
// programs starting together seed it once. Returns an empty string on success, or
// what failed.
QString seedUserDataFolder();

// The intermediate bitmap of the text watermark.
QString watermarkBitmapPath();

// The folder the player's "打开文件夹" opens: the program folder of a portable
// installation, the recordings folder of a system one (where its launcher
// starts it).
QString playerFolder();

// The full path of a sibling program (tvxlogo, tvxplay) beside the running one.
QString siblingProgramPath(const QString &name);

} // namespace tvx::system
