// One recording through the main window, with the real capture component on a
// real X server and PulseAudio: countdown, hidden windows, hotkeys, the file.
#include "ffencoder.h"
#include "filelistbox.h"
#include "frmconverter.h"
#include "mediafixtures.h"
#include "placement.h"
#include "recorderfixture.h"
#include "recordingtray.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <X11/keysym.h>

#include <memory>
#include <optional>
#include <stdexcept>

using tvx::recorder::WatermarkPosition;
using tvx::recorder::watermarkPosition;
using tvx::system::recordingsFolder;
using tvx::system::RecordingTray;

using tvxtest::waitFor;

namespace {

using tvxtest::noWindowMapped;
using tvxtest::recordings;

// Codec names of the streams ffprobe reports for the file, in the order listed.
QStringList streamCodecs(const QString &file) {
    QStringList codecs;
    for (const tvxtest::ProbedStream &stream : tvxtest::ffprobe(file).streams)
        codecs << stream.codec;
    return codecs;
}

// The hidden files of the recordings folder: a conversion's output while it
// is written.
QStringList hiddenFiles() {
    // Only names starting with a dot count, which is how an output being written is told apart
    // from finished recordings.
    QStringList hidden;
    for (const QString &name : tvxtest::filesIn(recordingsFolder()))
        if (name.startsWith('.'))
            hidden << name;
    return hidden;
}

// The status label's texts: the first while a conversion runs, the second once it has finished.
const QString kProgressText =
    QStringLiteral("正在转码，转码后的MP4文件更高清，体积更小，请稍后...");
const QString kFinishedText =
    QStringLiteral("编码完成，双击右侧的文件即可观看了，按鼠标右键\n\n可以打开文件夹。");

// Sum of the absolute per-channel differences, from 0 for equal colours up to 765. For example,
// (10,20,30) against (13,18,30) gives 3+2+0 = 5.
int colourDistance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

} // namespace

// The fixture supplies the window, openWindow(), clickStart(), caption(), child() and v1(). kb
// taps keys through the X server, so the window's stop keys are reached even while the window is
// hidden.
class TestRecording : public QObject, tvxtest::RecorderWindowFixture {
    Q_OBJECT
    tvxtest::XKeyboard kb;

    // Clicks the start picture and waits, second by second through the
    // countdown, until the recording runs hidden.
    void startRecordingCountingDown() {
        // The caption reads "3" right after the click, with no wait. Each later step must come
        // within 3000 ms.
        clickStart();
        QCOMPARE(caption(), QString("3"));
        QVERIFY(waitFor([&] { return caption() == "2"; }, 3000));
        QVERIFY(waitFor([&] { return caption() == "1"; }, 3000));
        QVERIFY(waitFor([&] { return caption() == "开始"; }, 3000));
        QVERIFY(waitFor([&] { return !window->isVisible(); }));
        // Beyond hiding the main window, no window may remain mapped on the X server.
        QVERIFY(waitFor(noWindowMapped));
    }

    // Records for a while and stops with Esc; returns the finished file.
    QString record(int ms) {
        // Signal argument 1 is the file path and argument 2 the success flag. The spy is set up
        // before the start so no completion is missed.
        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        startRecordingCountingDown();
        // Only a warning, so LastError shows in the log. A recording that never ran still surfaces
        // as an empty result further on.
        if (!v1()->isRecording())
            qWarning("recording did not start: %s", qPrintable(v1()->LastError()));
        QTest::qWait(ms);
        kb.tap(XK_Escape);
        // Returns empty if the window does not reappear with one completion within 20 seconds, or
        // if the completion reports failure.
        if (!waitFor([&] { return window->isVisible() && completed.count() == 1; }, 20000))
            return QString();
        if (!completed.at(0).at(2).toBool())
            return QString();
        return completed.at(0).at(1).toString();
    }

private slots:
    void init() {
        // The folder is emptied before each test, so recordings() and hiddenFiles() see only this
        // test's files.
        QDir(recordingsFolder()).removeRecursively();
        openWindow();
    }
    void cleanup() { window.reset(); }

    void asfRecordingCarriesTheWatermarkWhenAsked_data() {
        QTest::addColumn<bool>("watermark");
        QTest::newRow("加水印") << true;
        QTest::newRow("no watermark") << false;
    }

