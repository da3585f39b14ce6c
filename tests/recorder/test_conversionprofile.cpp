// The recorder's conversion profile: output naming and option strings.

#include "conversionprofile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace conversionprofile = tvx::recorder::conversionprofile;

using namespace conversionprofile;

// Tests the naming of a conversion's output and the option records the profile builds, against
// real files in one temporary folder, because whether a name is taken is decided by what exists on
// disk.
class TestConversionProfile : public QObject {
    Q_OBJECT

private:
    // Shared by every row; each row removes the files it touched, so a later row sees only the
    // "dir.d" folder and its own files.
    QTemporaryDir dir_;

    QString path(const QString &name) const { return dir_.filePath(name); }
    // Creating an empty file is enough to make its name count as taken. A failed QVERIFY here
    // returns only from this helper, not from the test.
    void touch(const QString &name) {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Numbers go straight after the base name with no separator, and the first free number from 1
    // is taken. In "gap is used", x.mp4 and x2.mp4 exist, so x1.mp4 is chosen and not x3.mp4. Only
    // the file name's last dot ends the base ("a.b.asf" gives "a.b.mp4"). A dot in a folder name
    // is not an extension ("dir.d/file" gives "dir.d/file.mp4").
    void namesTheOutputBesideTheSource_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("output");
        QTest::newRow("recording")
            << "2018-04-23 14_05_09.asf" << QStringList{} << "2018-04-23 14_05_09.mp4";
        QTest::newRow("taken once")
            << "2018-04-23 14_05_09.asf" << QStringList{"2018-04-23 14_05_09.mp4"}
            << "2018-04-23 14_05_091.mp4";
        QTest::newRow("taken twice")
            << "2018-04-23 14_05_09.asf"
            << QStringList{"2018-04-23 14_05_09.mp4", "2018-04-23 14_05_091.mp4"}
            << "2018-04-23 14_05_092.mp4";
        QTest::newRow("gap is used") << "x.asf" << QStringList{"x.mp4", "x2.mp4"} << "x1.mp4";
        QTest::newRow("several dots") << "a.b.asf" << QStringList{} << "a.b.mp4";
        QTest::newRow("no extension") << "noext" << QStringList{} << "noext.mp4";
        QTest::newRow("dotted folder") << "dir.d/file" << QStringList{} << "dir.d/file.mp4";
        QTest::newRow("mp4 source") << "clip.mp4" << QStringList{"clip.mp4"} << "clip1.mp4";
    }

    void namesTheOutputBesideTheSource() {
        QFETCH(QString, source);
        QFETCH(QStringList, existing);
        QFETCH(QString, output);
        // Gives the "dotted folder" row a real parent folder. The source file itself is never
        // created, since only its name is used.
        QDir(dir_.path()).mkpath(QStringLiteral("dir.d"));
        for (const QString &name : existing)
            touch(name);
        QCOMPARE(outputFileName(path(source)), path(output));
        // Empties the folder again for the next row; QVERIFY fails if a file expected to be there
        // is gone.
        for (const QString &name : existing)
            QVERIFY(QFile::remove(path(name)));
    }

    void buildsTheOptionRecords() {
        // Compared character for character, including the leading space. The same string must
        // reappear in the built record's Options.
        QCOMPARE(outputOptionString(), QStringLiteral(" -b:a 64k -b:v 800k -r 25 -sn"));
        const QString source = path(QStringLiteral("2018-04-23 14_05_09.asf"));
        const TOutputOptions out = buildOutputOptions(source);
        QCOMPARE(out.FileName, path(QStringLiteral("2018-04-23 14_05_09.mp4")));
        QCOMPARE(out.Options, outputOptionString());
        QVERIFY(!out.AudioHook && !out.VideoInputHook && !out.VideoOutputHook);
        // A name taken during the conversion is numbered like the output name.
        QCOMPARE(out.NumberingBase, path(QStringLiteral("2018-04-23 14_05_09")));
        // The input record carries the source unchanged and no options.
        const TInputOptions in = buildInputOptions(source);
        QCOMPARE(in.FileName, source);
        QVERIFY(in.Options.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConversionProfile)
#include "test_conversionprofile.moc"
