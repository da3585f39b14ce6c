/*
 * Tests the application layer shared by the programs on the parts a user meets. It covers an
 * exception thrown in a click handler, which must come out as a message box while the window keeps
 * working, and a termination signal, which must close the windows. It checks which window's close
 * ends the event loop by running a separate helper program and reading the markers it prints on
 * standard output. It also checks that Qt's own message box, file and colour dialogs read in
 * Chinese, that the helper falls back to English texts when Qt's catalogue is missing, and how two
 * Chinese font names resolve.
 */
#include "testsupport.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <stdexcept>

namespace {

// A window that counts the close events it gets, so a test can tell a real close from a window
// that was only hidden.
class ClosingWindow : public QWidget {
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *e) override {
        ++closes;
        e->accept();
    }
};

// Reads as Qt's Chinese texts do: Chinese characters, and no Latin letter
// but in a key mnemonic such as "打开(&O)".
bool readsChinese(QString text) {
    // Drops a whole mnemonic such as "(&O)" and any lone '&' first, so "打开(&O)" is left as "打开",
    // while "&Save" is left as "Save" and then fails the Latin letter check.
    text.remove(QRegularExpression(QStringLiteral("\\(&[A-Za-z]\\)|&")));
    // Both tests must hold, so an empty text fails too because it has no Han character.
    return text.contains(QRegularExpression(QStringLiteral("\\p{Han}"))) &&
           !text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")));
}

// The main window helper in a folder of its own, whose qt.conf points Qt's
// translations at an empty folder.
class HelperWithoutTranslations {
public:
    // Qt reads a qt.conf placed beside the executable. Keeping this Qt's plugin path lets the
    // copied helper still load its platform plugin, while only the translations folder is empty.
    // The && chain stops at the first failure, so valid_ is true only if the copy, the open and a
    // non-empty write all succeed.
    HelperWithoutTranslations() {
        const QString source =
            QCoreApplication::applicationDirPath() + "/tvxapplication_mainwindowhelper";
        QDir(dir_.path()).mkdir("translations");
        QFile conf(dir_.filePath("qt.conf"));
        valid_ = QFile::copy(source, program()) && conf.open(QIODevice::WriteOnly) &&
                 conf.write(QStringLiteral("[Paths]\nPlugins=%1\nTranslations=%2\n")
                                .arg(QLibraryInfo::path(QLibraryInfo::PluginsPath),
                                     dir_.filePath("translations"))
                                .toUtf8()) > 0;
    }
    bool isValid() const { return valid_; }
    QString program() const { return dir_.filePath("tvxapplication_mainwindowhelper"); }

private:
    // Removed with everything in it when this object is destroyed, so the object must outlive the
    // helper process it holds.
    QTemporaryDir dir_;
    bool valid_ = false;
};

} // namespace

class TestTvxApplication : public QObject {
    Q_OBJECT
private slots:
    // The first click throws and the second returns normally. Seeing runs reach 2 shows the
    // handler stayed connected after the exception was caught.
    void exceptionFromAHandlerIsShownAndTheWindowStaysUsable() {
        QPushButton button("go");
        int runs = 0;
        connect(&button, &QPushButton::clicked, [&] {
            if (++runs == 1)
                throw std::runtime_error("磁盘已满，无法写入");
        });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        // A queued click reaches the handler through the application's event
        // delivery, as a user's click does.
        tvxtest::MessageCatcher messages;
        QMetaObject::invokeMethod(&button, &QPushButton::click, Qt::QueuedConnection);
        QVERIFY(tvxtest::waitFor([&] { return !messages.texts().isEmpty(); }));
        QCOMPARE(messages.texts(), QStringList{"磁盘已满，无法写入"});
        // The message box carries the program's name as its title, whichever handler threw.
        QCOMPARE(messages.titles(), QStringList{"Quorilo"});

        // A direct mouse click runs the handler before mouseClick returns, so runs can be compared
        // right away without waiting.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 2);
        QVERIFY(button.isVisible());
    }

    void terminationSignalClosesTheWindows() {
        ClosingWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The signal is raised inside the test process itself. The close is awaited rather than
        // checked at once, and closes == 1 also rules out a second close for the same signal.
        std::raise(SIGTERM);
        QVERIFY(tvxtest::waitFor([&] { return window.closes == 1; }));
        QVERIFY(!window.isVisible());
    }

