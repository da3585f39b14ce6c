/*
 * Tests that layers on a shown canvas stay within its side cap and that drawing and undo stay
 * within their memory budgets. Each row of the size table is a way to make or change a layer, and
 * all rows share one check of the layer's rectangle and of the flattened image. The memory tests
 * read resident memory and its peak from /proc/self/status and restart the peak just before the
 * measured work. They then compare the growth with the view's budget constants, widened under the
 * address sanitizer. Each test gets a fresh 600 × 400 view from init, which cleanup destroys.
 */
#include "imageenview.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Makes or changes a layer on a shown canvas and gives its index.
using WayIn = std::function<void(TImageEnView &, int &)>;

// Every checked width and height must lie in 1..side, and every layer's extent in -side..side on
// each axis.
constexpr int side = TImageEnView::kMaxCanvasSide;

// A field of /proc/self/status in bytes: VmRSS now, VmHWM its peak.
qint64 memoryStatus(const char *field) {
    // The status lines read "VmRSS:    20480 kB". The text after the field name is trimmed and its
    // first word is taken as kilobytes, so 20480 gives 20480 × 1024 = 20 MB. The result is -1 when
    // the file cannot be opened or no line starts with the field.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)))
                       .trimmed()
                       .split(' ')
                       .first()
                       .toLongLong() *
                   1024;
    }
    return -1;
}

// Starts the peak over from the memory in use now, where the kernel allows;
// else the peak since the start of the process, which is lower still.
void restartPeak() {
    // Writing "5" to clear_refs resets the peak to the present resident size. If the open fails
    // nothing is written, and callers measure anyway.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void drag(TImageEnView &view, QPointF from, QPointF to) {
    // Moves carry no button() but LeftButton in buttons(), as in a real drag. The release carries
    // no buttons held.
    const auto send = [&](QEvent::Type type, QPointF at) {
        QMouseEvent e(type, at, view.mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        // sendEvent delivers synchronously, so each step is handled before the next is sent.
        QApplication::sendEvent(&view, &e);
    };
    send(QEvent::MouseButtonPress, from);
    // The midpoint move lets the view see a drag in progress before it reaches the end point.
    send(QEvent::MouseMove, (from + to) / 2);
    send(QEvent::MouseMove, to);
    send(QEvent::MouseButtonRelease, to);
}

// A layer of a kind at 16, 16, `size` large, selected.
int addLayer(TImageEnView &view, TIELayerKind kind, QSize size) {
    // The new layer's properties are set directly. Update applies them before the index is
    // returned.
    const int i = view.LayersAdd(kind);
    TIELayer &l = view.Layers(i);
    l.PosX = l.PosY = 16;
    l.Width = size.width();
    l.Height = size.height();
    // Only picture layers get a bitmap, filled with one colour and matching the layer's size.
    if (kind == ielkImage) {
        l.Picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
        l.Picture.fill(Qt::darkCyan);
    }
    view.Update();
    return i;
}

} // namespace

// Lets WayIn serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(WayIn)

class TestLayerMemory : public QObject {
    Q_OBJECT
private:
    // Recreated by init and reset by cleanup, so no layers or undo steps carry over from one test
    // to the next.
    std::unique_ptr<TImageEnView> view;
    // Lives as long as the test object. The picture-file row writes its PNG here.
    QTemporaryDir dir;

private slots:
    // Sets the view up as the shape editor does: shapes drawn by dragging, layers moved and
    // resized by the mouse, properties on double click, and corner grips keeping proportions.
    void init() {
        view = std::make_unique<TImageEnView>();
        view->resize(600, 400);
        view->setBackgroundStyle(iebsChessboard);
        view->setMouseInteract(miCreateShapeLayers | miMoveLayers | miResizeLayers);
        view->setLayerOptions(view->LayerOptions() | loPropsOnDblClick);
        view->setLayersResizeAspectRatio(iearCornerGrips);
        // An unselectable background lets drags over it reach the empty canvas and draw shapes.
        view->Layers(0).Selectable = false;
        view->show();
        // Generous: other builds share this machine.
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
    }
    void cleanup() { view.reset(); }

