#include "installfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace tvx::system {

namespace {

QString systemError(const QString &operation, const QString &path, int error) {
    return operation + QStringLiteral(" ") + path + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(error));
}

QString watermarkPictureName() {
    return QStringLiteral("logo.png");
}

// Written in full and flushed to the disk before it is renamed anywhere.
QString writeFile(const QString &path, const QByteArray &bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("cannot create ") + path + QStringLiteral(": ") + out.errorString();
    if (out.write(bytes) != bytes.size() || !out.flush())
        return QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString();
    if (::fsync(out.handle()) != 0)
        return systemError(QStringLiteral("cannot write"), path, errno);
    return {};
}

// A file in the user's data folder, which the first call of any program seeds.
QString userDataFile(const QString &name) {
    if (const QString failure = seedUserDataFolder(); !failure.isEmpty())
        std::fprintf(stderr, "The user's data folder was not prepared: %s\n",
                     qUtf8Printable(failure));
    return userDataFolder() + QLatin1Char('/') + name;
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

QString recorderSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quorilo/tvxrec.ini");
}

QString seedUserDataFolder() {
    const QString folder = userDataFolder();
    if (QFileInfo::exists(folder))
        return {};
    const QString parent = QFileInfo(folder).path();
    if (!QDir().mkpath(parent))
        return QStringLiteral("cannot create the folder ") + parent;
    const QString source = installFolder() + watermarkPictureName();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + source + QStringLiteral(": ") + in.errorString();

    // A name of this process's own: one left by a process that died is stale.
    QDir staging(parent + QStringLiteral("/.quorilo.") +
                 QString::number(QCoreApplication::applicationPid()));
    staging.removeRecursively();
    if (!QDir().mkdir(staging.path()))
        return QStringLiteral("cannot create the folder ") + staging.path();
    QString failure = writeFile(staging.filePath(watermarkPictureName()), in.readAll());
    // A folder that another program renamed into place first is just as good.
    if (failure.isEmpty() &&
        ::rename(QFile::encodeName(staging.path()).constData(),
                 QFile::encodeName(folder).constData()) != 0 &&
        errno != EEXIST && errno != ENOTEMPTY)
        failure =
            systemError(QStringLiteral("cannot rename ") + staging.path() + QStringLiteral(" to"),
                        folder, errno);
    staging.removeRecursively();
    return failure;
}

QString watermarkPicturePath() {
    if (!isSystemInstallation())
        return installFolder() + watermarkPictureName();
    return userDataFile(watermarkPictureName());
}

QString watermarkBitmapPath() {
    if (!isSystemInstallation())
        return installFolder() + QStringLiteral("temp.bmp");
    return userDataFile(QStringLiteral("temp.bmp"));
}

QString playerFolder() {
    return isSystemInstallation() ? recordingsFolder() : installFolder();
}

QString siblingProgramPath(const QString &name) {
    return installFolder() + name;
}

} // namespace tvx::system
