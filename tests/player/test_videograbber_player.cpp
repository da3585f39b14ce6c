// The player role of TVideoGrabber on a real X server and PulseAudio, with
// real media files.
#include "playertestsupport.h"
#include "testsupport.h"
#include "trackbar.h"
#include "videograbber.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tvxtest::waitFor;

// Each test gets a new 640x480 window whose child TVideoGrabber fills it; the files are made once
// for the whole run.
class TestVideoGrabberPlayer : public QObject {
    Q_OBJECT
private:
    QTemporaryDir folder;
    QString clip;      // 4 s
    QString shortClip; // 1 s
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child, so it is deleted with the window and never on its own.
    TVideoGrabber *grabber = nullptr;

    // In global coordinates, because showsPicture and screenPixel read the screen, not the widget.
    QPoint centre() const { return grabber->mapToGlobal(grabber->rect().center()); }

    void openFile(const QString &path) {
        grabber->setPlayerFileName(path);
        QVERIFY2(grabber->OpenPlayer(), qPrintable(grabber->LastError()));
    }

    // Lets a click settle so that the next one is no double-click.
    static void pastDoubleClickTime() { QTest::qWait(QApplication::doubleClickInterval() + 150); }

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        clip = folder.filePath("clip.mp4");
        shortClip = folder.filePath("short.mp4");
        QVERIFY(tvxtest::makeClip(clip, 4));
        QVERIFY(tvxtest::makeClip(shortClip, 1));
    }

    void init() {
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        grabber = new TVideoGrabber(window.get());
        grabber->setGeometry(window->rect());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Destroying the window deletes the grabber too, so only the pointer is cleared.
    void cleanup() {
        window.reset();
        grabber = nullptr;
    }

    void aMissingFileOpensNothingAndRaisesNothing_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("missing") << QDir(folder.path()).filePath("gone.mp4");
        // The folder itself exists but is no file to play.
        QTest::newRow("folder") << folder.path();
    }
    void aMissingFileOpensNothingAndRaisesNothing() {
        QFETCH(QString, path);
        QSignalSpy ends(grabber, &TVideoGrabber::OnPlayerEndOfStream);
        grabber->setPlayerFileName(path);
        QVERIFY(!grabber->OpenPlayer());
        // The error names the path in quotes; for the empty row this means the text must contain
        // "" (two quote marks).
        QVERIFY(grabber->LastError().contains("\"" + path + "\""));
        QVERIFY(!grabber->isPlayerOpen());
        QCOMPARE(grabber->PlayerState(), ps_Closed);
        // Run, pause and stop are refused while no file is open.
        QVERIFY(!grabber->RunPlayer());
        QVERIFY(!grabber->PausePlayer());
        QVERIFY(!grabber->StopPlayer());
        // After a refused open, stop followed by 300 ms of waiting must emit no end-of-stream
        // signal.
        grabber->stop();
        QTest::qWait(300);
        QCOMPARE(ends.count(), 0);
        QVERIFY(!tvxtest::showsPicture(centre()));
    }

    // A text file with a video's extension: the name alone does not get a file opened.
    void aFileThatIsNoVideoOpensNothing() {
        const QString path = folder.filePath("notes.mp4");
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a video\n");
        text.close();
        grabber->setPlayerFileName(path);
        QVERIFY(!grabber->OpenPlayer());
        QVERIFY2(grabber->LastError().contains(path), qPrintable(grabber->LastError()));
        QCOMPARE(grabber->PlayerState(), ps_Closed);
    }

    void playsPausesStopsAndRunsAgain() {
        openFile(clip);
        QCOMPARE(grabber->PlayerState(), ps_Playing);
        QVERIFY(waitFor([&] { return grabber->PlayerTimePosition() > 300; }));
        QVERIFY(waitFor([&] { return tvxtest::showsPicture(centre()); }));
        // Durations are in milliseconds: the 4 s clip must report between 3901 and 4099.
        QVERIFY(std::abs(grabber->PlayerDuration() - 4000) < 100);

        QVERIFY(grabber->PausePlayer());
        QCOMPARE(grabber->PlayerState(), ps_Paused);
        // The first wait lets the pause take effect before the held position is read; 500 ms later
        // it must not have moved at all.
        QTest::qWait(100);
        const qint64 held = grabber->PlayerTimePosition();
        QTest::qWait(500);
        QCOMPARE(grabber->PlayerTimePosition(), held);

        // Stop holds the file at its start; it stays open.
        QVERIFY(grabber->StopPlayer());
        QCOMPARE(grabber->PlayerState(), ps_Stopped);
        QVERIFY(grabber->isPlayerOpen());
        QVERIFY(waitFor([&] { return grabber->PlayerTimePosition() == 0; }));
        QVERIFY(tvxtest::showsPicture(centre()));

        QVERIFY(grabber->RunPlayer());
        QCOMPARE(grabber->PlayerState(), ps_Playing);
        QVERIFY(waitFor([&] { return grabber->PlayerTimePosition() > 300; }));
    }

    // The picture really is the file's, the right way up.
    void theFilesPictureIsDrawn_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("H.264 in MP4") << "colours.mp4";
        QTest::newRow("Windows Media in ASF, as recorded") << "colours.asf";
    }
    void theFilesPictureIsDrawn() {
        QFETCH(QString, name);
        const QColor red(220, 30, 30);
        const QColor blue(30, 60, 220);
        const QString path = folder.filePath(name);
        // The clip's upper half is red and its lower half blue, in either container.
        QVERIFY(tvxtest::makeTwoColourClip(path, 4, red, blue));
        openFile(path);
        // A quarter and three quarters down lie well inside each half: at 640x480 these are
        // (320,120) and (320,360).
        const QPoint top(grabber->width() / 2, grabber->height() / 4);
        const QPoint bottom(grabber->width() / 2, grabber->height() * 3 / 4);
        QVERIFY(waitFor([&] {
            return tvxtest::nearColour(tvxtest::screenPixel(grabber->mapToGlobal(top)), red) &&
                   tvxtest::nearColour(tvxtest::screenPixel(grabber->mapToGlobal(bottom)), blue);
        }));
    }

    void theEndOfTheFileIsReportedOnce() {
        QSignalSpy ends(grabber, &TVideoGrabber::OnPlayerEndOfStream);
        openFile(shortClip);
        // The one-second clip must end within 15 s; the extra second below proves that the end is
        // not reported again.
        QVERIFY(waitFor([&] { return ends.count() == 1; }, 15000));
        QTest::qWait(1000);
        QCOMPARE(ends.count(), 1);
        QCOMPARE(ends.first().at(0).value<QObject *>(), grabber);
        // Reaching the end does not close the file, so stop and run can play it again from its
        // start.
        QVERIFY(grabber->isPlayerOpen());
        // Played again from its start, it ends again, once more.
        QVERIFY(grabber->StopPlayer());
        QVERIFY(grabber->RunPlayer());
        QVERIFY(waitFor([&] { return ends.count() == 2; }, 15000));
    }

    void withoutAutoStartTheFileOpensPaused() {
        // Without auto-start the file opens paused at position 0 and only moves after RunPlayer.
        grabber->setAutoStartPlayer(false);
        openFile(clip);
        QCOMPARE(grabber->PlayerState(), ps_Paused);
        QTest::qWait(500);
        QCOMPARE(grabber->PlayerTimePosition(), 0);
        QVERIFY(grabber->RunPlayer());
        QVERIFY(waitFor([&] { return grabber->PlayerTimePosition() > 200; }));
    }

    void openingAnotherFileReplacesTheFirst() {
        openFile(clip);
        QVERIFY(waitFor([&] { return tvxtest::showsPicture(centre()); }));
        // A failed open of a missing file also closes the file already playing and clears its
        // picture.
        grabber->setPlayerFileName(QDir(folder.path()).filePath("gone.mp4"));
        QVERIFY(!grabber->OpenPlayer());
        QCOMPARE(grabber->PlayerState(), ps_Closed);
        QVERIFY(waitFor([&] { return !tvxtest::showsPicture(centre()); }));
        openFile(shortClip);
        QVERIFY(std::abs(grabber->PlayerDuration() - 1000) < 100);
    }

    void theSeekBarFollowsAndSeeks() {
        TDSTrackBar bar(window.get());
        bar.setGeometry(10, 440, 620, 30);
        bar.show();
        grabber->setPlayerTrackBar(&bar);
        openFile(clip);
        // The bar's maximum follows the duration in milliseconds, about 4000 for this clip, and
        // its position follows playback.
        QVERIFY(waitFor([&] { return std::abs(bar.maximum() - 4000) < 100; }));
        QVERIFY(waitFor([&] { return bar.position() > 300; }));
        QVERIFY(grabber->PausePlayer());

        // What the user's move does: the bar reports, the player seeks.
        bar.setValue(3000);
        QVERIFY(waitFor([&] { return std::abs(grabber->PlayerTimePosition() - 3000) < 100; }));
        QCOMPARE(grabber->PlayerState(), ps_Paused);

        // Without the synchrone setting the bar is left alone.
        grabber->setPlayerTrackBarSynchrone(false);
        bar.setValue(500);
        QTest::qWait(300);
        QVERIFY(std::abs(grabber->PlayerTimePosition() - 3000) < 100);
        // Detached before the bar, a local, is destroyed at the end of the test, so the grabber no
        // longer refers to it.
        grabber->setPlayerTrackBar(nullptr);
    }

    void clicksOnThePictureReachTheComponent() {
        openFile(clip);
        QVERIFY(waitFor([&] { return tvxtest::showsPicture(centre()); }));
        QSignalSpy clicks(grabber, &TVideoGrabber::OnClick);
        QSignalSpy doubleClicks(grabber, &TVideoGrabber::OnDblClick);
        // Real X mouse events, so the clicks pass through the X server and the picture before
        // reaching the component.
        tvxtest::XMouse mouse;
        mouse.click(centre());
        QVERIFY(waitFor([&] { return clicks.count() == 1; }));
        pastDoubleClickTime();
        QCOMPARE(doubleClicks.count(), 0);

        // A double-click is one click and one double-click.
        mouse.doubleClick(centre());
        QVERIFY(waitFor([&] { return doubleClicks.count() == 1; }));
        pastDoubleClickTime();
        QCOMPARE(clicks.count(), 2);

        // The right button is no click.
        mouse.click(centre(), 3);
        pastDoubleClickTime();
        QCOMPARE(clicks.count(), 2);
    }

    void theSoundGoesToTheSoundServer() {
        const int before = tvxtest::soundStreams();
        openFile(clip);
        QVERIFY(waitFor([&] { return tvxtest::soundStreams() > before; }));
        // Destroying the window and with it the grabber must close its sound stream, bringing the
        // count back to where it started.
        window.reset();
        grabber = nullptr;
        QVERIFY(waitFor([&] { return tvxtest::soundStreams() == before; }));
    }

    void closingTheWindowWhilePlayingEndsCleanly() {
        openFile(clip);
        QVERIFY(waitFor([&] { return tvxtest::showsPicture(centre()); }));
        // Qt destroys the native windows on close while the player still draws.
        window->close();
        QTest::qWait(300);
        QCOMPARE(grabber->PlayerState(), ps_Closed);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        openFile(clip);
        QVERIFY(waitFor([&] { return tvxtest::showsPicture(centre()); }));
    }
};

TVX_TEST_MAIN(TestVideoGrabberPlayer)
#include "test_videograbber_player.moc"
