// An upgrade that begins while the recorder records: the recording stops and
// its ASF file stays unconverted, also with "Mp4" chosen.
#include "autoupgrader.h"
#include "ffencoder.h"
#include "frmconverter.h"
#include "installfolder.h"
#include "testsupport.h"
#include "upgradetestsupport.h"
#include "videograbber.h"

#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using tvxtest::waitFor;

namespace {

const QByteArray kNewProgram = "#!/bin/sh\necho new version\n";

QStringList recordings() {
    return QDir(recordingsFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestUpgradeRecording : public QObject {
    Q_OBJECT
    tvxtest::TestPki pki;
    std::unique_ptr<tvxtest::TestHttpsServer> server;
    QTemporaryDir folder;
    std::unique_ptr<TfrmConverter> window;
    tvxtest::MessageCatcher messages;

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
        server->set("/lp/aa.htm", {200, pki.signInfo("1.3", "tvxrec", offered)});
    }

    void cleanup() { window.reset(); }

    void stopsTheRecordingAndConvertsNothing_data() {
        QTest::addColumn<bool>("programServed");
        QTest::newRow("installed") << true;
        QTest::newRow("program file missing") << false;
    }

    void stopsTheRecordingAndConvertsNothing() {
        QFETCH(bool, programServed);
        server->set("/lp/tvxrec", programServed ? tvxtest::TestHttpsServer::Reply{200, kNewProgram}
                                                : tvxtest::TestHttpsServer::Reply{404});
        const QString program = folder.filePath("tvxrec");
        QFile::remove(program);
        tvxtest::touch(program);
        QDir(recordingsFolder()).removeRecursively();
        messages.clear();

        window = std::make_unique<TfrmConverter>();
        QVERIFY(window->created());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(tvxtest::control<QRadioButton>(window.get(), "RadioButton3")->isChecked());
        TauAutoUpgrader *auto0 = window->upgrader();
        auto0->setAutoCheck(false);
        auto0->setInfoFileURL(server->url("/lp/aa.htm"));
        auto0->setCaCertificates({pki.ca()});
        auto0->setPublicKey(pki.publicKey());
        auto0->setProgramFile(program);
        auto *v1 = tvxtest::control<TVideoGrabber>(window.get(), "v1");
        QSignalSpy completed(v1, &TVideoGrabber::OnRecordingCompleted);
        QSignalSpy checked(auto0, &TauAutoUpgrader::CheckFinished);

        QTest::mouseClick(tvxtest::control<QWidget>(window.get(), "MYImage1"), Qt::LeftButton);
        QVERIFY(waitFor([&] { return v1->isRecording(); }, 20000));
        QVERIFY(!window->isVisible());
        // As the check after start-up does, while the user records.
        auto0->CheckUpdate(true);
        QVERIFY(waitFor([&] { return completed.count() == 1; }, 60000));
        QVERIFY(window->upgradeBegun());
        QVERIFY(completed.at(0).at(2).toBool());
        const QString asf = completed.at(0).at(1).toString();
        auto *encoder = tvxtest::control<TFFEncoder>(window.get(), "FFEncoder");
        QCOMPARE(encoder->TasksCount(), 0);
        QVERIFY(!window->conversionUnderWay());

        QVERIFY(waitFor([&] { return checked.count() == 1; }, 60000));
        if (programServed) {
            QCOMPARE(checked.at(0).at(0).value<TauAutoUpgrader::Result>(),
                     TauAutoUpgrader::Result::Installed);
            QVERIFY(waitFor([&] { return !window->isVisible(); }));
            QVERIFY(auto0->Installed());
        } else {
            QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }));
            QCOMPARE(messages.texts(),
                     QStringList({"升级服务器上没有找到新版本的程序文件，请稍后再试。"}));
            QVERIFY(window->isVisible());
        }
        QCOMPARE(encoder->TasksCount(), 0);
        QCOMPARE(recordings(), QStringList({QFileInfo(asf).fileName()}));
        QVERIFY(asf.endsWith(".asf"));
    }
};

TVX_TEST_MAIN(TestUpgradeRecording)
#include "test_upgraderecording.moc"