    // Each row is one way a layer could outgrow the cap: code, the properties dialog, grips and
    // moves at a tenth zoom, drawing at a twentieth, arrow keys, a wide picture file, and
    // auto-sized text.
    void sizesPastTheCapAreClamped_data() {
        QTest::addColumn<WayIn>("way");
        // The width, height and positions lie far beyond the cap. The shadow is on, so the
        // flattened image's shadow margin is checked too.
        QTest::newRow("set by code") << WayIn([](TImageEnView &v, int &i) {
            i = v.LayersAdd(ielkShape);
            TIELayer &l = v.Layers(i);
            l.Width = 100000;
            l.Height = 20000;
            l.PosX = 50000;
            l.PosY = -90000;
            l.SoftShadowEnabled = true;
            v.Update();
        });
        // The double click at 60, 60 lands inside the 100 × 100 layer at 16, 16. Each spin box
        // must refuse 100000 by holding at most side.
        QTest::newRow("properties dialog") << WayIn([](TImageEnView &v, int &i) {
            i = addLayer(v, ielkShape, {100, 100});
            QTest::mouseDClick(&v, Qt::LeftButton, {}, {60, 60});
            auto *dialog = v.findChild<TIELayerProperties *>();
            for (const char *name : {"Width", "Height", "PosX", "PosY"}) {
                auto *field = tvxtest::control<QSpinBox>(dialog, name);
                field->setValue(100000);
                QVERIFY2(field->value() <= side, name);
            }
            dialog->accept();
        });
        // The layer's bottom right corner is at canvas 1016, 1016. At zoom 0.1 each view pixel
        // spans ten canvas pixels, so a drag to the view's far corner pulls the grip well past the
        // cap.
        QTest::newRow("corner grip") << WayIn([](TImageEnView &v, int &i) {
            i = addLayer(v, ielkShape, {1000, 1000});
            v.setZoom(0.1);
            drag(v, v.canvasToView({1016, 1016}), {595, 395});
        });
        // Picture layers keep proportions at corner grips, so a 1000 × 500 layer must stay twice
        // as wide as it is high. The check rounds 2 × Height to compare it with Width.
        QTest::newRow("corner grip keeping proportions") << WayIn([](TImageEnView &v, int &i) {
            i = addLayer(v, ielkImage, {1000, 500});
            v.setZoom(0.1);
            drag(v, v.canvasToView({1016, 516}), {595, 395});
            const TIELayer &l = v.Layers(i);
            QCOMPARE(qRound(2.0 * l.Height), l.Width);
        });
        // Canvas 500, 500 lies inside the layer's 16..1016 box, so the drag moves the layer rather
        // than drawing a new one.
        QTest::newRow("moved by the mouse") << WayIn([](TImageEnView &v, int &i) {
            i = addLayer(v, ielkShape, {1000, 1000});
            v.setZoom(0.1);
            drag(v, v.canvasToView({500, 500}), {595, 395});
        });
        // Dragging 590 × 390 view pixels at zoom 0.05 spans 11800 × 7800 canvas pixels. The drawn
        // layer is the last one.
        QTest::newRow("drawn with the mouse") << WayIn([](TImageEnView &v, int &i) {
            v.setZoom(0.05);
            drag(v, {5, 5}, {595, 395});
            i = v.LayersCount() - 1;
        });
        // The right edge starts at side - 5. Each Shift+Right press steps 10, so three presses
        // would push the edge to side + 25. The clamp stops the edge at side, which leaves PosX at
        // side - 100.
        QTest::newRow("moved by the keys") << WayIn([](TImageEnView &v, int &i) {
            i = addLayer(v, ielkShape, {100, 100});
            v.Layers(i).PosX = side - 105;
            v.Update();
            v.setFocus();
            for (int k = 0; k < 3; ++k)
                QTest::keyClick(&v, Qt::Key_Right, Qt::ShiftModifier);
            QCOMPARE(v.Layers(i).PosX, side - 100);
        });
        // A 6000 × 100 picture is capped at side wide. Its height shrinks by the same factor, to
        // 68.
        QTest::newRow("picture file") << WayIn([this](TImageEnView &v, int &i) {
            const QString file = dir.filePath(QStringLiteral("wide.png"));
            QImage wide(6000, 100, QImage::Format_RGB32);
            wide.fill(Qt::darkGreen);
            wide.save(file);
            i = v.LayersAdd(ielkImage);
            v.LoadLayerPicture(i, file);
            QCOMPARE(QSize(v.Layers(i).Width, v.Layers(i).Height), QSize(side, 68));
        });
        // Auto-sizing to 3000 characters on one line would make the layer wider than the cap.
        QTest::newRow("text sized to itself") << WayIn([](TImageEnView &v, int &i) {
            i = v.LayersAdd(ielkText);
            v.Layers(i).Text = QString(3000, QLatin1Char('W'));
            v.Layers(i).AutoSize = true;
            v.Update();
        });
    }
    // A failed check inside the lambda only returns from the lambda. currentTestFailed stops the
    // test here, before a possibly unset index of -1 is read.
    void sizesPastTheCapAreClamped() {
        QFETCH(WayIn, way);
        int i = -1;
        way(*view, i);
        if (QTest::currentTestFailed())
            return;
        const TIELayer &l = view->Layers(i);
        // The rectangle's text goes into each failure message.
        const QString box = QDebug::toString(l.rect());
        QVERIFY2(l.Width >= 1 && l.Width <= side && l.Height >= 1 && l.Height <= side,
                 qPrintable(box));
        QVERIFY2(l.PosX >= -side && l.PosX + l.Width <= side, qPrintable(box));
        QVERIFY2(l.PosY >= -side && l.PosY + l.Height <= side, qPrintable(box));
        // Shadows reach a few pixels further.
        const QSize flat = view->FlattenedImage().size();
        // The flattened image may exceed side by up to 16 pixels in each direction.
        QVERIFY2(flat.width() <= side + 16 && flat.height() <= side + 16,
                 qPrintable(QDebug::toString(flat)));
    }

