// An upgraded program replaces its own file, ends, and its successor starts
// from the new file and gets the single-instance lock.
#include "testsupport.h"
#include "upgradetestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestUpgradeRestart : public QObject {
    Q_OBJECT
    tvxtest::TestPki pki;

private slots:
    void theNewProgramStartsAfterTheOldOneEnds() {
        QVERIFY(pki.ok());
        tvxtest::TestHttpsServer server(pki);
        QVERIFY(server.isListening());
        QTemporaryDir folder;
        const QString program = folder.filePath("upgradefixture");
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/upgradefixture", program));
        // Bytes after the end of an ELF program change it without stopping it
        // from running; these name its version.
        const QByteArray successor = contentOf(program) + "\nversion 1.3\n";
        const QString offered = pki.path("successor");
        QFile f(offered);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(successor);
        f.close();
        server.set("/aa.htm",
                   {200, pki.signInfo(tvxtest::kTestPlatform, "1.3", "program", offered)});
        server.set("/program", {200, successor});

        QProcess old;
        old.setProcessChannelMode(QProcess::ForwardedChannels);
        old.start(program, {server.url("/aa.htm"), pki.path("ca.pem"),
                            QString(pki.publicKey().toHex()), tvxtest::kTestPlatform});
        QVERIFY(old.waitForStarted());
        // The server answers from this thread's event loop.
        QVERIFY(tvxtest::waitFor([&] { return old.state() == QProcess::NotRunning; }, 120000));
        QCOMPARE(old.exitStatus(), QProcess::NormalExit);
        QCOMPARE(old.exitCode(), 0);
        QCOMPARE(contentOf(program), successor);
        QVERIFY(QFileInfo(program).isExecutable());

        const QString note = folder.filePath("started.txt");
        QVERIFY(tvxtest::waitFor([&] { return contentOf(note).endsWith('\n'); }, 60000));
        QCOMPARE(contentOf(note), QByteArray("lock taken\n"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"started.txt", "upgradefixture"}));
    }
};

QTEST_GUILESS_MAIN(TestUpgradeRestart)
#include "test_upgraderestart.moc"
