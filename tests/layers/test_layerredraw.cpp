/*
 * Checks that the TImageEnView canvas repaints only the regions a layer change touches and that
 * such partial repaints look the same as a full repaint. Further cases check that a drag shows
 * changes made by other code mid-drag, and that a delayed zoom filter first shows scaled pixels
 * and then a sharp redraw. PaintLog collects painted regions, onScreen grabs the real window after
 * pending events, and mouse sends synthetic left-button events. Each case gets a fresh, shown 600
 * × 400 view from init, and cleanup destroys it.
 */
#include "imageenview.h"
#include "testsupport.h"

#include <QPaintEvent>
#include <QScreen>

#include <functional>
#include <memory>

using tvx::layers::clNone;

// Needed so TIELayer can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(TIELayer)

namespace {

// The regions the canvas paints.
class PaintLog : public QObject {
public:
    // The filter is installed at construction, so only paints that arrive after a PaintLog exists
    // are collected.
    explicit PaintLog(QWidget *view) { view->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        // Returning false lets each paint event still reach the view.
        return false;
    }
};

TIELayer shape(const QRect &box, const QColor &fill, int kind = 0) {
    TIELayer l = TIELayer::Default(ielkShape);
    l.Shape = kind;
    l.PosX = box.x();
    l.PosY = box.y();
    l.Width = box.width();
    l.Height = box.height();
    // Without a border only the fill is drawn, so the layer's pixels stay inside its box.
    l.BorderColor = clNone;
    l.FillColor = fill;
    return l;
}

// Of the places along rows where a pixel differs from its left neighbour,
// the share that falls inside the 4-pixel blocks of a view zoomed 4 times
// from its origin: none when the canvas's pixels are merely scaled up.
double changesInsideBlocks(const QImage &image, const QRect &area) {
    // Example: if an edge between two 4-pixel blocks falls at x = 20, then 20 % 4 is 0 and it is
    // not inside; a sharp edge at x = 21 would count as inside.
    int changes = 0, inside = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left() + 1; x <= area.right(); ++x) {
            if (image.pixel(x, y) == image.pixel(x - 1, y))
                continue;
            ++changes;
            inside += x % 4 != 0;
        }
    }
    // An area with no changes gives 0, the same result as a merely scaled image.
    return changes ? double(inside) / changes : 0.0;
}

