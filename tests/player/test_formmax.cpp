// The full-screen player window of both programs, driven as a user does:
// clicks of the X server's pointer on the picture, its panel and its menu.
#include "formmax.h"
#include "playertestsupport.h"
#include "testsupport.h"
#include "trackbar.h"
#include "videograbber.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using tvx::player::FormMAX;
using tvx::player::PlayingFlag;
using tvx::player::TFormMAX;

using tvxtest::waitFor;
using Program = TFormMAX::Program;

// Lets Program serve as a QTest data column.
Q_DECLARE_METATYPE(TFormMAX::Program)

namespace {

QRect screenRect() {
    return QGuiApplication::primaryScreen()->geometry();
}

// The horizontal centre at one third of the screen height.
QPoint pictureSpot() {
    // Above the panel, which sits at the bottom.
    return QPoint(screenRect().center().x(), screenRect().height() / 3);
}

// Answers the next file dialog: picks file, or cancels when file is empty.
void answerFileDialog(const QString &file) {
    // The click that opens the dialog blocks until the dialog closes, so the answer has to come
    // from a timer running in the dialog's own event loop; it checks every 20 ms and deletes
    // itself only after it has answered.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, file] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        if (file.isEmpty()) {
            dialog->reject();
        } else {
            // Types the name and presses "Open", as a user does.
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            if (!name || !buttons)
                return;
            name->setText(file);
            QPushButton *open = buttons->button(QDialogButtonBox::Open);
            if (!open || !open->isEnabled())
                return;
            open->click();
        }
        timer->deleteLater();
    });
    timer->start();
}

} // namespace

class TestFormMAX : public QObject {
    Q_OBJECT
private:
    QTemporaryDir folder;
    QString longClip;  // 30 s: interactions end long before it does
    QString shortClip; // 1 s
    // The parent passed to the player window, made again for each test.
    std::unique_ptr<QWidget> owner;
    // Becomes null once the window is deleted, which expectClosed relies on.
    QPointer<TFormMAX> window;
    // One XTEST connection serves all the tests.
    tvxtest::XMouse mouse;

    void play(Program program, const QString &path) {
        // With false, play returns at once and the window runs in the test's own event loop;
        // FormMAX points to the window it shows.
        TFormMAX::play(owner.get(), program, path, false);
        window = FormMAX;
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    }

    void playing(Program program, const QString &path) {
        play(program, path);
        QVERIFY(waitFor([&] { return window->vv1->PlayerState() == ps_Playing; }));
        // Besides the state, waits for a non-black patch, so the video is actually on screen.
        QVERIFY(waitFor([&] { return tvxtest::showsPicture(pictureSpot()); }));
    }

    // A click that the next one does not turn into a double-click.
    void click(QPoint at, uint8_t button = 1) {
        mouse.click(at, button);
        // Waits past the double-click interval with 150 ms to spare, so the next click is not
        // paired with this one.
        QTest::qWait(QApplication::doubleClickInterval() + 150);
    }
    void clickPicture() { click(pictureSpot()); }
    void clickControl(QWidget *control) { click(control->mapToGlobal(control->rect().center())); }

    // State of the window: player state, panel shown, playing flag.
    void expect(TPlayerState state, bool panelShown, int flag) {
        // Only the player state is waited for; the panel and the flag are checked once it is
        // reached.
        QVERIFY(waitFor([&] { return window->vv1->PlayerState() == state; }));
        QCOMPARE(window->panel2->isVisible(), panelShown);
        QCOMPARE(PlayingFlag, flag);
    }

    void expectClosed() {
        // Allows 15 s, long enough for a 1 s clip to reach its end. Flushing the deferred deletes
        // then shows that the window was deleted, not just hidden.
        QVERIFY(waitFor([&] { return !window || !window->isVisible(); }, 15000));
        QVERIFY(FormMAX.isNull());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
    }

