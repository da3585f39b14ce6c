// The editor as a user starts and closes it: a real process on a real X server,
// driven with the mouse and keys through the window manager.
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using tvxtest::waitFor;

namespace {

// Long enough for a program to start and show its window on a loaded machine.
constexpr int kWindowWaitMs = 60000;

QStringList xdotool(const QStringList &args) {
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The visible window of a process with exactly this title; empty when none.
QString windowTitled(qint64 pid, const QString &title) {
    for (const QString &id :
         xdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "--name", "."})) {
        if (xdotool({"getwindowname", id}).value(0) == title)
            return id;
    }
    return QString();
}

// Centres of the panel's buttons in the window's client area.
const QPoint kStepTwo(270, 213);
const QPoint kEditInPlace(285, 309);

} // namespace

class TestTvxlogoProcess : public QObject {
    Q_OBJECT

private slots:
    void closing_data() {
        QTest::addColumn<bool>("editing");
        QTest::newRow("nothing edited: no question") << false;
        QTest::newRow("editing in place: the question") << true;
    }

    void closing() {
        QFETCH(bool, editing);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The argument is not read: a broken picture named there would be
        // reported in a window of its own.
        const QString broken = dir.filePath("broken.png");
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();
        QProcess editor;
        editor.start(tvxtest::programPath("tvxlogo"), {broken});
        QVERIFY(editor.waitForStarted());
        QString window;
        QVERIFY(waitFor(
            [&] { return !(window = windowTitled(editor.processId(), "自定义水印")).isEmpty(); },
            kWindowWaitMs));
        xdotool({"windowactivate", "--sync", window});
        QCOMPARE(xdotool({"search", "--onlyvisible", "--pid", QString::number(editor.processId())})
                     .size(),
                 1);
        const auto click = [&](const QPoint &at) {
            xdotool({"mousemove", "--window", window, QString::number(at.x()),
                     QString::number(at.y()), "click", "1"});
        };
        if (editing) {
            click(kStepTwo);
            click(kEditInPlace);
        }
        xdotool({"key", "alt+F4"});
        if (editing) {
            // Asked in a message box with the program's title; Escape answers No.
            QString question;
            QVERIFY(waitFor(
                [&] { return !(question = windowTitled(editor.processId(), "tvxlogo")).isEmpty(); },
                kWindowWaitMs));
            QVERIFY(editor.state() == QProcess::Running);
            xdotool({"windowactivate", "--sync", question});
            xdotool({"key", "Escape"});
        }
        QVERIFY(editor.waitForFinished(kWindowWaitMs));
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(editor.exitCode(), 0);
    }
};

TVX_TEST_MAIN(TestTvxlogoProcess)
#include "test_tvxlogo_process.moc"
