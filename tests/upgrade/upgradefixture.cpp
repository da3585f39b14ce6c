// A program that upgrades itself the way tvxrec does. Started with the
// information file's address, the CA file, the public key in hexadecimal and
// the platform, it checks, installs, ends and starts its successor; the
// successor, started without arguments, writes into started.txt beside itself
// whether it got the single-instance lock, and ends. With --version it prints
// its version: 1.2, or the one that a last line "version X" of its own file
// names (bytes after the end of an ELF program do not stop it from running).
#include "autoupgrader.h"
#include "singleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>

#include <cstdio>

using tvx::system::SingleInstance;

namespace {

QString fixtureVersion() {
    QFile self(QCoreApplication::applicationFilePath());
    if (!self.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray content = self.readAll().trimmed();
    const QByteArray lastLine = content.mid(content.lastIndexOf('\n') + 1);
    return QString::fromLatin1(lastLine.startsWith("version ") ? lastLine.mid(8) : "1.2");
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args == QStringList{QStringLiteral("--version")}) {
        std::printf("upgradefixture %s\n", qPrintable(fixtureVersion()));
        return 0;
    }
    const QString folder = QCoreApplication::applicationDirPath();
    SingleInstance instance(
        QStringLiteral("upgradefixture-") +
        QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(16)));
    if (args.isEmpty()) {
        QFile note(folder + QStringLiteral("/started.txt"));
        if (!note.open(QIODevice::Append))
            return 1;
        note.write(instance.result() == SingleInstance::Result::Acquired ? "lock taken\n"
                                                                         : "lock refused\n");
        return 0;
    }
    if (args.size() != 4 || instance.result() != SingleInstance::Result::Acquired) {
        std::fprintf(stderr,
                     "upgradefixture: INFO-URL CA-FILE PUBLIC-KEY PLATFORM, and the lock free\n");
        return 2;
    }

    TauAutoUpgrader upgrader;
    upgrader.setInfoFileURL(QUrl(args[0]));
    upgrader.setCaCertificates(QSslCertificate::fromPath(args[1]));
    upgrader.setPublicKey(QByteArray::fromHex(args[2].toLatin1()));
    upgrader.setPlatform(args[3]);
    upgrader.setVersionNumber(fixtureVersion());
    QObject::connect(&upgrader, &TauAutoUpgrader::OnEndUpgrade, &app, &QCoreApplication::quit);
    QObject::connect(&upgrader, &TauAutoUpgrader::CheckFinished,
                     [](TauAutoUpgrader::Result result, const QString &detail) {
                         if (result != TauAutoUpgrader::Result::Installed) {
                             std::fprintf(stderr, "upgradefixture: %s\n", qUtf8Printable(detail));
                             QCoreApplication::exit(3);
                         }
                     });
    QMetaObject::invokeMethod(
        &upgrader, [&upgrader] { upgrader.CheckUpdate(); }, Qt::QueuedConnection);
    const int code = app.exec();
    QString error;
    if (!upgrader.restartInstalled(instance, &error)) {
        std::fprintf(stderr, "upgradefixture: %s\n", qUtf8Printable(error));
        return 4;
    }
    return code;
}
