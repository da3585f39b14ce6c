// Screen recordings on the test desktop: frame size, cursor, watermark, file
// naming and the safety of stop. Files are checked with ffprobe and by
// decoding their frames.
#include "capturetestutil.h"
#include "recording/camerasource.h"
#include "recording/captureerror.h"
#include "recording/screensource.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QDateTime>
#include <QDir>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

using namespace capturetest;

namespace {
constexpr QRgb kBackground = qRgb(40, 60, 90);
// WMV2 at 20 Mbit/s on a still picture: colours come back within a few steps;
// chroma is shared by 2x2 pixels, so edges blur by a pixel.
constexpr int kTolerance = 24;
constexpr int kRecordMs = 1200;
// Pixels an edge may move: compression rings around strong colour edges.
constexpr int kEdgeSlack = 2;
} // namespace

class TestCaptureScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void wholeScreenFrameSizeAndCodecs();
    void cursorDrawnAtPositionLessHotSpot_data();
    void cursorDrawnAtPositionLessHotSpot();
    void cursorOffLeavesNoTrace();
    void cursorQueryThatFailsCostsOnlyTheCursor_data();
    void cursorQueryThatFailsCostsOnlyTheCursor();
    void watermarkAtItsPositionOnly();
    void watermarkOffIsIdenticalToNoWatermark();
    void fileNamedFromStartTimeInStoragePath();
    void secondRecordingInSameSecondKeepsFirst();
    void stopIsSafeWhenIdleAndAfterFailedStart();
    void cameraMissingFailsAndRecordsNothing();
    void monitorBelowMinusOneRefused();

private:
    QImage recordOneFrame(TVideoGrabber &grabber);
    void configure(TVideoGrabber &grabber);

    QTemporaryDir dir_;
    XDesktop desktop_;
};

void TestCaptureScreen::initTestCase() {
    QVERIFY(dir_.isValid());
}

void TestCaptureScreen::init() {
    desktop_.fillRoot(kBackground);
    // Parks the pointer in the bottom-right corner, far from the pixel at (100,100) that
    // wholeScreenFrameSizeAndCodecs checks while the cursor is drawn.
    desktop_.movePointer(desktop_.screenSize().width() - 1, desktop_.screenSize().height() - 1);
}

void TestCaptureScreen::configure(TVideoGrabber &grabber) {
    grabber.setStoragePath(dir_.path());
    grabber.setASFVideoBitRate(20000000);
    // With sound off the file holds only a video stream, which wholeScreenFrameSizeAndCodecs
    // counts on when it expects exactly one stream.
    grabber.setAudioRecording(false);
}

QImage TestCaptureScreen::recordOneFrame(TVideoGrabber &grabber) {
    const Recording r = recordFor(grabber, kRecordMs);
    // A failed start is logged with LastError for diagnosis; the null image returned below makes
    // the caller's QVERIFY(!frame.isNull()) fail.
    if (!r.started)
        qWarning() << "start failed:" << grabber.LastError();
    if (!r.success)
        return {};
    const Decoded d = decodeFile(r.fileName);
    // The file is deleted once its frames are decoded into memory, so dir_ does not fill up over
    // the run.
    QFile::remove(r.fileName);
    return d.lastFrame;
}

