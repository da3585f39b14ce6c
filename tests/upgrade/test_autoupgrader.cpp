// The upgrade component against an HTTPS server on loopback, with a test
// certificate authority and signing key: what it installs, what it refuses,
// and what it tells the user.
#include "autoupgrader.h"
#include "singleinstance.h"
#include "upgradetestsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using tvx::system::SingleInstance;

using Result = TauAutoUpgrader::Result;
using Reply = tvxtest::TestHttpsServer::Reply;

namespace {

// The download is a script that prints "tvxrec 1.3". The "--version" rows below show that a
// download must answer with the version that was offered.
const QByteArray kOldProgram = "#!/bin/sh\necho old\n";
const QByteArray kNewProgram = tvxtest::scriptAnswering("tvxrec 1.3");
// The mode the installed program starts with. Every test checks that the program file keeps
// exactly these bits, whether it is upgraded, refused or restored.
constexpr QFile::Permissions kProgramPermissions =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;

// The user's messages, compared word for word with what OnShowMessage carries. kShared takes the
// folder path as %1.
const QString kNotSafe = "升级地址不是安全的 HTTPS 地址，已取消升级，软件没有任何改动。";
const QString kUntrusted = "无法验证升级服务器的身份（证书不受信任或与网址不符），"
                           "已取消升级，软件没有任何改动。";
const QString kNotVerified = "升级文件没有通过安全校验，已取消升级，软件没有任何改动。";
const QString kNoUpdate = "当前已是最新版本，没有可用的更新。";
const QString kDoesNotRun = "下载的新版本无法在本机正常启动，已取消升级，软件没有任何改动。";
const QString kShared = "软件所在的文件夹“%1”其他用户也可以写入，他人可能在升级时换掉下载的新版本，"
                        "所以不能在这里在线升级，软件没有任何改动。请让只有你能写入这个文件夹"
                        "（例如 chmod go-w），或用系统的软件包管理器安装本软件。";

QByteArray contentOf(const QString &path) {
    QFile f(path);
    // An unreadable or missing file gives an empty array, which matches neither program.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Owner, group and others; Qt's "user" bits depend on who asks.
QFile::Permissions permissions(const QString &path) {
    // Keeps the owner (0x7000), group (0x0070) and other (0x0007) bits and drops the 0x0700 user
    // bits.
    return QFile(path).permissions() & QFile::Permissions(0x7077);
}

// What the server offers: the signed information and the program file.
struct Offer {
    QString version = "1.3";
    QString platform = tvxtest::kTestPlatform;
    QByteArray program = kNewProgram; // as signed
    QByteArray served = kNewProgram;
    Reply shape;
    bool trustedKey = true;
};

// Lets the program folder's group write it, and everyone else too when
// toEveryone: a folder another user could swap the program in.
bool openToOthers(const QString &folder, bool toEveryone) {
    return QFile::setPermissions(
        folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                    QFile::WriteGroup | QFile::ExeGroup |
                    (toEveryone ? QFile::WriteOther | QFile::ExeOther : QFile::Permissions()));
}

} // namespace

class TestAutoUpgrader : public QObject {
    Q_OBJECT
    tvxtest::TestPki pki;
    std::unique_ptr<tvxtest::TestHttpsServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<TauAutoUpgrader> upgrader;
    QString program;