    // "STILL RUNNING" is printed only if the helper's loop carries on after its box is answered.
    // Both rows still end their loop with exit code 0.
    void onlyTheMainWindowsCloseEndsTheEventLoop_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("outlivesTheBox");
        QTest::addColumn<QString>("end");
        // Qt's own rule: the box was the last visible window, so its end ends all.
        QTest::newRow("no main window set") << QStringList{} << false << "EXEC 0";
        QTest::newRow("main window set") << QStringList{"--main-window"} << true << "EXEC 0";
    }

    // In a program of its own: a test program's event loop is not the one at stake.
    void onlyTheMainWindowsCloseEndsTheEventLoop() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, outlivesTheBox);
        QFETCH(QString, end);
        QProcess helper;
        // The helper is built next to this test program and must sit in the same folder.
        helper.start(QCoreApplication::applicationDirPath() + "/tvxapplication_mainwindowhelper",
                     arguments);
        // Gives up on the helper after 30 s, so a loop that never ends fails the test instead of
        // hanging it.
        QVERIFY(helper.waitForFinished(30000));
        const QString out = QString::fromUtf8(helper.readAllStandardOutput());
        QVERIFY2(out.contains("BOX ANSWERED"), qPrintable(out));
        QCOMPARE(out.contains("STILL RUNNING"), outlivesTheBox);
        QVERIFY2(out.contains(end), qPrintable(out));
    }

    void messageBoxButtonsReadChinese() {
        QMessageBox box(QMessageBox::Question, "提示", "消息",
                        QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No |
                            QMessageBox::Save | QMessageBox::Close);
        // Six buttons were asked for, so a missing one cannot pass the loop below unseen.
        QCOMPARE(box.buttons().size(), 6);
        for (QAbstractButton *button : box.buttons())
            QVERIFY2(readsChinese(button->text()), qPrintable(button->text()));
    }

    void fileDialogReadsChinese_data() {
        QTest::addColumn<QFileDialog::AcceptMode>("mode");
        QTest::newRow("open") << QFileDialog::AcceptOpen;
        QTest::newRow("save") << QFileDialog::AcceptSave;
    }
    // Qt's own file dialog, which the programs show where the desktop offers
    // none of its own (as on a bare X server).
    void fileDialogReadsChinese() {
        QFETCH(QFileDialog::AcceptMode, mode);
        QFileDialog dialog;
        // Forces Qt's widget dialog, the only one whose child widgets carry the object names
        // looked up below.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(mode);
        // open() shows the dialog without blocking, so the test goes on and reads its texts while
        // it is on screen.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QStringList texts{dialog.windowTitle()};
        for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            texts << tvxtest::control<QLabel>(&dialog, name)->text();
        // These tool buttons show icons only, so their tooltips are the texts the user reads.
        for (const char *name : {"backButton", "forwardButton", "toParentButton", "newFolderButton",
                                 "listModeButton", "detailModeButton"})
            texts << tvxtest::control<QToolButton>(&dialog, name)->toolTip();
        const auto *buttons = tvxtest::control<QDialogButtonBox>(&dialog, "buttonBox");
        QCOMPARE(buttons->buttons().size(), 2); // accept and cancel
        for (const QAbstractButton *button : buttons->buttons())
            texts << button->text();
        for (const QString &text : texts)
            QVERIFY2(readsChinese(text), qPrintable(text));
    }

    void colourDialogReadsChinese() {
        QColorDialog dialog;
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        QStringList texts{dialog.windowTitle()};
        for (const QPushButton *button : dialog.findChildren<QPushButton *>())
            texts << button->text();
        // The title plus at least two buttons, so a dialog with no buttons found cannot pass the
        // loop below without checking anything.
        QVERIFY(texts.size() > 2);
        for (const QString &text : texts)
            QVERIFY2(readsChinese(text), qPrintable(text));
    }

    // Without Qt's Chinese catalogue a program still runs, with Qt's English
    // texts, and says why on standard error once.
    void withoutQtsCatalogueTheProgramsRunInEnglish_data() {
        QTest::addColumn<bool>("catalogue");
        QTest::addColumn<QString>("button");
        // The OK button's text is the marker: translated with the normal helper, and Qt's English
        // "OK" with the copy whose translations folder is empty.
        QTest::newRow("catalogue") << true << "确定";
        QTest::newRow("no catalogue") << false << "OK";
    }
    void withoutQtsCatalogueTheProgramsRunInEnglish() {
        QFETCH(bool, catalogue);
        QFETCH(QString, button);
        // Built in both rows, though only the "no catalogue" row runs the copy.
        HelperWithoutTranslations withoutTranslations;
        QVERIFY(withoutTranslations.isValid());
        QProcess helper;
        helper.start(catalogue ? QCoreApplication::applicationDirPath() +
                                     "/tvxapplication_mainwindowhelper"
                               : withoutTranslations.program(),
                     {"--main-window"});
        QVERIFY(helper.waitForFinished(30000));
        const QString out = QString::fromUtf8(helper.readAllStandardOutput());
        const QString err = QString::fromUtf8(helper.readAllStandardError());
        // The trailing newline makes the button text match a whole line, not just the start of a
        // longer text. Standard error is added to the failure output to show why.
        QVERIFY2(out.contains("BOX BUTTON " + button + "\n") && out.contains("EXEC 0"),
                 qPrintable(out + err));
        // The missing catalogue's name must appear on standard error exactly once, and not at all
        // when the catalogue is found.
        QCOMPARE(err.count("qtbase_zh_CN"), catalogue ? 0 : 1);
        if (!catalogue)
            QVERIFY2(err.contains("qt6-translations-l10n"), qPrintable(err));
    }

    void chineseFontsMapToNoto() {
        // QFontInfo reports the family that was actually matched, not the one requested, so this
        // checks the substitution of the two Chinese family names.
        QCOMPARE(QFontInfo(QFont("宋体")).family(), QString("Noto Serif CJK SC"));
        QCOMPARE(QFontInfo(QFont("黑体")).family(), QString("Noto Sans CJK SC"));
    }
};

TVX_TEST_MAIN(TestTvxApplication)
#include "test_tvxapplication.moc"