void TestCaptureScreen::wholeScreenFrameSizeAndCodecs() {
    TVideoGrabber grabber;
    configure(grabber);
    const Recording r = recordFor(grabber, 2000);
    QVERIFY2(r.started, qPrintable(grabber.LastError()));
    QVERIFY(r.completed);
    QVERIFY(r.success);
    const tvxtest::Probe probe = tvxtest::ffprobe(r.fileName);
    QVERIFY2(probe.ok, qPrintable(probe.error));
    const auto &streams = probe.streams;
    QCOMPARE(streams.size(), size_t(1)); // no sound asked for: no audio stream
    QCOMPARE(streams[0].codec, QStringLiteral("wmv2"));
    // Frames are the screen size rounded down to a multiple of 4 in each direction, e.g. a
    // 1366x768 screen gives 1364x768.
    const QSize expected(desktop_.screenSize().width() / 4 * 4,
                         desktop_.screenSize().height() / 4 * 4);
    QCOMPARE(QSize(streams[0].width, streams[0].height), expected);

    const Decoded d = decodeFile(r.fileName);
    QCOMPARE(d.size, expected);
    // 25 frames per second, constant: about 50 frames in 2 s, each one decodable.
    QVERIFY2(d.videoFrames >= 40 && d.videoFrames <= 60,
             qPrintable(QString::number(d.videoFrames)));
    // (100,100) is far from the parked pointer, so with a still background it must come back as
    // kBackground within the codec's error.
    QVERIFY(near(d.lastFrame.pixel(100, 100), kBackground, kTolerance));
    const TRecordingStats stats = grabber.RecordingStats();
    // Every frame the grabber reports as written must also decode, so the two counts are equal.
    QCOMPARE(stats.framesWritten, d.videoFrames);
}

void TestCaptureScreen::cursorDrawnAtPositionLessHotSpot_data() {
    QTest::addColumn<QPoint>("position");
    QTest::newRow("inside") << QPoint(300, 200);
    // At (0,0) the hot spot moves the cursor image up and left, so part of it falls off the frame
    // and is clipped.
    QTest::newRow("top left corner: shifted out by the hot spot") << QPoint(0, 0);
    // At width-3 the pointer can fall past the cropped frame, e.g. width 1367 gives a frame 1364
    // wide and x = 1364, outside it; the check below allows an empty area for that case.
    QTest::newRow("bottom right edge")
        << QPoint(desktop_.screenSize().width() - 3, desktop_.screenSize().height() - 3);
}

void TestCaptureScreen::cursorDrawnAtPositionLessHotSpot() {
    QFETCH(QPoint, position);
    desktop_.movePointer(position.x(), position.y());
    QPoint hot;
    const QImage cursor = desktop_.cursorImage(&hot);
    QVERIFY(!cursor.isNull());

    // The frame we expect: the background with the cursor drawn at its own size.
    const QSize frameSize(desktop_.screenSize().width() / 4 * 4,
                          desktop_.screenSize().height() / 4 * 4);
    QImage expected(frameSize, QImage::Format_RGB32);
    expected.fill(kBackground);
    {
        QPainter p(&expected);
        // The cursor's top-left goes at position minus the hot spot, as the grabber is expected to
        // place it; QPainter clips whatever lies past the frame.
        p.drawImage(position - hot, cursor);
    }
    // The expected bounding box is measured with the same tolerance as the recorded frame, so
    // clipped edges and faint cursor pixels are treated the same way on both sides.
    const QRect expectedArea = differingArea(expected, kBackground, kTolerance);
    QVERIFY(!expectedArea.isEmpty() || position.x() >= frameSize.width());

    TVideoGrabber grabber;
    configure(grabber);
    QVERIFY(grabber.ScreenRecordingWithCursor()); // on by default
    const QImage frame = recordOneFrame(grabber);
    QVERIFY(!frame.isNull());
    const QRect found = differingArea(frame, kBackground, kTolerance);
    // kEdgeSlack lets each edge of the box move by up to 2 pixels, because of colour ringing and
    // shared chroma.
    QVERIFY2(rectNear(found, expectedArea, kEdgeSlack),
             qPrintable(QStringLiteral("cursor found at %1,%2 %3x%4, expected %5,%6 %7x%8")
                            .arg(found.x())
                            .arg(found.y())
                            .arg(found.width())
                            .arg(found.height())
                            .arg(expectedArea.x())
                            .arg(expectedArea.y())
                            .arg(expectedArea.width())
                            .arg(expectedArea.height())));
}

