/*
 * Exercises the recorder's main window through a fixture that opens it and exposes its widgets by
 * object name. The window's state is checked right after startup, then its screen layout and the
 * recordings folder it creates and lists. The global Esc and Ctrl+F7 hotkeys are checked to bring
 * back a hidden or minimised window, to be lost after a keyboard remap, and to be released on
 * close. Qt Test runs the slots in the order declared, so each test inherits the window and folder
 * left by the one before. Some tests rebuild the window with reset and openWindow to rerun its
 * startup.
 */
#include "filelistbox.h"
#include "frmconverter.h"
#include "placement.h"
#include "recorderfixture.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <X11/keysym.h>

#include <memory>

using tvx::recorder::contentBoxLeft;
using tvx::system::recordingsFolder;

using tvxtest::waitFor;

namespace {

// Counts the Esc presses that reach it.
class KeyCounter : public QLineEdit {
public:
    // Tests read this to tell whether an Esc press reached this widget or was taken by the
    // recorder's global grab.
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_Escape)
            ++escapes;
        // Forwarding keeps normal line-edit handling for every key, Esc included.
        QLineEdit::keyPressEvent(e);
    }
};

} // namespace

class TestFrmConverter : public QObject, tvxtest::RecorderWindowFixture {
    Q_OBJECT
private:
    // Shared by all tests to tap keys, with optional held modifiers, and to query grabs and input
    // focus.
    tvxtest::XKeyboard kb;

private slots:
    void initTestCase() {
        // Both the directory and a plain file of the same name are removed, so the first window
        // must create the folder itself; recordingsFolderIsCreatedAndListed depends on this.
        QDir(recordingsFolder()).removeRecursively();
        QFile::remove(recordingsFolder());
        openWindow();
    }

    void initialState() {
        QVERIFY(window->windowTitle().startsWith("Quorilo V1.1("));
        QVERIFY(window->windowTitle().endsWith(")"));
        QCOMPARE(window->countdownCounter(), 3);
        QVERIFY(!window->upgradeBegun());
        QCOMPARE(caption(), QString("准备"));

        struct Check {
            const char *name;
            const char *text;
            // The captions table sets -1 and never reads this field; the checks table holds only 0
            // or 1.
            int checked; // -1: not a check control
        };
        const Check checks[] = {
            {"RadioButton2", "录电脑屏幕", 1}, {"RadioButton4", "摄像头录像", 0},
            {"RadioButton3", "Mp4", 1},        {"RadioButton1", "ASF", 0},
            {"CheckBox2", "加水印", 1},
        };
        for (const Check &c : checks) {
            auto *b = child<QAbstractButton>(c.name);
            QCOMPARE(b->text(), QString::fromUtf8(c.text));
            // isChecked is cast to int so it compares directly with the 0 or 1 in the table.
            QCOMPARE(int(b->isChecked()), c.checked);
        }
        const Check captions[] = {
            {"bsSkinSpeedButton5", "关于软件", -1},
            {"bsSkinSpeedButton4", "常见问题", -1},
            {"bsSkinSpeedButton6", "Mp4和ASF格式的区别？", -1},
            {"bsSkinSpeedButton7", "我录的怎么没有声音？", -1},
            {"bsSkinSpeedButton9", "检测录音设备", -1},
            {"bsSkinSpeedButton8", "点击添加自己水印", -1},
        };
        for (const Check &c : captions)
            QCOMPARE(child<QPushButton>(c.name)->text(), QString::fromUtf8(c.text));
        QCOMPARE(child<QLabel>("Label1")->text(), QString("按ESC键停止录屏"));
        QCOMPARE(child<QLabel>("Label2")->text(), QString("或Ctrl+F7停止录屏"));
        QCOMPARE(child<QLabel>("Label3")->text(), QString("提示："));
        QCOMPARE(child<QProgressBar>("ps3")->value(), 0);
        QCOMPARE(child<QProgressBar>("ps3")->maximum(), 100);
        QVERIFY(!child<QPushButton>("Button2")->isVisible());
        QVERIFY(!child<QFrame>("Panel1")->isVisible());
        QVERIFY(!child<QLabel>("Panel3")->isVisible());
        QVERIFY(!child<QTimer>("Timer1")->isActive());
        QCOMPARE(child<QTimer>("Timer1")->interval(), 1000);
        QVERIFY(!child<QLabel>("Image2")->pixmap().isNull());
        QCOMPARE(child<QWidget>("v1")->size(), QSize(1, 1));
        QCOMPARE(child<TFileListBox>("FileListBox1")->Mask(), QString("*.asf;*.avi;*.mp4"));
    }

    void contentBoxIsCentredOnTheScreen() {
        const int screenWidth = window->screen()->geometry().width();
        QCOMPARE(child<QFrame>("ScrollBox1")->x(), contentBoxLeft(screenWidth, 1001));
        // The expected values match half the width difference, truncated toward zero: (800-1001)/2
        // = -100 and (1920-1001)/2 = 459.
        if (screenWidth == 800)
            QCOMPARE(child<QFrame>("ScrollBox1")->x(), -100);
        QCOMPARE(contentBoxLeft(800, 1001), -100);
        QCOMPARE(contentBoxLeft(1920, 1001), 459);
    }

    void recordingsFolderIsCreatedAndListed() {
        QVERIFY(QFileInfo(recordingsFolder()).isDir());
        QCOMPARE(QDir(child<TFileListBox>("FileListBox1")->Directory()), QDir(recordingsFolder()));
    }

