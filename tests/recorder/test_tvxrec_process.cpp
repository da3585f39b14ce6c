// The recorder as a user starts it: real processes on a real X server.
#include "recorderprocess.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>

using tvxtest::runRecorder;
using tvxtest::waitFor;

using tvxtest::Recorder;
using tvxtest::recorderEnvironment;

namespace {

// Only the start of the main window's title, up to the opening parenthesis, is matched.
const QString kMainTitle = "Quorilo V1.1(";
// A second start reports this; a recorder that took over from a killed one must not print it to
// stderr.
const QString kAlreadyRunning = "该软件已经运行，按键盘ESC键或Ctrl+F7键显示该软件！";
// The two --stop replies: the first with exit code 1 on stderr when no recorder runs, the second
// with exit code 0 on stdout when one runs but is not recording.
const QString kNoRecorder = "录屏软件没有运行";
const QString kNotRecording = "当前没有在录屏";

} // namespace

class TestTvxrecProcess : public QObject {
    Q_OBJECT
    tvxtest::XKeyboard kb;

private slots:
    // The second start must show a box titled 提示, exit with 0 once Return answers it, and leave
    // the first running with its window; terminate then ends the first with a normal exit.
    void secondStartShowsTheMessageAndLeavesTheFirstAlone() {
        Recorder first;
        first.start();
        QVERIFY(first.showsWindow(kMainTitle));

        Recorder second;
        second.start();
        QVERIFY(second.says(kAlreadyRunning));
        QVERIFY(second.showsWindow("提示"));
        kb.tap(XK_Return); // OK on the message box
        QVERIFY(second.ends());
        QCOMPARE(second.process.exitCode(), 0);

        QVERIFY(first.running());
        QVERIFY(first.showsWindow(kMainTitle));
        first.process.terminate();
        QVERIFY(first.ends());
        QCOMPARE(first.process.exitStatus(), QProcess::NormalExit);
    }

    // Nor a socket that answers: the next recorder takes over the file.
    void killedInstanceLeavesNoLock() {
        Recorder first;
        first.start();
        QVERIFY(first.showsWindow(kMainTitle));
        // kill gives the recorder no chance to remove anything before it ends.
        first.process.kill();
        QVERIFY(first.ends());
        const tvxtest::RecorderCommand none = runRecorder({"--stop"});
        QCOMPARE(none.exitCode, 1);
        QVERIFY2(none.err.contains(kNoRecorder), qPrintable(none.err));

        Recorder next;
        next.start();
        QVERIFY(next.showsWindow(kMainTitle));
        QVERIFY(!next.stderrText.contains(kAlreadyRunning));
        const tvxtest::RecorderCommand idle = runRecorder({"--stop"});
        QCOMPARE(idle.exitCode, 0);
        // The new instance now answers --stop itself, with exit code 0 and not recording.
        QVERIFY2(idle.out.contains(kNotRecording), qPrintable(idle.out + idle.err));
        QVERIFY(next.showsWindow(kMainTitle));
    }

    // The holder grabs the same keysym and modifier mask the recorder registers: no modifiers for
    // Esc, Control for F7.
    void hotkeyHeldByAnotherClientEndsTheProgram_data() {
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<uint>("mask");
        QTest::addColumn<QString>("message");
        QTest::newRow("Esc") << uint(XK_Escape) << uint(0)
                             << QString("注册ESC热键失败！软件不能启动！");
        QTest::newRow("Ctrl+F7") << uint(XK_F7) << uint(XCB_MOD_MASK_CONTROL)
                                 << QString("注册Ctrl+F7热键失败！软件不能启动！");
    }

    void hotkeyHeldByAnotherClientEndsTheProgram() {
        QFETCH(uint, keysym);
        QFETCH(uint, mask);
        QFETCH(QString, message);
        tvxtest::XKeyboard holder;
        QVERIFY(holder.grab(keysym, uint16_t(mask)));

        // While another X client holds the grab the recorder's registration fails; it must show
        // its message box and, once Return answers it, exit non-zero.
        Recorder recorder;
        recorder.start();
        QVERIFY(recorder.says(message));
        QVERIFY(recorder.showsWindow("Quorilo"));
        kb.tap(XK_Return);
        QVERIFY(recorder.ends());
        QVERIFY(recorder.process.exitCode() != 0);
        // Reached only when every check passes, since QVERIFY returns from the function on
        // failure.
        holder.ungrab(keysym, uint16_t(mask));
    }