void TestCaptureScreen::cursorOffLeavesNoTrace() {
    desktop_.movePointer(300, 200);
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setScreenRecordingWithCursor(false);
    const QImage frame = recordOneFrame(grabber);
    QVERIFY(!frame.isNull());
    // With the cursor off, no pixel anywhere may differ from the background beyond kTolerance,
    // even though the pointer sits at (300,200).
    QVERIFY(differingArea(frame, kBackground, kTolerance).isEmpty());
}

void TestCaptureScreen::cursorQueryThatFailsCostsOnlyTheCursor_data() {
    QTest::addColumn<bool>("handshake");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<bool>("throws");
    // The first two columns set up the connection handed to drawCursor; the last two say whether
    // pixels must change and whether a CaptureError must come.
    QTest::newRow("answered") << true << false << true << false;
    // XFixes refuses cursor requests before its version handshake (BadRequest).
    QTest::newRow("refused by the server: no cursor") << false << false << false << false;
    // Only a lost connection may end the recording: drawCursor must throw DisplayLost rather than
    // quietly draw nothing.
    QTest::newRow("connection killed: the recording fails") << true << true << false << true;
}

void TestCaptureScreen::cursorQueryThatFailsCostsOnlyTheCursor() {
    QFETCH(bool, handshake);
    QFETCH(bool, killed);
    QFETCH(bool, drawn);
    QFETCH(bool, throws);
    desktop_.movePointer(50, 50);
    // A connection of the test's own, so that it can be refused or killed without touching
    // desktop_.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(c));
    if (handshake)
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (killed) {
        // The server ends the connection that made this pixmap.
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // The new pixmap belongs to this connection, so its id names this client for the
        // KillClient request below.
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, 1, 1);
        // The round trip makes sure the server has made the pixmap before another client asks it
        // to kill the pixmap's owner.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_connection_t *killer = xcb_connect(nullptr, nullptr);
        // KillClient given a resource id ends the client that created it, here c; the checked
        // request must come back without an error.
        QVERIFY(!xcb_request_check(killer, xcb_kill_client_checked(killer, pixmap)));
        xcb_disconnect(killer);
    }

    // 100x100 pixels of opaque black; any pixel that differs afterwards counts as cursor drawn.
    std::vector<uint32_t> pixels(100 * 100, 0xFF000000u);
    // The last value, 400, is one row of 100 pixels at 4 bytes each.
    tvx::capture::FrameView frame{reinterpret_cast<uint8_t *>(pixels.data()), 100, 100, 400};
    bool threw = false;
    try {
        tvx::capture::drawCursor(c, xcb_xfixes_get_cursor_image(c), frame, QPoint(0, 0));
    } catch (const tvx::capture::CaptureError &e) {
        threw = true;
        QCOMPARE(e.fault(), tvx::capture::CaptureFault::DisplayLost);
    }
    // The connection is closed before the comparisons, since a failing QCOMPARE returns from the
    // test at once.
    xcb_disconnect(c);
    QCOMPARE(threw, throws);
    const bool changed =
        std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0xFF000000u; });
    QCOMPARE(changed, drawn);
}

namespace {
// 64x48: top left quarter opaque red, top right fully transparent, bottom half
// white at half coverage.
QImage watermarkPicture() {
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    // Source mode stores the half-transparent white with its alpha of 128 as given, instead of
    // blending it onto the transparent fill.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(0, 0, 32, 24, QColor(255, 0, 0));
    p.fillRect(0, 24, 64, 24, QColor(255, 255, 255, 128));
    return picture;
}
} // namespace

