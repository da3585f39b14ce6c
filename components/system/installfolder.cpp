#include "installfolder.h"

#include <filesystem>
#include <system_error>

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

QString recordingsFolder() {
    return installFolder() + QStringLiteral("mp4");
}

QString watermarkPicturePath() {
    return installFolder() + QStringLiteral("logo.png");
}

QString watermarkBitmapPath() {
    return installFolder() + QStringLiteral("temp.bmp");
}

QString siblingProgramPath(const QString &name) {
    return installFolder() + name;
}
