// Recordings that cannot start or that end on a fault, through the main window
// with the real capture component: a recordings folder that is gone, a small
// file system of the test's own mounted on it (a full disk), no camera, and a
// capture connection that the X server drops. CTest runs this program on a
// desktop scaled by 2 (QT_SCALE_FACTOR), where Qt's logical pixels are not the
// frame's, so the watermark's place is checked here too.
#include "capturetestutil.h"
#include "ffencoder.h"
#include "filelistbox.h"
#include "frmconverter.h"
#include "placement.h"
#include "recorderfixture.h"
#include "recording/camerasource.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <X11/keysym.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

using tvx::recorder::WatermarkPosition;
using tvx::recorder::watermarkPosition;
using tvx::system::recordingsFolder;

using tvxtest::waitFor;

namespace {

// Room for a few seconds of a noisy screen.
constexpr int kFillingDiskKb = 16 * 1024;

// Made while the process still has one thread, before main: the file systems
// this test mounts vanish with the process, whatever becomes of it.
const bool privateMounts = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

using tvxtest::noWindowMapped;
using tvxtest::recordings;

// A tmpfs of the given size on the recordings folder while the object lives.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes) {
        QDir().mkpath(recordingsFolder());
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        mounted_ = ::mount("tvxtest", recordingsFolder().toUtf8().constData(), "tmpfs", 0,
                           options.constData()) == 0;
        if (!mounted_)
            qWarning("mount tmpfs: %s", strerror(errno));
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(recordingsFolder().toUtf8().constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Writes a file that the recordings list does not show until no byte is left.
    bool fill() {
        QFile filler(recordingsFolder() + "/filler.dat");
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        return true;
    }

private:
    bool mounted_ = false;
};

// The clients of the X server by their resource base, through X-Resource's
// QueryClients (libxcb-res is not needed for this one request).
QSet<uint32_t> xClients(xcb_connection_t *c) {
    static xcb_extension_t xres{"X-Resource", 0};
    struct {
        uint8_t major;
        uint8_t minor;
        uint16_t length;
    } request{0, 1, 0}; // XResQueryClients
    iovec parts[4] = {};
    parts[2] = {&request, sizeof request};
    xcb_protocol_request_t protocol{2, &xres, 1, 0};
    const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    xcb_generic_error_t *error = nullptr;
    auto *reply = static_cast<uint8_t *>(xcb_wait_for_reply(c, sequence, &error));
    QSet<uint32_t> clients;
    if (reply) {
        const uint32_t count = *reinterpret_cast<const uint32_t *>(reply + 8);
        const auto *bases = reinterpret_cast<const uint32_t *>(reply + 32);
        for (uint32_t i = 0; i < count; ++i)
            clients.insert(bases[2 * i]);
    }
    std::free(reply);
    std::free(error);
    return clients;
}

} // namespace

class TestRecordingFaults : public QObject, tvxtest::RecorderWindowFixture {
    Q_OBJECT
    tvxtest::XKeyboard kb;
    capturetest::XDesktop desktop;

    // Counts down and waits until the recording runs with the windows hidden.
    void startRecording() {
        RecorderWindowFixture::startRecording(10000);
        QVERIFY(waitFor(noWindowMapped));
    }

private slots:
    void init() {
        QDir(recordingsFolder()).removeRecursively();
        desktop.fillRoot(qRgb(40, 60, 90));
        openWindow();
    }
    void cleanup() { window.reset(); }

