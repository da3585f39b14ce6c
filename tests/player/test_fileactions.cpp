// The file actions of the video lists, called directly on a real folder.
#include "fileactions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using tvx::player::backupName;
using tvx::player::copyWithoutReplacing;
using tvx::player::deleteForGood;
using tvx::player::fileExtension;
using tvx::player::FileInUse;
using tvx::player::kMaxNameBytes;
using tvx::player::newNameTooLong;
using tvx::player::proposedName;
using tvx::player::renameKeepingExtension;

namespace {

// Returns empty when the file cannot be opened, so a missing file compares as empty content.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFileActions : public QObject {
    Q_OBJECT
private:
    // One temporary folder serves the whole test object; init empties it before every test
    // function.
    QTemporaryDir folder;

    QString at(const QString &name) const { return folder.filePath(name); }
    void write(const QString &name, const QByteArray &content) {
        QFile file(at(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    QStringList files() const {
        // Hidden is included so that a leftover dot-file, such as a conversion's hidden output,
        // shows up in the comparisons; sorting by name keeps the lists comparable.
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

private slots:
    void init() {
        QVERIFY(folder.isValid());
        // Removing the folder and making it again gives each test an empty folder at the same
        // path.
        QDir(folder.path()).removeRecursively();
        QVERIFY(QDir().mkpath(folder.path()));
    }

    // The rows show the rules: the extension starts at the last dot of the file name only, the
    // proposed name stops at the first dot, and the backup name keeps what comes before the first
    // ".asf" and is just "_Backup.asf" when the name has no ".asf".
    void names_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("backup");
        QTest::newRow("recording") << "/r/mp4/2018-04-23 14_05_09.asf"
                                   << ".asf"
                                   << "2018-04-23 14_05_09"
                                   << "2018-04-23 14_05_09_Backup.asf";
        QTest::newRow("several dots") << "/r/a.b.asf"
                                      << ".asf"
                                      << "a"
                                      << "a.b_Backup.asf";
        QTest::newRow("first .asf") << "/r/a.asf.asf"
                                    << ".asf"
                                    << "a"
                                    << "a_Backup.asf";
        QTest::newRow("no dot") << "/r/name"
                                << ""
                                << "name"
                                << "_Backup.asf";
        QTest::newRow("dotted folder") << "/r.d/x.mp4"
                                       << ".mp4"
                                       << "x"
                                       << "_Backup.asf";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << ""
                                 << "_Backup.asf";
    }
    void names() {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QFETCH(QString, proposed);
        QFETCH(QString, backup);
        QCOMPARE(fileExtension(path), extension);
        QCOMPARE(proposedName(path), proposed);
        // backupName gets only the file name, so a dot in a folder name cannot affect it.
        QCOMPARE(backupName(QFileInfo(path).fileName()), backup);
    }

    void renameKeepsTheExtensionAndNeverReplaces() {
        write("a.mp4", "a");
        write("c.mp4", "c");
        // The answer is given without an extension, and the file keeps ".mp4".
        QVERIFY(renameKeepingExtension(at("a.mp4"), "b"));
        QCOMPARE(files(), QStringList({"b.mp4", "c.mp4"}));
        // c.mp4 already exists, so the rename is refused and both files keep their contents.
        QVERIFY(!renameKeepingExtension(at("b.mp4"), "c"));
        QCOMPARE(contentOf(at("b.mp4")), QByteArray("a"));
        QCOMPARE(contentOf(at("c.mp4")), QByteArray("c"));
        // The same name again changes nothing and is no failure.
        QVERIFY(renameKeepingExtension(at("b.mp4"), "b"));
        QCOMPARE(files(), QStringList({"b.mp4", "c.mp4"}));
    }

    void renameRefusesHiddenOutsideAndInUse_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("inUse"); // the file a conversion holds
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("leading dot") << ".x"
                                     << "";
        QTest::newRow("into a folder") << "sub/x"
                                       << "";
        QTest::newRow("out of the folder") << "../x"
                                           << "";
        QTest::newRow("in use") << "x"
                                << "a.mp4";
        QTest::newRow("new name in use") << "x"
                                         << "x.mp4";
    }
    void renameRefusesHiddenOutsideAndInUse() {
        QFETCH(QString, answer);
        QFETCH(QString, inUse);
        write("a.mp4", "a");
        QVERIFY(QDir(folder.path()).mkdir("sub"));
        QStringList asked;
        // Records every path the rename asks about and reports only the row's file as held, so
        // both a held source and a held target are covered.
        const FileInUse held = [&](const QString &path) {
            asked << path;
            return !inUse.isEmpty() && path == at(inUse);
        };
        // Each row is refused with nothing moved: the folder still holds only a.mp4, and sub stays
        // empty, so "sub/x" did not move the file into it.
        QVERIFY(!renameKeepingExtension(at("a.mp4"), answer, held));
        QCOMPARE(files(), QStringList({"a.mp4"}));
        QVERIFY(QDir(at("sub")).isEmpty());
        if (!inUse.isEmpty())
            QVERIFY(asked.contains(at(inUse)));
        // An empty source path and a missing source are refused whatever the answer is.
        QVERIFY(!renameKeepingExtension(QString(), "x"));
        QVERIFY(!renameKeepingExtension(at("gone.mp4"), "x"));
    }

    // A name pasted with a control character in it: a NUL once cut the name
    // short, and a copy then overwrote the recording of the shorter name.
    void renameRefusesControlCharacters_data() {
        QTest::addColumn<QString>("answer");
        // The rows cover C0 controls (NUL, newline, ESC), DEL and the C1 character NEL at 0x85.
        QTest::newRow("NUL") << QStringLiteral("c") + QChar(0) + QStringLiteral("x");
        QTest::newRow("newline") << "c\n";
        QTest::newRow("escape") << "c\x1b[31m";
        QTest::newRow("delete") << "c\x7f";
        QTest::newRow("next line") << QStringLiteral("c") + QChar(0x85);
    }
    void renameRefusesControlCharacters() {
        QFETCH(QString, answer);
        write("a.mp4", "a");
        write("c.mp4", "c");
        QVERIFY(!renameKeepingExtension(at("a.mp4"), answer));
        // Both files must be unchanged: an answer cut short at the NUL would be "c" and collide
        // with c.mp4, whose content is checked as well.
        QCOMPARE(files(), QStringList({"a.mp4", "c.mp4"}));
        QCOMPARE(contentOf(at("a.mp4")), QByteArray("a"));
        QCOMPARE(contentOf(at("c.mp4")), QByteArray("c"));
    }

    // The longest name taken leaves room for the hidden name its conversion
    // writes first, which the file system then accepts; a byte more is refused.
    void renameLeavesRoomForTheConversionsOutput_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("unit"); // one character of the answer
        QTest::newRow("asf, ASCII") << "a.asf"
                                    << "x";
        QTest::newRow("mp4, Chinese") << "a.mp4"
                                      << "录";
        QTest::newRow("short extension") << "a.ts"
                                         << "x";
    }
    void renameLeavesRoomForTheConversionsOutput() {
        QFETCH(QString, file);
        QFETCH(QString, unit);
        write(file, "a");
        // The byte cost of one unit in UTF-8: 1 for "x", 3 for "录".
        const qsizetype unitBytes = unit.toUtf8().size();
        // The extension is counted as at least 4 bytes, so ".ts" gets the same room as ".mp4" and
        // ".asf".
        const qsizetype extension = std::max<qsizetype>(fileExtension(file).size(), 4);
        QString longest;
        // Adds units while one more still fits within kMaxNameBytes together with the extension;
        // with "录" each step adds 3 bytes, so the loop stops before a unit would cross the limit.
        while ((longest.size() + 1) * unitBytes + extension <= kMaxNameBytes)
            longest += unit;
        QVERIFY(!newNameTooLong(at(file), longest));
        // The hidden name a conversion of it writes at first.
        const QString hidden = "." + longest + ".mp4.0123abcd";
        write(hidden, "");
        QVERIFY(QFileInfo::exists(at(hidden)));
        QVERIFY(QFile::remove(at(hidden)));

        const QString tooLong = longest + unit;
        // One more unit crosses the limit, so both the check and the rename refuse it.
        QVERIFY(newNameTooLong(at(file), tooLong));
        QVERIFY(!renameKeepingExtension(at(file), tooLong));
        QVERIFY(renameKeepingExtension(at(file), longest));
        // The longest accepted answer renames the file and keeps its original extension.
        QCOMPARE(files(), QStringList({longest + fileExtension(file)}));
    }

    void copyNeverReplaces() {
        write("x.asf", "new");
        write("x_Backup.asf", "first");
        // The copy is refused because the target exists, and the first backup keeps its content.
        QVERIFY(!copyWithoutReplacing(at("x.asf"), at("x_Backup.asf")));
        QCOMPARE(contentOf(at("x_Backup.asf")), QByteArray("first"));
        QVERIFY(copyWithoutReplacing(at("x.asf"), at("y.asf")));
        QCOMPARE(contentOf(at("y.asf")), QByteArray("new"));
    }

    void aFailedCopyLeavesNothing() {
        // A 1 MiB source, against a file size limit of 64 KiB set below.
        const QByteArray big(1 << 20, 'x');
        write("x.asf", big);
        // The system's file size limit makes the copy fail half way.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // test process.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool copied = copyWithoutReplacing(at("x.asf"), at("x_Backup.asf"));
        // The limit and the handler are restored before any check, because a failing QVERIFY
        // returns from the function and would leave them set for the rest of the run.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QVERIFY(!copied);
        // No partial x_Backup.asf is left behind.
        QCOMPARE(files(), QStringList({"x.asf"}));
    }

    void deleteForGoodRefuses() {
        write("a.mp4", "a");
        QVERIFY(QDir(folder.path()).mkdir("d.mp4"));
        // An empty path, a missing file and a directory are refused; a callback that returns true
        // keeps the file, and one that returns false lets it go.
        QVERIFY(!deleteForGood(QString()));
        QVERIFY(!deleteForGood(at("gone.mp4")));
        QVERIFY(!deleteForGood(at("d.mp4")));
        QVERIFY(!deleteForGood(at("a.mp4"), [](const QString &) { return true; }));
        QVERIFY(QFile::exists(at("a.mp4")));
        QVERIFY(deleteForGood(at("a.mp4"), [](const QString &) { return false; }));
        QVERIFY(!QFile::exists(at("a.mp4")));
    }
};

QTEST_GUILESS_MAIN(TestFileActions)
#include "test_fileactions.moc"
