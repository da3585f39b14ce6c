// The main window's help links, format box and about window, and its online
// upgrade button against an HTTPS server on loopback, at the address that
// TVX_UPDATE_INFO_URL gives.
#include "autoupgrader.h"
#include "buildsettings.h"
#include "formabout.h"
#include "frmconverter.h"
#include "recorderfixture.h"
#include "testsupport.h"
#include "upgradetestsupport.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using tvx::recorder::TFormAbout;
using tvx::recorder::TfrmConverter;
namespace buildsettings = tvx::recorder::buildsettings;

using tvxtest::waitFor;

// Each test gets a freshly built, exposed main window from init(). cleanup() destroys it, clears
// the caught messages and the server's answers, and puts TVX_UPDATE_INFO_URL back as the test
// desktop had it. A test that changes the environment or remakes the window therefore leaves
// nothing behind for the next one.
class TestHelpLinks : public QObject {
    Q_OBJECT
    tvxtest::FakeOpener opener; // no browser on the test desktop
    // The server is built from this PKI, and its CA certificate and public key are later handed to
    // the upgrader, so the loopback server's certificate and the signed info file it serves are
    // accepted by the check.
    tvxtest::TestPki pki;
    // Held by pointer because it can only be built after initTestCase has checked the PKI. It
    // lives for the whole run and is cleared after each test.
    std::unique_ptr<tvxtest::TestHttpsServer> server;
    // Holds the program file that the signed info offers. QTemporaryDir removes the folder when
    // the test object is destroyed.
    QTemporaryDir folder;
    // Replaced only after the old window is reset, because only one main window may exist at a
    // time.
    std::unique_ptr<TfrmConverter> window;
    // Collects the message boxes the code under test shows, read back through texts() and
    // titles(). It is cleared after each test, so each comparison sees only that test's messages.
    tvxtest::MessageCatcher messages;
    // The test desktop's value, put back after each test.
    bool addressWasSet = false;
    // Saved in initTestCase. Together with addressWasSet it tells an unset variable apart from one
    // set to an empty value, which qgetenv alone cannot do.
    QByteArray address;

    // The website's base address from the build settings. Help pages are expected under it.
    QString site() const { return QString::fromUtf8(buildsettings::kWebSite); }

    // QVERIFY in a helper returns only from the helper. The failure is still recorded, and the
    // calling test carries on.
    void showWindow() {
        QVERIFY(window->created());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Returns null when no FormAbout child exists after the click or it is not exposed in time. A
    // pointer-returning function cannot use QVERIFY, so callers check the result themselves.
    TFormAbout *showAbout() {
        QTest::mouseClick(tvxtest::control<QPushButton>(window.get(), "bsSkinSpeedButton5"),
                          Qt::LeftButton);
        auto *about = window->findChild<TFormAbout *>("FormAbout");
        if (about && !QTest::qWaitForWindowExposed(about))
            return nullptr;
        return about;
    }

private slots:
    // Runs once before any test. The opener, PKI and server must all be usable, and the desktop's
    // update address is saved before any test overwrites it.
    void initTestCase() {
        QVERIFY(opener.isValid());
        QVERIFY(pki.ok());
        server = std::make_unique<tvxtest::TestHttpsServer>(pki);
        QVERIFY(server->isListening());
        addressWasSet = qEnvironmentVariableIsSet("TVX_UPDATE_INFO_URL");
        address = qgetenv("TVX_UPDATE_INFO_URL");
    }

    void init() {
        window = tvxtest::recorderWindow();
        showWindow();
    }

    // The variable is unset again when it was unset at the start, rather than being set to an
    // empty value, which would count as set.
    void cleanup() {
        window.reset();
        messages.clear();
        server->clear();
        if (addressWasSet)
            qputenv("TVX_UPDATE_INFO_URL", address);
        else
            qunsetenv("TVX_UPDATE_INFO_URL");
    }

    // The window's upgrader() must be the same object as its child named Auto0. The version
    // checked here ("1.2") is the one the signed info in the environment test also offers.
    void theUpgradeComponentsSettings() {
        const TauAutoUpgrader *auto0 = window->findChild<TauAutoUpgrader *>("Auto0");
        QVERIFY(auto0);
        QCOMPARE(window->upgrader(), auto0);
        QCOMPARE(auto0->AutoCheckDelay(), 10000);
        QCOMPARE(auto0->VersionNumber(), QString("1.2"));
        QCOMPARE(auto0->Platform(), QString(buildsettings::kUpdatePlatform));
        QCOMPARE(auto0->ProgramFile(), QCoreApplication::applicationFilePath());
        QCOMPARE(auto0->UpgradeMsg(), QString("新版本更新。。。"));
        QCOMPARE(auto0->ShowMessages(), TauAutoUpgrader::mConnLost | TauAutoUpgrader::mLostFile |
                                            TauAutoUpgrader::mNoInfoFile |
                                            TauAutoUpgrader::mNoUpdateAvailable);
        QCOMPARE(auto0->PublicKey().size(), 32);
        QVERIFY(!auto0->PackageManaged());
    }

    // Each row gives the object name of the clicked control and the page expected at the opener.
    // Label3 sits in the about window, not the main window.
    void linksHandTheirPageToTheDesktop_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("page");
        QTest::newRow("常见问题") << "bsSkinSpeedButton4" << site() + "/pingmuluxiang/";
        QTest::newRow("我录的怎么没有声音？") << "bsSkinSpeedButton7" << site() + "/pingmuluxiang/";
        QTest::newRow("网站 :") << "Label3" << site();
    }