void TestCaptureScreen::watermarkAtItsPositionOnly() {
    const QPoint at(500, 300);
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setScreenRecordingWithCursor(false);
    grabber.setOverlayPicture(watermarkPicture());
    grabber.setImageOverlay_LeftLocation(at.x());
    grabber.setImageOverlay_TopLocation(at.y());
    grabber.setImageOverlay_Transparent(true);
    // Overlay 0 is switched on here; watermarkOffIsIdenticalToNoWatermark makes the same call with
    // false.
    grabber.enableOverlay(0, true);
    const QImage frame = recordOneFrame(grabber);
    QVERIFY(!frame.isNull());

    // Nothing but the watermark differs from the background...
    const QRect found = differingArea(frame, kBackground, kTolerance);
    // The transparent top-right quarter matches the background, but the white bottom half spans
    // the full 64 pixels, so the box found is still the whole 64x48 picture at (500,300).
    QVERIFY2(rectNear(found, QRect(at, QSize(64, 48)), kEdgeSlack),
             qPrintable(QStringLiteral("watermark found at %1,%2 %3x%4")
                            .arg(found.x())
                            .arg(found.y())
                            .arg(found.width())
                            .arg(found.height())));
    // ...its opaque part is red, its transparent part shows the screen, and its
    // half-covered part is the mix of white and the screen.
    QVERIFY(near(frame.pixel(at + QPoint(16, 12)), qRgb(255, 0, 0), kTolerance));
    // The sample points are the centres of the red quarter (16,12), the transparent quarter
    // (48,12) and the half-white strip (32,36).
    QVERIFY(near(frame.pixel(at + QPoint(48, 12)), kBackground, kTolerance));
    // Half-covered white over the background: 128 + c*127/255 with integer division, so (40,60,90)
    // becomes (147,157,172).
    const auto mix = [](int c) { return 128 + c * 127 / 255; };
    QVERIFY(near(frame.pixel(at + QPoint(32, 36)),
                 qRgb(mix(qRed(kBackground)), mix(qGreen(kBackground)), mix(qBlue(kBackground))),
                 kTolerance));
}

void TestCaptureScreen::watermarkOffIsIdenticalToNoWatermark() {
    TVideoGrabber off;
    configure(off);
    off.setScreenRecordingWithCursor(false);
    off.setOverlayPicture(watermarkPicture());
    off.setImageOverlay_LeftLocation(500);
    off.setImageOverlay_TopLocation(300);
    off.setImageOverlay_Transparent(true);
    off.enableOverlay(0, false);
    const QImage withOverlayOff = recordOneFrame(off);

    TVideoGrabber none;
    configure(none);
    none.setScreenRecordingWithCursor(false);
    const QImage withoutPicture = recordOneFrame(none);

    QVERIFY(!withOverlayOff.isNull());
    // An exact comparison: a picture that is set but switched off must leave the decoded still
    // frame identical to a recording without any picture.
    QCOMPARE(withOverlayOff, withoutPicture);
}

void TestCaptureScreen::fileNamedFromStartTimeInStoragePath() {
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setAutoFileNameDateTimeFormat(QStringLiteral("yyyy-MM-dd hh_mm_ss"));
    grabber.setAutoFileName(fn_DateTime);
    // With an empty prefix the name is only the formatted start time plus ".asf", as the pattern
    // below requires.
    grabber.setAutoFilePrefix(QString());
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    const Recording r = recordFor(grabber, 500);
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(r.success);

    const QFileInfo file(r.fileName);
    QVERIFY(file.isAbsolute());
    QVERIFY(file.exists());
    QCOMPARE(file.absolutePath(), QDir(dir_.path()).absolutePath());
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d_\d\d_\d\d\.asf$)"))
                 .match(file.fileName())
                 .hasMatch(),
             qPrintable(file.fileName()));
    const QDateTime named =
        QDateTime::fromString(file.completeBaseName(), QStringLiteral("yyyy-MM-dd hh_mm_ss"));
    QVERIFY(named.isValid());
    // The name has no milliseconds, so before is cut to a whole second; e.g. 12:00:04.700 becomes
    // 12:00:04, and a start stamped 12:00:04 still passes.
    QVERIFY(named >= before.addMSecs(-before.time().msec()) && named <= after);
    QFile::remove(r.fileName);
}