    // Hidden outputs that conversions killed with their recorder left in the
    // recordings folder, and the hidden new and replaced program files of an
    // upgrade killed with it, go at the next start; only the recorder that
    // holds the lock removes them, since another one may be converting or
    // upgrading there.
    void staleLeftoversGoAtTheNextStart() {
        // The program is copied into a temporary folder and started from there, and its recordings
        // are expected in the mp4 folder beside it.
        QTemporaryDir install;
        QVERIFY(install.isValid());
        const QString program = install.filePath("tvxrec");
        QVERIFY(QFile::copy(tvxtest::programPath("tvxrec"), program));
        const QDir programs(install.path());
        const QDir recordings(install.filePath("mp4"));
        QVERIFY(recordings.mkpath("."));
        // A name that ends in a newline after a leftover's is no leftover.
        const QStringList keptRecordings = {
            ".a.avi.0123abcd", ".a.mp4.0123ABCD", ".a.mp4.0123abc", ".a.mp4.0123abcd\n",
            ".hidden.mp4",     "a.mp4",           "a.mp4.0123abcd", "notes.txt"};
        // Only the two extra names are expected to go: a hidden name, .mp4. and eight lower-case
        // hex digits; each kept name breaks that form in one way, by extension, upper case, seven
        // digits, trailing newline, no suffix or no leading dot.
        for (const QString &name :
             keptRecordings + QStringList{".a.mp4.0123abcd", ".2018-04-23 14_05_09.mp4.89abcdef"})
            tvxtest::touch(recordings.filePath(name));
        // Among program files only a hidden .tvxrec.new- or .tvxrec.old- name with a six-character
        // suffix goes; the kept ones differ by base name, the word bak, suffix length, a trailing
        // newline or the leading dot.
        const QStringList keptPrograms = {".tvxlogo.new-Ab3dE9", ".tvxrec.bak-Ab3dE9",
                                          ".tvxrec.new-Ab3dE",   ".tvxrec.new-Ab3dE9\n",
                                          ".tvxrec.new-Ab3dE9x", "tvxrec",
                                          "tvxrec.new-Ab3dE9"};
        // tvxrec is the copied program itself, already in place, yet it stays in the kept list so
        // that list matches the folder.
        for (const QString &name :
             keptPrograms + QStringList{".tvxrec.new-Ab3dE9", ".tvxrec.old-000000"})
            if (name != "tvxrec")
                tvxtest::touch(programs.filePath(name));
        // Hidden is needed for dot names to be listed; Name order matches the order the kept lists
        // are written in.
        auto files = [](const QDir &dir) {
            return dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
        };

        Recorder first;
        first.start(program);
        QVERIFY(first.showsWindow(kMainTitle));
        // Checked once the window shows, so the leftovers are expected gone by then.
        QCOMPARE(files(recordings), keptRecordings);
        QCOMPARE(files(programs), keptPrograms);

        // Leftovers made while the first recorder holds the lock; the refused second start must
        // leave both in place.
        tvxtest::touch(recordings.filePath(".b.mp4.0badcafe"));
        tvxtest::touch(programs.filePath(".tvxrec.new-0badca"));
        Recorder second;
        second.start(program);
        QVERIFY(second.says(kAlreadyRunning));
        QVERIFY(second.showsWindow("提示"));
        kb.tap(XK_Return);
        QVERIFY(second.ends());
        QVERIFY(QFile::exists(recordings.filePath(".b.mp4.0badcafe")));
        QVERIFY(QFile::exists(programs.filePath(".tvxrec.new-0badca")));
        first.process.terminate();
        QVERIFY(first.ends());
    }

    // An upgrade asks a new program file for its version before installing
    // it: the answer comes without a display, beside a running recorder.
    void versionIsAnsweredWithoutDisplayOrLock_data() {
        QTest::addColumn<bool>("display");
        QTest::newRow("no display") << false;
        QTest::newRow("a recorder running") << true;
    }

    void versionIsAnsweredWithoutDisplayOrLock() {
        QFETCH(bool, display);
        Recorder running;
        if (display) {
            running.start();
            QVERIFY(running.showsWindow(kMainTitle));
        }
        QProcess p;
        QProcessEnvironment env = recorderEnvironment();
        if (!display)
            env.remove("DISPLAY");
        p.setProcessEnvironment(env);
        p.start(tvxtest::programPath("tvxrec"), {"--version"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // The exact line on stdout and nothing on stderr, in both rows.
        QCOMPARE(p.readAllStandardOutput(), QByteArray("tvxrec 1.2\n"));
        QCOMPARE(p.readAllStandardError(), QByteArray());
    }

    // Nothing to stop, or words the recorder does not know: a message, and
    // nothing starts, so no display is needed to hear it.
    void commandLineThatStartsNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Nothing to stop exits with 1; an unknown word, two commands or a missing dash exit with
        // 2 and the usage line, and stdout stays empty in every row.
        QTest::newRow("--stop, no recorder") << QStringList{"--stop"} << 1 << kNoRecorder;
        QTest::newRow("misspelt") << QStringList{"--stpo"} << 2
                                  << "用法：tvxrec [--stop | --version]";
        QTest::newRow("two commands") << QStringList{"--stop", "--version"} << 2 << "用法";
        QTest::newRow("no dashes") << QStringList{"stop"} << 2 << "用法";
    }

    void commandLineThatStartsNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const tvxtest::RecorderCommand run = runRecorder(arguments, false);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.out, QString());
    }

    // A plain start without DISPLAY exits non-zero and names X11 on stderr.
    void noDisplayIsAClearMessage() {
        QProcess p;
        QProcessEnvironment env = recorderEnvironment();
        env.remove("DISPLAY");
        p.setProcessEnvironment(env);
        p.start(tvxtest::programPath("tvxrec"));
        QVERIFY(p.waitForFinished(10000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(p.readAllStandardError().contains("X11"));
    }
};

TVX_TEST_MAIN(TestTvxrecProcess)
#include "test_tvxrec_process.moc"
