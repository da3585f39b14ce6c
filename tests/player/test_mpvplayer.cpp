// The player's engine with each of its two outputs on a real X server: the
// native window that X11 sessions use and the OpenGL render API that Wayland
// sessions use (Qt draws it the same way here).
#include "player/mpvplayer.h"
#include "playertestsupport.h"
#include "testsupport.h"

#include <QFile>
#include <QFrame>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using tvx::capture::MpvPlayer;

using tvxtest::waitFor;
using Output = MpvPlayer::Output;

Q_DECLARE_METATYPE(MpvPlayer::Output)

namespace {

const QColor kTop(220, 30, 30);
const QColor kBottom(30, 60, 220);

// Counts the presses and double-clicks that reach a widget.
class ClickCounter : public QObject {
public:
    int presses = 0;
    int doubleClicks = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        else if (event->type() == QEvent::MouseButtonDblClick)
            ++doubleClicks;
        return false;
    }
};

} // namespace

class TestMpvPlayer : public QObject {
    Q_OBJECT
private:
    QTemporaryDir folder;
    QString colours; // 30 s, upper half kTop, lower half kBottom
    std::unique_ptr<QWidget> window;
    QWidget *host = nullptr;
    std::unique_ptr<MpvPlayer> player; // goes before its host, as in the component

    // The engine is made before the window is shown, as the player window does.
    void start(Output output) {
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        host = new QWidget(window.get());
        host->setGeometry(window->rect());
        player = std::make_unique<MpvPlayer>(*host, output);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void open() {
        QString error;
        QVERIFY2(player->open(colours, false, error), qPrintable(error));
    }

    QPoint upper() const { return QPoint(host->width() / 2, host->height() / 4); }
    QPoint lower() const { return QPoint(host->width() / 2, host->height() * 3 / 4); }
    QColor screenAt(QPoint local) const { return tvxtest::screenPixel(host->mapToGlobal(local)); }
    bool showsTheFile() const {
        return tvxtest::nearColour(screenAt(upper()), kTop) &&
               tvxtest::nearColour(screenAt(lower()), kBottom);
    }

    static void outputs() {
        QTest::addColumn<Output>("output");
        QTest::newRow("foreign window") << Output::ForeignWindow;
        QTest::newRow("render API") << Output::RenderApi;
    }

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        colours = folder.filePath("colours.mp4");
        QVERIFY(tvxtest::makeTwoColourClip(colours, 30, kTop, kBottom));
    }

    void cleanup() {
        // Often in the middle of playback.
        player.reset();
        window.reset();
        host = nullptr;
    }

    void thePictureIsTheFilesTheRightWayUp_data() { outputs(); }
    void thePictureIsTheFilesTheRightWayUp() {
        QFETCH(Output, output);
        start(output);
        open();
        QVERIFY(waitFor([&] { return showsTheFile(); }));
        QVERIFY(player->setPaused(true));
        if (output == Output::RenderApi) {
            // A grab draws the held frame again, from the player.
            const QImage drawn = host->grab().toImage();
            QVERIFY2(tvxtest::nearColour(drawn.pixelColor(upper()), kTop),
                     qPrintable(drawn.pixelColor(upper()).name()));
            QVERIFY2(tvxtest::nearColour(drawn.pixelColor(lower()), kBottom),
                     qPrintable(drawn.pixelColor(lower()).name()));
        }
        // Closed, the file leaves a black picture behind.
        player->close();
        QVERIFY(waitFor([&] { return !tvxtest::showsPicture(host->mapToGlobal(upper())); }));
        open();
        QVERIFY(waitFor([&] { return showsTheFile(); }));
    }

    // As the player window's panel lies over the picture.
    void aWidgetOverThePictureIsSeen_data() { outputs(); }
    void aWidgetOverThePictureIsSeen() {
        QFETCH(Output, output);
        start(output);
        auto *panel = new QFrame(window.get());
        if (output == Output::ForeignWindow)
            panel->setAttribute(Qt::WA_NativeWindow);
        panel->setStyleSheet("background: rgb(40, 200, 40)");
        panel->setGeometry(0, host->height() - 100, host->width(), 100);
        panel->show();
        panel->raise();
        open();
        const QPoint onPanel = panel->mapToGlobal(panel->rect().center());
        QVERIFY(waitFor([&] {
            return showsTheFile() &&
                   tvxtest::nearColour(tvxtest::screenPixel(onPanel), QColor(40, 200, 40));
        }));
    }

