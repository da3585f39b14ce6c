// Seeding the user's watermark picture from the default beside the programs.
#include "installfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TestInstallFolder : public QObject {
    Q_OBJECT
    QTemporaryDir dataHome_;

private slots:
    void init() {
        QDir(dataHome_.path()).removeRecursively();
        QVERIFY(QDir().mkpath(dataHome_.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome_.path()));
    }

    void dataFolderIsSharedByThePrograms() {
        QCOMPARE(userDataFolder(), dataHome_.path() + "/quorilo");
    }

    void seedingCopiesTheDefaultOnce_data() {
        QTest::addColumn<QByteArray>("present");
        QTest::newRow("no picture yet") << QByteArray();
        QTest::newRow("the user's own picture") << QByteArray("the user's picture");
    }
    void seedingCopiesTheDefaultOnce() {
        QFETCH(QByteArray, present);
        const QString picture = userDataFolder() + "/logo.png";
        if (!present.isEmpty()) {
            QVERIFY(QDir().mkpath(userDataFolder()));
            write(picture, present);
        }
        const QByteArray seeded =
            present.isEmpty() ? fileBytes(installFolder() + "logo.png") : present;
        QVERIFY(!seeded.isEmpty());

        for (int start = 0; start < 2; ++start) {
            QCOMPARE(seedWatermarkPicture(), QString());
            QCOMPARE(fileBytes(picture), seeded);
            QCOMPARE(QDir(userDataFolder()).entryList(QDir::Files | QDir::Hidden),
                     QStringList{"logo.png"});
        }
    }

    void seedingThatFailsSaysWhere() {
        // A file where the data folder would be.
        write(dataHome_.path() + "/quorilo", "in the way");
        const QString failure = seedWatermarkPicture();
        QVERIFY2(failure.contains(userDataFolder()), qPrintable(failure));
    }

    // The test program's folder is writable and has no marker: portable.
    void aWritableFolderKeepsEverythingBesideThePrograms() {
        QVERIFY(!isSystemInstallation());
        QCOMPARE(recordingsFolder(), installFolder() + "mp4");
        QCOMPARE(watermarkPicturePath(), installFolder() + "logo.png");
        QCOMPARE(watermarkBitmapPath(), installFolder() + "temp.bmp");
        QCOMPARE(playerFolder(), installFolder());
        QVERIFY(!QFileInfo::exists(userDataFolder()));
    }
};

QTEST_GUILESS_MAIN(TestInstallFolder)
#include "test_installfolder.moc"