    void offer(const Offer &offer) {
        // The program is written to a file first so signInfo can sign it from there, and so the
        // "noplatform" and "infodeadline" rows can sign it again by the same path.
        const QString signedFile = pki.path("offered");
        QFile f(signedFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(offer.program);
        f.close();
        server->set("/lp/aa.htm", {200, pki.signInfo(offer.platform, offer.version, "tvxrec",
                                                     signedFile, offer.trustedKey)});
        // Copies the reply's form but always sends served, so a test sets shape and body
        // independently.
        Reply program = offer.shape;
        program.body = offer.served;
        server->set("/lp/tvxrec", program);
    }

    // Runs one check to its end and returns how it ended.
    Result check(bool automatic = false) {
        // The spy exists before CheckUpdate is called, and its count is checked before waiting.
        // This covers a check that ends before CheckUpdate returns, which wait() alone would miss.
        QSignalSpy finished(upgrader.get(), &TauAutoUpgrader::CheckFinished);
        upgrader->CheckUpdate(automatic);
        if (!finished.count() && !finished.wait(60000))
            qFatal("the check did not end");
        // Argument 1 is the outcome's detail text, logged to help diagnose failures. Argument 0 is
        // the Result returned.
        qInfo("check ended: %s", qPrintable(finished.at(0).at(1).toString()));
        return finished.at(0).at(0).value<Result>();
    }

    // The upgrade message and files of each begin (a spy cannot take its bool&).
    using Begun = std::shared_ptr<QList<QStringList>>;
    Begun watchBegin() {
        // The lambda holds its own copy of the shared pointer, so the list stays alive as long as
        // the connection does. The test reads the same list through the returned pointer.
        auto begun = std::make_shared<QList<QStringList>>();
        connect(upgrader.get(), &TauAutoUpgrader::OnBeginUpgrade, this,
                [begun](QObject *, const QString &message, const QStringList &files, bool &) {
                    begun->append(QStringList{message} + files);
                });
        return begun;
    }

    QStringList folderContent() const {
        // Hidden files are included so the dot-named backup of the replaced program is counted.
        return QDir(folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Installs kNewProgram; the replaced file is kept beside it.
    void install() {
        offer({});
        QCOMPARE(check(), Result::Installed);
        QVERIFY(upgrader->Installed());
        QCOMPARE(contentOf(program), kNewProgram);
        const QStringList files = folderContent();
        // Only the new program and the backup. The check relies on the backup coming first in the
        // listing, and the backup name ends in six letters or digits.
        QCOMPARE(files.size(), 2);
        QVERIFY2(QRegularExpression("^\\.tvxrec\\.old-[A-Za-z0-9]{6}$").match(files[0]).hasMatch(),
                 qPrintable(files[0]));
        QCOMPARE(contentOf(folder->filePath(files[0])), kOldProgram);
    }

private slots:
    void initTestCase() {
        QVERIFY(pki.ok());
        server = std::make_unique<tvxtest::TestHttpsServer>(pki);
        QVERIFY(server->isListening());
    }

    // A fresh folder holding version 1.2 as the file "tvxrec" with kProgramPermissions. The
    // upgrader is pointed at this test's server, CA and key, so only those can vouch for an
    // update.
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
        upgrader->setPlatform(tvxtest::kTestPlatform);
        upgrader->setVersionNumber("1.2");
        upgrader->setProgramFile(program);
        // Only these four flags are set, and each test counts the OnShowMessage emissions it gets
        // under them.
        upgrader->setShowMessages(TauAutoUpgrader::mConnLost | TauAutoUpgrader::mLostFile |
                                  TauAutoUpgrader::mNoInfoFile |
                                  TauAutoUpgrader::mNoUpdateAvailable);
    }

    void cleanup() {
        // The upgrader is destroyed first, so anything its destructor does to the files happens
        // before the modes are reset.
        upgrader.reset();
        // Restores the modes that some rows strip, such as a program without execute or a
        // read-only folder. Without this, QTemporaryDir could not delete the folder.
        QFile(program).setPermissions(kProgramPermissions);
        QFile::setPermissions(folder->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void installsAHigherSignedVersion() {
        const Begun begun = watchBegin();
        QSignalSpy ended(upgrader.get(), &TauAutoUpgrader::OnEndUpgrade);
        QSignalSpy messages(upgrader.get(), &TauAutoUpgrader::OnShowMessage);
        install();
        QCOMPARE(begun->size(), 1);
        // One begin, carrying UpgradeMsg() and the address the program was downloaded from.
        QCOMPARE(begun->at(0), QStringList({upgrader->UpgradeMsg(), server->url("/lp/tvxrec")}));
        QCOMPARE(ended.count(), 1);
        // A successful install shows no message at all.
        QCOMPARE(messages.count(), 0);
        QCOMPARE(permissions(program), kProgramPermissions);
        // Without a restart the new program stays, and the replaced one goes.
        upgrader.reset();
        QCOMPARE(contentOf(program), kNewProgram);
        QCOMPARE(folderContent(), QStringList({"tvxrec"}));
    }

    // The replaced program file waits beside the new one until that has
    // started, and is put back when it cannot be.
    void restartKeepsTheOldProgramUntilTheNewOneRuns_data() {
        QTest::addColumn<bool>("startable");
        QTest::newRow("the new program starts") << true;
        QTest::newRow("the new program cannot be started") << false;
    }

    void restartKeepsTheOldProgramUntilTheNewOneRuns() {
        QFETCH(bool, startable);
        // After install() the backup is beside the new program. Removing execute below makes
        // restartInstalled fail as it would on a noexec mount.
        install();
        // As a file system mounted noexec meanwhile would refuse it.
        if (!startable)
            QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
        // The lock must be held by this process so restartInstalled can hand it over. The second
        // SingleInstance below proves it was released in both rows.
        SingleInstance instance("test_autoupgrader-restart");
        QCOMPARE(instance.result(), SingleInstance::Result::Acquired);
        QString error;
        QCOMPARE(upgrader->restartInstalled(instance, &error), startable);
        QCOMPARE(folderContent(), QStringList({"tvxrec"}));
        // On failure the backup is moved back, so the old bytes and the original mode return and
        // only one file is left.
        QCOMPARE(contentOf(program), startable ? kNewProgram : kOldProgram);
        QCOMPARE(permissions(program), kProgramPermissions);
        if (!startable) {
            QVERIFY2(error.contains("the previous version is back"), qPrintable(error));
            QVERIFY(!upgrader->Installed());
        }
        // The lock is free for the new program either way.
        SingleInstance next("test_autoupgrader-restart");
        QCOMPARE(next.result(), SingleInstance::Result::Acquired);
    }

    void refusesAndLeavesTheProgramAlone_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Result>("result");
        // asks is false where the check ends before any request reaches the server. That covers a
        // plain http address, a TLS handshake that fails over the certificate, a shared folder, a
        // package-managed program, and a check that is turned off.
        QTest::addColumn<bool>("asks");   // the information file is asked for
        QTest::addColumn<bool>("begins"); // and the download begins
        QTest::addColumn<QString>("message");
        const auto row = [](const char *name, const char *setup, Result result, bool asks,
                            bool begins, const QString &message) {
            QTest::newRow(name) << QString(setup) << result << asks << begins << message;
        };
        row("plain http", "http", Result::Refused, false, false, kNotSafe);
        row("redirect to plain http", "redirect", Result::Refused, true, false, kNotSafe);
        row("untrusted certificate", "untrusted", Result::Refused, false, false, kUntrusted);
        row("wrong host name", "wronghost", Result::Refused, false, false, kUntrusted);
        row("bad signature", "signature", Result::Refused, true, false, kNotVerified);
        row("another platform", "platform", Result::Refused, true, false,
            "升级服务器上的新版本不适用于本机的系统（linux-testcpu-debian12），已取消升级，"
            "软件没有任何改动。");
        row("no platform", "noplatform", Result::Refused, true, false, kNotVerified);
        // Same or lower version is not a refusal but NoUpdate, and it still shows its message.
        row("equal version", "1.2", Result::NoUpdate, true, false, kNoUpdate);
        row("older version", "1.1", Result::NoUpdate, true, false, kNoUpdate);
        row("digest mismatch", "digest", Result::Refused, true, true, kNotVerified);
        // Unlike "short", where a complete but shorter body arrives and fails verification, a body
        // cut off in transfer counts as a lost connection.
        row("truncated", "truncated", Result::ConnectionLost, true, true,
            "无法连接升级服务器，请检查网络连接后再试。");
        row("shorter than signed", "short", Result::Refused, true, true, kNotVerified);
        row("oversized, announced", "announced", Result::Refused, true, true, kNotVerified);
        row("oversized, unannounced", "unannounced", Result::Refused, true, true, kNotVerified);
        row("stalled", "stall", Result::ConnectionLost, true, true,
            "升级服务器长时间没有响应，下载已中断，软件没有任何改动。");
        row("download deadline passed", "deadline", Result::TimedOut, true, true,
            "下载新版本的时间过长，已取消升级，软件没有任何改动。请稍后再试。");
        row("program file missing", "missing", Result::LostFile, true, true,
            "升级服务器上没有找到新版本的程序文件，请稍后再试。");
        row("no answer to --version", "noanswer", Result::DoesNotRun, true, true, kDoesNotRun);
        row("another version answered", "otheranswer", Result::DoesNotRun, true, true, kDoesNotRun);
        row("hangs at --version", "hangs", Result::DoesNotRun, true, true, kDoesNotRun);
        row("not a program", "noprogram", Result::DoesNotRun, true, true, kDoesNotRun);
        // asks true but begins false: writability is checked only after the information file is
        // read, while a folder open to others is refused before anything is asked.
        row("folder not writable", "readonly", Result::FolderNotWritable, true, false,
            "软件所在的文件夹“%1”没有写入权限，不能在线升级，软件没有任何改动。"
            "请用有权限的账户或系统的软件包管理器更新本软件。");
        row("folder open to others", "shared", Result::SharedFolder, false, false, kShared);
        row("folder open to the group", "group", Result::SharedFolder, false, false, kShared);
        row("information file deadline passed", "infodeadline", Result::TimedOut, true, false,
            "升级服务器响应太慢，没有检查更新，请稍后再试。");
        row("installed by the package manager", "packaged", Result::PackageManaged, false, false,
            "本软件是通过系统的软件包管理器安装的，请用系统的软件包管理器（软件更新）更新本软件。");
        row("turned off", "off", Result::TurnedOff, false, false,
            "本机已关闭在线升级，没有检查更新。");
    }

    void refusesAndLeavesTheProgramAlone() {
        QFETCH(QString, setup);
        QFETCH(Result, result);
        QFETCH(bool, asks);
        QFETCH(bool, begins);
        QFETCH(QString, message);
        Offer offered;
        if (setup == "http") {
            // Same server and path, with only the scheme changed, so the refusal can only be
            // because of the scheme.
            upgrader->setInfoFileURL(QUrl(server->url("/lp/aa.htm").replace("https:", "http:")));
        } else if (setup == "untrusted") {
            server->useCertificate(tvxtest::TestPki::Untrusted);
        } else if (setup == "wronghost") {
            server->useCertificate(tvxtest::TestPki::WrongHost);
        } else if (setup == "signature") {
            offered.trustedKey = false;
        } else if (setup == "platform") {
            offered.platform = "linux-othercpu-debian12";
        } else if (setup == "1.2" || setup == "1.1") {
            offered.version = setup;
        } else if (setup == "digest") {
            // Changes the second-to-last byte, so the served file keeps the signed length and only
            // its digest shows the change.
            offered.served[offered.served.size() - 2] = '!';
        } else if (setup == "truncated") {
            offered.shape = {200, {}, Reply::CutShort, 5};
        } else if (setup == "short") {
            offered.served = kNewProgram.left(5);
        } else if (setup == "announced") {
            offered.served = kNewProgram + "more";
        } else if (setup == "unannounced") {
            // Both rows send four bytes too many. One announces the size up front, the other makes
            // the upgrader find the excess while reading, and both must be refused.
            offered.served = kNewProgram + "more";
            offered.shape = {200, {}, Reply::NoLength};
        } else if (setup == "stall") {
            // Short for the program file only: a slow machine may be slow to answer at all.
            connect(upgrader.get(), &TauAutoUpgrader::OnBeginUpgrade, this,
                    [this] { upgrader->setStallTimeout(1000); });
            offered.shape = {200, {}, Reply::Stall, 5};
        } else if (setup == "deadline") {
            // Data keeps coming, slower than the deadline allows.
            upgrader->setDownloadDeadline(1000);
            offered.shape = {200, {}, Reply::Trickle};
        } else if (setup == "noanswer") {
            // A script that rejects --version with an error and exit code 2, signed as is, so only
            // running it shows the fault.
            offered.program = offered.served = "#!/bin/sh\necho 'unknown option' >&2\nexit 2\n";
        } else if (setup == "otheranswer") {
            offered.program = offered.served = tvxtest::scriptAnswering("tvxrec 1.4");
        } else if (setup == "hangs") {
            // Shortened so a download that never answers fails the row within a second.
            upgrader->setVersionAnswerTimeout(1000);
            offered.program = offered.served = "#!/bin/sh\nexec sleep 600\n";
        } else if (setup == "noprogram") {
            // The literal is split after "\x7f" because 'E' is a hex digit and would otherwise
            // join the escape. The explicit length 17 is the 0x7f byte plus the 16 characters that
            // follow.
            offered.program = offered.served = QByteArray("\x7f"
                                                          "ELF, but no more",
                                                          17);
        } else if (setup == "missing") {
            // A 404 for the program file only. The information file is still served.
            offered.shape = {404};
        } else if (setup == "readonly") {
            // Root writes any folder of a disk, but not the kernel's.
            if (geteuid() == 0)
                upgrader->setProgramFile("/sys/tvxrec");
            else
                QVERIFY(QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::ExeOwner));
            // Filled from ProgramFile() so the expected path is right in both the root case and
            // the ordinary case.
            message = message.arg(QFileInfo(upgrader->ProgramFile()).absolutePath());
        } else if (setup == "shared" || setup == "group") {
            QVERIFY(openToOthers(folder->path(), setup == "shared"));
            message = message.arg(folder->path());
        } else if (setup == "infodeadline") {
            upgrader->setInfoFileDeadline(1000);
        } else if (setup == "packaged") {
            upgrader->setPackageManaged(true);
        } else if (setup == "off") {
            // An empty address is what turns the check off.
            upgrader->setInfoFileURL(QUrl());
        }
        offer(offered);
        // These rows replace the information file only after offer(), which would otherwise
        // overwrite them.
        if (setup == "redirect") {
            // A 302 whose Location is the same path over plain http, so the refusal comes only
            // after the first https request.
            server->set("/lp/aa.htm",
                        {302, "", Reply::Whole, 0,
                         server->url("/lp/aa.htm").replace("https:", "http:").toLatin1()});
        } else if (setup == "infodeadline") {
            // The file keeps coming a byte at a time, each before the stall timer ends.
            server->set("/lp/aa.htm",
                        {200,
                         pki.signInfo(tvxtest::kTestPlatform, "1.3", "tvxrec", pki.path("offered")),
                         Reply::Trickle});
        } else if (setup == "noplatform") {
            // Cuts off the signature line and everything after it, removes the platform line, and
            // signs the rest again with the trusted key. The signature is valid, yet the result
            // must still be kNotVerified.
            QByteArray body =
                pki.signInfo(tvxtest::kTestPlatform, "1.3", "tvxrec", pki.path("offered"));
            body.truncate(body.indexOf("signature: "));
            body.replace("platform: " + QByteArray(tvxtest::kTestPlatform) + "\n", "");
            server->set("/lp/aa.htm", {200, pki.sign(body)});
        }
        const Begun begun = watchBegin();
        QSignalSpy messages(upgrader.get(), &TauAutoUpgrader::OnShowMessage);
        QCOMPARE(check(), result);
        // Exactly one request for the information file when asks, none otherwise, so a retry would
        // fail the row.
        QCOMPARE(server->hits("/lp/aa.htm"), asks ? 1 : 0);
        QCOMPARE(begun->size(), begins ? 1 : 0);
        // Every refusal shows exactly one message, and the program, its mode and the folder
        // content stay as init left them.
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(1).toString(), message);
        QVERIFY(!upgrader->Installed());
        QCOMPARE(contentOf(program), kOldProgram);
        QCOMPARE(permissions(program), kProgramPermissions);
        QCOMPARE(folderContent(), QStringList({"tvxrec"}));
        // Nothing is fetched that the information file has not vouched for.
        if (!begins)
            QCOMPARE(server->hits("/lp/tvxrec"), 0);
    }

    // A user name and password in the address reach the server, never the
    // log or the detail of the outcome.
    void theAddressIsShownWithoutItsPassword_data() {
        QTest::addColumn<QString>("address");
        // Data functions run after initTestCase, so the server already exists here.
        QTest::newRow("missing file") << server->url("/lp/none.htm");
        QTest::newRow("plain http") << server->url("/lp/aa.htm").replace("https:", "http:");
    }
    void theAddressIsShownWithoutItsPassword() {
        QFETCH(QString, address);
        QUrl url(address);
        url.setUserName("someone");
        url.setPassword("s3cr3t-pass");
        upgrader->setInfoFileURL(url);
        offer({});
        QSignalSpy finished(upgrader.get(), &TauAutoUpgrader::CheckFinished);
        // An automatic check, so the outcome is read from the detail text rather than from a
        // message.
        check(true);
        const QString detail = finished.at(0).at(1).toString();
        QVERIFY2(!detail.contains("s3cr3t") && !detail.contains("someone"), qPrintable(detail));
        // The host still appears, so removing the credentials did not remove the server from the
        // detail.
        QVERIFY2(detail.contains(QUrl(address).host()), qPrintable(detail));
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
            row("installed by the package manager", "packaged",
                "本软件是通过系统的软件包管理器安装的，请用系统的软件包管理器（软件更新）"
                "更新本软件。");
        }
    }

