// An upgrade that begins while the recorder records: the recording stops and
// its ASF file stays unconverted, also with "Mp4" chosen. An upgrade that
// fails lets the next recording be converted again.
#include "autoupgrader.h"
#include "buildsettings.h"
#include "ffencoder.h"
#include "frmconverter.h"
#include "installfolder.h"
#include "recorderfixture.h"
#include "testsupport.h"
#include "upgradetestsupport.h"
#include "videograbber.h"

#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>

#include <memory>

using tvx::recorder::TfrmConverter;
using tvx::system::recordingsFolder;
namespace buildsettings = tvx::recorder::buildsettings;

using tvxtest::waitFor;

namespace {

// The bytes offered as the new version. The same bytes go into the file that the signed info
// describes and are served at /lp/tvxrec, except in the "missing" row, which gets a 404.
const QByteArray kNewProgram = tvxtest::scriptAnswering("tvxrec 1.3");

// Every file of the recordings folder, hidden ones (a conversion's output) too.
QStringList recordings() {
    // The empty filter list with Hidden lists a conversion's hidden output beside the ASF file, so
    // the comparisons below fail if anything converted alongside is left behind.
    return tvxtest::recordings({}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestUpgradeRecording : public QObject {
    Q_OBJECT
    tvxtest::TestPki pki;
    // Built once from pki in initTestCase and shared by every row; each row sets its own reply at
    // /lp/tvxrec before it makes the window.
    std::unique_ptr<tvxtest::TestHttpsServer> server;
    QTemporaryDir folder;
    // Made for each row and reset in cleanup, so every row starts with a fresh recorder window and
    // upgrader.
    std::unique_ptr<TfrmConverter> window;
    tvxtest::MessageCatcher messages;
    tvxtest::XKeyboard kb;

private slots:
    void initTestCase() {
        QVERIFY(pki.ok());
        QVERIFY(folder.isValid());
        server = std::make_unique<tvxtest::TestHttpsServer>(pki);
        QVERIFY(server->isListening());
        const QString offered = folder.filePath("offered");
        QFile f(offered);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kNewProgram);
        f.close();
        // The info file is signed once for platform, version "1.3", program "tvxrec" and the
        // offered file; every row checks against it.
        server->set("/lp/aa.htm",
                    {200, pki.signInfo(buildsettings::kUpdatePlatform, "1.3", "tvxrec", offered)});
    }

    void cleanup() { window.reset(); }

    void stopsTheRecordingAndLeavesItUnconverted_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("installed") << "installed" << QStringList();
        QTest::newRow("program file missing")
            << "missing" << QStringList({"升级服务器上没有找到新版本的程序文件，请稍后再试。"});
        // Ends before the stopped recording's file is finished.
        QTest::newRow("declined at its begin") << "declined" << QStringList();
    }

    void stopsTheRecordingAndLeavesItUnconverted() {
        QFETCH(QString, ending);
        QFETCH(QStringList, told);
        // Only the reply for the program file differs between rows: "missing" answers 404, the
        // others send kNewProgram.
        server->set("/lp/tvxrec", ending == "missing"
                                      ? tvxtest::TestHttpsServer::Reply{404}
                                      : tvxtest::TestHttpsServer::Reply{200, kNewProgram});
        const QString program = folder.filePath("tvxrec");
        // Removing and touching the path gives every row an empty program file, so nothing
        // installed by an earlier row carries over.
        QFile::remove(program);
        tvxtest::touch(program);
        // The new program gets the old one's permissions, and must run.
        QVERIFY(
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The folder is emptied so that recordings() later lists only this row's files.
        QDir(recordingsFolder()).removeRecursively();
        messages.clear();

        window = tvxtest::recorderWindow();
        QVERIFY(window->created());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The row relies on Mp4 being the chosen format; an ASF file left unconverted then shows
        // that the upgrade stopped the conversion.
        QVERIFY(tvxtest::control<QRadioButton>(window.get(), "RadioButton3")->isChecked());
        TauAutoUpgrader *auto0 = window->upgrader();
        auto0->setInfoFileURL(server->url("/lp/aa.htm"));
        auto0->setCaCertificates({pki.ca()});
        auto0->setPublicKey(pki.publicKey());
        auto0->setProgramFile(program);
        // The declined row vetoes the upgrade from OnBeginUpgrade by setting canUpgrade to false.
        if (ending == "declined")
            connect(auto0, &TauAutoUpgrader::OnBeginUpgrade, this,
                    [](QObject *, const QString &, const QStringList &, bool &canUpgrade) {
                        canUpgrade = false;
                    });
        auto *v1 = tvxtest::control<TVideoGrabber>(window.get(), "v1");
        auto *encoder = tvxtest::control<TFFEncoder>(window.get(), "FFEncoder");
        // In each emission the test reads argument 1 as the recorded file's path and requires
        // argument 2 to be true.
        QSignalSpy completed(v1, &TVideoGrabber::OnRecordingCompleted);
        QSignalSpy checked(auto0, &TauAutoUpgrader::CheckFinished);

        QVERIFY(tvxtest::startsRecording(*window, 20000));
        QVERIFY(!window->isVisible());
        auto *live = tvxtest::control<TFFEncoder>(window.get(), "FFLiveEncoder");
        QVERIFY(live->Running());
        // As the check after start-up does, while the user records.
        auto0->CheckUpdate(true);
        // The test waits up to 60 s for both the recording's end and the check's end, whichever
        // comes first.
        QVERIFY(waitFor([&] { return completed.count() == 1 && checked.count() == 1; }, 60000));
        QVERIFY(completed.at(0).at(2).toBool());
        const QString asf = completed.at(0).at(1).toString();
        QVERIFY(asf.endsWith(".asf"));
        QCOMPARE(encoder->TasksCount(), 0);
        QVERIFY(!window->conversionUnderWay());
        // What was converted alongside is gone (the list shows hidden files).
        QVERIFY(waitFor([&] { return !live->Running(); }));
        // An installed upgrade hides the window and ends the row here: the single ASF file is all
        // that remains.
        if (ending == "installed") {
            QCOMPARE(checked.at(0).at(0).value<TauAutoUpgrader::Result>(),
                     TauAutoUpgrader::Result::Installed);
            QVERIFY(waitFor([&] { return !window->isVisible(); }));
            QVERIFY(auto0->Installed());
            QVERIFY(window->upgradeBegun());
            QCOMPARE(encoder->TasksCount(), 0);
            QCOMPARE(recordings(), QStringList({QFileInfo(asf).fileName()}));
            return;
        }
        // The other rows show exactly the messages in told (none when declined). The window stays
        // visible and no upgrade has begun.
        QVERIFY(waitFor([&] { return messages.texts().size() == told.size(); }));
        QCOMPARE(messages.texts(), told);
        QVERIFY(window->isVisible());
        QVERIFY(!window->upgradeBegun());
        QCOMPARE(encoder->TasksCount(), 0);
        QCOMPARE(recordings(), QStringList({QFileInfo(asf).fileName()}));

        // The program runs on as before: the next recording becomes an MP4 file.
        QVERIFY(tvxtest::startsRecording(*window, 20000));
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return completed.count() == 2; }, 60000));
        QVERIFY(completed.at(1).at(2).toBool());
        // The MP4 name follows from the second ASF name: "x.asf" becomes "x.mp4".
        const QString mp4 = QFileInfo(completed.at(1).at(1).toString()).completeBaseName() + ".mp4";
        // The first ASF file must still be there unconverted, next to the second recording's MP4.
        QVERIFY(waitFor(
            [&] {
                return !window->conversionUnderWay() &&
                       recordings() == QStringList({QFileInfo(asf).fileName(), mp4});
            },
            120000));
        // The second recording adds no message to those the row already showed.
        QCOMPARE(messages.texts(), told);
    }
};

TVX_TEST_MAIN(TestUpgradeRecording)
#include "test_upgraderecording.moc"