    void asfRecordingCarriesTheWatermarkWhenAsked() {
        QFETCH(bool, watermark);
        child<QRadioButton>("RadioButton1")->setChecked(true); // ASF
        // CheckBox2 turns the watermark on or off.
        child<QCheckBox>("CheckBox2")->setChecked(watermark);
        const QString file = record(2000);
        QVERIFY(!file.isEmpty());
        QCOMPARE(caption(), QString("准备"));

        // The file name is the start time as year-month-day, then hour_minute_second with
        // underscores, then ".asf".
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d_\d\d_\d\d\.asf$)")
                    .match(QFileInfo(file).fileName())
                    .hasMatch());
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(recordingsFolder()).absoluteFilePath());
        QCOMPARE(recordings(), QStringList{QFileInfo(file).fileName()});
        QCOMPARE(child<TFileListBox>("FileListBox1")->count(), 1);
        QCOMPARE(streamCodecs(file), (QStringList{"wmv2", "wmav2"}));

        const QImage logo = QImage(QCoreApplication::applicationDirPath() + "/logo.png");
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // The expected logo position is computed from the primary screen's size and the logo's
        // size.
        const WatermarkPosition at =
            watermarkPosition(screen.width(), screen.height(), logo.width(), logo.height());
        const QImage frame = tvxtest::decodedFrame(file, 1.0);
        QCOMPARE(frame.size(), screen);
        // The logo's blue body, away from its lettering, and the desktop beside it.
        const QPoint inLogo(at.left + logo.width() - 6, at.top + logo.height() / 2);
        const QPoint beside(at.left - 20, at.top + logo.height() / 2);
        const QRgb background = frame.pixel(beside);
        const QRgb logoPixel = logo.pixel(inLogo - QPoint(at.left, at.top));
        const int alpha = qAlpha(logoPixel);
        // Expected alpha blend of logo over desktop. For example, logo red 0 at alpha 128 over
        // background red 200 gives (0·128 + 200·127) / 255 = 99.
        const QRgb expected =
            qRgb((qRed(logoPixel) * alpha + qRed(background) * (255 - alpha)) / 255,
                 (qGreen(logoPixel) * alpha + qGreen(background) * (255 - alpha)) / 255,
                 (qBlue(logoPixel) * alpha + qBlue(background) * (255 - alpha)) / 255);
        // The tolerances (40 with the logo, 24 without) allow for the loss from lossy encoding.
        if (watermark)
            QVERIFY2(colourDistance(frame.pixel(inLogo), expected) < 40,
                     qPrintable(QString::number(frame.pixel(inLogo), 16)));
        else
            QVERIFY(colourDistance(frame.pixel(inLogo), background) < 24);
    }

    // Esc at "2" must return the caption to the idle text and stop Timer1. Waiting 2500 ms, longer
    // than the rest of the count, shows the countdown does not resume on its own.
    void escDuringTheCountdownRecordsNothing() {
        clickStart();
        QVERIFY(waitFor([&] { return caption() == "2"; }, 3000));
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return caption() == "准备"; }));
        QVERIFY(!child<QTimer>("Timer1")->isActive());
        QTest::qWait(2500);
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(window->isVisible());
        QVERIFY(!v1()->isRecording());
        QVERIFY(recordings().isEmpty());

        clickStart(); // counts from 3 again
        QCOMPARE(caption(), QString("3"));
        QVERIFY(waitFor([&] { return caption() == "2"; }, 3000));
        clickStart(); // a second click restarts the count
        QCOMPARE(caption(), QString("3"));
        // Ctrl+F7 cancels the countdown the same way Esc does.
        kb.tap(XK_F7, {XK_Control_L});
        QVERIFY(waitFor([&] { return caption() == "准备"; }));
        QVERIFY(!child<QTimer>("Timer1")->isActive());
    }

    // Until the recording starts, a stop key still cancels it.
    void stopKeyInThePauseAfterStartCancels_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("Esc") << XK_Escape << false;
        QTest::newRow("Ctrl+F7") << XK_F7 << true;
    }

    // The pause is the time between the caption reaching "开始" and the recording actually starting.
    void stopKeyInThePauseAfterStartCancels() {
        QFETCH(int, key);
        QFETCH(bool, ctrl);
        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        tvxtest::MessageCatcher messages;
        clickStart();
        QVERIFY(waitFor([&] { return caption() == "开始"; }, 5000));
        // Ctrl is held down around the key only in the Ctrl+F7 row.
        kb.tap(key, ctrl ? std::vector<uint32_t>{XK_Control_L} : std::vector<uint32_t>{});
        QVERIFY(waitFor([&] { return caption() == "准备"; }));
        QTest::qWait(2000); // longer than the pause: a start that was not cancelled comes
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(window->isVisible());
        QVERIFY(!v1()->isRecording());
        QCOMPARE(completed.count(), 0);
        QVERIFY(recordings().isEmpty());
        QVERIFY(messages.texts().isEmpty());
        QVERIFY(!child<QTimer>("Timer1")->isActive());
    }

    // A click during the pause must neither restart Timer1 nor change the caption. A click while
    // recording must also leave the recording running.
    void clickInThePauseAfterStartOrWhileRecordingIsIgnored() {
        child<QRadioButton>("RadioButton1")->setChecked(true); // ASF: nothing to convert
        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        auto *timer = child<QTimer>("Timer1");
        clickStart();
        QVERIFY(waitFor([&] { return caption() == "开始"; }, 5000));
        clickStart();
        QCOMPARE(caption(), QString("开始"));
        QVERIFY(!timer->isActive());
        QVERIFY(waitFor([&] { return v1()->isRecording(); }));
        QVERIFY(!window->isVisible());
        clickStart(); // a click queued before the window went
        QVERIFY(!timer->isActive());
        QTest::qWait(1500);
        QCOMPARE(caption(), QString("开始"));
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return window->isVisible() && completed.count() == 1; }, 20000));
        QVERIFY(completed.at(0).at(2).toBool());
        QCOMPARE(recordings().size(), 1);
        QVERIFY(!timer->isActive());
    }

    // The tray's "停止录制" (and tvxrec --stop) take the stop keys' path. The
    // icon shows only while recording, and only where the desktop has a tray:
    // the test desktop has none.
    void trayStopEndsTheRecording() {
        child<QRadioButton>("RadioButton1")->setChecked(true); // ASF
        auto *tray = window->findChild<RecordingTray *>();
        QVERIFY(tray);
        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        QVERIFY(!tray->isShown());
        startRecordingCountingDown();
        QVERIFY(v1()->isRecording());
        QCOMPARE(tray->isShown(), QSystemTrayIcon::isSystemTrayAvailable());
        // Waits for at least 1000 ms of recorded time, so the stopped file has content for
        // ffprobe.
        QVERIFY(waitFor([&] { return v1()->RecordedMs() >= 1000; }, 10000));

        tray->stopAction()->trigger();
        QVERIFY(waitFor([&] { return window->isVisible() && completed.count() == 1; }, 20000));
        QVERIFY(!tray->isShown());
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(completed.at(0).at(2).toBool());
        QCOMPARE(streamCodecs(completed.at(0).at(1).toString()), (QStringList{"wmv2", "wmav2"}));
    }

    // Unlike the keys, a stop request while nothing counts down or records
    // leaves the window as it is.
    void stopRequestActsOnlyOnACountdownOrARecording() {
        // While idle, stopRecording() returns false and leaves the window minimized. During a
        // countdown it returns true and the caption is back at once.
        window->showMinimized();
        QVERIFY(waitFor([&] { return window->isMinimized(); }));
        QVERIFY(!window->stopRecording());
        QVERIFY(window->isMinimized());

        window->showNormal();
        QVERIFY(waitFor([&] { return !window->isMinimized(); }));
        clickStart();
        QCOMPARE(caption(), QString("3"));
        QVERIFY(window->stopRecording());
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(!child<QTimer>("Timer1")->isActive());
    }

    // The recording is converted while it runs: at the stop the status box
    // shows the conversion going on, and soon the finished file.
    void mp4RecordingIsConvertedAndTheAsfRemoved() {
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked()); // Mp4 is the default
        auto *live = child<TFFEncoder>("FFLiveEncoder");
        auto *gauge = child<QProgressBar>("ps3");
        bool underWayAtStop = false;
        QString textAtStop;
        QString refusalAtStop;
        // After the window's own handler.
        connect(v1(), &TVideoGrabber::OnRecordingCompleted, this, [&] {
            underWayAtStop = window->conversionUnderWay();
            textAtStop = child<QLabel>("Label3")->text();
            // Another file from the list waits, as it waits for any conversion.
            try {
                window->convertFile(recordingsFolder() + "/other.asf");
            } catch (const std::runtime_error &e) {
                refusalAtStop = QString::fromStdString(e.what());
            }
        });
        // Fires 4500 ms after the call, which falls inside the recording (countdown, then 2000 ms
        // recorded). A failing QVERIFY here returns only from the lambda, but the failure is still
        // recorded.
        QTimer::singleShot(4500, this, [&] {
            QVERIFY(live->Running());
            QVERIFY(live->isFileInUse(v1()->RecordingFile()->path()));
        });
        const QString file = record(2000);
        QVERIFY(!file.isEmpty());
        QVERIFY(underWayAtStop);
        QCOMPARE(textAtStop, kProgressText);
        QVERIFY2(refusalAtStop.startsWith("正在转码另一个文件"), qPrintable(refusalAtStop));
        // The gauge reaching 100 marks the end of conversion. After that, the folder must hold
        // only the MP4, meaning the ASF was removed.
        QVERIFY(waitFor([&] { return gauge->value() == 100; }, 120000));
        // completeBaseName drops only the last suffix, so "a b_c.asf" becomes "a b_c.mp4".
        const QString mp4 = QFileInfo(file).completeBaseName() + ".mp4";
        QVERIFY(waitFor([&] { return recordings() == QStringList{mp4}; }, 10000));
        QCOMPARE(streamCodecs(recordingsFolder() + "/" + mp4), (QStringList{"h264", "aac"}));
        QVERIFY(!window->conversionUnderWay());
        QCOMPARE(child<QLabel>("Label3")->text(), kFinishedText);
        QCOMPARE(child<TFileListBox>("FileListBox1")->count(), 1);
        // Converted alongside: the queue had nothing to do.
        QCOMPARE(child<TFFEncoder>("FFEncoder")->TasksCount(), 0);
        QVERIFY(hiddenFiles().isEmpty());
    }

    // "ASF" chosen: nothing converts, during the recording or after it.
    void asfRecordingIsNotConvertedAlongside() {
        child<QRadioButton>("RadioButton1")->setChecked(true);
        // Starts true, so the check fails if the timer never fires before record() returns.
        bool converting = true;
        QTimer::singleShot(4500, this, [&] {
            converting = child<TFFEncoder>("FFLiveEncoder")->Running() || !hiddenFiles().isEmpty();
        });
        const QString file = record(2000);
        QVERIFY(!file.isEmpty());
        QVERIFY(!converting);
        QTest::qWait(500);
        QCOMPARE(recordings(), QStringList{QFileInfo(file).fileName()});
        QVERIFY(hiddenFiles().isEmpty());
        QVERIFY(!window->conversionUnderWay());
    }

    // The conversion alongside fails (its output vanishes before it is
    // complete): the finished recording is converted from its start.
    void failedConversionAlongsideFallsBackToTheFinishedFile() {
        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        startRecordingCountingDown();
        // The single hidden file is the live conversion's output. Removing it mid-recording makes
        // that conversion fail, after which the finished ASF must land in FFEncoder's queue as one
        // task.
        QVERIFY(waitFor([] { return hiddenFiles().size() == 1; }, 20000));
        QVERIFY(QFile::remove(recordingsFolder() + "/" + hiddenFiles().first()));
        QTest::qWait(1000);
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return completed.count() == 1; }, 20000));
        QVERIFY(completed.at(0).at(2).toBool());
        const QString file = completed.at(0).at(1).toString();
        const QString mp4 = QFileInfo(file).completeBaseName() + ".mp4";
        QVERIFY(waitFor([&] { return child<TFFEncoder>("FFEncoder")->TasksCount() == 1; }, 20000));
        QVERIFY(waitFor([&] { return recordings() == QStringList{mp4}; }, 120000));
        QVERIFY(waitFor([&] { return !window->conversionUnderWay(); }));
        QCOMPARE(streamCodecs(recordingsFolder() + "/" + mp4), (QStringList{"h264", "aac"}));
        QCOMPARE(child<QLabel>("Label3")->text(), kFinishedText);
        QVERIFY(hiddenFiles().isEmpty());
    }

    void startIsRefusedWhileAConversionIsUnderWay() {
        // A long source keeps the conversion busy for a while.
        const QString source = recordingsFolder() + "/long.asf";
        // Generates a 120-second 1280x720 test clip at 8 Mbit/s, so the conversion stays busy
        // while the start is tried.
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg",
                     {"-v",   "error", "-f",   "lavfi", "-i",   "testsrc2=size=1280x720:rate=25",
                      "-f",   "lavfi", "-i",   "sine",  "-t",   "120",
                      "-c:v", "wmv2",  "-b:v", "8M",    "-c:a", "wmav2",
                      "-y",   source});
        QVERIFY(ffmpeg.waitForFinished(120000));
        window->convertFile(source);
        QVERIFY(waitFor([&] { return window->conversionUnderWay(); }, 20000));

        tvxtest::MessageCatcher messages;
        // A start during the conversion must show the refusal and leave Timer1 stopped, so no
        // countdown begins.
        clickStart();
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }));
        QCOMPARE(messages.texts(), QStringList{"正在转码，等转码完成在点击录制。"});
        QCOMPARE(messages.titles(), QStringList{"Quorilo"});
        QVERIFY(!child<QTimer>("Timer1")->isActive());
        QCOMPARE(caption(), QString("准备"));
    }

    void soundGapsAreToldAfterTheRecording_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("unplug");
        QTest::addColumn<QString>("told");
        QTest::newRow("device present") << "Monitor of Gone" << false << QString();
        QTest::newRow("device unplugged while recording")
            << "Monitor of Gone" << true
            << "之后的声音为静音。请点击【检测录音设备】更新设备列表。";
        QTest::newRow("device no longer there")
            << "Monitor of Elsewhere" << false
            << "没有找到录音设备“Monitor of Elsewhere”，本次录制使用了系统默认的录音设备。"
               "请点击【检测录音设备】更新设备列表。";
    }

    void soundGapsAreToldAfterTheRecording() {
        QFETCH(QString, device);
        QFETCH(bool, unplug);
        QFETCH(QString, told);
        // Held in an optional so the sink can be unloaded mid-recording with reset(). Its monitor
        // source is named "Monitor of Gone".
        std::optional<tvxtest::PulseModule> gone;
        gone.emplace(QStringList{"module-null-sink", "sink_name=tvx_gone",
                                 "sink_properties=device.description=Gone"});
        QVERIFY(gone->loaded());
        child<QRadioButton>("RadioButton1")->setChecked(true); // ASF
        // The device is chosen by its edit text, which also accepts a name the list does not hold,
        // as in the "Monitor of Elsewhere" row.
        child<QComboBox>("ComboBox1")->setEditText(device);
        QVERIFY(child<QCheckBox>("CheckBox1")->isChecked());

        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        startRecordingCountingDown();
        QVERIFY(v1()->isRecording());
        QTest::qWait(2000);
        if (unplug)
            gone.reset();
        QTest::qWait(1000);
        tvxtest::MessageCatcher messages;
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return window->isVisible() && completed.count() == 1; }, 20000));
        // Unloaded here in every row, whether or not it was unplugged earlier.
        gone.reset();
        QVERIFY(completed.at(0).at(2).toBool());
        if (told.isEmpty()) {
            // Gives a late message half a second to appear before asserting that none came.
            QTest::qWait(500);
            QVERIFY(messages.texts().isEmpty());
            return;
        }
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }));
        QCOMPARE(messages.titles(), QStringList{"提示"});
        // Only the end of the message is compared, since its beginning is not fixed by the row.
        QVERIFY2(messages.texts().at(0).endsWith(told), qPrintable(messages.texts().at(0)));
        // The file shows in the list and keeps its pictures.
        QCOMPARE(child<TFileListBox>("FileListBox1")->count(), 1);
        QCOMPARE(streamCodecs(completed.at(0).at(1).toString()), (QStringList{"wmv2", "wmav2"}));
    }

    void soundBoxFollowsTheSoundServer() {
        auto *sound = child<QCheckBox>("CheckBox1");
        auto *devices = child<QComboBox>("ComboBox1");
        auto *warning = child<QLabel>("Label8");
        QVERIFY(devices->count() > 0);
        QCOMPARE(devices->currentIndex(), 0);
        QVERIFY(sound->isChecked());

        // Without a server: empty list, box unchecked, the creation warning.
        window.reset();
        // PULSE_SERVER is saved and then pointed at a socket path that does not exist, so the
        // window finds no sound server when it is made.
        const QByteArray server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
        openWindow();
        sound = child<QCheckBox>("CheckBox1");
        devices = child<QComboBox>("ComboBox1");
        warning = child<QLabel>("Label8");
        QCOMPARE(devices->count(), 0);
        QVERIFY(devices->currentText().isEmpty());
        QVERIFY(!sound->isChecked());
        QVERIFY(warning->isVisible());
        QCOMPARE(warning->text(), QString("未检测到麦克风或耳机等录音设备，请插入录音设备"));

        // A recording without a device has no sound.
        child<QRadioButton>("RadioButton1")->setChecked(true);
        sound->setChecked(true);
        const QString file = record(1500);
        QVERIFY(!file.isEmpty());
        // With no device, the ASF carries only a video stream.
        QCOMPARE(streamCodecs(file), QStringList{"wmv2"});

        tvxtest::MessageCatcher messages;
        child<QPushButton>("bsSkinSpeedButton9")->click();
        QCOMPARE(messages.texts(), QStringList{"检测完成！"});
        // After the device test, the warning switches from the creation-time wording to the
        // device-test wording.
        QCOMPARE(warning->text(), QString("未发现麦克风或耳机等录音设备，请插入录音设备"));

        // The server is back with a microphone: the device test fills the list,
        // checks the box and hides the warning.
        qputenv("PULSE_SERVER", server);
        // A null source described as "Microphone" stands in as the microphone. It stays loaded
        // until the end of the test.
        const tvxtest::PulseModule microphone(
            {"module-null-source", "source_name=tvx_microphone", "description=Microphone"});
        QVERIFY(microphone.loaded());
        messages.clear();
        child<QPushButton>("bsSkinSpeedButton9")->click();
        QCOMPARE(messages.texts(), QStringList{"检测完成！"});
        QCOMPARE(messages.titles(), QStringList{"提示"});
        QVERIFY(devices->count() > 0);
        QCOMPARE(devices->currentIndex(), 0);
        QVERIFY(sound->isChecked());
        QVERIFY(!warning->isVisible());
    }

    // Monitors of outputs stay selectable, after the microphones, but only a
    // microphone hides the warning.
    void soundBoxOffersTheMicrophoneFirst_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("first");
        QTest::newRow("only the monitor of an output") << false << "Monitor of Null-Output";
        QTest::newRow("a microphone") << true << "Microphone";
    }

    void soundBoxOffersTheMicrophoneFirst() {
        QFETCH(bool, microphone);
        QFETCH(QString, first);
        std::optional<tvxtest::PulseModule> plugged;
        if (microphone) {
            // The microphone row also makes it the default source before the window is reopened,
            // because the device list is read when the window is made.
            plugged.emplace(QStringList{"module-null-source", "source_name=tvx_microphone",
                                        "description=Microphone"});
            QVERIFY(plugged->loaded());
            tvxtest::pactl({"set-default-source", "tvx_microphone"});
        }
        window.reset();
        openWindow();
        auto *devices = child<QComboBox>("ComboBox1");
        auto *warning = child<QLabel>("Label8");
        QCOMPARE(devices->currentText(), first);
        QVERIFY(devices->findText("Monitor of Null-Output") >= 0);
        QVERIFY(child<QCheckBox>("CheckBox1")->isChecked());
        QCOMPARE(warning->isVisible(), !microphone);
        if (!microphone)
            QCOMPARE(warning->text(), QString("未检测到麦克风或耳机等录音设备，请插入录音设备"));

        tvxtest::MessageCatcher messages;
        child<QPushButton>("bsSkinSpeedButton9")->click();
        QCOMPARE(messages.texts(), QStringList{"检测完成！"});
        QCOMPARE(devices->currentText(), first);
        QCOMPARE(warning->isVisible(), !microphone);
        if (!microphone)
            QCOMPARE(warning->text(), QString("未发现麦克风或耳机等录音设备，请插入录音设备"));
    }
};

TVX_TEST_MAIN(TestRecording)
#include "test_recording.moc"
