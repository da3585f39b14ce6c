// Reading the signed update information file, and comparing version numbers.
#include "updateinfo.h"
#include "upgradetestsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

using tvx::upgrade::compareVersions;
using tvx::upgrade::parseUpdateInfo;
using tvx::upgrade::UpdateInfo;
using tvx::upgrade::UpdateInfoError;

// Holds the fixture that every test here shares: the test keys and certificates, the path of the
// program file that gets signed, and the address the information file is said to come from.
class TestUpdateInfo : public QObject {
    Q_OBJECT
    tvxtest::TestPki pki;
    QString program;
    const QUrl infoUrl{"https://updates.example/lp/aa.htm"};

private slots:
    void initTestCase() {
        QVERIFY(pki.ok());
        // The signed program must exist before any row signs it, because signInfo hands this path
        // to the signing script; its 11 bytes explain the size and hash that readsASignedFile
        // expects.
        program = pki.path("program");
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("new program");
    }

    // Every file signed here names kTestPlatform; trustedKey false signs with the second key,
    // which publicKey() does not return.
    QByteArray signInfo(const QString &version, const QString &url, bool trustedKey = true) const {
        return pki.signInfo(tvxtest::kTestPlatform, version, url, program, trustedKey);
    }

    void readsASignedFile() {
        const UpdateInfo info =
            parseUpdateInfo(signInfo("1.3", "tvxrec"), pki.publicKey(), infoUrl);
        QCOMPARE(info.version, QString("1.3"));
        QCOMPARE(info.platform, QString(tvxtest::kTestPlatform));
        QCOMPARE(info.url, QUrl("https://updates.example/lp/tvxrec"));
        QCOMPARE(info.size, qint64(11));
        QCOMPARE(info.sha256, QCryptographicHash::hash("new program", QCryptographicHash::Sha256));
    }

    // Each row gives a file and a piece of text that the thrown error's message must contain.
    void refuses_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        const QByteArray good = signInfo("1.3", "tvxrec");
        QByteArray tampered = good;
        // The content is changed after signing, so only the signature check can catch it.
        tampered.replace("version: 1.3", "version: 9.3");
        QTest::newRow("another version than signed") << tampered << "signature";
        QByteArray otherPlatform = good;
        otherPlatform.replace(tvxtest::kTestPlatform, "linux-othercpu-debian12");
        QTest::newRow("another platform than signed") << otherPlatform << "signature";
        QTest::newRow("signed by another key") << signInfo("1.3", "tvxrec", false) << "signature";
        // Keeps everything before the signature line, which drops that line and all text after it.
        QTest::newRow("no signature") << good.left(good.indexOf("signature: ")) << "signature";
        QTest::newRow("text after the signature") << good + "version: 9\n"
                                                  << "signature";
        QTest::newRow("plain http program address")
            << signInfo("1.3", "http://updates.example/tvxrec") << "https";
        QTest::newRow("no version number") << signInfo("1.3-beta", "tvxrec") << "version";
        // These rows re-sign an edited body with the trusted key, so the signature is valid and
        // the refusal must come from the content check.
        const QByteArray body = good.left(good.indexOf("signature: "));
        QTest::newRow("no platform")
            << pki.sign(QByteArray(body).replace(
                   "platform: " + QByteArray(tvxtest::kTestPlatform) + "\n", ""))
            << "no \"platform\"";
        QTest::newRow("empty platform")
            << pki.sign(QByteArray(body).replace(tvxtest::kTestPlatform, "")) << "empty platform";
    }

    // The parse must throw UpdateInfoError; returning normally fails the row, and a wrong message
    // is printed through QVERIFY2.
    void refuses() {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        try {
            parseUpdateInfo(file, pki.publicKey(), infoUrl);
            QFAIL("accepted");
        } catch (const UpdateInfoError &e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(reason), e.what());
        }
    }

    // The order column is the expected result of compareVersions(a, b): 1, 0 or -1.
    void comparesVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("higher minor") << "1.3"
                                      << "1.2" << 1;
        // Parts compare as numbers: 10 is greater than 9, although "1.10" sorts before "1.9" as
        // text.
        QTest::newRow("by number, not text") << "1.10"
                                             << "1.9" << 1;
        QTest::newRow("equal") << "1.2"
                               << "1.2" << 0;
        // "1.2" is read as "1.2.0", so the two are equal.
        QTest::newRow("missing part is 0") << "1.2.0"
                                           << "1.2" << 0;
        QTest::newRow("older") << "1.1"
                               << "1.2" << -1;
        QTest::newRow("major wins") << "2"
                                    << "1.99" << 1;
    }

    void comparesVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareVersions(a, b), order);
        // Swapping the arguments must flip the sign, and an equal pair must give 0 both ways.
        QCOMPARE(compareVersions(b, a), -order);
    }
};

QTEST_GUILESS_MAIN(TestUpdateInfo)
#include "test_updateinfo.moc"
