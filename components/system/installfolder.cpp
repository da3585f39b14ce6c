#include "installfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

QString systemError(const QString &operation, const QString &path, int error) {
    return operation + QStringLiteral(" ") + path + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error));
}

QString watermarkPictureName() {
    return QStringLiteral("logo.png");
}

} // namespace

QString installFolder() {
    // /proc/self/exe names the program file even before a QCoreApplication exists.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto dir = ec ? std::filesystem::current_path() : exe.parent_path();
    QString path = QString::fromStdString(dir.string());
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

bool isSystemInstallation() {
    const QString folder = installFolder();
    if (QFileInfo::exists(folder + QLatin1String(kSystemInstallationMarker)))
        return true;
    // access() also answers EROFS for root on a read-only file system.
    return ::access(QFile::encodeName(folder).constData(), W_OK) != 0;
}

QString recordingsFolder() {
    if (isSystemInstallation())
        return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) +
               QStringLiteral("/Quorilo");
    return installFolder() + QStringLiteral("mp4");
}

QString userDataFolder() {
    // Not AppDataLocation: that depends on the application name, and each
    // program has a caption of its own.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/quorilo");
}

QString seedWatermarkPicture() {
    const QString folder = userDataFolder();
    const QString target = folder + QLatin1Char('/') + watermarkPictureName();
    if (QFileInfo::exists(target))
        return {};
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the folder ") + folder;
    const QString source = installFolder() + watermarkPictureName();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + source + QStringLiteral(": ") + in.errorString();
    QTemporaryFile out(folder + QStringLiteral("/.logo.png.XXXXXX"));
    if (!out.open())
        return QStringLiteral("cannot create a file in ") + folder + QStringLiteral(": ") +
               out.errorString();
    const QByteArray picture = in.readAll();
    if (out.write(picture) != picture.size() || !out.flush() || ::fsync(out.handle()) != 0)
        return QStringLiteral("cannot write ") + out.fileName() + QStringLiteral(": ") +
               out.errorString();
    // A link, unlike a rename, never replaces a picture that appeared meanwhile.
    if (::link(QFile::encodeName(out.fileName()).constData(),
               QFile::encodeName(target).constData()) != 0 &&
        errno != EEXIST)
        return systemError(QStringLiteral("cannot create"), target, errno);
    return {};
}

QString watermarkPicturePath() {
    if (!isSystemInstallation())
        return installFolder() + watermarkPictureName();
    if (const QString failure = seedWatermarkPicture(); !failure.isEmpty())
        std::fprintf(stderr, "The default watermark picture was not copied: %s\n",
                     qUtf8Printable(failure));
    return userDataFolder() + QLatin1Char('/') + watermarkPictureName();
}

QString watermarkBitmapPath() {
    if (!isSystemInstallation())
        return installFolder() + QStringLiteral("temp.bmp");
    // A folder that cannot be made shows as the writer's own failure.
    QDir().mkpath(userDataFolder());
    return userDataFolder() + QStringLiteral("/temp.bmp");
}

QString playerFolder() {
    return isSystemInstallation() ? recordingsFolder() : installFolder();
}

QString siblingProgramPath(const QString &name) {
    return installFolder() + name;
}
