// The editor's saved picture as the recorder sees it: in the watermark preview
// of a recorder started afterwards, and drawn into that recorder's recordings.
#include "fmain.h"
#include "frmconverter.h"
#include "installfolder.h"
#include "placement.h"
#include "recorderfixture.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <X11/keysym.h>

#include <memory>

using tvx::logoeditor::Tfmain;
using tvx::recorder::TfrmConverter;
using tvx::recorder::WatermarkPosition;
using tvx::recorder::watermarkPosition;
using tvx::system::recordingsFolder;

using tvxtest::waitFor;

namespace {

// Two opaque squares, the blue one laid over the red one's lower right quarter.
const QRect kRed(0, 0, 60, 60);
// The blue square covers x and y from 30 to 89, so it overlaps the red square (0 to 59) in the
// block from 30 to 59.
const QRect kBlue(30, 30, 60, 60);
// Well inside each colour, away from edges that compression blurs.
const QPoint kRedOnly(12, 12);
// This point lies inside both squares, so it shows blue only if the blue layer is drawn over the
// red one.
const QPoint kOverlap(45, 45);
// This point lies past the red square's edge at 59, so only blue covers it.
const QPoint kBlueOnly(75, 75);

// A recording starts after a countdown of a few seconds; a loaded machine
// encoding a full screen needs more.
constexpr int kRecordingWaitMs = 60000;

// Adds the absolute differences of the three channels, giving 0 to 765; pure red against pure blue
// gives 255+0+255 = 510.
int colourDistance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

// The PNG is loaded into the returned image before the temporary directory is deleted at the end
// of the function.
QImage frameAt(const QString &file, double seconds) {
    QTemporaryDir dir;
    const QString png = dir.filePath("frame.png");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v",
                            "1", "-y", png});
    // The exit code is not checked; if no PNG was written, the image is null and the later size
    // comparison fails.
    ffmpeg.waitForFinished(kRecordingWaitMs);
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestLogoWatermark : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    tvxtest::XKeyboard keyboard;

    // Saves a solid square as a PNG named after the colour's hex digits without the '#', for
    // example ff0000.png for red. It then adds it as a new layer with its top-left corner at the
    // box's position.
    void addSquare(Tfmain &editor, const QRect &box, const QColor &color) {
        QImage square(box.size(), QImage::Format_ARGB32);
        square.fill(color);
        const QString file = dir.filePath(color.name().mid(1) + ".png");
        QVERIFY(square.save(file));
        TImageEnView *canvas = editor.ImageEnView1;
        const int index = canvas->LayersAdd(ielkImage);
        canvas->LoadLayerPicture(index, file);
        canvas->Layers(index).PosX = box.x();
        canvas->Layers(index).PosY = box.y();
    }

    // Records with the watermark for a couple of seconds; the finished file.
    QString record(TfrmConverter &recorder) {
        tvxtest::control<QRadioButton>(&recorder, "RadioButton1")
            ->setChecked(true); // ASF: no conversion afterwards
        tvxtest::control<QCheckBox>(&recorder, "CheckBox2")->setChecked(true);
        auto *grabber = tvxtest::control<TVideoGrabber>(&recorder, "v1");
        // The spy is attached before recording starts, so the completion signal cannot be missed.
        QSignalSpy completed(grabber, &TVideoGrabber::OnRecordingCompleted);
        if (!tvxtest::startsRecording(recorder, kRecordingWaitMs))
            return QString();
        QTest::qWait(2000);
        keyboard.tap(XK_Escape);
        // Returns an empty path if no completion arrives in time or its third argument is false;
        // the second argument is the file.
        if (!waitFor([&] { return completed.count() == 1; }, kRecordingWaitMs) ||
            !completed.at(0).at(2).toBool())
            return QString();
        return completed.at(0).at(1).toString();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Starts with no recordings left over from earlier runs.
        QDir(recordingsFolder()).removeRecursively();
    }

    void aRecorderStartedAfterTheSaveShowsAndRecordsTheLayers() {
        {
            // The editor exists only inside this block and saves through Button3, so the recorder
            // can see only what was saved.
            Tfmain editor;
            editor.show();
            QVERIFY(QTest::qWaitForWindowActive(&editor, kRecordingWaitMs));
            addSquare(editor, kRed, Qt::red);
            addSquare(editor, kBlue, Qt::blue);
            editor.Button3->click();
        }

        const std::unique_ptr<TfrmConverter> recorder = tvxtest::recorderWindow();
        QVERIFY(recorder->created());
        recorder->show();
        QVERIFY(QTest::qWaitForWindowExposed(recorder.get()));
        const QImage preview =
            tvxtest::control<QLabel>(recorder.get(), "Image2")->pixmap().toImage();
        // The preview must reach at least 89 by 89, the blue square's far corner, so every sample
        // point lies inside it.
        QVERIFY(preview.width() >= kBlue.right() && preview.height() >= kBlue.bottom());
        QCOMPARE(preview.pixelColor(kRedOnly), QColor(Qt::red));
        QCOMPARE(preview.pixelColor(kOverlap), QColor(Qt::blue));
        QCOMPARE(preview.pixelColor(kBlueOnly), QColor(Qt::blue));

        const QString file = record(*recorder);
        QVERIFY(!file.isEmpty());
        // One second falls inside the roughly two seconds that were recorded.
        const QImage frame = frameAt(file, 1.0);
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QCOMPARE(frame.size(), screen);
        // Places the preview on the full-screen frame; the sample points are offset from its
        // top-left corner.
        const WatermarkPosition at =
            watermarkPosition(screen.width(), screen.height(), preview.width(), preview.height());
        const QPoint origin(at.left, at.top);
        const auto near = [&](const QPoint &point, const QColor &color) {
            const QRgb pixel = frame.pixel(origin + point);
            // The tolerance of 60 allows for compression, well below the 510 between red and blue.
            return colourDistance(pixel, color.rgb()) < 60;
        };
        QVERIFY(near(kRedOnly, Qt::red));
        QVERIFY(near(kOverlap, Qt::blue));
        QVERIFY(near(kBlueOnly, Qt::blue));
    }
};

TVX_TEST_MAIN(TestLogoWatermark)
#include "test_logowatermark.moc"