    void clicksOnThePictureReachTheHost_data() { outputs(); }
    void clicksOnThePictureReachTheHost() {
        QFETCH(Output, output);
        start(output);
        ClickCounter counter;
        host->installEventFilter(&counter);
        open();
        QVERIFY(waitFor([&] { return showsTheFile(); }));
        tvxtest::XMouse mouse;
        mouse.click(host->mapToGlobal(upper()));
        QVERIFY(waitFor([&] { return counter.presses == 1; }));
        QTest::qWait(QApplication::doubleClickInterval() + 150);
        mouse.doubleClick(host->mapToGlobal(upper()));
        QVERIFY(waitFor([&] { return counter.doubleClicks == 1; }));
        host->removeEventFilter(&counter);
    }

    // Qt destroys the window's native windows on close while mpv still draws.
    void closingTheWindowEndsThePlaybackSoundIncluded_data() { outputs(); }
    void closingTheWindowEndsThePlaybackSoundIncluded() {
        QFETCH(Output, output);
        const int before = tvxtest::soundStreams();
        start(output);
        open();
        QVERIFY(waitFor([&] { return showsTheFile() && tvxtest::soundStreams() > before; }));
        window->close();
        QVERIFY(!player->isOpen());
        QVERIFY(waitFor([&] { return tvxtest::soundStreams() == before; }));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        open();
        QVERIFY(waitFor([&] { return showsTheFile(); }));
    }

    // A file that only names other media (a playlist, an EDL) under a video's
    // name, as anyone who can write the folder may leave there: the player
    // neither fetches the address inside nor plays the other local file.
    void aFileNamingOtherMediaOpensNothingElse_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("playlist") << QByteArray("#EXTM3U\nhttp://127.0.0.1:PORT/a.mp4\nCOLOURS\n");
        QTest::newRow("EDL") << QByteArray("# mpv EDL v0\nCOLOURS,0,5\n"
                                           "http://127.0.0.1:PORT/a.mp4,0,5\n");
        QTest::newRow("playlist, local file only") << QByteArray("#EXTM3U\nCOLOURS\n");
        QTest::newRow("EDL, local file only") << QByteArray("# mpv EDL v0\nCOLOURS,0,5\n");
        QTest::newRow("EDL, address only") << QByteArray("# mpv EDL v0\n"
                                                         "http://127.0.0.1:PORT/a.mp4,0,5\n");
    }
    void aFileNamingOtherMediaOpensNothingElse() {
        QFETCH(QByteArray, contents);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        int requests = 0;
        connect(&listener, &QTcpServer::newConnection, &listener, [&] {
            while (QTcpSocket *socket = listener.nextPendingConnection()) {
                ++requests;
                socket->abort();
                socket->deleteLater();
            }
        });
        contents.replace("PORT", QByteArray::number(listener.serverPort()));
        contents.replace("COLOURS", QFile::encodeName(colours));
        const QString crafted = folder.filePath("crafted.mp4");
        QFile file(crafted);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();

        start(Output::ForeignWindow);
        QString error;
        player->open(crafted, false, error);
        // Long enough for a request or a picture of the other file to come.
        QTest::qWait(3000);
        QCOMPARE(requests, 0);
        QVERIFY(!showsTheFile());
        QVERIFY(player->duration() == 0 || !player->isOpen());
    }

    // The render API needs the window's OpenGL context, made when it is shown.
    void aWindowNeverShownOpensNothingAndSaysWhy() {
        QWidget hidden;
        MpvPlayer engine(hidden, Output::RenderApi);
        QString error;
        QVERIFY(!engine.open(colours, false, error));
        QVERIFY2(error.contains("never shown"), qPrintable(error));
        QVERIFY(!engine.isOpen());
    }
};

TVX_TEST_MAIN(TestMpvPlayer)
#include "test_mpvplayer.moc"