// The smallest rectangle holding every pixel darker than mid grey.
QRect ink(const QImage &image) {
    // An empty QRect is the start, and |= grows it to each dark pixel, so an image with no dark
    // pixels gives an empty rectangle.
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

class TestLayerRedraw : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TImageEnView> view;

    QImage onScreen() const {
        // Pending events are handled first, so queued paints reach the window before the grab.
        QCoreApplication::processEvents();
        // Grabbing from the screen records what the window really shows, not a fresh render of the
        // widget.
        return view->screen()->grabWindow(view->winId()).toImage();
    }

    void mouse(QEvent::Type type, QPoint at) {
        // A move carries no changed button but keeps the left button held, and a release reports
        // the left button with none still held.
        QMouseEvent e(type, at, view->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        // sendEvent delivers the event synchronously, so the view has handled it before the next
        // call.
        QApplication::sendEvent(view.get(), &e);
    }

private slots:
    void init() {
        view = std::make_unique<TImageEnView>();
        view->resize(600, 400);
        view->setBackgroundStyle(iebsChessboard);
        // Visible grips extend past layer boxes, which the 16-pixel margin in
        // aChangeRedrawsOnlyWhereItIs allows for.
        view->SetLayersGripStyle(Qt::black, QColor(0, 255, 0), 5, iegsCircle);
        view->setMouseInteract(miCreateShapeLayers | miMoveLayers | miResizeLayers);
        view->show();
        // Generous: other builds share this machine.
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
    }
    void cleanup() { view.reset(); }

    void aChangeRedrawsOnlyWhereItIs_data() {
        QTest::addColumn<std::function<void(TImageEnView &)>>("change");
        // Each row lists the boxes its change touches on the canvas; every paint must fall within
        // 16 pixels of one of them.
        QTest::addColumn<QList<QRect>>("places"); // canvas boxes of what the change touches
        // Layer 1, selected: 100, 100, 100 × 50; layer 2, text: 300, 200,
        // 150 × 50; layer 3, a star with a shadow: 400, 50, 120 × 80; layer 4,
        // over them, a magnifier of the canvas that shows part of the text
        // and more: 300, 180, 120 × 120.
        const QRect one(100, 100, 100, 50), two(300, 200, 150, 50), three(400, 50, 120, 80);
        const QRect lens(300, 180, 120, 120);
        QTest::newRow("a colour set by code") << std::function([](TImageEnView &v) {
            v.Layers(3).FillColor = Qt::blue;
            v.Update();
        }) << QList{three};
        QTest::newRow("text under the magnifier, set by code")
            << std::function([](TImageEnView &v) {
                   v.Layers(2).Text = QStringLiteral("新的文字");
                   v.Update();
               })
            << QList{two, lens};
        QTest::newRow("an arrow key") << std::function([](TImageEnView &v) {
            QTest::keyClick(&v, Qt::Key_Right, Qt::ShiftModifier);
        }) << QList{one, one.translated(10, 0)};
        QTest::newRow("another layer selected")
            << std::function([](TImageEnView &v) { v.SelectLayer(2); }) << QList{one, two};
        QTest::newRow("a layer added")
            << std::function([](TImageEnView &v) { v.LayersAdd(ielkShape); })
            << QList{one, QRect(16, 16, 100, 100)};
        QTest::newRow("a layer removed")
            << std::function([](TImageEnView &v) { v.LayersRemove(3); }) << QList{three};
        // Reordering changes how layers 1 to 3 overlap and what the magnifier shows, so all four
        // boxes are expected.
        QTest::newRow("a layer brought forward")
            << std::function([](TImageEnView &v) { v.LayersMove(1, 3); })
            << QList{one, two, three, lens};
        QTest::newRow("an undone move") << std::function([](TImageEnView &v) { v.Undo(); })
                                        << QList{one, one.translated(10, 0)};
    }
    void aChangeRedrawsOnlyWhereItIs() {
        QFETCH(std::function<void(TImageEnView &)>, change);
        QFETCH(QList<QRect>, places);
        // Layer 0 is made unselectable, so clicks and selection deal only with the layers added
        // here: 1 red shape, 2 text, 3 star, 4 magnifier.
        view->Layers(0).Selectable = false;
        view->Layers(view->LayersAdd(ielkShape)) = shape({100, 100, 100, 50}, Qt::red);
        const int text = view->LayersAdd(ielkText);
        view->Layers(text).PosX = 300;
        view->Layers(text).PosY = 200;
        view->Layers(text).Text = QStringLiteral("水印");
        view->Layers(view->LayersAdd(ielkShape)) = shape({400, 50, 120, 80}, Qt::green, 21);
        view->Layers(3).SoftShadowEnabled = true;
        TIELayer &lens = view->Layers(view->LayersAdd(ielkImage));
        lens.PosX = 300;
        lens.PosY = 180;
        lens.Width = lens.Height = 120;
        lens.Magnify = {true, 2, iemRectangle, iemCanvas};
        view->SelectLayer(1);
        view->setFocus();
        // The undo row first moves layer 1 right, so Undo has a move to take back.
        if (QTest::currentDataTag() == QLatin1String("an undone move"))
            QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
        view->Update();
        // A synchronous full repaint before the log exists, so the log holds only the change's
        // paints.
        view->repaint();
        PaintLog log(view.get());
        change(*view);
        // Waits until the change has caused at least one paint, since some changes schedule it for
        // later.
        QTRY_VERIFY(!log.painted.isEmpty());
        const QImage shown = onScreen();
        // Shadows, grips and rounding reach a little beyond the boxes.
        QRegion allowed;
        for (const QRect &box : places)
            allowed += box.adjusted(-16, -16, 16, 16);
        QVERIFY2((log.painted - allowed).isEmpty(),
                 qPrintable(QStringLiteral("painted %1, allowed %2")
                                .arg(QDebug::toString(log.painted.boundingRect()),
                                     QDebug::toString(allowed.boundingRect()))));
        view->repaint();
        // A full repaint must give the same screen as the partial one, so no region was missed or
        // left stale.
        QCOMPARE(shown, onScreen());
    }

    // A handler of the drag's events may change other layers: the screen
    // shows them as they are, not as they were when the drag began.
    void aDragShowsLayersThatChangeMeanwhile_data() {
        QTest::addColumn<int>("changed");
        QTest::addColumn<QPoint>("probe"); // a place of the changed layer that nothing covers
        // Layer 2, the red shape pressed at (150, 120), moves by (80, 40) to end at 180, 140, 200
        // × 50; (400, 200) stays in the green layer 1 outside it, and (540, 330) is in the blue
        // layer 3 beyond green's right edge at 500.
        QTest::newRow("under the dragged layer") << 1 << QPoint(400, 200);
        QTest::newRow("over the dragged layer") << 3 << QPoint(540, 330);
    }
    void aDragShowsLayersThatChangeMeanwhile() {
        QFETCH(int, changed);
        QFETCH(QPoint, probe);
        view->Layers(view->LayersAdd(ielkShape)) = shape({200, 80, 300, 200}, Qt::green);
        view->Layers(view->LayersAdd(ielkShape)) = shape({100, 100, 100, 50}, Qt::red);
        view->Layers(view->LayersAdd(ielkShape)) = shape({450, 250, 100, 100}, Qt::blue);
        view->Update();
        int moves = 0;
        // On the third move notification the handler turns the chosen layer yellow in the middle
        // of the drag.
        connect(view.get(), &TImageEnView::OnLayerNotifyEx, this, [&](int, TIELayerEvent e) {
            if (e == ielMoved && ++moves == 3) {
                view->Layers(changed).FillColor = Qt::yellow;
                view->Update();
            }
        });
        mouse(QEvent::MouseButtonPress, {150, 120});
        for (int k = 1; k <= 10; ++k) {
            // Ten steps of (8, 4) bring the pointer from (150, 120) to (230, 160), where the
            // release below happens.
            mouse(QEvent::MouseMove, QPoint(150 + 8 * k, 120 + 4 * k));
            QCoreApplication::processEvents();
        }
        const QImage shown = onScreen();
        QCOMPARE(QColor(shown.pixel(probe)), QColor(Qt::yellow));
        view->repaint();
        // A full repaint must match what the drag left on screen.
        QCOMPARE(shown, onScreen());
        mouse(QEvent::MouseButtonRelease, {230, 160});
    }

    // While the view zooms its pixels are scaled, in 4-pixel steps at 4
    // times; once it rests, edges are drawn at the view's scale.
    void aZoomedViewIsSharpOnceItRests_data() {
        QTest::addColumn<TIELayer>("layer");
        TIELayer text = TIELayer::Default(ielkText);
        text.Text = QStringLiteral("水印W");
        text.FontSize = 20;
        text.Width = 90;
        text.Height = 40;
        QTest::newRow("text") << text;
        QTest::newRow("ellipse") << shape({0, 0, 40, 30}, Qt::black, 2);
        TIELayer picture = TIELayer::Default(ielkImage);
        // Left half black and right half white, shown at 16 × 16 so each picture pixel covers 2
        // canvas pixels before zooming.
        picture.Picture = QImage(8, 8, QImage::Format_ARGB32_Premultiplied);
        picture.Picture.fill(Qt::white);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4; ++x)
                picture.Picture.setPixel(x, y, qRgb(0, 0, 0));
        picture.Width = 16;
        picture.Height = 16;
        QTest::newRow("picture") << picture;
    }
    void aZoomedViewIsSharpOnceItRests() {
        QFETCH(TIELayer, layer);
        view->setBackgroundStyle(iebsSolid);
        view->setBackground(Qt::white);
        view->setZoomFilter(rfLanczos3);
        // With a delayed filter the view first shows plainly scaled pixels and applies Lanczos3
        // only once zooming rests.
        view->setDelayZoomFilter(true);
        // At 4, 4 and zoom 4 the layer starts at view pixel 16, which is a block boundary.
        layer.PosX = layer.PosY = 4;
        view->Layers(view->LayersAdd(layer.Kind)) = layer;
        view->DeselectLayers();
        view->Update();
        view->setZoom(4.0);
        // Example: the 16 × 16 picture layer covers view pixels 16 to 79 in both directions.
        const QRect box(16, 16, layer.Width * 4, layer.Height * 4);
        const QImage preview = view->grab().toImage();
        // The first grab must be pure block scaling, with no change inside any 4-pixel block.
        QCOMPARE(changesInsideBlocks(preview, box), 0.0);
        // Waits until more than half of the changes fall inside blocks, which shows the edges are
        // redrawn at the view's scale.
        QTRY_VERIFY2(changesInsideBlocks(view->grab().toImage(), box) > 0.5,
                     qPrintable(QString::number(changesInsideBlocks(view->grab().toImage(), box))));
        // The same drawing in the same place.
        const QRect before = ink(preview), after = ink(view->grab().toImage());
        // The dark pixels' bounding boxes before and after may differ by at most one 4-pixel block
        // on each side.
        QVERIFY2(std::abs(before.left() - after.left()) <= 4 &&
                     std::abs(before.top() - after.top()) <= 4 &&
                     std::abs(before.right() - after.right()) <= 4 &&
                     std::abs(before.bottom() - after.bottom()) <= 4,
                 qPrintable(QDebug::toString(before) + QDebug::toString(after)));
    }
};

TVX_TEST_MAIN(TestLayerRedraw)
#include "test_layerredraw.moc"
