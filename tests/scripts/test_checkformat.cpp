// The formatting check (scripts/check-format) on a checkout of its own: it
// names the tracked C++ files that clang-format would change, and only those.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The limit for each process that run() starts, 60 s.
constexpr int kProgramWaitMs = 60000;

const QByteArray kFormatted = "int answer() {\n    return 42;\n}\n";
const QByteArray kUnformatted = "int  answer( ) { return 42 ; }\n";

// exitCode stays -1 and err empty when the process times out or does not exit normally. err holds
// standard error only.
struct Run {
    int exitCode = -1;
    QString err;
};

Run run(const QString &program, const QStringList &arguments, const QString &folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, arguments);
    Run result;
    // A timeout or a crash returns the default result; its -1 then fails every exit-code
    // comparison.
    if (!p.waitForFinished(kProgramWaitMs) || p.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = p.exitCode();
    result.err = QString::fromUtf8(p.readAllStandardError());
    return result;
}

// Creates missing parent folders, so names such as "sub/b.h" work. Returns false unless every byte
// was written.
bool write(const QString &path, const QByteArray &text) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

} // namespace

class TestCheckFormat : public QObject {
    Q_OBJECT
private slots:
    // "c d.cpp" checks a name with a space, and "data.c.txt" a name with ".c" that is not at its
    // end.
    void namesTheTrackedFilesItWouldChange_data() {
        QTest::addColumn<QStringList>("formatted");   // tracked
        QTest::addColumn<QStringList>("unformatted"); // tracked; named when C++
        QTest::addColumn<QStringList>("untracked");   // unformatted
        QTest::addColumn<QStringList>("deleted");     // tracked, then gone
        QTest::newRow("all formatted")
            << QStringList{"a.cpp", "sub/b.h"} << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("a source and a header it would change")
            << QStringList{"a.cpp"} << QStringList{"sub/b.h", "c d.cpp"} << QStringList{}
            << QStringList{};
        QTest::newRow("untracked files") << QStringList{"a.cpp"} << QStringList{}
                                         << QStringList{"new.cpp", "sub/new.h"} << QStringList{};
        QTest::newRow("other languages")
            << QStringList{"a.cpp"} << QStringList{"tool.py", "data.c.txt"} << QStringList{}
            << QStringList{};
        QTest::newRow("a tracked file deleted from the work tree")
            << QStringList{"a.cpp"} << QStringList{} << QStringList{} << QStringList{"gone.cpp"};
    }

    void namesTheTrackedFilesItWouldChange() {
        QFETCH(QStringList, formatted);
        QFETCH(QStringList, unformatted);
        QFETCH(QStringList, untracked);
        QFETCH(QStringList, deleted);
        QTemporaryDir checkout;
        QVERIFY(checkout.isValid());
        const QString source = qEnvironmentVariable("TVX_SOURCE_DIR");
        QVERIFY(QFile::copy(source + "/.clang-format", checkout.filePath(".clang-format")));
        QCOMPARE(run("git", {"init", "-q"}, checkout.path()).exitCode, 0);
        // Deleted files are written and added like formatted ones, then removed below, so they are
        // tracked but missing from the work tree.
        for (const QString &name : formatted + deleted)
            QVERIFY(write(checkout.filePath(name), kFormatted));
        for (const QString &name : unformatted)
            QVERIFY(write(checkout.filePath(name), kUnformatted));
        QCOMPARE(run("git", {"add", "-A"}, checkout.path()).exitCode, 0);
        // Written after "git add", so these stay untracked; they are unformatted, yet must not be
        // named.
        for (const QString &name : untracked)
            QVERIFY(write(checkout.filePath(name), kUnformatted));
        for (const QString &name : deleted)
            QVERIFY(QFile::remove(checkout.filePath(name)));

        const Run check =
            run(source + "/scripts/check-format", {checkout.path()}, QDir::tempPath());
        // Exit code 77 skips the test, with the script's standard error as the reason.
        if (check.exitCode == 77)
            QSKIP(qPrintable(check.err.trimmed()));
        // The C++ files among those it would change, and only those, one to a line.
        QStringList expected;
        // Only .cpp and .h names are expected; unformatted files such as tool.py are left out.
        for (const QString &name : unformatted)
            if (name.endsWith(".cpp") || name.endsWith(".h"))
                expected << name;
        // Exit code 1 when any file is named, 0 otherwise.
        QVERIFY2(check.exitCode == (expected.isEmpty() ? 0 : 1), qPrintable(check.err));
        QStringList named;
        // Named files are the stderr lines indented by two spaces: "  c d.cpp" gives "c d.cpp".
        for (const QString &line : check.err.split('\n', Qt::SkipEmptyParts))
            if (line.startsWith("  "))
                named << line.mid(2);
        expected.sort();
        named.sort();
        QCOMPARE(named, expected);
        // The summary carries the count; for the row with two unformatted headers and sources it
        // reads "would change 2 file(s)".
        if (!expected.isEmpty())
            QVERIFY2(check.err.contains(QString("would change %1 file(s)").arg(expected.size())),
                     qPrintable(check.err));
    }
};

QTEST_GUILESS_MAIN(TestCheckFormat)
#include "test_checkformat.moc"