    void tellsTheUserOnlyAfterTheirOwnCheck() {
        QFETCH(QString, setup);
        QFETCH(bool, automatic);
        QFETCH(QString, message);
        if (setup == "noupdate") {
            Offer same;
            same.version = "1.2";
            offer(same);
        } else if (setup == "shared" || setup == "group") {
            QVERIFY(openToOthers(folder->path(), setup == "shared"));
            message = message.arg(folder->path());
        } else if (setup == "infodeadline") {
            upgrader->setInfoFileDeadline(1000);
        } else if (setup == "packaged") {
            upgrader->setPackageManaged(true);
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

    void checksByItselfAfterTheDelay_data() {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<Result>("result");
        QTest::addColumn<int>("asked");
        QTest::newRow("portable") << false << Result::NoUpdate << 1;
        QTest::newRow("installed by the package manager") << true << Result::PackageManaged << 0;
    }

    void checksByItselfAfterTheDelay() {
        QFETCH(bool, packaged);
        QFETCH(Result, result);
        QFETCH(int, asked);
        Offer same;
        same.version = "1.2";
        offer(same);
        upgrader->setPackageManaged(packaged);
        QSignalSpy finished(upgrader.get(), &TauAutoUpgrader::CheckFinished);
        QSignalSpy messages(upgrader.get(), &TauAutoUpgrader::OnShowMessage);
        // The delay is set before the automatic check is turned on, and the single CheckFinished
        // is awaited for up to 60 s.
        upgrader->setAutoCheckDelay(0);
        upgrader->setAutoCheck(true);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(0).value<Result>(), result);
        // A package-managed program never asks for the information file, and neither row shows a
        // message.
        QCOMPARE(server->hits("/lp/aa.htm"), asked);
        QCOMPARE(messages.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAutoUpgrader)
#include "test_autoupgrader.moc"
