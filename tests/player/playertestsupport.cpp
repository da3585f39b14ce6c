/*
 * Support code for the player tests: it builds media with the ffmpeg command-line tool, fakes
 * pointer input on the X server through XTEST, reads screen pixels, and counts PulseAudio playback
 * streams. makeClip and makeTwoColourClip differ only in the lavfi picture graph they pass to
 * encodeClip, which adds a 440 Hz sine tone and chooses the codecs from the file extension. XMouse
 * sends its motion and button events on its own XConnection and syncs after each move and after
 * each click. screenPixel and showsPicture both read through screenArea, which grabs the X screen
 * under xcb and otherwise asks the Wayland compositor.
 */
#include "playertestsupport.h"

#include "waylanddesktop.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>

namespace tvxtest {

namespace {

// Encodes the lavfi picture graph with a sine tone, as makeClip describes.
bool encodeClip(const QString &path, double seconds, const QString &picture) {
    // The check is case-sensitive, so a ".ASF" path gets H.264 and AAC.
    const bool asf = path.endsWith(QLatin1String(".asf"));
    QStringList args{"-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     picture,
                     "-f",
                     "lavfi",
                     "-i",
                     QString("sine=frequency=440:duration=%1").arg(seconds)};
    if (asf)
        args << "-c:v"
             << "wmv2"
             << "-b:v"
             << "400k"
             << "-c:a"
             << "wmav2"
             << "-f"
             << "asf";
    else
        args << "-c:v"
             << "libx264"
             << "-preset"
             << "ultrafast"
             << "-pix_fmt"
             << "yuv420p"
             << "-c:a"
             << "aac";
    // -shortest cuts the file at the shorter input; both inputs last the given number of seconds.
    args << "-shortest" << path;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("ffmpeg", args);
    // Waits at most 60 s. A timeout, a crash or a nonzero exit code all count as failure, and the
    // merged channels put both ffmpeg's normal and error output into the warning.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg failed for %s: %s", qPrintable(path), ffmpeg.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

bool makeClip(const QString &path, double seconds, const QString &size) {
    return encodeClip(path, seconds,
                      QString("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds));
}

bool makeTwoColourClip(const QString &path, double seconds, const QColor &top,
                       const QColor &bottom) {
    // Each half is 320x120, and vstack puts them into one 320x240 picture. QColor::name gives
    // "#rrggbb", and the '#' becomes "0x" for ffmpeg's colour syntax, so pure red is passed as
    // "0xff0000".
    const QString half = QStringLiteral("color=c=%1:size=320x120:rate=25:duration=%2");
    return encodeClip(path, seconds,
                      QString("%1[top];%2[bottom];[top][bottom]vstack")
                          .arg(half.arg(top.name().replace('#', "0x")).arg(seconds),
                               half.arg(bottom.name().replace('#', "0x")).arg(seconds)));
}

XMouse::XMouse() = default;

XMouse::~XMouse() = default;

void XMouse::moveTo(QPoint global) {
    // The motion goes to the root window, so the coordinates are absolute on the screen; they are
    // cast to int16_t, the type XTEST takes.
    xcb_test_fake_input(x_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_.root(),
                        static_cast<int16_t>(global.x()), static_cast<int16_t>(global.y()), 0);
    x_.sync();
}

void XMouse::button(uint8_t type, uint8_t button) {
    // This does not sync; click and doubleClick sync once after both the press and the release
    // have been queued.
    xcb_test_fake_input(x_.get(), type, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XMouse::click(QPoint global, uint8_t number) {
    moveTo(global);
    button(XCB_BUTTON_PRESS, number);
    button(XCB_BUTTON_RELEASE, number);
    x_.sync();
}

void XMouse::doubleClick(QPoint global) {
    moveTo(global);
    // Two press and release pairs at the same spot with no delay between them, so the server
    // delivers them as one double click.
    for (int i = 0; i < 2; ++i) {
        button(XCB_BUTTON_PRESS, 1);
        button(XCB_BUTTON_RELEASE, 1);
    }
    x_.sync();
}

QImage screenArea(const QRect &area) {
    // A Wayland client cannot read the screen; the compositor can.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return wayland::screen(area);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

QColor screenPixel(QPoint global) {
    // A 1x1 grab; a failed grab gives a null image, and the result is then an invalid QColor.
    const QImage shot = screenArea(QRect(global, QSize(1, 1)));
    return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
}

bool showsPicture(QPoint global) {
    // The mean of a patch, so that a dark detail of the picture is no black screen.
    const int side = 40;
    const QImage shot = screenArea(QRect(global - QPoint(side / 2, side / 2), QSize(side, side)));
    if (shot.isNull())
        return false;
    qint64 sum = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            sum += c.red() + c.green() + c.blue();
        }
    // The mean of red plus green plus blue over the 40x40 patch, from 0 to 765, must exceed 60. A
    // patch that averages 20 on each channel sums to exactly 60 and still counts as black.
    return sum / (shot.width() * shot.height()) > 60;
}

bool nearColour(const QColor &a, const QColor &b) {
    // The sum of the absolute channel differences must stay below 30: (25,96,171) against
    // (35,100,180) gives 10+4+9 = 23, which counts as near.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           30;
}

int soundStreams() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sink-inputs"});
    // -1 tells a pactl that did not finish within 10 s apart from zero streams; otherwise each
    // non-blank output line is one sink input.
    if (!pactl.waitForFinished(10000))
        return -1;
    const QList<QByteArray> lines = pactl.readAllStandardOutput().split('\n');
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const QByteArray &line) {
        return !line.trimmed().isEmpty();
    }));
}

} // namespace tvxtest
