#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace tvx::upgrade {

// The update information file: a few signed lines naming the newest program
// file (format in README.md beside this file).

struct UpdateInfo {
    QString version;
    QString platform;  // the build the program file is for (README.md)
    QUrl url;          // absolute, https
    qint64 size = 0;   // bytes of the program file
    QByteArray sha256; // 32 bytes
};

// Why an information file was refused, in words for the person reading it.
class UpdateInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks the signature with the raw Ed25519 publicKey, then reads the fields;
// a relative url is taken relative to infoUrl. Throws UpdateInfoError.
UpdateInfo parseUpdateInfo(const QByteArray &file, const QByteArray &publicKey,
                           const QUrl &infoUrl);

// Compares dotted version numbers ("1.2" < "1.10" < "2"); missing parts count
// as 0. Throws UpdateInfoError for anything but digits and dots.
int compareVersions(const QString &a, const QString &b);

} // namespace tvx::upgrade