    // A picture layer magnifying the canvas, the view zoomed in with the
    // zoom filter: the screen shows a part of the magnifier's box.
    void aZoomedMagnifierStaysWithinTheBudget_data() {
        // source is an int column holding a TIEMagnifySource value. It is cast back when the lens
        // is set up.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("source");
        QTest::newRow("640 x 480 of the canvas at 32 times")
            << QSize(640, 480) << 32.0 << int(iemCanvas);
        QTest::newRow("4000 x 4000 of the canvas at 7.45 times")
            << QSize(4000, 4000) << 7.45 << int(iemCanvas);
        QTest::newRow("4000 x 4000 of the background at 7.45 times")
            << QSize(4000, 4000) << 7.45 << int(iemBackgroundLayer);
    }
    // The background and the lens cover the same picture. The first repaint at zoom 1 comes before
    // restartPeak, so only the zoom change and its repaint count toward the peak.
    void aZoomedMagnifierStaysWithinTheBudget() {
        QFETCH(QSize, size);
        QFETCH(double, zoom);
        QFETCH(int, source);
        TIELayer &background = view->Layers(0);
        background.Picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
        background.Picture.fill(Qt::darkCyan);
        background.Width = size.width();
        background.Height = size.height();
        const int i = view->LayersAdd(ielkImage);
        TIELayer &lens = view->Layers(i);
        lens.PosX = lens.PosY = 0;
        lens.Width = size.width();
        lens.Height = size.height();
        // The lens is turned on at 2 times in an ellipse, drawing from the row's source.
        lens.Magnify = {true, 2, iemEllipse, TIEMagnifySource(source)};
        // The Lanczos3 zoom filter is on, so the zoomed repaint resamples through it.
        view->setZoomFilter(rfLanczos3);
        view->Update();
        view->repaint();
        restartPeak();
        const qint64 start = memoryStatus("VmRSS:");
        QVERIFY(start > 0);
        QElapsedTimer painting;
        painting.start();
        view->setZoom(zoom);
        view->repaint();
        const qint64 elapsed = painting.elapsed();
        const qint64 peak = memoryStatus("VmHWM:");
        // The centre of the view shows the magnified centre of the picture.
        const QImage shown = view->grab().toImage();
        // Checks that the zoomed repaint still drew the darkCyan picture at the view's centre.
        QCOMPARE(shown.pixelColor(300, 200), QColor(Qt::darkCyan));
        qInfo("zoomed repaint: %lld ms, peak %lld MB over the %lld MB at the start", elapsed,
              (peak - start) >> 20, start >> 20);
        // With a budget B, the sanitizer allowance gives B + 256 MB + B / 8. For example, a 512 MB
        // budget would allow 832 MB.
        qint64 allowed = TImageEnView::DrawingMemoryBudget;
#if defined(__SANITIZE_ADDRESS__)
        allowed += (256LL << 20) + allowed / 8;
#endif
        // Shifting right by 20 turns bytes into whole MB for the message.
        QVERIFY2(peak - start <= allowed,
                 qPrintable(QStringLiteral("peak %1 MB over %2 MB at the start; allowed %3 MB")
                                .arg((peak - start) >> 20)
                                .arg(start >> 20)
                                .arg(allowed >> 20)));
    }