    void linksHandTheirPageToTheDesktop() {
        QFETCH(QString, button);
        QFETCH(QString, page);
        QWidget *in = window.get();
        // The site link exists only in the about window, so that window is opened first and the
        // click goes there.
        if (button == "Label3")
            QVERIFY((in = showAbout()));
        // Drops anything opened earlier, so an old page cannot satisfy the wait that follows.
        opener.clear();
        QTest::mouseClick(tvxtest::control<QPushButton>(in, qPrintable(button)), Qt::LeftButton);
        QCOMPARE(QUrl(opener.waitForOpened()), QUrl(page));
        // An empty list shows that opening the page raised no error box.
        QCOMPARE(messages.texts(), QStringList());
    }

    void formatBoxExplainsTheDifference() {
        QTest::mouseClick(tvxtest::control<QPushButton>(window.get(), "bsSkinSpeedButton6"),
                          Qt::LeftButton);
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }));
        QCOMPARE(messages.texts(), QStringList({"MP4格式可以在手机和电脑上播放，ASF格式只能在电脑"
                                                "上播放，ASF格式可以转成MP4格式。"}));
        QCOMPARE(messages.titles(), QStringList({"提示"}));
    }

    // After close(), a second click must return the same object, and the window must hold exactly
    // one FormAbout. This shows the about window is reused rather than rebuilt.
    void aboutWindowIsMadeOnceAndShownModally() {
        TFormAbout *about = showAbout();
        QVERIFY(about);
        QCOMPARE(about->windowTitle(), QString("about"));
        QCOMPARE(about->size(), QSize(605, 461));
        QCOMPARE(about->parentWidget(), window.get());
        QCOMPARE(about->windowModality(), Qt::ApplicationModal);
        for (const char *name : {"Label1", "Label2"}) {
            const QFont font = tvxtest::control<QLabel>(about, name)->font();
            QCOMPARE(font.family(), QString("Tahoma"));
            QCOMPARE(font.pixelSize(), 16);
            QVERIFY(font.bold());
        }
        QCOMPARE(tvxtest::control<QLabel>(about, "Label1")->text(), QString("Quorilo"));
        QCOMPARE(tvxtest::control<QLabel>(about, "Label2")->text(), QString("ver 1.1"));
        const auto *site = tvxtest::control<QPushButton>(about, "Label3");
        QCOMPARE(site->text(), "网站 : " + QString::fromUtf8(buildsettings::kWebAddress));
        QVERIFY(site->font().underline());
        QCOMPARE(tvxtest::control<QLabel>(about, "Label4")->text(),
                 QString::fromUtf8(buildsettings::kContactLines));
        QCOMPARE(tvxtest::control<QPushButton>(about, "bsSkinButton1")->text(),
                 QString("在线升级"));
        const QPoint screenCentre = window->screen()->geometry().center();
        // The about window's centre must lie within 40 pixels (Manhattan distance) of the screen's
        // centre.
        QVERIFY((about->geometry().center() - screenCentre).manhattanLength() < 40);

        about->close();
        QCOMPARE(showAbout(), about);
        QVERIFY(about->isVisible());
        QCOMPARE(window->findChildren<TFormAbout *>().size(), 1);
    }

    // The address is read when the window is made: unset or empty, the
    // built-in one; "off", none, and the user's check says so; any other
    // value is where the check goes, also the user's.
    void theUpdateAddressComesFromTheEnvironment_data() {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QUrl>("used");
        QTest::addColumn<bool>("automatic");
        // Rows with an empty message stop before the user's check. The "Off" row, for example,
        // only checks that the address is cleared and that the automatic check is off.
        QTest::addColumn<QString>("message"); // the user's check's; empty: not tried
        const QUrl builtIn(site() + "/lp/aa.htm");
        // The loopback server's address for the info file. The "an address" row points the
        // upgrader at it.
        const QString served = server->url("/lp/aa.htm");
        QTest::newRow("unset") << false << QString() << builtIn << true << QString();
        QTest::newRow("empty") << true << QString() << builtIn << true << QString();
        QTest::newRow("off") << true << "off" << QUrl() << false
                             << "本机已关闭在线升级，没有检查更新。";
        QTest::newRow("OFF") << true << "OFF" << QUrl() << false
                             << "本机已关闭在线升级，没有检查更新。";
        QTest::newRow("Off") << true << "Off" << QUrl() << false << QString();
        QTest::newRow("an address")
            << true << served << QUrl(served) << true << "当前已是最新版本，没有可用的更新。";
    }

    void theUpdateAddressComesFromTheEnvironment() {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(QUrl, used);
        QFETCH(bool, automatic);
        QFETCH(QString, message);
        // Writes a program file and has the server answer with info signed for version "1.2"
        // offering that file. Because the upgrader's own version is also "1.2", a check against
        // this server finds nothing newer.
        const QString offered = folder.filePath("tvxrec");
        QFile program(offered);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write(tvxtest::scriptAnswering("tvxrec 1.2"));
        program.close();
        server->set("/lp/aa.htm",
                    {200, pki.signInfo(buildsettings::kUpdatePlatform, "1.2", "tvxrec", offered)});

        window.reset(); // one main window at a time: it holds the stop keys
        if (set)
            qputenv("TVX_UPDATE_INFO_URL", value.toUtf8());
        else
            qunsetenv("TVX_UPDATE_INFO_URL");
        // The variable must be set before construction, because the address is read when the
        // window is made.
        window = std::make_unique<TfrmConverter>();
        TauAutoUpgrader *auto0 = window->upgrader();
        const bool checksByItself = auto0->AutoCheck();
        // The automatic setting is read first, then switched off. This keeps a check on the
        // window's own timer from reaching the server and raising the hit count compared below.
        auto0->setAutoCheck(false);
        QVERIFY(window->created());
        QCOMPARE(checksByItself, automatic);
        QCOMPARE(auto0->InfoFileURL(), used);
        if (message.isEmpty())
            return;

        showWindow();
        // Without the test CA and key, the TLS handshake and the info file's signature check
        // against the loopback server would fail.
        auto0->setCaCertificates({pki.ca()});
        auto0->setPublicKey(pki.publicKey());
        TFormAbout *about = showAbout();
        QVERIFY(about);
        QTest::mouseClick(tvxtest::control<QPushButton>(about, "bsSkinButton1"), Qt::LeftButton);
        // Allows up to 60 seconds for the network check to report.
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }, 60000));
        QCOMPARE(messages.texts(), QStringList({message}));
        QCOMPARE(messages.titles(), QStringList({"提示"}));
        // No request is expected when the address is empty (the "off" rows), and exactly one for
        // the served address.
        QCOMPARE(server->hits("/lp/aa.htm"), used.isEmpty() ? 0 : 1);
        QVERIFY(!window->upgradeBegun());
        QVERIFY(about->isVisible());
    }
};

TVX_TEST_MAIN(TestHelpLinks)
#include "test_helplinks.moc"
