/*
 * Tests the logo editor's main window Tfmain: its controls and layout, and how it configures its
 * TImageEnView canvas when it becomes active. They also cover the fields that mirror the current
 * layer, undo steps, and the three steps of loading a picture, adding text and saving the
 * watermark picture. init creates a new window and waits until it is active, and cleanup destroys
 * it. The files the tests make go into one temporary directory, each in a folder of its own. Modal
 * dialogs are answered by ModalAnswer callbacks or chooseFile, set up before the click that opens
 * them. Several tests mark a canvas setting before a dialog and check it afterwards, to tell
 * whether the canvas was configured again when the window got the focus back.
 */
#include "fmain.h"
#include "fontdialog.h"
#include "fontdialogfont.h"
#include "installfolder.h"
#include "testsupport.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <sys/resource.h>

using tvx::layers::clNone;
using tvx::logoeditor::Tfmain;
using tvx::logoeditor::TFontDialog;
using tvx::system::watermarkPicturePath;
using tvx::widgets::setFontDialogFont;

using tvxtest::chooseFile;
using tvxtest::kDialogWaitMs;
using tvxtest::ModalAnswer;
using tvxtest::waitFor;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Files that a failed or finished save could have left beside the target.
QStringList leftovers() {
    const QFileInfo target(watermarkPicturePath());
    // The pattern needs at least one character after the target's name, so it matches files named
    // like the target with something appended, never the target itself.
    return target.dir().entryList({target.fileName() + QStringLiteral("?*")}, QDir::Files);
}

// The actions the window manager offers for a window (_NET_WM_ALLOWED_ACTIONS).
QString windowManagerActions(WId window) {
    QProcess xprop;
    // Runs xprop and waits for it; output that could not be read leaves an empty string, which
    // contains no action.
    xprop.start("xprop", {"-id", QString::number(window), "_NET_WM_ALLOWED_ACTIONS"});
    xprop.waitForFinished();
    return QString::fromUtf8(xprop.readAllStandardOutput());
}

// Presses OK in the next message box and keeps its text.
std::unique_ptr<ModalAnswer<QMessageBox>> answerMessage(QString *text) {
    // The callback copies the text before closing the box, so the caller can read it once the
    // click that showed the box returns; the string must outlive the answer.
    return std::make_unique<ModalAnswer<QMessageBox>>([text](QMessageBox *box) {
        *text = box->text();
        box->done(QMessageBox::Ok);
    });
}

// Limits the size of the files this process writes, as a full disk does: a
// write past the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limit and handler are kept for the destructor. Only the soft limit changes; the
        // hard limit is copied from the old one.
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // Restores the limit first and the handler second, undoing the constructor's steps.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// Properties of a shape layer that the mirror holds, by name.
struct Property {
    // Converts between one layer field and a QVariant, so data rows can name the fields as
    // strings.
    std::function<QVariant(const TIELayer &)> get;
    std::function<void(TIELayer &, const QVariant &)> set;
};
const std::map<QString, Property> &properties() {
    // Built once on the first call. at() on a name not in this map throws std::out_of_range.
    static const std::map<QString, Property> all{
        {"Opacity",
         {[](const TIELayer &l) { return QVariant(l.Opacity); },
          [](TIELayer &l, const QVariant &v) { l.Opacity = v.toDouble(); }}},
        {"BorderColor",
         {[](const TIELayer &l) { return QVariant(l.BorderColor); },
          [](TIELayer &l, const QVariant &v) { l.BorderColor = v.value<QColor>(); }}},
        {"BorderWidth",
         {[](const TIELayer &l) { return QVariant(l.BorderWidth); },
          [](TIELayer &l, const QVariant &v) { l.BorderWidth = v.toInt(); }}},
        {"AlphaEdgeFeathering",
         {[](const TIELayer &l) { return QVariant(l.AlphaEdgeFeathering); },
          [](TIELayer &l, const QVariant &v) { l.AlphaEdgeFeathering = v.toInt(); }}},
        {"ShapeModifier",
         {[](const TIELayer &l) { return QVariant(l.ShapeModifier); },
          [](TIELayer &l, const QVariant &v) { l.ShapeModifier = v.toInt(); }}}};
    return all;
}

} // namespace