    void hotkeysShowTheHiddenWindow() {
        KeyCounter other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        // A caption of "2" and a running Timer1 set up a countdown in progress, so the test can
        // check that Esc resets both.
        window->hide();
        child<QLabel>("Panel2Caption")->setText("2");
        child<QTimer>("Timer1")->start();
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return window->isVisible(); }));
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(!child<QTimer>("Timer1")->isActive());
        // Zero proves the Esc press was consumed by the grab and not delivered to the active
        // window.
        QCOMPARE(other.escapes, 0);

        window->hide();
        child<QLabel>("Panel2Caption")->setText("1");
        // F7 alone, or with Shift, Alt or Ctrl+Shift held, must all be ignored; only plain Ctrl+F7
        // may act.
        const std::vector<std::vector<uint32_t>> ignored = {
            {}, {XK_Shift_L}, {XK_Alt_L}, {XK_Control_L, XK_Shift_L}};
        for (const auto &held : ignored)
            kb.tap(XK_F7, held);
        // A fixed wait is used because the expected outcome is that nothing happens, leaving no
        // condition to poll.
        QTest::qWait(200);
        QVERIFY(!window->isVisible());
        QCOMPARE(caption(), QString("1"));

        kb.tap(XK_F7, {XK_Control_L});
        QVERIFY(waitFor([&] { return window->isVisible(); }));
        QCOMPARE(caption(), QString("准备"));
    }

    void minimisedWindowIsRestored() {
        window->showMinimized();
        QVERIFY(waitFor([&] { return window->isMinimized(); }));
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return !window->isMinimized() && window->isVisible(); }));
    }

    void folderThatCannotBeCreatedIsReported() {
        // Destroying the window makes the next openWindow rerun the startup folder handling.
        window.reset();
        QDir(recordingsFolder()).removeRecursively();
        // A plain file at the folder path makes creating the directory fail.
        QFile blocker(recordingsFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        tvxtest::MessageCatcher messages;
        openWindow();
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }));
        QCOMPARE(messages.texts().first(), "没有权限，软件不能创建文件夹：" +
                                               QCoreApplication::applicationDirPath() + "/mp4");
        QCOMPARE(messages.titles().first(), QString("Quorilo"));
        // After the failure the list is left with no directory, yet the window still opens.
        QVERIFY(child<TFileListBox>("FileListBox1")->Directory().isEmpty());
        QVERIFY(window->isVisible());
    }

    void existingFolderIsKeptAndListedAtOnce() {
        window.reset();
        // Removes the blocking file left by the previous test.
        QFile::remove(recordingsFolder());
        QVERIFY(QDir().mkpath(recordingsFolder()));
        const QByteArray content("not really a video");
        // Mixed-case extensions, a non-matching file and a dot-file check that only a.ASF and
        // b.mp4 are listed, sorted by name.
        for (const char *name : {"b.mp4", "a.ASF", "notes.txt", ".hidden.mp4"}) {
            QFile f(recordingsFolder() + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        openWindow();
        auto *list = child<TFileListBox>("FileListBox1");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QString("a.ASF"));
        QCOMPARE(list->item(1)->text(), QString("b.mp4"));
        // An untouched notes.txt shows that startup keeps an existing folder's contents.
        QFile f(recordingsFolder() + "/notes.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
    }

    void aStopKeyLostToAKeyboardRemapIsReported() {
        tvxtest::XKeyboard other;
        tvxtest::MessageCatcher messages;
        {
            // The remap is scoped so the original keyboard mapping comes back when the block ends.
            tvxtest::KeyRemap remap(kb);
            QVERIFY(remap.spareKeycode());
            // Because another client already holds the spare key, the recorder cannot grab Esc at
            // its new location, which triggers the warning.
            QVERIFY(other.grabCode(remap.spareKeycode(), 0)); // Esc's new key is taken
            remap.move(XK_Escape);
            QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }));
            // The grab is released before the remap is undone, so the recorder can regain Esc.
            other.ungrabCode(remap.spareKeycode(), 0);
        }
        QCOMPARE(messages.texts(),
                 QStringList{"键盘设置改变后，ESC热键已失效，按ESC键不能停止录屏。"
                             "请恢复键盘设置，或关闭占用该键的程序后重新启动软件。"});
        QCOMPARE(messages.titles(), QStringList{"Quorilo"});

        // The mapping is back: Esc stops again.
        window->hide();
        // The tap is repeated inside the poll because the recorder may re-grab Esc only some time
        // after the mapping is restored, and a single early tap would be lost.
        QVERIFY(waitFor([&] {
            kb.tap(XK_Escape);
            QCoreApplication::processEvents();
            return window->isVisible();
        }));
    }

    void keysReachOtherProgramsOnlyAfterClose() {
        KeyCounter other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        kb.tap(XK_Escape);
        QTest::qWait(200);
        QCOMPARE(other.escapes, 0);

        // Closing and destroying the window must release its grabs, so the same keys can now reach
        // other programs.
        window->close();
        window.reset();
        // Qt's idea of the active window may lag behind the server's focus.
        QVERIFY(waitFor([&] {
            other.activateWindow();
            return kb.focusedWindow() == other.winId();
        }));
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return other.escapes == 1; }));
        // The grab succeeds only if no other client still holds Ctrl+F7, which shows the recorder
        // released it.
        QVERIFY(kb.grab(XK_F7, 4 /* Control */));
        kb.ungrab(XK_F7, 4);
    }
};

TVX_TEST_MAIN(TestFrmConverter)
#include "test_frmconverter.moc"
