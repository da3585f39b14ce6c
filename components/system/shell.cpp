/*
 * Turns the argument into a URL and hands it to the desktop's handler.
 */
#include "shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tvx::system {

bool shellOpen(const QString &addressOrPath) {
    // Absolute paths skip fromUserInput, so a '#' or '?' in a file name stays part of the path.
    const QUrl url = QFileInfo(addressOrPath).isAbsolute() ? QUrl::fromLocalFile(addressOrPath)
                                                           : QUrl::fromUserInput(addressOrPath);
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace tvx::system