    void failedStartBringsTheWindowsBackWithTheReason_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("detail");
        QTest::newRow("recordings folder gone")
            << "gone"
            << "录制未能开始：保存录像的文件夹不存在或已被删除。"
            << "No such file or directory";
        QTest::newRow("disk full") << "full"
                                   << "录制未能开始：磁盘空间已满，请清理磁盘后再录制。"
                                   << "No space left on device";
        QTest::newRow("no camera") << "camera"
                                   << "录制未能开始：未检测到摄像头，请插入摄像头后再录制。"
                                   << "no video capture device";
    }

    void failedStartBringsTheWindowsBackWithTheReason() {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        QFETCH(QString, detail);
        std::unique_ptr<SmallDisk> disk;
        if (cause == "gone") {
            QVERIFY(QDir(recordingsFolder()).removeRecursively());
        } else if (cause == "full") {
            if (!privateMounts)
                QSKIP("mounting a small file system needs root");
            disk = std::make_unique<SmallDisk>(1024);
            QVERIFY(disk->mounted());
            QVERIFY(disk->fill());
        } else {
            if (!tvx::capture::CameraSource::captureDevices().empty())
                QSKIP("this machine has a camera");
            child<QRadioButton>("RadioButton4")->setChecked(true);
        }

        tvxtest::MessageCatcher messages;
        clickStart();
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }, 10000));
        QCOMPARE(messages.texts().size(), 1);
        const QStringList lines = messages.texts().first().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), reason);
        QVERIFY2(lines.at(1).contains(detail), qPrintable(lines.at(1)));
        QCOMPARE(messages.titles(), QStringList{"提示"});
        QVERIFY(window->isVisible());
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(!v1()->isRecording());
        QVERIFY(recordings().isEmpty());
    }

    void faultEndsTheRecordingAndKeepsItsFile_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("detail");
        QTest::newRow("disk fills") << "full"
                                    << "录制已中断：磁盘空间已满，请清理磁盘后再录制。"
                                    << "No space left on device";
        QTest::newRow("display connection lost")
            << "display"
            << "录制已中断：无法截取屏幕画面，显示器可能已断开。"
            << "connection to the X server was lost";
    }

    void faultEndsTheRecordingAndKeepsItsFile() {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        QFETCH(QString, detail);
        // Mp4 is chosen: a fault must not lead to a conversion.
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked());
        std::unique_ptr<SmallDisk> disk;
        if (cause == "full") {
            if (!privateMounts)
                QSKIP("mounting a small file system needs root");
            disk = std::make_unique<SmallDisk>(kFillingDiskKb);
            QVERIFY(disk->mounted());
        }
        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        tvxtest::MessageCatcher messages;
        const QSet<uint32_t> clients = xClients(kb.connection());
        startRecording();
        if (cause == "full")
            desktop.fillNoise(); // large frames fill the disk within seconds
        if (cause == "display") {
            const QSet<uint32_t> added = xClients(kb.connection()) - clients;
            QCOMPARE(added.size(), 1); // the capture component's own connection
            xcb_kill_client(kb.connection(), *added.begin());
            std::free(xcb_get_input_focus_reply(kb.connection(),
                                                xcb_get_input_focus(kb.connection()), nullptr));
        }

        // The recording was converted alongside until the fault.
        auto *live = tvxtest::control<TFFEncoder>(window.get(), "FFLiveEncoder");
        QVERIFY(live->Running());
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }, 60000));
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).at(2).toBool(), false);
        const QString file = completed.at(0).at(1).toString();
        QVERIFY(window->isVisible());
        QCOMPARE(caption(), QString("准备"));

        QCOMPARE(messages.texts().size(), 1);
        const QStringList lines = messages.texts().first().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), reason);
        const QRegularExpressionMatch kept =
            QRegularExpression("^已保存(\\d+)秒的录像，在右侧列表中。$").match(lines.at(1));
        QVERIFY2(kept.hasMatch(), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(2).contains(detail), qPrintable(lines.at(2)));

        // The kept file shows in the list, holds about the length named, and
        // is not converted.
        QCOMPARE(tvxtest::lines(*child<TFileListBox>("FileListBox1")),
                 QStringList{QFileInfo(file).fileName()});
        QVERIFY(!window->conversionHoldsFile(file));
        QVERIFY(!window->conversionUnderWay());
        QCOMPARE(recordings(), QStringList{QFileInfo(file).fileName()});
        // Its output is gone, whatever the disk left of it.
        QVERIFY(waitFor([&] { return !live->Running(); }));
        QCOMPARE(tvxtest::filesIn(recordingsFolder()), QStringList{QFileInfo(file).fileName()});
        const capturetest::Decoded decoded = capturetest::decodeFile(file);
        QVERIFY(decoded.videoFrames > 0);
        QVERIFY2(qAbs(kept.captured(1).toInt() - decoded.lastVideoSeconds) <= 1.0,
                 qPrintable(QString("named %1 s, decodes to %2 s")
                                .arg(kept.captured(1))
                                .arg(decoded.lastVideoSeconds)));
    }

    void messageDuringARecordingWaitsForTheWindows() {
        tvxtest::MessageCatcher messages;
        startRecording();
        // An error that escapes a handler reaches the default error report.
        QMetaObject::invokeMethod(
            window.get(), [] { throw std::runtime_error("录制中的错误"); }, Qt::QueuedConnection);
        bool handled = false;
        QMetaObject::invokeMethod(
            window.get(), [&] { handled = true; }, Qt::QueuedConnection);
        QVERIFY(waitFor([&] { return handled; }));
        QVERIFY(messages.texts().isEmpty());
        QVERIFY(noWindowMapped());
        QVERIFY(v1()->isRecording());

        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }, 20000));
        QCOMPARE(messages.texts(), QStringList{"录制中的错误"});
        QVERIFY(window->isVisible());
        QVERIFY(waitFor([&] { return !v1()->isRecording(); }));
    }

    void watermarkSitsInThePhysicalCornerOfAScaledScreen() {
        QCOMPARE(window->devicePixelRatio(), 2.0);
        child<QRadioButton>("RadioButton1")->setChecked(true); // ASF
        desktop.movePointer(0, 0);
        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        startRecording();
        QTest::qWait(1500);
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return completed.count() == 1; }, 20000));
        QVERIFY(completed.at(0).at(2).toBool());
        const QImage frame = capturetest::decodeFile(completed.at(0).at(1).toString()).lastFrame;

        const QSize screen = desktop.screenSize();
        QCOMPARE(frame.size(), screen);
        const QImage logo = QImage(QCoreApplication::applicationDirPath() + "/logo.png")
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const WatermarkPosition at =
            watermarkPosition(screen.width(), screen.height(), logo.width(), logo.height());
        // Where the logo differs from the desktop, drawn where it belongs; the
        // cursor at the top left corner stays out of this quarter.
        const QRgb background = qRgb(40, 60, 90);
        const QRect quarter(screen.width() / 2, screen.height() / 2, screen.width() / 2,
                            screen.height() / 2);
        QImage expected(screen, QImage::Format_RGB32);
        expected.fill(background);
        QPainter(&expected).drawImage(at.left, at.top, logo);
        const QRect wanted = capturetest::differingArea(expected.copy(quarter), background, 24);
        const QRect found = capturetest::differingArea(frame.copy(quarter), background, 24);
        QVERIFY(!wanted.isEmpty());
        QVERIFY2(capturetest::rectNear(found, wanted, 2),
                 qPrintable(QString("watermark at %1,%2 %3x%4, expected %5,%6 %7x%8")
                                .arg(found.x() + quarter.x())
                                .arg(found.y() + quarter.y())
                                .arg(found.width())
                                .arg(found.height())
                                .arg(wanted.x() + quarter.x())
                                .arg(wanted.y() + quarter.y())
                                .arg(wanted.width())
                                .arg(wanted.height())));
    }
};

TVX_TEST_MAIN(TestRecordingFaults)
#include "test_recordingfaults.moc"
