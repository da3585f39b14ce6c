// The recorder as a user starts it: real processes on a real X server.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>

using tvxtest::waitFor;

namespace {

const QString kMainTitle = "Quorilo V1.1(";
const QString kAlreadyRunning = "该软件已经运行，按键盘ESC键或Ctrl+F7键显示该软件！";

// No recorder of a test asks an update server.
QProcessEnvironment recorderEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TVX_UPDATE_INFO_URL", "off");
    return env;
}

// Titles of the visible windows a process has mapped.
QStringList visibleWindows(qint64 pid) {
    auto xdotool = [](const QStringList &args) {
        QProcess p;
        p.start("xdotool", args);
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    QStringList titles;
    for (const QString &id : xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}))
        titles += xdotool({"getwindowname", id});
    return titles;
}

struct Recorder {
    QProcess process;
    QString stderrText;

    void start(const QString &program = tvxtest::programPath("tvxrec")) {
        process.setProgram(program);
        process.setProcessEnvironment(recorderEnvironment());
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] {
            stderrText += QString::fromUtf8(process.readAllStandardError());
        });
        process.start();
        QVERIFY(process.waitForStarted());
    }
    bool running() const { return process.state() == QProcess::Running; }
    bool showsWindow(const QString &titleStart) {
        return waitFor(
            [&] {
                const QStringList titles = visibleWindows(process.processId());
                return std::any_of(titles.begin(), titles.end(),
                                   [&](const QString &t) { return t.startsWith(titleStart); });
            },
            15000);
    }
    bool says(const QString &text) {
        return waitFor([&] { return stderrText.contains(text); }, 15000);
    }
    bool ends() {
        return waitFor([&] { return process.state() == QProcess::NotRunning; }, 15000);
    }
    ~Recorder() {
        if (running()) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
};

} // namespace

class TestTvxrecProcess : public QObject {
    Q_OBJECT
    tvxtest::XKeyboard kb;

private slots:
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

    void killedInstanceLeavesNoLock() {
        Recorder first;
        first.start();
        QVERIFY(first.showsWindow(kMainTitle));
        first.process.kill();
        QVERIFY(first.ends());

        Recorder next;
        next.start();
        QVERIFY(next.showsWindow(kMainTitle));
        QVERIFY(!next.stderrText.contains(kAlreadyRunning));
    }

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

        Recorder recorder;
        recorder.start();
        QVERIFY(recorder.says(message));
        QVERIFY(recorder.showsWindow("Quorilo"));
        kb.tap(XK_Return);
        QVERIFY(recorder.ends());
        QVERIFY(recorder.process.exitCode() != 0);
        holder.ungrab(keysym, uint16_t(mask));
    }

    // Hidden outputs that conversions killed with their recorder left in the
    // recordings folder, and the hidden new and replaced program files of an
    // upgrade killed with it, go at the next start; only the recorder that
    // holds the lock removes them, since another one may be converting or
    // upgrading there.
    void staleLeftoversGoAtTheNextStart() {
        QTemporaryDir install;
        QVERIFY(install.isValid());
        const QString program = install.filePath("tvxrec");
        QVERIFY(QFile::copy(tvxtest::programPath("tvxrec"), program));
        const QDir programs(install.path());
        const QDir recordings(install.filePath("mp4"));
        QVERIFY(recordings.mkpath("."));
        const QStringList keptRecordings = {".a.avi.0123abcd", ".a.mp4.0123ABCD", ".a.mp4.0123abc",
                                            ".hidden.mp4",     "a.mp4",           "a.mp4.0123abcd",
                                            "notes.txt"};
        for (const QString &name :
             keptRecordings + QStringList{".a.mp4.0123abcd", ".2018-04-23 14_05_09.mp4.89abcdef"})
            tvxtest::touch(recordings.filePath(name));
        const QStringList keptPrograms = {".tvxlogo.new-Ab3dE9",
                                          ".tvxrec.bak-Ab3dE9",
                                          ".tvxrec.new-Ab3dE",
                                          ".tvxrec.new-Ab3dE9x",
                                          "tvxrec",
                                          "tvxrec.new-Ab3dE9"};
        for (const QString &name :
             keptPrograms + QStringList{".tvxrec.new-Ab3dE9", ".tvxrec.old-000000"})
            if (name != "tvxrec")
                tvxtest::touch(programs.filePath(name));
        auto files = [](const QDir &dir) {
            return dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
        };

        Recorder first;
        first.start(program);
        QVERIFY(first.showsWindow(kMainTitle));
        QCOMPARE(files(recordings), keptRecordings);
        QCOMPARE(files(programs), keptPrograms);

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
        QCOMPARE(p.readAllStandardOutput(), QByteArray("tvxrec 1.2\n"));
        QCOMPARE(p.readAllStandardError(), QByteArray());
    }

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