class TestFmain : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Tfmain> w;
    QTemporaryDir dir;

    TImageEnView *canvas() { return w->ImageEnView1; }

    // Counts the folders made so far; the first freshPath call gives "<dir>/1/<name>".
    int folders = 0;

    // A path in a folder of its own: Qt's file dialog keeps what it listed of a
    // folder and may not see a file added to it later.
    QString freshPath(const QString &name) {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        return folder + '/' + name;
    }

    QString pictureFile(const QString &name, const QColor &color, const QSize &size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(color);
        const QString path = freshPath(name);
        // Later steps rely on the file, so a failed write aborts the whole run.
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A canvas setting that only the configuration on activation sets: marked
    // before a dialog, it tells afterwards whether the configuration ran again.
    void markConfiguration() { canvas()->setDefaultLayerText(QStringLiteral("unconfigured")); }
    // The same text that firstActivationConfiguresTheCanvas expects from the configuration.
    bool configuredAgain() { return canvas()->DefaultLayerText() == "双击修改输入文字"; }

    int addPictureLayer(const QString &file) {
        const int index = canvas()->LayersAdd(ielkImage);
        canvas()->LoadLayerPicture(index, file);
        return index;
    }

    // Copies of every layer, so snapshots taken before a change compare by value after the canvas
    // has changed.
    QList<TIELayer> layers() {
        QList<TIELayer> all;
        for (int i = 0; i < canvas()->LayersCount(); ++i)
            all << canvas()->Layers(i);
        return all;
    }

    // The middle of a layer on the screen.
    QPoint layerCentre(int index) {
        // The layer's box is in canvas coordinates; its centre as floating point, for example
        // (160, 90) for a 120x60 box at (100, 60), is mapped to the view and then rounded.
        return canvas()->canvasToView(QRectF(canvas()->Layers(index).rect()).center()).toPoint();
    }

    void dragOnCanvas(QPoint from, QPoint to) {
        QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, from);
        // A move to the midpoint first, so the canvas sees motion between press and release and
        // treats it as a drag, not a click.
        QTest::mouseMove(canvas(), (from + to) / 2);
        QTest::mouseMove(canvas(), to);
        QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, to);
    }

    // What the user does in one row of everyChangeIsOneUndoStep: something
    // that changes no layer beforehand, then the change.
    struct UserAction {
        std::function<void()> prepare;
        std::function<void()> change;
    };
    // Rebuilt on each call, so the lambdas capture the current window. Keyed by row name, so the
    // data function adds the rows in the map's key order.
    std::map<QString, UserAction> userActions() {
        const auto click = [](QWidget *button) { QTest::mouseClick(button, Qt::LeftButton); };
        // Clicks the centre of the shape drawn before each row and checks that it became current,
        // so the wheel acts on that shape.
        const auto selectShape = [this] {
            QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, layerCentre(1));
            QCOMPARE(canvas()->LayersCurrent(), 1);
        };
        return {
            {"step 1",
             {{},
              [=, this] {
                  // The dialog is modal and the click returns only once it is closed, so the
                  // answer is set up before the click.
                  const auto answer = chooseFile(pictureFile("undo.png", Qt::green, QSize(30, 20)));
                  click(w->Button1);
                  QVERIFY(answer->answered());
              }}},
            {"step 1 cancelled",
             {{},
              [=, this] {
                  // An empty path answers the file dialog without choosing a file.
                  const auto answer = chooseFile(QString());
                  click(w->Button1);
                  QVERIFY(answer->answered());
              }}},
            {"step 2", {{}, [=, this] { click(w->btnAdd); }}},
            {"text button",
             {[this] { QTest::keyClicks(w->edtText, QStringLiteral("logo")); },
              [=, this] { click(w->btnSetText); }}},
            {"horizontal alignment", {{}, [this] { w->cmbAlignment->setCurrentIndex(2); }}},
            {"vertical alignment", {{}, [this] { w->cmbTextLayout->setCurrentIndex(1); }}},
            {"font",
             {{},
              [=, this] {
                  // Chooses a font and a colour and accepts, so the current text layer changes.
                  ModalAnswer<TFontDialog> answer([](TFontDialog *dialog) {
                      QFont font(QStringLiteral("Noto Sans CJK SC"));
                      font.setPointSize(28);
                      dialog->findChild<QFontDialog *>()->setCurrentFont(font);
                      dialog->setSelectedColor(Qt::magenta);
                      dialog->accept();
                  });
                  click(w->btnSetFont);
                  QVERIFY(answer.waitAnswered());
              }}},
            {"wheel", {selectShape, [this] { turnWheel(-120); }}},
            {"clear", {{}, [=, this] { click(w->btnRemoveAll); }}},
            {"layer properties",
             {{},
              [this] {
                  // A double-click on a layer opens the properties dialog because of
                  // loPropsOnDblClick; the answer sets the opacity to 50 and accepts.
                  ModalAnswer<TIELayerProperties> answer([](TIELayerProperties *dialog) {
                      tvxtest::control<QSpinBox>(dialog, "Opacity")->setValue(50);
                      dialog->accept();
                  });
                  QTest::mouseDClick(canvas(), Qt::LeftButton, Qt::NoModifier, layerCentre(1));
                  QVERIFY(answer.waitAnswered());
                  // The main window must be active again before the undo keys that follow.
                  QVERIFY(tvxtest::activate(w.get(), kDialogWaitMs));
              }}},
            {"edit in place",
             {{},
              [=, this] {
                  // Edits the text layer added by step 2, which is current. Escape stores the
                  // typed text as one change.
                  click(w->btnActivateTextEditor);
                  auto *editor = tvxtest::control<QPlainTextEdit>(canvas(), "IETextEditor");
                  QTest::keyClicks(editor, QStringLiteral("new"));
                  QTest::keyClick(editor, Qt::Key_Escape);
                  QVERIFY(!canvas()->TextEditing());
              }}},
            {"drag a layer",
             {{}, [this] { dragOnCanvas(layerCentre(2), layerCentre(2) + QPoint(80, 40)); }}},
        };
    }

    void turnWheel(int delta) {
        // Sends one wheel event at a fixed view point. A negative vertical angle delta turns the
        // wheel towards the user, -120 being one notch.
        const QPointF at(100, 80);
        QWheelEvent e(at, canvas()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &e);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Qt's own dialogs, which the test can answer.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // Tests close the window; the program goes on.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init() {
        w = std::make_unique<Tfmain>();
        // Before its first activation the window is still refreshing; activation ends that, as
        // firstActivationConfiguresTheCanvas checks.
        QVERIFY(w->refreshing());
        w->show();
        QVERIFY(tvxtest::activate(w.get(), kDialogWaitMs));
    }

    void cleanup() { w.reset(); }

    void buttons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("step 1") << "Button1"
                                << "第一步：添加图片";
        QTest::newRow("step 2") << "btnAdd"
                                << "第二步：添加文字";
        QTest::newRow("clear") << "btnRemoveAll"
                               << "清除";
        QTest::newRow("font") << "btnSetFont"
                              << "选择字体、字号、颜色";
        QTest::newRow("edit in place") << "btnActivateTextEditor"
                                       << "激活编辑文字";
        QTest::newRow("text") << "btnSetText"
                              << "确定";
        QTest::newRow("step 3") << "Button3"
                                << "第三步：保存图像";
    }

    void buttons() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        // Controls are found by object name, and the names in the data are ASCII.
        auto *button = tvxtest::control<QPushButton>(w.get(), name.toLatin1().constData());
        QCOMPARE(button->text(), caption);
        QVERIFY(button->isVisible());
    }

    void windowAndPanel() {
        QCOMPARE(w->objectName(), QString("fmain"));
        QCOMPARE(w->windowTitle(), QString("自定义水印"));
        QCOMPARE(w->size(), QSize(548, 572));
        QCOMPARE(w->font().family(), QString("宋体"));
        QCOMPARE(w->font().pixelSize(), 12);
        QVERIFY(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(w->windowFlags().testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        // What the window manager lets the user do with it.
        QString actions;
        // The window manager sets the allowed actions some time after the window is shown, so
        // xprop is polled.
        QVERIFY(waitFor([&] {
            actions = windowManagerActions(w->winId());
            return actions.contains("_NET_WM_ACTION_MINIMIZE");
        }));
        // Neither maximize nor resize may be offered; the actions are printed when this fails.
        QVERIFY2(!actions.contains("MAXIMIZE") && !actions.contains("_NET_WM_ACTION_RESIZE"),
                 qPrintable(actions));

        QCOMPARE(tvxtest::control<TImageEnView>(w.get(), "ImageEnView1")->size(), QSize(359, 177));
        auto *panel = tvxtest::control<QFrame>(w.get(), "Panel2");
        QCOMPARE(panel->size(), QSize(497, 313));
        // From top to bottom: canvas, panel, then Button3.
        QVERIFY(panel->geometry().top() >= w->ImageEnView1->geometry().bottom());
        QVERIFY(w->Button3->geometry().top() >= panel->geometry().bottom());
        // The panel's own colour, at a place that no control covers.
        const QImage shot = panel->grab().toImage();
        // Five pixels in from the panel's top-right corner, away from its controls.
        QCOMPARE(shot.pixelColor(panel->width() - 5, 5), QColor(224, 224, 224));

        QCOMPARE(w->btnRemoveAll->toolTip(), QString("Remove all layers"));
        QCOMPARE(tvxtest::control<QLabel>(w.get(), "lblText")->text(), QString("文字内容"));
        QCOMPARE(tvxtest::control<QLabel>(w.get(), "lblAlignment")->text(), QString("水平对齐"));
        QCOMPARE(tvxtest::control<QLabel>(w.get(), "lblTextLayout")->text(), QString("垂直对齐"));
        const auto items = [](const QComboBox *list) {
            QStringList result;
            for (int i = 0; i < list->count(); ++i)
                result << list->itemText(i);
            return result;
        };
        QCOMPARE(items(tvxtest::control<QComboBox>(w.get(), "cmbAlignment")),
                 QStringList({"Left", "Right", "Center"}));
        QCOMPARE(items(tvxtest::control<QComboBox>(w.get(), "cmbTextLayout")),
                 QStringList({"Top", "Bottom", "Center"}));
        QVERIFY(tvxtest::control<QLineEdit>(w.get(), "edtText"));
        QVERIFY(tvxtest::control<QLabel>(w.get(), "Image1"));
    }

    void firstActivationConfiguresTheCanvas() {
        QVERIFY(!w->refreshing());
        // 255 here is also the value that thePropertiesDialogRunsTheConfigurationAgain expects
        // once the configuration has run again.
        QCOMPARE(w->lastLayerKind(), 255);
        QCOMPARE(canvas()->BackgroundStyle(), iebsChessboard);
        QCOMPARE(canvas()->ChessboardSize(), 16);
        QCOMPARE(canvas()->LayersGripSize(), 5);
        QCOMPARE(canvas()->LayersResizeAspectRatio(), iearCornerGrips);
        QVERIFY(!canvas()->Center());
        QCOMPARE(canvas()->ZoomFilter(), rfLanczos3);
        QVERIFY(canvas()->DelayZoomFilter());
        QVERIFY(canvas()->LayerOptions().testFlag(loPropsOnDblClick));
        QCOMPARE(canvas()->MouseInteract(),
                 TIEMouseInteract(miCreateShapeLayers | miMoveLayers | miResizeLayers));
        QCOMPARE(canvas()->DefaultLayerText(), QString("双击修改输入文字"));
        // The configuration makes the background layer unselectable and locked; clearing later
        // makes it selectable.
        QVERIFY(!canvas()->Layers(0).Selectable);
        QVERIFY(canvas()->Layers(0).Locked);
        QVERIFY(w->layerFields().operation == 0);
        QVERIFY(w->layerFields().shape == 0);
        // No text layer is current yet, so every text control is disabled.
        for (QWidget *control :
             QList<QWidget *>{w->edtText, w->btnSetText, w->btnSetFont, w->cmbAlignment,
                              w->cmbTextLayout, w->btnActivateTextEditor})
            QVERIFY(!control->isEnabled());
    }

    // The look that the configuration gives the editor's own canvas: a
    // chessboard of 16-pixel white and silver squares, and round lime grips
    // with a black outline around the selected layer.
    void theCanvasShowsTheChessboardAndLimeGrips() {
        TIELayer &layer = canvas()->Layers(canvas()->LayersAdd(ielkShape));
        // No fill and no border, so only the chessboard and the grips appear in the shot.
        layer.FillColor = clNone;
        layer.BorderColor = clNone;
        layer.PosX = 100;
        layer.PosY = 60;
        layer.Width = 120;
        layer.Height = 60;
        canvas()->Update();
        const QImage shot = canvas()->grab().toImage();
        const QColor white(Qt::white), silver(192, 192, 192);
        const std::pair<QPoint, QColor> squares[] = {
            {{4, 4}, white}, {{20, 4}, silver}, {{20, 20}, white}, {{4, 20}, silver}};
        for (const auto &[at, color] : squares)
            QCOMPARE(shot.pixelColor(at), color);
        const QRect box = layer.rect();
        // The corners and edge midpoints. QRect's right() and bottom() are one less than left plus
        // width, hence the +1: a 120x60 box at (100, 60) has right() 219, so its right grips sit
        // at x 220, and its top middle grip at x 159 + 1 = 160.
        const QList<QPoint> grips{box.topLeft(),
                                  QPoint(box.center().x() + 1, box.top()),
                                  QPoint(box.right() + 1, box.top()),
                                  QPoint(box.right() + 1, box.center().y() + 1),
                                  box.bottomRight() + QPoint(1, 1),
                                  QPoint(box.center().x() + 1, box.bottom() + 1),
                                  QPoint(box.left(), box.bottom() + 1),
                                  QPoint(box.left(), box.center().y() + 1)};
        // A grip 5 pixels across: lime in the middle, its outline within 3
        // pixels (black, blended with its neighbours at the edges).
        const auto outlined = [&shot](QPoint centre) {
            // Looks in the 7x7 square around the centre for any pixel whose brightest channel is
            // below 48, that is near black.
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -3; dx <= 3; ++dx) {
                    const QColor c = shot.pixelColor(centre + QPoint(dx, dy));
                    if (std::max({c.red(), c.green(), c.blue()}) < 48)
                        return true;
                }
            }
            return false;
        };
        for (const QPoint &grip : grips) {
            const QPoint centre = canvas()->canvasToView(grip).toPoint();
            // The middle of each grip must be pure lime.
            QCOMPARE(shot.pixelColor(centre), QColor(0, 255, 0));
            QVERIFY2(outlined(centre), qPrintable(QDebug::toString(grip)));
        }
    }

    void firstTextLayerGetsTheDefaults() {
        // Step 2 adds a text layer above the background as layer 1.
        w->btnAdd->click();
        QCOMPARE(canvas()->LayersCount(), 2);
        const TIELayer &layer = canvas()->Layers(1);
        QCOMPARE(layer.Kind, ielkText);
        QCOMPARE(layer.Text, QString("双击修改文字"));
        QVERIFY(layer.AutoSize);
        QVERIFY(layer.Selectable);
        QVERIFY(!layer.Locked);
        // The kind's defaults, to tell the first layer's own settings from any copied ones.
        TIELayer defaults = TIELayer::Default(ielkText);
        QCOMPARE(layer.TextAlignment, defaults.TextAlignment);
        QCOMPARE(layer.BorderColor, defaults.BorderColor);
        QCOMPARE(layer.FontName, defaults.FontName);
        QCOMPARE(w->edtText->text(), QString("双击修改文字"));
        QVERIFY(w->edtText->isEnabled());
        QVERIFY(w->cmbTextLayout->isEnabled());
        QVERIFY(w->btnActivateTextEditor->isEnabled());
    }

    void secondTextLayerCopiesTheFirstsSettings() {
        w->btnAdd->click();
        TIELayer &first = canvas()->Layers(1);
        first.BorderColor = Qt::red;
        first.BorderWidth = 3;
        first.FillColor = Qt::yellow;
        first.Opacity = 0.5;
        first.FontName = QStringLiteral("Noto Sans CJK SC");
        first.FontSize = 30;
        // The layer is changed directly, so the fields are loaded from it before the text and
        // alignment controls are used.
        w->RefreshLayerFields();
        w->edtText->setText(QStringLiteral("第一个"));
        // Changing the alignment stores the text typed just before it.
        w->cmbAlignment->setCurrentIndex(2);
        // The change is an undo step, which keeps the layers as they were:
        // looked up again.
        QCOMPARE(canvas()->Layers(1).Text, QString("第一个"));
        QCOMPARE(canvas()->Layers(1).TextAlignment, 2);

        // The new layer copies the first's alignment, border, fill and opacity. Its text, font
        // name and font size come from the defaults instead.
        w->btnAdd->click();
        QCOMPARE(canvas()->LayersCount(), 3);
        const TIELayer &second = canvas()->Layers(2);
        QCOMPARE(second.Text, QString("双击修改文字"));
        QCOMPARE(second.TextAlignment, 2);
        QCOMPARE(second.BorderColor, QColor(Qt::red));
        QCOMPARE(second.BorderWidth, 3);
        QCOMPARE(second.FillColor, QColor(Qt::yellow));
        QCOMPARE(second.Opacity, 0.5);
        QVERIFY(second.AutoSize);
        QCOMPARE(second.FontName, TIELayer::Default(ielkText).FontName);
        QCOMPARE(second.FontSize, TIELayer::Default(ielkText).FontSize);
        QCOMPARE(w->edtText->text(), QString("双击修改文字"));
    }

    // Step 2 switches the auto-size field on before adding: a current text
    // layer without auto-size gets it, with the unconfirmed text, and so does
    // the new layer that copies it.
    void stepTwoSwitchesAutoSizeOn() {
        w->btnAdd->click();
        canvas()->Layers(1).AutoSize = false;
        w->RefreshLayerFields();
        w->edtText->setText(QStringLiteral("未确认"));
        w->btnAdd->click();
        // Adding may move the layers in memory: looked up again.
        const TIELayer &first = canvas()->Layers(1);
        QVERIFY(first.AutoSize);
        QCOMPARE(first.Text, QString("未确认"));
        QVERIFY(canvas()->Layers(2).AutoSize);
        QCOMPARE(canvas()->Layers(2).Text, QString("双击修改文字"));
    }

    void aLayerOfAnotherKindInheritsNothing() {
        w->btnAdd->click();
        canvas()->Layers(1).Opacity = 0.5;
        w->RefreshLayerFields();
        // Added directly rather than by step 2, so it gets the default opacity even though a text
        // layer with 0.5 is current.
        const int shape = canvas()->LayersAdd(ielkShape);
        QCOMPARE(canvas()->Layers(shape).Opacity, 1.0);
    }

    // A load into the fields and an apply back: what survives the round trip.
    void mirrorPrecision_data() {
        QTest::addColumn<QVariantMap>("set");
        QTest::addColumn<QVariantMap>("expected");
        const QColor red(Qt::red);
        // Opacity goes through whole percent with rounding: 0.5549 gives 55, so 0.55, while 0.3371
        // gives 34, so 0.34.
        QTest::newRow("opacity to whole percent")
            << QVariantMap{{"Opacity", 0.5549}} << QVariantMap{{"Opacity", 0.55}};
        QTest::newRow("opacity to the nearest percent")
            << QVariantMap{{"Opacity", 0.3371}} << QVariantMap{{"Opacity", 0.34}};
        QTest::newRow("border kept") << QVariantMap{{"BorderColor", red}, {"BorderWidth", 40}}
                                     << QVariantMap{{"BorderColor", red}, {"BorderWidth", 40}};
        QTest::newRow("border width at most 100")
            << QVariantMap{{"BorderColor", red}, {"BorderWidth", 150}}
            << QVariantMap{{"BorderColor", red}, {"BorderWidth", 100}};
        // A border colour with width 0 is removed, but a width without a colour is kept.
        QTest::newRow("border colour without width removed")
            << QVariantMap{{"BorderColor", red}, {"BorderWidth", 0}}
            << QVariantMap{{"BorderColor", clNone}, {"BorderWidth", 0}};
        QTest::newRow("width without border colour kept")
            << QVariantMap{{"BorderColor", clNone}, {"BorderWidth", 7}}
            << QVariantMap{{"BorderColor", clNone}, {"BorderWidth", 7}};
        QTest::newRow("edge feather at most 100") << QVariantMap{{"AlphaEdgeFeathering", 250}}
                                                  << QVariantMap{{"AlphaEdgeFeathering", 100}};
        QTest::newRow("edge feather at least 0")
            << QVariantMap{{"AlphaEdgeFeathering", -3}} << QVariantMap{{"AlphaEdgeFeathering", 0}};
        QTest::newRow("shape modifier at most 100")
            << QVariantMap{{"ShapeModifier", 101}} << QVariantMap{{"ShapeModifier", 100}};
        QTest::newRow("shape modifier at least 0")
            << QVariantMap{{"ShapeModifier", -1}} << QVariantMap{{"ShapeModifier", 0}};
    }

    void mirrorPrecision() {
        QFETCH(QVariantMap, set);
        QFETCH(QVariantMap, expected);
        TIELayer &layer = canvas()->Layers(canvas()->LayersAdd(ielkShape));
        // Sets the fields of a new shape layer, loads them into the fields, applies them back,
        // then compares each named field.
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            properties().at(it.key()).set(layer, it.value());
        w->RefreshLayerFields();
        w->ApplyLayerFields();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(properties().at(it.key()).get(layer), it.value());
    }

    // The canvas's notifications that load the current layer into the fields.
    void layerNotifications_data() {
        QTest::addColumn<int>("event");
        QTest::addColumn<bool>("refreshes");
        // Every notification in this list reloads the fields from the current layer;
        // ielEditedProps does not.
        const std::pair<const char *, TIELayerEvent> refreshing[] = {
            {"selected", ielSelected}, {"moved", ielMoved},           {"resized", ielResized},
            {"rotated", ielRotated},   {"deselected", ielDeselected}, {"edited", ielEdited},
            {"created", ielCreated},   {"action", ielAction},         {"arranged", ielArranged},
            {"removed", ielRemoved}};
        for (const auto &[name, event] : refreshing)
            QTest::newRow(name) << int(event) << true;
        QTest::newRow("properties edited") << int(ielEditedProps) << false;
    }

    void layerNotifications() {
        QFETCH(int, event);
        QFETCH(bool, refreshes);
        const int index = canvas()->LayersAdd(ielkShape);
        // The fields hold 100% opacity. The layer then changes behind their back, and only a
        // reloading notification brings 25 into them.
        w->RefreshLayerFields();
        canvas()->Layers(index).Opacity = 0.25;
        emit canvas()->OnLayerNotifyEx(index, TIELayerEvent(event));
        // The opacity field is in percent: 0.25 shows as 25.
        QCOMPARE(w->layerFields().opacity, refreshes ? 25 : 100);
    }

    void wheel_data() {
        QTest::addColumn<int>("kind"); // -1: only the background
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("expectedShape");
        QTest::addColumn<bool>("zooms");
        // On a shape layer the wheel steps through shapes 0 to 99 and wraps at both ends. Over a
        // picture, a text or only the background it zooms instead.
        QTest::newRow("towards the user: next") << int(ielkShape) << 5 << -120 << 6 << false;
        QTest::newRow("99 wraps to 0") << int(ielkShape) << 99 << -120 << 0 << false;
        QTest::newRow("away: previous") << int(ielkShape) << 5 << 120 << 4 << false;
        QTest::newRow("0 wraps to 99") << int(ielkShape) << 0 << 120 << 99 << false;
        QTest::newRow("picture") << int(ielkImage) << 0 << 120 << 0 << true;
        QTest::newRow("text") << int(ielkText) << 0 << 120 << 0 << true;
        QTest::newRow("background") << -1 << 0 << 120 << 0 << true;
    }

    void wheel() {
        QFETCH(int, kind);
        QFETCH(int, shape);
        QFETCH(int, delta);
        QFETCH(int, expectedShape);
        QFETCH(bool, zooms);
        if (kind >= 0) {
            TIELayer &layer = canvas()->Layers(canvas()->LayersAdd(TIELayerKind(kind)));
            layer.Shape = shape;
            // Loads the new layer into the fields as the current one.
            w->RefreshLayerFields();
        }
        turnWheel(delta);
        QCOMPARE(canvas()->Zoom() != 1.0, zooms);
        // A layer that is not a shape keeps shape 0.
        QCOMPARE(canvas()->CurrentLayer().Shape, expectedShape);
    }

    // Two text layers, the second one "SECOND LAYER" and current, nothing
    // selected; then the user makes the first one current with the mouse in
    // one of these ways. The text controls show the first layer, and an
    // alignment chosen then goes to it with its own text.
    void theFieldsFollowTheCurrentLayer_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("a click on a selected layer") << "click";
        QTest::newRow("a grip pressed without moving") << "grip";
        QTest::newRow("ctrl and a click deselecting the other") << "ctrl-click";
    }

    void theFieldsFollowTheCurrentLayer() {
        QFETCH(QString, way);
        // Two clicks of step 2 give text layers 1 and 2, with 2 current.
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        QCOMPARE(canvas()->LayersCurrent(), 2);
        // Gives the second layer its own text, so a wrong layer would show up in the text checks.
        w->edtText->clear();
        QTest::keyClicks(w->edtText, QStringLiteral("SECOND LAYER"));
        QTest::mouseClick(w->btnSetText, Qt::LeftButton);
        const QString firstText = canvas()->Layers(1).Text;
        QCOMPARE(canvas()->Layers(2).Text, QString("SECOND LAYER"));
        // The first layer's top left corner, which the second does not cover.
        const QPoint firstCorner =
            canvas()->canvasToView(canvas()->Layers(1).rect().topLeft()).toPoint();
        // Four pixels inside the first layer's corner, and checked to be outside the second layer.
        const QPoint uncovered = firstCorner + QPoint(4, 4);
        QVERIFY(!canvas()->Layers(2).rect().contains(canvas()->viewToCanvas(uncovered).toPoint()));
        // This point is near the bottom-right of the 359x177 canvas; the click deselects
        // everything, as the check after it confirms.
        QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(340, 165));
        QVERIFY(canvas()->SelectedLayers().isEmpty());
        // Ctrl+A selects both text layers but not the unselectable background, and leaves layer 2
        // current.
        QTest::keyClick(canvas(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(canvas()->SelectedLayers(), (QList<int>{1, 2}));
        QCOMPARE(canvas()->LayersCurrent(), 2);
        if (way == "click") {
            QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, uncovered);
        } else if (way == "grip") {
            // Pressing a grip without moving must not resize the layer: its top-left corner stays
            // where it was.
            QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, firstCorner);
            QCOMPARE(canvas()->Layers(1).rect().topLeft(),
                     canvas()->viewToCanvas(firstCorner).toPoint());
        } else {
            // Ctrl and a click on the selected layer 2 deselect it, leaving layer 1 selected and
            // current.
            QTest::mouseClick(canvas(), Qt::LeftButton, Qt::ControlModifier, layerCentre(2));
            QCOMPARE(canvas()->SelectedLayers(), QList<int>{1});
        }
        QCOMPARE(canvas()->LayersCurrent(), 1);
        QCOMPARE(w->edtText->text(), firstText);
        // Index 2 is "Center". The layout goes to layer 1 with its own text, not with the second
        // layer's.
        w->cmbTextLayout->setCurrentIndex(2);
        QCOMPARE(canvas()->Layers(1).Text, firstText);
        QCOMPARE(canvas()->Layers(1).TextLayout, 2);
        QCOMPARE(canvas()->Layers(2).Text, QString("SECOND LAYER"));
    }

    // With nothing on the desktop's clipboards, pasting into the text edited
    // in place pastes nothing; plain text pastes as it is.
    void pastingIntoTheTextEditedInPlace() {
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        QTest::mouseClick(w->btnActivateTextEditor, Qt::LeftButton);
        auto *editor = tvxtest::control<QPlainTextEdit>(canvas(), "IETextEditor");
        QVERIFY(editor->hasFocus());
        tvxtest::pasteFromEmptyClipboards(editor);
        QCOMPARE(editor->toPlainText(), QString("双击修改文字"));
        QGuiApplication::clipboard()->setText(QStringLiteral("水印"));
        // Ctrl+End moves the cursor to the end, so the paste appends.
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(editor->toPlainText(), QString("双击修改文字水印"));
        // Escape stores the edited text in the layer.
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(canvas()->Layers(1).Text, QString("双击修改文字水印"));
    }

    void textControlsKeepTheirValuesForOtherLayers() {
        w->btnAdd->click();
        w->edtText->setText(QStringLiteral("保留"));
        w->btnSetText->click();
        w->cmbTextLayout->setCurrentIndex(1);
        // Selecting the background disables the text controls, but they keep the values set for
        // layer 1.
        canvas()->SelectLayer(0);
        QVERIFY(!w->edtText->isEnabled());
        QVERIFY(!w->cmbTextLayout->isEnabled());
        QVERIFY(!w->btnSetFont->isEnabled());
        QCOMPARE(w->edtText->text(), QString("保留"));
        QCOMPARE(w->cmbTextLayout->currentIndex(), 1);
        canvas()->SelectLayer(1);
        QVERIFY(w->edtText->isEnabled());
    }

    // Every change that the user makes is one undo step, and undoing and
    // redoing it gives back the same layers and the same picture. Before each
    // change: a shape drawn with the mouse (layer 1) and step 2 (layer 2).
    void everyChangeIsOneUndoStep_data() {
        QTest::addColumn<QString>("action");
        // One row per entry of userActions, named by its key.
        for (const auto &[name, action] : userActions())
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyChangeIsOneUndoStep() {
        QFETCH(QString, action);
        // The drag on the empty canvas draws shape layer 1 and step 2 adds text layer 2, so three
        // layers with the background.
        dragOnCanvas({20, 20}, {150, 150});
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        QCOMPARE(canvas()->LayersCount(), 3);
        // Copied out, because the map returned by userActions is a temporary that ends with this
        // statement.
        const UserAction user = userActions().at(action);
        if (user.prepare)
            user.prepare();
        // Snapshots are taken after prepare, so only the change itself is compared.
        const QList<TIELayer> before = layers();
        const QImage beforePicture = canvas()->FlattenedImage();
        const int steps = canvas()->UndoStack()->index();
        user.change();
        // A failed check inside the lambda returns only from the lambda, so the failure is caught
        // here and the test stops.
        if (QTest::currentTestFailed())
            return;
        // Exactly one undo step, and it must change something.
        QCOMPARE(canvas()->UndoStack()->index(), steps + 1);
        const QList<TIELayer> after = layers();
        const QImage afterPicture = canvas()->FlattenedImage();
        QVERIFY(after != before);

        // Ctrl+Z must restore both the layers and the flattened picture; Ctrl+Y must bring back
        // the change.
        QTest::keyClick(canvas(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(layers() == before);
        QCOMPARE(canvas()->FlattenedImage(), beforePicture);
        QTest::keyClick(canvas(), Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(layers() == after);
        QCOMPARE(canvas()->FlattenedImage(), afterPicture);
    }

    // Ctrl+Z then undoes the last change, not a step that did nothing.
    void aClickThatChangesNothingIsNoUndoStep() {
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        const int steps = canvas()->UndoStack()->index();
        // The text is unchanged, so confirming it adds no step. Ctrl+Z then undoes step 2 and
        // leaves only the background.
        QTest::mouseClick(w->btnSetText, Qt::LeftButton);
        QCOMPARE(canvas()->UndoStack()->index(), steps);
        QTest::keyClick(canvas(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(canvas()->LayersCount(), 1);
    }

    void typingChangesNothingUntilConfirmed() {
        w->btnAdd->click();
        // Typing appends to the text that the field shows, but the layer keeps its old text until
        // it is confirmed.
        QTest::keyClicks(w->edtText, QStringLiteral("abc"));
        QCOMPARE(canvas()->Layers(1).Text, QString("双击修改文字"));
        w->btnSetText->click();
        QCOMPARE(canvas()->Layers(1).Text, QString("双击修改文字abc"));
        // An alignment change also stores what was typed.
        w->edtText->setText(QStringLiteral("对齐后的文字"));
        QCOMPARE(canvas()->Layers(1).Text, QString("双击修改文字abc"));
        w->cmbAlignment->setCurrentIndex(1);
        QCOMPARE(canvas()->Layers(1).Text, QString("对齐后的文字"));
        QCOMPARE(canvas()->Layers(1).TextAlignment, 1);
        w->cmbTextLayout->setCurrentIndex(2);
        QCOMPARE(canvas()->Layers(1).TextLayout, 2);
    }

    // After clearing, the background is current, selectable and still locked, and the text
    // controls are disabled.
    void clearLeavesASelectableLockedBackground() {
        w->btnAdd->click();
        addPictureLayer(pictureFile("clear.png", Qt::red, QSize(20, 20)));
        w->btnRemoveAll->click();
        QCOMPARE(canvas()->LayersCount(), 1);
        QCOMPARE(canvas()->LayersCurrent(), 0);
        QVERIFY(canvas()->Layers(0).Selectable);
        QVERIFY(canvas()->Layers(0).Locked);
        QVERIFY(!w->edtText->isEnabled());
    }

    // Clicked with the mouse while a text is edited in place, "清除" drops the
    // edit: its one undo step gives back the text as it was before the edit.
    void clearDropsAnEditInPlace() {
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        // Snapshot and undo index are taken before editing starts, so the undo below must give
        // back the text without the typed characters.
        const QList<TIELayer> before = layers();
        const int steps = canvas()->UndoStack()->index();
        QTest::mouseClick(w->btnActivateTextEditor, Qt::LeftButton);
        auto *editor = tvxtest::control<QPlainTextEdit>(canvas(), "IETextEditor");
        QVERIFY(editor->hasFocus());
        QTest::keyClicks(editor, QStringLiteral("dropped"));
        // A real mouse click, so the editor loses the focus as a user would make it.
        QTest::mouseClick(w->btnRemoveAll, Qt::LeftButton);
        QVERIFY(!canvas()->TextEditing());
        QCOMPARE(canvas()->LayersCount(), 1);
        QCOMPARE(canvas()->UndoStack()->index(), steps + 1);
        QTest::keyClick(canvas(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(layers() == before);
    }

    void stepOneLoadsThePicture() {
        // Marked before the file dialog opens, to tell afterwards whether the configuration ran
        // again.
        markConfiguration();
        const auto answer = chooseFile(pictureFile("step1.png", Qt::green, QSize(64, 24)));
        w->Button1->click();
        QVERIFY(answer->answered());
        QCOMPARE(canvas()->LayersCount(), 2);
        const TIELayer &layer = canvas()->Layers(1);
        QCOMPARE(layer.Kind, ielkImage);
        // The layer takes the picture's own size, 64x24.
        QCOMPARE(QSize(layer.Width, layer.Height), QSize(64, 24));
        QCOMPARE(layer.Picture.pixelColor(0, 0), QColor(Qt::green));
        // Closing the file dialog hands the focus back without configuring the
        // canvas again.
        QVERIFY(tvxtest::activate(w.get(), kDialogWaitMs));
        QVERIFY(!configuredAgain());
        QCOMPARE(w->lastLayerKind(), int(ielkImage));
    }

    void theStepOneDialogListsProcWithoutBlocking() {
        // The test runs only when /proc holds a file whose read blocks.
        if (!tvxtest::procHoldsAFileThatBlocks())
            QSKIP("Only root's /proc holds a file whose read blocks.");
        const tvxtest::StallWatch watch("the file dialog reads the files it lists.");
        bool listed = false;
        ModalAnswer<QFileDialog> answer([&](QFileDialog *dialog) {
            // The check runs while the dialog is open; rejecting it afterwards loads no picture.
            listed = tvxtest::listsProcWithoutBlocking(dialog);
            dialog->reject();
        });
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        QVERIFY(answer.waitAnswered());
        QVERIFY(listed);
    }

    void stepOneReportsAnUnreadablePicture() {
        const QString path = freshPath("broken.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Text bytes under a .png name, so the picture cannot be read.
        file.write("not a picture at all");
        file.close();
        const auto choice = chooseFile(path);
        QString message;
        const auto report = answerMessage(&message);
        w->Button1->click();
        QVERIFY(choice->answered());
        QVERIFY(report->answered());
        // The report names the file, and a picture layer is still added, with no picture.
        QVERIFY2(message.contains("broken.png"), qPrintable(message));
        QCOMPARE(canvas()->LayersCount(), 2);
        QVERIFY(canvas()->Layers(1).Picture.isNull());
    }

    void stepOneCancelledLeavesAnEmptyLayerThatStepThreeIncludes() {
        const auto answer = chooseFile(QString());
        w->Button1->click();
        QVERIFY(answer->answered());
        QCOMPARE(canvas()->LayersCount(), 2);
        // A copy, so the position and size checked after the save are those from before it.
        const TIELayer layer = canvas()->Layers(1);
        QCOMPARE(layer.Kind, ielkImage);
        QVERIFY(layer.Picture.isNull());
        w->Button3->click();
        const QImage saved(watermarkPicturePath());
        // Even a layer without a picture counts: the saved picture reaches its right and bottom
        // edges.
        QVERIFY(!saved.isNull());
        QVERIFY(saved.width() >= layer.PosX + layer.Width);
        QVERIFY(saved.height() >= layer.PosY + layer.Height);
    }

    void stepThreeWritesTheLayersInStackingOrder() {
        const int lower = addPictureLayer(pictureFile("red.png", Qt::red, QSize(40, 40)));
        const int upper = addPictureLayer(pictureFile("blue.png", Qt::blue, QSize(40, 40)));
        const QRect a = canvas()->Layers(lower).rect(), b = canvas()->Layers(upper).rect();
        // The layers overlap, so the overlap shows which one is written on top.
        QVERIFY(a.intersects(b));
        w->Button3->click();

        QImageReader reader(watermarkPicturePath());
        // The format read from the file's contents must be PNG.
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage saved = reader.read();
        QVERIFY(saved.width() >= b.right() && saved.height() >= b.bottom());
        QCOMPARE(saved.pixelColor(a.topLeft() + QPoint(1, 1)), QColor(Qt::red));
        // The layer added later is drawn over the earlier one.
        QCOMPARE(saved.pixelColor((a & b).center()), QColor(Qt::blue));
        QCOMPARE(saved.pixelColor(b.bottomRight() - QPoint(1, 1)), QColor(Qt::blue));
        // The label shows the saved picture at its own size, and no extra file is left beside it.
        QCOMPARE(w->Image1->pixmap().size(), saved.size());
        QCOMPARE(w->Image1->size(), saved.size());
        QCOMPARE(leftovers(), QStringList());
    }

    void theSavedPictureOfTheCanvasSizeIsShownWhole() {
        const QSize size = canvas()->size();
        TIELayer &layer = canvas()->Layers(addPictureLayer(pictureFile("full.png", Qt::red, size)));
        // A picture as large as the canvas, placed at the origin, must be shown whole inside
        // Panel2.
        layer.PosX = layer.PosY = 0;
        w->Button3->click();
        QCOMPARE(w->Image1->size(), size);
        QVERIFY(w->Panel2->rect().contains(w->Image1->geometry()));
    }

    void aFailedSaveKeepsTheOldPicture() {
        addPictureLayer(pictureFile("big.png", Qt::red, QSize(300, 200)));
        // The first save succeeds and gives the bytes that the failed save must keep.
        w->Button3->click();
        const QByteArray old = fileBytes(watermarkPicturePath());
        QVERIFY(!old.isEmpty());
        const QSize shown = w->Image1->size();
        // The picture changes so that a save would write different bytes.
        canvas()->Layers(1).Picture.fill(Qt::blue);
        QString message;
        const auto report = answerMessage(&message);
        {
            // Only 64 bytes may be written, so this save fails. The limit ends with the block,
            // before the checks read files.
            FileSizeLimit limit(64);
            w->Button3->click();
        }
        QVERIFY(report->answered());
        QVERIFY2(message.startsWith("水印图片没有保存"), qPrintable(message));
        QCOMPARE(fileBytes(watermarkPicturePath()), old);
        QCOMPARE(w->Image1->size(), shown);
        QCOMPARE(leftovers(), QStringList());
    }

    void closingWhileEditingAsks_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("text");
        // Yes stores the text typed in the editor; No keeps the text from before the edit.
        QTest::newRow("yes stores the edit") << true << "水印文字";
        QTest::newRow("no drops it") << false << "双击修改文字";
    }

    void closingWhileEditingAsks() {
        QFETCH(bool, yes);
        QFETCH(QString, text);
        w->btnAdd->click();
        w->btnActivateTextEditor->click();
        QVERIFY(canvas()->TextEditing());
        auto *editor = tvxtest::control<QPlainTextEdit>(canvas(), "IETextEditor");
        editor->setPlainText(QStringLiteral("水印文字"));
        QString question;
        QList<QMessageBox::StandardButton> buttons;
        ModalAnswer<QMessageBox> answer([&](QMessageBox *box) {
            question = box->text();
            for (QAbstractButton *button : box->buttons())
                buttons << box->standardButton(button);
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        // The close is refused at first, while the question is asked; the window is hidden
        // afterwards, as the wait below checks.
        QVERIFY(!w->close());
        QVERIFY(answer.waitAnswered());
        QCOMPARE(question, QString("Save changes to text?"));
        // Sorted, so the order in which the box lays out its buttons does not matter.
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(buttons, (QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::No}));
        QVERIFY(waitFor([&] { return !w->isVisible(); }));
        QCOMPARE(canvas()->Layers(1).Text, text);
        QVERIFY(!canvas()->TextEditing());
    }

    void closingAtAnyOtherTimeAsksNothing() {
        w->btnAdd->click();
        // Without an edit in place the window closes at once.
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
    }

    void theFontDialogChangesOnlyTheFont() {
        w->btnAdd->click();
        canvas()->Layers(1).FontColor = Qt::darkGreen;
        const QString text = canvas()->Layers(1).Text;
        QColor preloaded;
        bool showsFonts = false;
        ModalAnswer<TFontDialog> answer([&](TFontDialog *dialog) {
            // The dialog must open with the layer's font colour and show the fonts.
            preloaded = dialog->selectedColor();
            auto *fonts = dialog->findChild<QFontDialog *>();
            showsFonts = fonts && fonts->isVisible();
            QFont font(QStringLiteral("Noto Sans CJK SC"));
            font.setPointSize(28);
            font.setBold(true);
            setFontDialogFont(*fonts, font);
            dialog->setSelectedColor(Qt::magenta);
            dialog->accept();
        });
        w->btnSetFont->click();
        QVERIFY(answer.waitAnswered());
        QCOMPARE(preloaded, QColor(Qt::darkGreen));
        QVERIFY(showsFonts);
        const TIELayer &layer = canvas()->Layers(1);
        QCOMPARE(layer.FontSize, 28);
        QVERIFY(layer.FontStyle.testFlag(fsBold));
        QCOMPARE(layer.FontColor, QColor(Qt::magenta));
        // Font size, bold and colour change, and the text stays as it was.
        QCOMPARE(layer.Text, text);
    }

    void aCancelledFontDialogChangesNothing() {
        w->btnAdd->click();
        const TIELayer before = canvas()->Layers(1);
        ModalAnswer<TFontDialog> answer([](TFontDialog *dialog) {
            dialog->setSelectedColor(Qt::magenta);
            dialog->reject();
        });
        w->btnSetFont->click();
        QVERIFY(answer.waitAnswered());
        // Though a colour was chosen in the dialog, rejecting it leaves the layer equal to the
        // copy taken before.
        QVERIFY(canvas()->Layers(1) == before);
    }

    void theFontButtonDoesNothingForOtherLayers() {
        addPictureLayer(pictureFile("font.png", Qt::red, QSize(10, 10)));
        // The button is enabled by hand for a picture layer; clicking it must still open no font
        // dialog.
        w->btnSetFont->setEnabled(true);
        w->btnSetFont->click();
        QVERIFY(w->findChildren<TFontDialog *>().isEmpty());
    }

    void dragOnEmptyCanvasCreatesAShapeAndTheBackgroundIsNotSelected() {
        // A click on the empty canvas does not select the locked background.
        QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
        QVERIFY(!canvas()->LayerSelected(0));
        // Press, two moves and release make a drag that creates a shape layer, which becomes
        // current.
        QTest::mousePress(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QTest::mouseMove(canvas(), QPoint(50, 40));
        QTest::mouseMove(canvas(), QPoint(90, 70));
        QTest::mouseRelease(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 70));
        QCOMPARE(canvas()->LayersCount(), 2);
        QCOMPARE(canvas()->Layers(1).Kind, ielkShape);
        QCOMPARE(canvas()->LayersCurrent(), 1);
        QCOMPARE(w->lastLayerKind(), int(ielkShape));
    }

    void thePropertiesDialogRunsTheConfigurationAgain() {
        const int index = canvas()->LayersAdd(ielkShape);
        // Selecting the background and then the shape makes the shape current.
        canvas()->SelectLayer(0);
        canvas()->SelectLayer(index);
        QCOMPARE(w->lastLayerKind(), int(ielkShape));
        const QPoint at =
            canvas()->canvasToView(QRectF(canvas()->Layers(index).rect()).center()).toPoint();
        markConfiguration();
        ModalAnswer<TIELayerProperties> answer(
            [](TIELayerProperties *dialog) { dialog->reject(); });
        QTest::mouseDClick(canvas(), Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(answer.waitAnswered());
        QVERIFY(tvxtest::activate(w.get(), kDialogWaitMs));
        // After the properties dialog and reactivation the configuration has run again, so the
        // mark is gone and the last layer kind is back to 255.
        QVERIFY(configuredAgain());
        QCOMPARE(w->lastLayerKind(), 255);
        // The layer that was current stays selectable; the background does not.
        QVERIFY(canvas()->Layers(index).Selectable);
        QVERIFY(!canvas()->Layers(0).Selectable);
    }

    void theFontDialogDoesNotRunTheConfiguration() {
        w->btnAdd->click();
        QCOMPARE(w->lastLayerKind(), int(ielkText));
        markConfiguration();
        ModalAnswer<TFontDialog> answer([](TFontDialog *dialog) { dialog->reject(); });
        w->btnSetFont->click();
        QVERIFY(answer.waitAnswered());
        QVERIFY(tvxtest::activate(w.get(), kDialogWaitMs));
        // Closing the font dialog must not configure the canvas again or reset the last layer
        // kind.
        QVERIFY(!configuredAgain());
        QCOMPARE(w->lastLayerKind(), int(ielkText));
    }

    void switchingProgramsDoesNotRunTheConfiguration() {
        w->btnAdd->click();
        QCOMPARE(w->lastLayerKind(), int(ielkText));
        markConfiguration();
        QProcess other;
        // Another program's window takes the focus, as when the user switches programs.
        other.start(tvxtest::programPath("tvxlogo"));
        QVERIFY2(other.waitForStarted(), qPrintable(other.errorString()));
        // The user switches to the other program: its window may not take the
        // focus by itself where the window manager prevents focus stealing.
        std::vector<uint32_t> windows;
        const bool shown = waitFor(
            [&] {
                windows = tvxtest::managedWindows(other.processId());
                return !windows.empty();
            },
            kDialogWaitMs);
        // Activates the other window until this one is no longer active.
        const bool lostFocus =
            shown && tvxtest::activateUntil(
                         windows.front(), [&] { return !w->isActiveWindow(); }, kDialogWaitMs);
        // The other program is stopped before the checks, so a failing check does not return while
        // it still runs.
        other.kill();
        other.waitForFinished();
        QVERIFY(shown);
        QVERIFY(lostFocus);
        // Coming back must not run the configuration either.
        QVERIFY(tvxtest::activate(w.get(), kDialogWaitMs));
        QVERIFY(!configuredAgain());
        QCOMPARE(w->lastLayerKind(), int(ielkText));
    }
};

TVX_TEST_MAIN(TestFmain)
#include "test_fmain.moc"
