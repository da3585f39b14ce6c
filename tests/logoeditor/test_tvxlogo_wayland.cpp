// The logo editor on a Wayland desktop, as a native Wayland client: its window
// driven with the desktop's own mouse, and the program closed by the desktop.
#include "fmain.h"
#include "installfolder.h"
#include "testsupport.h"
#include "waylanddesktop.h"

#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTest>

using tvx::logoeditor::Tfmain;
using tvx::system::watermarkPicturePath;

namespace wl = tvxtest::wayland;
using tvxtest::waitFor;

namespace {

const QString kTitle = QStringLiteral("自定义水印");
// Long enough for a program to start and show its window on a loaded machine.
constexpr int kWindowWaitMs = 60000;

// The centre of a control on the output, in a window that sway shows there.
QPoint onOutput(const wl::Window &window, const QWidget *control) {
    return window.content.topLeft() + control->mapTo(control->window(), control->rect().center());
}

} // namespace

class TestTvxlogoWayland : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QString("wayland"));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void clicksAddATextLayerAndSaveThePicture() {
        QVERIFY(QFile::remove(watermarkPicturePath()) || !QFile::exists(watermarkPicturePath()));
        Tfmain editor;
        editor.show();
        const wl::Window window = wl::waitForWindow(editor, kWindowWaitMs);
        QVERIFY(!window.isNull());
        QCOMPARE(window.shell, QString("xdg_shell"));
        // The editor sets its canvas up when it is first active.
        QVERIFY(waitFor([&] { return QApplication::activeWindow() == &editor; }, kWindowWaitMs));
        QVERIFY(!editor.refreshing());

        TImageEnView *canvas = editor.ImageEnView1;
        const int layers = canvas->LayersCount();
        QVERIFY(wl::click(onOutput(window, editor.btnAdd)));
        QVERIFY(waitFor([&] { return canvas->LayersCount() == layers + 1; }, kWindowWaitMs));
        QCOMPARE(canvas->Layers(layers).Kind, ielkText);

        QVERIFY(wl::click(onOutput(window, editor.Button3)));
        QVERIFY(waitFor([] { return QFile::exists(watermarkPicturePath()); }, kWindowWaitMs));
        QImageReader reader(watermarkPicturePath());
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage saved = reader.read();
        QVERIFY2(!saved.isNull(), qPrintable(reader.errorString()));
        const QRect text = canvas->Layers(layers).rect();
        QVERIFY(saved.width() >= text.right() && saved.height() >= text.bottom());
        QCOMPARE(editor.Image1->pixmap().size(), saved.size());

        QVERIFY(wl::close(window));
        QVERIFY(waitFor([&] { return !editor.isVisible(); }, kWindowWaitMs));
    }

    // The window's close button on a Wayland desktop is the desktop's: the
    // program hears a request to close and ends as after its own close.
    void theProgramEndsWhenTheDesktopClosesItsWindow() {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(tvxtest::programPath("tvxlogo"), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        const wl::Window window =
            wl::waitForWindow(program.processId(), kTitle, QSize(), kWindowWaitMs);
        QVERIFY(!window.isNull());
        QCOMPARE(window.shell, QString("xdg_shell"));
        QVERIFY(wl::close(window));
        QVERIFY(program.waitForFinished(kWindowWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

TVX_TEST_MAIN(TestTvxlogoWayland)
#include "test_tvxlogo_wayland.moc"
