// The upgrade component against an HTTPS server on loopback, with a test
// certificate authority and signing key: what it installs, what it refuses,
// and what it tells the user.
#include "autoupgrader.h"
#include "upgradetestsupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using Result = TauAutoUpgrader::Result;
using Reply = tvxtest::TestHttpsServer::Reply;

namespace {

const QByteArray kOldProgram = "#!/bin/sh\necho old\n";
const QByteArray kNewProgram = "#!/bin/sh\necho new version\n";
constexpr QFile::Permissions kProgramPermissions =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Owner, group and others; Qt's "user" bits depend on who asks.
QFile::Permissions permissions(const QString &path) {
    return QFile(path).permissions() & QFile::Permissions(0x7077);
}

} // namespace

class TestAutoUpgrader : public QObject {
    Q_OBJECT
    tvxtest::TestPki pki;
    std::unique_ptr<tvxtest::TestHttpsServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<TauAutoUpgrader> upgrader;
    QString program;

    // The program file the server offers, as the signed information names it.
    void offer(const QString &version, const QByteArray &served, const Reply &shape = {},
               bool trustedKey = true) {
        const QString signedFile = pki.path("offered");
        QFile f(signedFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kNewProgram);
        f.close();
        server->set("/lp/aa.htm", {200, pki.signInfo(version, "tvxrec", signedFile, trustedKey)});
        Reply program = shape;
        program.body = served;
        server->set("/lp/tvxrec", program);
    }

    // Runs one check to its end and returns how it ended.
    Result check(bool automatic = false) {
        QSignalSpy finished(upgrader.get(), &TauAutoUpgrader::CheckFinished);
        upgrader->CheckUpdate(automatic);
        if (!finished.count() && !finished.wait(60000))
            qFatal("the check did not end");
        qInfo("check ended: %s", qPrintable(finished.at(0).at(1).toString()));
        return finished.at(0).at(0).value<Result>();
    }

    // The upgrade message and files of each begin (a spy cannot take its bool&).
    using Begun = std::shared_ptr<QList<QStringList>>;
    Begun watchBegin() {
        auto begun = std::make_shared<QList<QStringList>>();
        connect(upgrader.get(), &TauAutoUpgrader::OnBeginUpgrade, this,
                [begun](QObject *, const QString &message, const QStringList &files, bool &) {
                    begun->append(QStringList{message} + files);
                });
        return begun;
    }

