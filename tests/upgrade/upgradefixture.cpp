// A program that upgrades itself the way tvxrec does. Started with the
// information file's address, the CA file and the public key in hexadecimal,
// it checks, installs, ends and starts its successor; the successor, started
// without arguments, writes into started.txt beside itself whether it got the
// single-instance lock, and ends.
#include "autoupgrader.h"
#include "singleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();
    SingleInstance instance(
        QStringLiteral("upgradefixture-") +
        QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(16)));
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        QFile note(folder + QStringLiteral("/started.txt"));
        if (!note.open(QIODevice::Append))
            return 1;
        note.write(instance.result() == SingleInstance::Result::Acquired ? "lock taken\n"
                                                                         : "lock refused\n");
        return 0;
    }
    if (args.size() != 3 || instance.result() != SingleInstance::Result::Acquired) {
        std::fprintf(stderr, "upgradefixture: INFO-URL CA-FILE PUBLIC-KEY, and the lock free\n");
        return 2;
    }

    TauAutoUpgrader upgrader;
    upgrader.setInfoFileURL(QUrl(args[0]));
    upgrader.setCaCertificates(QSslCertificate::fromPath(args[1]));
    upgrader.setPublicKey(QByteArray::fromHex(args[2].toLatin1()));
    upgrader.setVersionNumber(QStringLiteral("1.2"));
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