    QPoint panelBackground() const {
        // 4 px from the panel's left edge at half its height: a spot of the panel's background
        // rather than of a button.
        return window->panel2->mapToGlobal(QPoint(4, window->panel2->height() / 2));
    }

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        // The clips are made once and used by every test function.
        longClip = folder.filePath("long.mp4");
        shortClip = folder.filePath("short.mp4");
        QVERIFY(tvxtest::makeClip(longClip, 30));
        QVERIFY(tvxtest::makeClip(shortClip, 1));
    }

    void init() {
        owner = std::make_unique<QWidget>();
        owner->setWindowTitle("owner");
        owner->resize(300, 200);
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
    }

    void cleanup() {
        // Closes a window that a test left open and flushes the deletes, so every test starts
        // without a FormMAX.
        if (window)
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        owner.reset();
        QVERIFY(FormMAX.isNull());
    }

    void playsFullScreenAndClosesAtTheEnd_data() {
        QTest::addColumn<Program>("program");
        QTest::newRow("tvxrec") << Program::Recorder;
        QTest::newRow("tvxplay") << Program::Player;
    }
    // Both programs show the short clip frameless over the whole screen with the panel and Edit1
    // hidden, and close by themselves when it ends.
    void playsFullScreenAndClosesAtTheEnd() {
        QFETCH(Program, program);
        playing(program, shortClip);
        QCOMPARE(window->geometry(), screenRect());
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(window->vv1->geometry(), QRect(QPoint(0, 0), screenRect().size()));
        QCOMPARE(window->Edit1->text(), shortClip);
        QVERIFY(!window->Edit1->isVisible());
        QVERIFY(!window->panel2->isVisible());
        QCOMPARE(PlayingFlag, 1);
        expectClosed();
    }

    // A desktop may give the window another size than the screen's (KWin 5.27
    // does, once, to a window that asked for full screen too early): the
    // picture still covers the whole window.
    void thePictureCoversTheWindowAtAnySize() {
        playing(Program::Recorder, longClip);
        // 640x480 differs from the screen size, so the surface has to follow the window.
        const QSize other(640, 480);
        window->resize(other);
        QVERIFY(waitFor([&] { return window->size() == other; }));
        QCOMPARE(window->vv1->geometry(), window->rect());
        QCOMPARE(tvxtest::control<QWidget>(window.data(), "playerSurface")->geometry(),
                 window->rect());
        QVERIFY(waitFor([&] {
            // Samples 20 px in from the top-right corner, so the picture reaches the far edge of
            // the smaller window.
            return tvxtest::showsPicture(window->mapToGlobal(QPoint(other.width() - 20, 20)));
        }));
    }

    // Assistive technology presses the picture as a click does.
    void thePictureIsPressedAsAClick() {
        playing(Program::Player, longClip);
        // Without activating accessibility, queryAccessibleInterface returns no interface.
        QAccessible::setActive(true);
        QAccessibleInterface *picture = QAccessible::queryAccessibleInterface(window->vv1);
        QVERIFY(picture);
        QCOMPARE(picture->text(QAccessible::Name), QString("视频画面"));
        QAccessibleActionInterface *actions = picture->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        // The press acts as a click on the picture: the first pauses and shows the panel with the
        // flag at 0, the second resumes and hides it.
        expect(ps_Paused, true, 0);
        actions->doAction(QAccessibleActionInterface::pressAction());
        expect(ps_Playing, false, 1);
    }

    void clickClickPausesAndResumes() {
        playing(Program::Recorder, longClip);
        clickPicture();
        expect(ps_Paused, true, 0);
        // The panel is seen above the picture.
        QVERIFY(waitFor([&] {
            // (25,96,171) is the panel's colour, also checked in Image1, and it has to appear on
            // screen over the video.
            return tvxtest::nearColour(tvxtest::screenPixel(panelBackground()),
                                       QColor(25, 96, 171));
        }));
        clickPicture();
        expect(ps_Playing, false, 1);
    }

    void hideResumesButLeavesTheFlag() {
        playing(Program::Recorder, longClip);
        clickPicture();
        expect(ps_Paused, true, 0);
        // 隐藏 resumes playback and hides the panel but leaves the flag at 0.
        clickControl(window->Button8); // 隐藏
        expect(ps_Playing, false, 0);
        clickPicture(); // resumes what runs and hides what is hidden
        expect(ps_Playing, false, 1);
        clickPicture();
        expect(ps_Paused, true, 0);
    }

    void menuPauseKeepsThePanelHidden() {
        playing(Program::Recorder, longClip);
        // Button 3 is the right button, which opens the context menu.
        click(pictureSpot(), 3);
        QVERIFY(waitFor([&] { return window->PopupMenu1->isVisible(); }));
        const QList<QAction *> actions = window->PopupMenu1->actions();
        // The recorder's captions are capitalised, so "Pause" is its item.
        const auto pause = std::find_if(actions.begin(), actions.end(),
                                        [](QAction *a) { return a->text() == "Pause"; });
        QVERIFY(pause != actions.end());
        const QRect item = window->PopupMenu1->actionGeometry(*pause);
        click(window->PopupMenu1->mapToGlobal(item.center()));
        // Pausing from the menu keeps the panel hidden and the flag at 1.
        expect(ps_Paused, false, 1);
        clickPicture(); // pauses again and shows the panel
        expect(ps_Paused, true, 0);
        clickPicture();
        expect(ps_Playing, false, 1);
    }

    void seekingWhilePausedResumesWithThePanelShown() {
        playing(Program::Player, longClip);
        clickPicture();
        expect(ps_Paused, true, 0);
        const TDSTrackBar *bar = window->db1;
        // The bar's maximum is the clip length in ms, 30000 within 200.
        QVERIFY(std::abs(bar->maximum() - 30000) < 200);
        const qint64 before = window->vv1->PlayerTimePosition();
        // A click on the bar's groove at three quarters of its length.
        click(bar->mapToGlobal(QPoint(bar->width() * 3 / 4, bar->height() / 2)));
        // A seek while paused resumes playback but keeps the panel shown.
        expect(ps_Playing, true, 1);
        QVERIFY(waitFor([&] { return window->vv1->PlayerTimePosition() > 20000; }));
        QVERIFY(before < 5000);
        clickPicture(); // pauses and keeps the panel shown
        expect(ps_Paused, true, 0);
        clickPicture();
        expect(ps_Playing, false, 1);
    }

    void stopHoldsTheStartAndPlayPlaysFromThere() {
        playing(Program::Recorder, longClip);
        // Waiting past 500 ms makes the return to 0 after 停止 observable.
        QVERIFY(waitFor([&] { return window->vv1->PlayerTimePosition() > 500; }));
        clickPicture();
        expect(ps_Paused, true, 0);
        clickControl(window->Button2); // 停止
        expect(ps_Stopped, true, 0);
        QVERIFY(waitFor([&] { return window->vv1->PlayerTimePosition() == 0; }));
        clickControl(window->Button1); // 播放
        expect(ps_Playing, false, 1);
        // The click pauses and shows the panel, so 暂停 can be clicked; it leaves the player paused.
        clickPicture();
        clickControl(window->Button3); // 暂停
        expect(ps_Paused, true, 0);
        clickControl(window->Button9); // 退出
        expectClosed();
    }

    void noFileShowsBlackAndClosesOnADoubleClick_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        // A null path and a path to a file that does not exist.
        QTest::newRow("missing") << folder.filePath("gone.mp4");
    }
    void noFileShowsBlackAndClosesOnADoubleClick() {
        QFETCH(QString, path);
        play(Program::Recorder, path);
        // Without a file, the player is ps_Closed as soon as the window is shown.
        QCOMPARE(window->vv1->PlayerState(), ps_Closed);
        // Gives the player time to draw anything before the check for black.
        QTest::qWait(300);
        QVERIFY(!tvxtest::showsPicture(pictureSpot()));
        // 暂停 and 停止 do nothing without a file; the window stays.
        clickPicture();
        expect(ps_Closed, true, 0);
        clickControl(window->Button3);
        clickControl(window->Button2);
        QVERIFY(window->isVisible());
        QCOMPARE(window->vv1->PlayerState(), ps_Closed);
        // With no file, a double click on the picture closes the window.
        mouse.doubleClick(pictureSpot());
        expectClosed();
    }

    void exitFromTheMenu() {
        playing(Program::Player, longClip);
        click(pictureSpot(), 3);
        QVERIFY(waitFor([&] { return window->PopupMenu1->isVisible(); }));
        // The exit item is the last one, in the player's lower-case captions.
        QAction *exit = window->PopupMenu1->actions().constLast();
        QCOMPARE(exit->text(), QString("exit"));
        click(window->PopupMenu1->mapToGlobal(window->PopupMenu1->actionGeometry(exit).center()));
        expectClosed();
    }

    void theTwoProgramsWindows() {
        // Collects the captions and skips the separators.
        const auto captions = [](QMenu *menu) {
            QStringList texts;
            for (QAction *action : menu->actions()) {
                if (!action->isSeparator())
                    texts << action->text();
            }
            return texts;
        };
        play(Program::Recorder, QString());
        // The recorder has no 打开 button, so Button7 is null.
        QVERIFY(!window->Button7);
        QCOMPARE(captions(window->PopupMenu1), QStringList({"Play", "Pause", "Stop", "Exit"}));
        // Four items and three separators make seven actions.
        QCOMPARE(window->PopupMenu1->actions().size(), 7); // with a line between each two
        QCOMPARE(window->Button1->text(), QString("播放"));
        window->close();
        expectClosed();

        play(Program::Player, QString());
        QCOMPARE(captions(window->PopupMenu1), QStringList({"play", "pause", "stop", "exit"}));
        QVERIFY(window->Button7);
        QCOMPARE(window->Button7->text(), QString("打开"));
        const QFont font = window->Button7->font();
        QVERIFY(font.bold());
        QCOMPARE(font.pixelSize(), 14);

        // The panel: Image1's height, bottom centre, the seek bar above the buttons.
        QCOMPARE(window->Image1.size(), QSize(24, 113));
        QCOMPARE(window->Image1.toImage().pixelColor(12, 50), QColor(25, 96, 171));
        // The click shows the panel, so its buttons have their laid-out positions.
        clickPicture();
        // Left to right, as the shown panel lays them out: 停止 播放 暂停 隐藏 打开 退出.
        const QList<QPushButton *> row{window->Button2, window->Button1, window->Button3,
                                       window->Button8, window->Button7, window->Button9};
        for (int i = 1; i < row.size(); ++i)
            QVERIFY(row[i - 1]->x() < row[i]->x());
        QCOMPARE(window->panel2->height(), window->Image1.height());
        // Centred horizontally, with integer division: (screen width − panel width) / 2.
        QCOMPARE(window->panel2->x(), (screenRect().width() - window->panel2->width()) / 2);
        // QRect::bottom() is top + height − 1, so the gap counts from the panel's last row to the
        // screen's bottom edge and must lie between 1 and 99.
        const int gap = screenRect().height() - window->panel2->geometry().bottom();
        QVERIFY(gap > 0 && gap < 100);
        QVERIFY(window->db1->geometry().bottom() < window->Button1->y());
    }

    void openChoosesAnotherFile() {
        playing(Program::Player, longClip);
        clickPicture();
        expect(ps_Paused, true, 0);
        // The answer is armed before the click, because the click blocks inside the modal dialog.
        answerFileDialog(QString());
        clickControl(window->Button7); // 打开, cancelled
        expect(ps_Paused, true, 0);
        QCOMPARE(window->Edit1->text(), longClip);

        answerFileDialog(shortClip);
        clickControl(window->Button7); // 打开 short.mp4
        QVERIFY(waitFor([&] { return window->Edit1->text() == shortClip; }));
        QCOMPARE(window->vv1->PlayerFileName(), shortClip);
        QVERIFY(!window->panel2->isVisible());
        QCOMPARE(PlayingFlag, 1);
        // The duration of the new 1 s clip, in ms, within 100.
        QVERIFY(std::abs(window->vv1->PlayerDuration() - 1000) < 100);
        expectClosed(); // at the end of the new file
    }

    void theOpenDialogListsProcWithoutBlocking() {
        if (!tvxtest::procHoldsAFileThatBlocks())
            QSKIP("Only root's /proc holds a file whose read blocks.");
        const tvxtest::StallWatch watch("the file dialog reads the files it lists.");
        playing(Program::Player, longClip);
        clickPicture();
        bool listed = false;
        // The callback checks the listing and then rejects the dialog, so the click on 打开 returns.
        tvxtest::ModalAnswer<QFileDialog> answer([&](QFileDialog *dialog) {
            listed = tvxtest::listsProcWithoutBlocking(dialog);
            dialog->reject();
        });
        clickControl(window->Button7);
        QVERIFY(answer.waitAnswered());
        QVERIFY(listed);
        window->close();
        expectClosed();
    }

    void aModalShowingEndsWhenTheWindowCloses() {
        bool modalWhileShown = false;
        // Fires inside the event loop of the modal play after 500 ms and records whether the
        // player window is the active modal widget at that moment.
        QTimer::singleShot(500, [&] {
            modalWhileShown = FormMAX && QApplication::activeModalWidget() == FormMAX.data();
        });
        // With true, play returns only after the window has closed at the end of the 1 s clip.
        TFormMAX::play(owner.get(), Program::Recorder, shortClip, true);
        // Back here only once the window has closed at the end of the file.
        QVERIFY(modalWhileShown);
        QVERIFY(FormMAX.isNull());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void aPlayRequestReusesAnOpenWindowAndAClosedOneIsMadeAgain() {
        playing(Program::Player, longClip);
        const QPointer<TFormMAX> first = window;
        // The flag is cleared so that the second play request has to set it again.
        PlayingFlag = 0;
        // The window is still open, so the same object takes the new file.
        TFormMAX::play(owner.get(), Program::Player, shortClip, false);
        QCOMPARE(FormMAX.data(), first.data());
        QCOMPARE(window->Edit1->text(), shortClip);
        QCOMPARE(PlayingFlag, 1);
        QVERIFY(std::abs(window->vv1->PlayerDuration() - 1000) < 100);
        expectClosed();
        play(Program::Player, longClip);
        // After closing, a new play request makes a new window.
        QVERIFY(window != first);
    }
};

TVX_TEST_MAIN(TestFormMAX)
#include "test_formmax.moc"