void TestCaptureScreen::secondRecordingInSameSecondKeepsFirst() {
    TVideoGrabber grabber;
    configure(grabber);
    // A pattern without seconds makes both recordings start in the same "second".
    grabber.setAutoFileNameDateTimeFormat(QStringLiteral("yyyy"));
    const Recording first = recordFor(grabber, 300);
    const Recording second = recordFor(grabber, 300);
    QVERIFY(first.success && second.success);
    QVERIFY(first.fileName != second.fileName);
    // Both files must still decode, which shows the second recording did not overwrite the first.
    QVERIFY(decodeFile(first.fileName).videoFrames > 0);
    QVERIFY(decodeFile(second.fileName).videoFrames > 0);
    QFile::remove(first.fileName);
    QFile::remove(second.fileName);
}

void TestCaptureScreen::stopIsSafeWhenIdleAndAfterFailedStart() {
    TVideoGrabber grabber;
    int completions = 0;
    // Counts completion signals: neither the idle stops nor the failed start may emit one.
    connect(&grabber, &TVideoGrabber::OnRecordingCompleted, [&] { ++completions; });
    grabber.stop();
    grabber.stop();
    configure(grabber);
    // A plain file used as the storage path is not a folder, so startRecording must fail and set
    // LastError.
    QFile blocker(dir_.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    grabber.setStoragePath(blocker.fileName());
    QVERIFY(!grabber.startRecording());
    QVERIFY(!grabber.LastError().isEmpty());
    QVERIFY(!grabber.isRecording());
    grabber.stop();
    // Gives a wrongly queued completion signal time to arrive before the count is checked.
    QTest::qWait(200);
    QCOMPARE(completions, 0);

    // And a stop right after a start, before a single frame could be grabbed.
    grabber.setStoragePath(dir_.path());
    // A start followed at once by two stops must give exactly one completion, even with no frame
    // grabbed yet.
    QVERIFY(grabber.startRecording());
    grabber.stop();
    grabber.stop();
    QVERIFY(tvxtest::waitFor([&] { return completions == 1; }));
    // After the first completion, a further wait catches a second signal from the repeated stop.
    QTest::qWait(200);
    QCOMPARE(completions, 1);
}

void TestCaptureScreen::cameraMissingFailsAndRecordsNothing() {
    // The test needs a machine without a camera, so it is skipped where captureDevices lists any.
    if (!tvx::capture::CameraSource::captureDevices().empty())
        QSKIP("this machine has a camera");
    // A folder of its own, so that the final check can show the failed start created no file at
    // all.
    QTemporaryDir empty;
    TVideoGrabber grabber;
    configure(grabber);
    grabber.setStoragePath(empty.path());
    grabber.setVideoSource(vs_VideoCaptureDevice);
    int completions = 0;
    connect(&grabber, &TVideoGrabber::OnRecordingCompleted, [&] { ++completions; });
    QVERIFY(!grabber.startRecording());
    QVERIFY2(grabber.LastError().contains(QStringLiteral("no video capture device")),
             qPrintable(grabber.LastError()));
    grabber.stop();
    QTest::qWait(100);
    QCOMPARE(completions, 0);
    QVERIFY(QDir(empty.path()).isEmpty());
}

void TestCaptureScreen::monitorBelowMinusOneRefused() {
    TVideoGrabber grabber;
    QCOMPARE(grabber.ScreenRecordingMonitor(), 0);
    QVERIFY(grabber.setScreenRecordingMonitor(-1));
    // -1 is the lowest monitor value accepted; -2 is refused and leaves the earlier -1 in place,
    // as the next line checks.
    QVERIFY(!grabber.setScreenRecordingMonitor(-2));
    QCOMPARE(grabber.ScreenRecordingMonitor(), -1);
    // The other screen-recording defaults: cursor on; layered windows, clipboard capture and
    // non-visible windows off.
    QVERIFY(grabber.ScreenRecordingWithCursor());
    QVERIFY(!grabber.ScreenRecordingLayeredWindows());
    QVERIFY(!grabber.ScreenRecordingThroughClipboard());
    QVERIFY(!grabber.ScreenRecordingNonVisibleWindows());
}

QTEST_MAIN(TestCaptureScreen)
#include "tst_capturescreen.moc"