    // 200 selected text layers nudged with the arrow keys, each press one
    // undo step: the steps keep what fits their budget, the newest ones.
    void nudgesStayWithinTheUndoBudget() {
        // The background is unselectable, so Ctrl+A selects exactly these 200 text layers.
        for (int n = 0; n < 200; ++n) {
            TIELayer &l = view->Layers(view->LayersAdd(ielkText));
            l.Text = QStringLiteral("水印 %1").arg(n);
        }
        view->Update();
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view->SelectedLayers().size(), 200);
        restartPeak();
        const qint64 start = memoryStatus("VmRSS:");
        constexpr int presses = 3000;
        // Right, down, left, up in turn: every four presses bring the layers back where they
        // started, while each press still adds an undo step.
        const Qt::Key keys[] = {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up};
        QList<TIELayer> beforeTheLast;
        for (int k = 0; k < presses; ++k) {
            // The layers are copied before the last three presses. Three undos must then restore
            // exactly this copy, which needs the newest three steps kept.
            if (k == presses - 3) {
                for (int i = 0; i < view->LayersCount(); ++i)
                    beforeTheLast << view->Layers(i);
            }
            QTest::keyClick(view.get(), keys[k % 4]);
        }
        const qint64 peak = memoryStatus("VmHWM:");
        const TIEUndoStack *undo = view->UndoStack();
        qInfo("%d steps kept of %d, holding %lld MB; peak %lld MB over the %lld MB at the start",
              undo->count(), presses, undo->heldBytes() >> 20, (peak - start) >> 20, start >> 20);
        // Fewer steps than presses shows that older steps were dropped to stay in budget.
        QVERIFY(undo->count() < presses);
        QVERIFY(undo->heldBytes() <= TImageEnView::UndoMemoryBudget);
        // The peak may exceed the undo budget by 32 MB for the layers and for painting.
        qint64 allowed = TImageEnView::UndoMemoryBudget + (32LL << 20);
#if defined(__SANITIZE_ADDRESS__)
        allowed += (256LL << 20) + allowed / 8;
#endif
        QVERIFY2(peak - start <= allowed,
                 qPrintable(QStringLiteral("peak %1 MB over the start").arg((peak - start) >> 20)));
        // The kept steps undo exactly.
        for (int k = 0; k < 3; ++k)
            QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
        for (int i = 0; i < view->LayersCount(); ++i)
            QVERIFY(view->Layers(i) == beforeTheLast[i]);
    }

    // Pictures of the largest size added, then cleared: the undo steps do not
    // keep them past their budget, and so that clear cannot be undone.
    void clearedPicturesAreNotKeptByTheUndoSteps() {
        // This test reads resident memory after the clear rather than the peak, so restartPeak is
        // not called.
        const qint64 start = memoryStatus("VmRSS:");
        const QSize size(4000, 4000);
        // Each 4000 × 4000 ARGB32 picture holds 64,000,000 bytes, about 61 MB, so twelve hold
        // about 732 MB. Each picture is added inside its own UserChange, which makes it one undo
        // step.
        for (int n = 0; n < 12; ++n) {
            const TImageEnView::UserChange change(view.get(), QStringLiteral("Add picture"));
            TIELayer &l = view->Layers(view->LayersAdd(ielkImage));
            l.Picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
            l.Picture.fill(QColor::fromHsv(n * 30, 200, 200));
            l.Width = l.Height = 400;
            view->Update();
        }
        QCOMPARE(view->UndoStack()->count(), 12);
        {
            // The scope ends the UserChange, so the clear is recorded as a step before the repaint
            // and the memory reading.
            const TImageEnView::UserChange change(view.get(), QStringLiteral("Clear"));
            view->LayersClear();
        }
        view->repaint();
        const qint64 now = memoryStatus("VmRSS:");
        qInfo("%lld MB over the start after clearing, %d steps kept holding %lld MB",
              (now - start) >> 20, view->UndoStack()->count(),
              view->UndoStack()->heldBytes() >> 20);
        QVERIFY(view->UndoStack()->heldBytes() <= TImageEnView::UndoMemoryBudget);
        // Resident memory may exceed the undo budget by 64 MB.
        qint64 allowed = TImageEnView::UndoMemoryBudget + (64LL << 20);
#if defined(__SANITIZE_ADDRESS__)
        allowed += (256LL << 20) + allowed / 8;
#endif
        QVERIFY2(now - start <= allowed,
                 qPrintable(QStringLiteral("%1 MB over the start").arg((now - start) >> 20)));
        // A clear whose pictures fit the budget can be undone.
        {
            // One picture of about 61 MB is added. The clear of this picture fits the budget.
            const TImageEnView::UserChange change(view.get(), QStringLiteral("Add picture"));
            TIELayer &l = view->Layers(view->LayersAdd(ielkImage));
            l.Picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
            l.Picture.fill(Qt::darkRed);
            view->Update();
        }
        // The copy is taken before the clear, for comparison after undo.
        const TIELayer picture = view->Layers(1);
        {
            const TImageEnView::UserChange change(view.get(), QStringLiteral("Clear"));
            view->LayersClear();
        }
        view->Undo();
        // After LayersClear only the background remained, so undo must bring back the background
        // and the one picture.
        QCOMPARE(view->LayersCount(), 2);
        QVERIFY(view->Layers(1) == picture);
    }

    // Adding and removing 200 layers of the largest size, with shadows,
    // drawn on screen, dragged, zoomed out and flattened.
    void peakMemoryStaysWithinTheBudget() {
        // All picture layers share this 64 × 64 half-transparent image.
        QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(200, 100, 0, 180));
        restartPeak();
        const qint64 start = memoryStatus("VmRSS:");
        QVERIFY(start > 0);
        const TIELayerKind kinds[] = {ielkShape, ielkText, ielkImage};
        // Kinds cycle shape, text, picture. Each layer asks for 20000 × 20000, is shifted 7 pixels
        // from the last, and gets a shadow, a two-colour fill and 50 copies of its text with word
        // wrap.
        for (int n = 0; n < 200; ++n) {
            const int i = view->LayersAdd(kinds[n % 3]);
            TIELayer &l = view->Layers(i);
            l.PosX = -1000 + 7 * n;
            l.PosY = -500;
            l.Width = l.Height = 20000;
            l.SoftShadowEnabled = true;
            l.FillColor = QColor::fromHsv(n % 360, 200, 230, 200);
            l.FillColor2 = Qt::white;
            l.Text = QStringLiteral("水印 %1 ").repeated(50).arg(n);
            l.WordWrap = true;
            l.Picture = picture;
            view->Update();
            view->repaint();
            // Every tenth layer is dragged. Every fiftieth (n = 49, 99, 149, 199) is repainted at
            // half zoom before zoom 1 returns.
            if (n % 10 == 0)
                drag(*view, {300, 200}, {330, 220});
            if (n % 50 == 49) {
                view->setZoom(0.5);
                view->repaint();
                view->setZoom(1.0);
            }
            // Removing layer 1 whenever more than five exist keeps the background plus at most
            // four layers.
            if (view->LayersCount() > 5)
                view->LayersRemove(1);
            // Lets queued paints and deletions run within the measured span.
            QCoreApplication::processEvents();
        }
        // The flattened image of the remaining layers must be built within the budget.
        QVERIFY(!view->FlattenedImage().isNull());
        // Every layer but the background is removed and repainted before the peak is read.
        while (view->LayersCount() > 1)
            view->LayersRemove(1);
        view->repaint();
        const qint64 peak = memoryStatus("VmHWM:");
        qint64 allowed = TImageEnView::DrawingMemoryBudget;
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer holds freed memory in quarantine (256 MB
        // unless told otherwise) and keeps a shadow of an eighth of the rest.
        allowed += (256LL << 20) + allowed / 8;
#endif
        qInfo("peak %lld MB over the %lld MB at the start", (peak - start) >> 20, start >> 20);
        QVERIFY2(peak - start <= allowed,
                 qPrintable(QStringLiteral("peak %1 MB over %2 MB at the start; allowed %3 MB")
                                .arg((peak - start) >> 20)
                                .arg(start >> 20)
                                .arg(allowed >> 20)));
    }
};

TVX_TEST_MAIN(TestLayerMemory)
#include "test_layermemory.moc"