    QStringList folderContent() const {
        return QDir(folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase() {
        QVERIFY(pki.ok());
        server = std::make_unique<tvxtest::TestHttpsServer>(pki);
        QVERIFY(server->isListening());
    }

    void init() {
        server->clear();
        folder = std::make_unique<QTemporaryDir>();
        program = folder->filePath("tvxrec");
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kOldProgram);
        f.close();
        QVERIFY(f.setPermissions(kProgramPermissions));
        upgrader = std::make_unique<TauAutoUpgrader>();
        upgrader->setInfoFileURL(server->url("/lp/aa.htm"));
        upgrader->setCaCertificates({pki.ca()});
        upgrader->setPublicKey(pki.publicKey());
        upgrader->setVersionNumber("1.2");
        upgrader->setProgramFile(program);
        upgrader->setShowMessages(TauAutoUpgrader::mConnLost | TauAutoUpgrader::mLostFile |
                                  TauAutoUpgrader::mNoInfoFile |
                                  TauAutoUpgrader::mNoUpdateAvailable);
    }

    void cleanup() {
        upgrader.reset();
        QFile(program).setPermissions(kProgramPermissions);
        QFile::setPermissions(folder->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void installsAHigherSignedVersion() {
        offer("1.3", kNewProgram);
        const Begun begun = watchBegin();
        QSignalSpy ended(upgrader.get(), &TauAutoUpgrader::OnEndUpgrade);
        QSignalSpy messages(upgrader.get(), &TauAutoUpgrader::OnShowMessage);
        QCOMPARE(check(), Result::Installed);
        QCOMPARE(begun->size(), 1);
        QCOMPARE(begun->at(0), QStringList({upgrader->UpgradeMsg(), server->url("/lp/tvxrec")}));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(messages.count(), 0);
        QVERIFY(upgrader->Installed());
        QCOMPARE(contentOf(program), kNewProgram);
        QCOMPARE(permissions(program), kProgramPermissions);
        QCOMPARE(folderContent(), QStringList({"tvxrec"}));
    }

    void refusesAndLeavesTheProgramAlone_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Result>("result");
        QTest::addColumn<bool>("begins");
        QTest::newRow("plain http") << "http" << Result::Refused << false;
        QTest::newRow("redirect to plain http") << "redirect" << Result::Refused << false;
        QTest::newRow("untrusted certificate") << "untrusted" << Result::Refused << false;
        QTest::newRow("wrong host name") << "wronghost" << Result::Refused << false;
        QTest::newRow("bad signature") << "signature" << Result::Refused << false;
        QTest::newRow("equal version") << "1.2" << Result::NoUpdate << false;
        QTest::newRow("older version") << "1.1" << Result::NoUpdate << false;
        QTest::newRow("digest mismatch") << "digest" << Result::Refused << true;
        QTest::newRow("truncated") << "truncated" << Result::ConnectionLost << true;
        QTest::newRow("shorter than signed") << "short" << Result::Refused << true;
        QTest::newRow("oversized, announced") << "announced" << Result::Refused << true;
        QTest::newRow("oversized, unannounced") << "unannounced" << Result::Refused << true;
        QTest::newRow("stalled") << "stall" << Result::ConnectionLost << true;
        QTest::newRow("program file missing") << "missing" << Result::LostFile << true;
        QTest::newRow("folder not writable") << "readonly" << Result::FolderNotWritable << false;
        QTest::newRow("installed by the package manager")
            << "packaged" << Result::FolderNotWritable << false;
    }

    void refusesAndLeavesTheProgramAlone() {
        QFETCH(QString, setup);
        QFETCH(Result, result);
        QFETCH(bool, begins);
        offer("1.3", kNewProgram);
        QByteArray changed = kNewProgram;
        changed[changed.size() - 2] = '!';
        if (setup == "http") {
            upgrader->setInfoFileURL(QUrl(server->url("/lp/aa.htm").replace("https:", "http:")));
        } else if (setup == "redirect") {
            server->set("/lp/aa.htm",
                        {302, "", Reply::Whole, 0,
                         server->url("/lp/aa.htm").replace("https:", "http:").toLatin1()});
        } else if (setup == "untrusted") {
            server->useCertificate(tvxtest::TestPki::Untrusted);
        } else if (setup == "wronghost") {
            server->useCertificate(tvxtest::TestPki::WrongHost);
        } else if (setup == "signature") {
            offer("1.3", kNewProgram, {}, false);
        } else if (setup == "1.2" || setup == "1.1") {
            offer(setup, kNewProgram);
        } else if (setup == "digest") {
            offer("1.3", changed);
        } else if (setup == "truncated") {
            offer("1.3", kNewProgram, {200, {}, Reply::CutShort, 5});
        } else if (setup == "short") {
            offer("1.3", kNewProgram.left(5));
        } else if (setup == "announced") {
            offer("1.3", kNewProgram + "more");
        } else if (setup == "unannounced") {
            offer("1.3", kNewProgram + "more", {200, {}, Reply::NoLength});
        } else if (setup == "stall") {
            // Short for the program file only: a slow machine may be slow to answer at all.
            connect(upgrader.get(), &TauAutoUpgrader::OnBeginUpgrade, this,
                    [this] { upgrader->setStallTimeout(1000); });
            offer("1.3", kNewProgram, {200, {}, Reply::Stall, 5});
        } else if (setup == "missing") {
            server->set("/lp/tvxrec", {404, "not found"});
        } else if (setup == "readonly") {
            // Root writes any folder of a disk, but not the kernel's.
            if (geteuid() == 0)
                upgrader->setProgramFile("/sys/tvxrec");
            else
                QVERIFY(QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::ExeOwner));
        } else if (setup == "packaged") {
            upgrader->setPackageManaged(true);
        }
        const Begun begun = watchBegin();
        QSignalSpy messages(upgrader.get(), &TauAutoUpgrader::OnShowMessage);
        QCOMPARE(check(), result);
        QCOMPARE(begun->size(), begins ? 1 : 0);
        QCOMPARE(messages.count(), 1);
        QVERIFY(!upgrader->Installed());
        QCOMPARE(contentOf(program), kOldProgram);
        QCOMPARE(permissions(program), kProgramPermissions);
        QCOMPARE(folderContent(), QStringList({"tvxrec"}));
        // Nothing is fetched that the information file has not vouched for.
        if (!begins)
            QCOMPARE(server->hits("/lp/tvxrec"), 0);
    }

    void tellsTheUserOnlyAfterTheirOwnCheck_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("message");
        for (const bool automatic : {false, true}) {
            const auto row = [&](const char *name, const char *setup, const char *message) {
                QTest::addRow("%s, %s", name, automatic ? "automatic" : "the user's")
                    << QString(setup) << automatic << (automatic ? QString() : QString(message));
            };
            row("no update", "noupdate", "当前已是最新版本，没有可用的更新。");
            row("no information file", "noinfo", "升级服务器上没有找到升级信息文件，请稍后再试。");
            row("no server", "noserver", "无法连接升级服务器，请检查网络连接后再试。");
        }
    }

    void tellsTheUserOnlyAfterTheirOwnCheck() {
        QFETCH(QString, setup);
        QFETCH(bool, automatic);
        QFETCH(QString, message);
        if (setup == "noupdate") {
            offer("1.2", kNewProgram);
        } else if (setup == "noserver") {
            // A port that nothing listens on any more.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            upgrader->setInfoFileURL(QUrl(QString("https://127.0.0.1:%1/lp/aa.htm").arg(port)));
        }
        QSignalSpy messages(upgrader.get(), &TauAutoUpgrader::OnShowMessage);
        check(automatic);
        QCOMPARE(messages.count(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(messages.at(0).at(1).toString(), message);
    }

    void checksByItselfAfterTheDelay() {
        offer("1.2", kNewProgram);
        QSignalSpy finished(upgrader.get(), &TauAutoUpgrader::CheckFinished);
        QSignalSpy messages(upgrader.get(), &TauAutoUpgrader::OnShowMessage);
        upgrader->setAutoCheckDelay(0);
        upgrader->setAutoCheck(true);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(0).value<Result>(), Result::NoUpdate);
        QCOMPARE(server->hits("/lp/aa.htm"), 1);
        QCOMPARE(messages.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAutoUpgrader)
#include "test_autoupgrader.moc"
