// Where the user's files live, for the test program's own folder as a portable
// installation and, with the package's marker beside it, as a system one.
#include "installfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using tvx::system::installFolder;
using tvx::system::isSystemInstallation;
using tvx::system::kSystemInstallationMarker;
using tvx::system::playerFolder;
using tvx::system::recordingsFolder;
using tvx::system::seedUserDataFolder;
using tvx::system::siblingProgramPath;
using tvx::system::watermarkBitmapPath;
using tvx::system::watermarkPicturePath;

namespace {

// A missing or unreadable file reads as empty, so a deleted picture compares equal to an empty
// expected value.
QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check here returns from this helper only; the failure is still recorded on the running
// test.
void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QString marker() {
    // installFolder() ends in a separator, as the other joins in this file also assume, so the
    // marker lies inside the folder.
    return installFolder() + kSystemInstallationMarker;
}

} // namespace

class TestInstallFolder : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> home_;

    // With XDG_DATA_HOME unset, the data folder follows the temporary HOME.
    QString data() const { return home_->filePath(".local/share/quorilo"); }

private slots:
    void init() {
        // A new home for each test function and row keeps one row's files from being seen by the
        // next.
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(home_->path()));
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }
    // The marker is written into the real installation folder, so it must go, or later tests would
    // run as a system installation.
    void cleanup() { QFile::remove(marker()); }

    void filesLiveByTheKindOfInstallation_data() {
        QTest::addColumn<bool>("system");
        QTest::newRow("portable: a writable folder") << false;
        QTest::newRow("system: the package's marker") << true;
    }
    void filesLiveByTheKindOfInstallation() {
        QFETCH(bool, system);
        if (system)
            write(marker(), "installed for the system\n");
        QCOMPARE(isSystemInstallation(), system);
        // A system installation records into the user's Videos folder, a portable one into "mp4"
        // beside the programs.
        const QString recordings =
            system ? home_->filePath("Videos/Quorilo") : installFolder() + "mp4";
        const QString files = system ? data() + "/" : installFolder();
        QCOMPARE(recordingsFolder(), recordings);
        QCOMPARE(watermarkPicturePath(), files + "logo.png");
        QCOMPARE(watermarkBitmapPath(), files + "temp.bmp");
        QCOMPARE(playerFolder(), system ? recordings : installFolder());
        QCOMPARE(siblingProgramPath("tvxlogo"), installFolder() + "tvxlogo");
        // Asking seeds the user's data folder of a system installation only.
        QCOMPARE(QFileInfo::exists(data()), system);
    }

    void dataFolderIsSeededOnce_data() {
        QTest::addColumn<bool>("folderThere");
        QTest::addColumn<QByteArray>("pictureThere");
        QTest::addColumn<QStringList>("files");
        // On a first start logo.png is copied from the installation folder; a folder that already
        // exists is left alone, even one without a picture.
        QTest::newRow("first start") << false << QByteArray() << QStringList{"logo.png"};
        QTest::newRow("the user's own picture")
            << true << QByteArray("the user's picture") << QStringList{"logo.png"};
        QTest::newRow("picture deleted by the user") << true << QByteArray() << QStringList{};
    }
    void dataFolderIsSeededOnce() {
        QFETCH(bool, folderThere);
        QFETCH(QByteArray, pictureThere);
        QFETCH(QStringList, files);
        if (folderThere)
            QVERIFY(QDir().mkpath(data()));
        if (!pictureThere.isEmpty())
            write(data() + "/logo.png", pictureThere);
        const QByteArray expected =
            folderThere ? pictureThere : fileBytes(installFolder() + "logo.png");

        // The second pass shows that seeding again changes nothing.
        for (int start = 0; start < 2; ++start) {
            // An empty string means seeding succeeded.
            QCOMPARE(seedUserDataFolder(), QString());
            QCOMPARE(QDir(data()).entryList(QDir::Files | QDir::Hidden), files);
            QCOMPARE(fileBytes(data() + "/logo.png"), expected);
            // Nothing of the seeding stays beside the folder.
            QCOMPARE(QDir(home_->filePath(".local/share"))
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{"quorilo"});
        }
    }

    void seedingThatFailsSaysWhere() {
        // A file where the user's data folders would be.
        QVERIFY(QDir().mkpath(home_->filePath(".local")));
        // A plain file at .local/share stops the folder from being created, and the message must
        // name that path.
        write(home_->filePath(".local/share"), "in the way");
        const QString failure = seedUserDataFolder();
        QVERIFY2(failure.contains(home_->filePath(".local/share")), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestInstallFolder)
#include "test_installfolder.moc"
