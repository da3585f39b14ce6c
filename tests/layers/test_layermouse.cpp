/*
 * Tests mouse and keyboard input on a shown 600 × 400 canvas set up as the logo editor sets it. It
 * covers drawing shapes by dragging, selecting, moving, resizing under the proportion rules,
 * shortcuts, keys pressed mid-drag, wheel zoom, screen contents after a drag, and the properties
 * dialog. init connects the two layer signals to the events list, and each test compares that list
 * with the sequence it expects. addLayer clears the list, so only events of the action under test
 * count. One test types through the X server with tvxtest::XKeyboard.
 */
#include "imageenview.h"
#include "testsupport.h"

#include <QComboBox>
#include <QScreen>
#include <QSpinBox>
#include <QWheelEvent>

#include <X11/keysym.h>

#include <memory>

using tvxtest::waitFor;

class TestLayerMouse : public QObject {
    Q_OBJECT
private:
    // Made by init and reset by cleanup, so each test starts with the background alone.
    std::unique_ptr<TImageEnView> view;
    // Events in arrival order: "new index kind-number" and "event-name index".
    QStringList events;

    // How the logo editor uses the canvas: the corner-grip proportion rule,
    // shapes drawn by dragging, background unselectable. Its look is checked
    // on the editor's own canvas.
    void configure() {
        view->setLayersResizeAspectRatio(iearCornerGrips);
        view->setMouseInteract(miCreateShapeLayers | miMoveLayers | miResizeLayers);
        view->setLayerOptions(view->LayerOptions() | loPropsOnDblClick);
        // Called right after creation, when the background is the current layer.
        view->CurrentLayer().Selectable = false;
    }

    // A layer of a kind at 100, 100, 100 × 50, selected and current.
    int addLayer(TIELayerKind kind, int shape = 0) {
        // The new layer becomes selected and current. Only picture layers get a bitmap.
        const int i = view->LayersAdd(kind);
        TIELayer &l = view->Layers(i);
        l.PosX = l.PosY = 100;
        l.Width = 100;
        l.Height = 50;
        l.Shape = shape;
        if (kind == ielkImage) {
            l.Picture = QImage(100, 50, QImage::Format_ARGB32_Premultiplied);
            l.Picture.fill(Qt::blue);
        }
        view->Update();
        // Clearing here leaves only the events of what the test does next.
        events.clear();
        return i;
    }

    // A move with the left button held. Modifiers are passed so Alt or Ctrl act mid-drag.
    void move(QPoint to, Qt::KeyboardModifiers mods) {
        QMouseEvent e(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                      mods);
        QApplication::sendEvent(view.get(), &e);
    }

    // A drag as the user makes it: press, two moves, release.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
        QTest::mousePress(view.get(), Qt::LeftButton, mods, from);
        move((from + to) / 2, mods);
        move(to, mods);
        QTest::mouseRelease(view.get(), Qt::LeftButton, mods, to);
    }

    // Grips are numbered clockwise from the top left: 0 corner, 1 top, 2 corner, 3 right, 4 bottom
    // right, 5 bottom, 6 corner, 7 left. right() + 1 gives the true edge, so grip 4 of 100, 100,
    // 100 × 50 is at canvas 200, 150, mapped to the view.
    QPoint gripPos(int index, int grip) const {
        const QRect r = view->Layers(index).rect();
        const int xs[] = {r.left(), r.center().x(), r.right() + 1};
        const int ys[] = {r.top(), r.center().y(), r.bottom() + 1};
        static const int gx[] = {0, 1, 2, 2, 2, 1, 0, 0};
        static const int gy[] = {0, 0, 0, 1, 2, 2, 2, 1};
        return view->canvasToView(QPointF(xs[gx[grip]], ys[gy[grip]])).toPoint();
    }

private slots:
    void init() {
        view = std::make_unique<TImageEnView>();
        view->resize(600, 400);
        events.clear();
        connect(view.get(), &TImageEnView::OnNewLayer, this, [this](int index, TIELayerKind kind) {
            events << QStringLiteral("new %1 %2").arg(index).arg(int(kind));
        });
        // The names are read by TIELayerEvent value and must follow its order.
        connect(view.get(), &TImageEnView::OnLayerNotifyEx, this, [this](int i, TIELayerEvent e) {
            static const char *names[] = {"selected",   "moved",   "resized",    "rotated",
                                          "deselected", "edited",  "created",    "action",
                                          "arranged",   "removed", "editedprops"};
            events << QStringLiteral("%1 %2").arg(names[e]).arg(i);
        });
        configure();
        view->show();
        // Generous: other builds share this machine.
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
    }
    void cleanup() { view.reset(); }

    void dragOnEmptyCanvasMakesAShapeLayer() {
        // At zoom 1 view and canvas points match: 50, 60 to 150, 130 gives 100 × 70.
        drag({50, 60}, {150, 130});
        QCOMPARE(view->LayersCount(), 2);
        const TIELayer &l = view->Layers(1);
        QCOMPARE(l.Kind, ielkShape);
        QCOMPARE(l.rect(), QRect(50, 60, 100, 70));
        QCOMPARE(events, QStringList({"new 1 1", "created 1"}));
        QCOMPARE(view->LayersCurrent(), 1);
        // Undo removes the drawn layer, and Redo brings it back at the same rectangle.
        view->Undo();
        QCOMPARE(view->LayersCount(), 1);
        view->Redo();
        QCOMPARE(view->Layers(1).rect(), QRect(50, 60, 100, 70));
    }

    // A press and release with no move draws nothing.
    void aClickOnEmptyCanvasMakesNothing() {
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, {50, 60});
        QCOMPARE(view->LayersCount(), 1);
    }

    void theBackgroundCannotBeSelected() {
        TIELayer &bg = view->Layers(0);
        bg.Picture = QImage(300, 200, QImage::Format_ARGB32_Premultiplied);
        bg.Picture.fill(Qt::yellow);
        bg.Width = 300;
        bg.Height = 200;
        // 80, 80 lies over the 300 × 200 background, which is unselectable, so neither a click nor
        // Ctrl+A selects it.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, {80, 80});
        QCOMPARE(view->SelectedLayers(), QList<int>());
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view->SelectedLayers(), QList<int>());
        // Where no selectable layer lies, a drag draws a shape, also over the background.
        drag({40, 40}, {90, 90});
        QCOMPARE(view->LayersCount(), 2);
        QCOMPARE(view->Layers(0).rect(), QRect(0, 0, 300, 200));
    }

    // Layer 1 spans x 100..200 and layer 2 spans x 300..400. A plain click picks 1, Shift adds 2
    // and makes it current, and a click on empty canvas clears the selection.
    void aClickSelectsAndShiftAddsToTheSelection() {
        addLayer(ielkShape);
        const int second = addLayer(ielkShape);
        view->Layers(second).PosX = 300;
        view->DeselectLayers();
        events.clear();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, {120, 120});
        QCOMPARE(view->SelectedLayers(), QList<int>{1});
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ShiftModifier, {320, 120});
        QCOMPARE(view->SelectedLayers(), QList<int>({1, 2}));
        QCOMPARE(view->LayersCurrent(), 2);
        QCOMPARE(events, QStringList({"selected 1", "selected 2"}));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, {500, 350});
        QCOMPARE(view->SelectedLayers(), QList<int>());
    }

    void aControlDragSelectsTheLayersItTouches() {
        addLayer(ielkShape);
        const int second = addLayer(ielkText);
        view->Layers(second).PosX = 300;
        view->DeselectLayers();
        // A Ctrl drag touching both layers selects them instead of drawing, so the count stays 3.
        drag({20, 20}, {350, 130}, Qt::ControlModifier);
        QCOMPARE(view->SelectedLayers(), QList<int>({1, 2}));
        QCOMPARE(view->LayersCount(), 3);
    }

    void dragMovesAndUndoRestores() {
        const int i = addLayer(ielkShape);
        view->DeselectLayers();
        events.clear();
        // Dragging by 40, 30 takes the layer from 100, 100 to 140, 130. The press selects it, then
        // each move reports moved.
        drag({150, 120}, {190, 150});
        QCOMPARE(view->Layers(i).rect(), QRect(140, 130, 100, 50));
        QCOMPARE(events.first(), QStringLiteral("selected 1"));
        QVERIFY(events.size() >= 2);
        for (const QString &e : events.mid(1))
            QCOMPARE(e, QStringLiteral("moved 1"));
        events.clear();
        view->Undo();
        QCOMPARE(view->Layers(i).rect(), QRect(100, 100, 100, 50));
        // Undoing the move reports action for the layer.
        QCOMPARE(events, QStringList{"action 1"});
        view->Redo();
        QCOMPARE(view->Layers(i).rect(), QRect(140, 130, 100, 50));
    }

    // A locked layer can be selected but not moved by mouse or arrow key, and it has no grips to
    // resize.
    void aLockedLayerStays() {
        const int i = addLayer(ielkShape);
        view->Layers(i).Locked = true;
        drag({150, 120}, {190, 150});
        QCOMPARE(view->Layers(i).rect(), QRect(100, 100, 100, 50));
        QCOMPARE(view->SelectedLayers(), QList<int>{i});
        QTest::keyClick(view.get(), Qt::Key_Right);
        QCOMPARE(view->Layers(i).PosX, 100);
        // No grips to resize it by.
        drag(gripPos(i, 4), gripPos(i, 4) + QPoint(30, 30));
        QCOMPARE(view->Layers(i).rect(), QRect(100, 100, 100, 50));
    }

    // Pressing inside an unselectable layer draws a new shape over it, giving three layers.
    void anUnselectableLayerIsLikeEmptyCanvas() {
        const int i = addLayer(ielkShape);
        view->Layers(i).Selectable = false;
        view->DeselectLayers();
        drag({150, 120}, {190, 150});
        QCOMPARE(view->Layers(i).rect(), QRect(100, 100, 100, 50));
        QCOMPARE(view->LayersCount(), 3);
    }

    // Grip 4 dragged 60, 10 gives 160 × 60 free. Keeping 2:1 at width 160 gives 160 × 80. A side
    // grip changes only the width. With Alt the side grip keeps the ratio and the vertical centre:
    // height 50 → 80, top 100 → 85. The top left case keeps 2:1 and the bottom right at 200, 150:
    // 110 + 90, 105 + 45.
    void resizeProportions_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("ratioLocked");
        QTest::addColumn<int>("grip");
        QTest::addColumn<bool>("alt");
        QTest::addColumn<QRect>("expected");
        // 100 × 50 at 100, 100; the grip is dragged 60 right and 10 down.
        const QRect free(100, 100, 160, 60), kept(100, 100, 160, 80);
        QTest::newRow("picture, corner") << int(ielkImage) << 0 << false << 4 << false << kept;
        QTest::newRow("picture, side")
            << int(ielkImage) << 0 << false << 3 << false << QRect(100, 100, 160, 50);
        QTest::newRow("rectangle, corner") << int(ielkShape) << 0 << false << 4 << false << free;
        // Row names the shape number 21 star.
        QTest::newRow("star, corner") << int(ielkShape) << 21 << false << 4 << false << kept;
        QTest::newRow("ratio locked, corner") << int(ielkShape) << 0 << true << 4 << false << kept;
        QTest::newRow("text, corner") << int(ielkText) << 0 << false << 4 << false << free;
        QTest::newRow("text, corner, Alt") << int(ielkText) << 0 << false << 4 << true << kept;
        QTest::newRow("rectangle, side, Alt")
            << int(ielkShape) << 0 << false << 3 << true << QRect(100, 85, 160, 80);
        QTest::newRow("picture, top left corner")
            << int(ielkImage) << 0 << false << 0 << false << QRect(110, 105, 90, 45);
    }
    void resizeProportions() {
        QFETCH(int, kind);
        QFETCH(int, shape);
        QFETCH(bool, ratioLocked);
        QFETCH(int, grip);
        QFETCH(bool, alt);
        QFETCH(QRect, expected);
        const int i = addLayer(TIELayerKind(kind), shape);
        view->Layers(i).AspectRatioLocked = ratioLocked;
        const QPoint from = gripPos(i, grip);
        // The top left grip gets a smaller offset than the others.
        const QPoint offset = grip == 0 ? QPoint(20, 5) : QPoint(60, 10);
        drag(from, from + offset, alt ? Qt::AltModifier : Qt::NoModifier);
        QCOMPARE(view->Layers(i).rect(), expected);
        // The last event of a resize must be resized.
        QCOMPARE(events.last(), QStringLiteral("resized %1").arg(i));
        view->Undo();
        QCOMPARE(view->Layers(i).rect(), QRect(100, 100, 100, 50));
        view->Redo();
        QCOMPARE(view->Layers(i).rect(), expected);
    }

    void keyboardShortcuts() {
        const int i = addLayer(ielkShape);
        addLayer(ielkText);
        view->SelectLayer(i);
        view->setFocus();
        events.clear();
        // Right steps 1 and Shift+Down steps 10, giving 101, 110. Ctrl+Z undoes only the last
        // step.
        QTest::keyClick(view.get(), Qt::Key_Right);
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(view->Layers(i).rect().topLeft(), QPoint(101, 110));
        QCOMPARE(events, QStringList({"moved 1", "moved 1"}));
        QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(view->Layers(i).rect().topLeft(), QPoint(101, 100));
        QTest::keyClick(view.get(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(view->Layers(i).rect().topLeft(), QPoint(101, 110));
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view->SelectedLayers(), QList<int>({1, 2}));
        events.clear();
        // Delete removes the higher index first, so the lower index stays valid.
        QTest::keyClick(view.get(), Qt::Key_Delete);
        QCOMPARE(view->LayersCount(), 1);
        QCOMPARE(events, QStringList({"removed 2", "removed 1"}));
        // After the delete there is nothing to redo. Ctrl+Z then brings back both layers in one
        // step.
        QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(view->LayersCount(), 1); // nothing to redo
        QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(view->LayersCount(), 3);
    }

    // Keys from the X server, as the user types them.
    void deleteAndUndoFromTheKeyboard() {
        const int i = addLayer(ielkShape);
        tvxtest::XKeyboard kb;
        // Activation is retried until the X server and Qt both give focus to the view, since X
        // keys go to the focused window.
        QVERIFY(waitFor([&] {
            view->activateWindow();
            view->setFocus();
            return kb.focusedWindow() == view->winId() && view->hasFocus();
        }));
        kb.tap(XK_Delete);
        QVERIFY(waitFor([&] { return view->LayersCount() == 1; }));
        kb.tap(XK_z, {XK_Control_L});
        QVERIFY(waitFor([&] { return view->LayersCount() == 2; }));
        QCOMPARE(view->Layers(i).Kind, ielkShape);
    }

    // Keys pressed while the left button is down, with the real mouse and key
    // events: a text layer T is dragged by its middle or its bottom right grip,
    // or a new shape drawn on empty canvas; the keys come after the first move,
    // then the mouse moves on and is released. A shape S beside T and one step
    // of undo history (T nudged into place) are there before.
    void keysDuringADrag_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QList<QRect>>("rects"); // layers 1 onwards after the release
        QTest::addColumn<QList<int>>("selected");
        const QRect t(100, 100, 100, 50), s(300, 100, 60, 40), drawn(100, 250, 20, 10);
        QTest::newRow("Delete while moving")
            << "move" << QKeySequence(Qt::Key_Delete) << QList<QRect>{s} << QList<int>{};
        QTest::newRow("Ctrl+Z while moving")
            << "move" << QKeySequence(Qt::CTRL | Qt::Key_Z) << QList<QRect>{t, s} << QList<int>{1};
        QTest::newRow("arrow while moving")
            << "move" << QKeySequence(Qt::Key_Right) << QList<QRect>{t.translated(21, 10), s}
            << QList<int>{1};
        QTest::newRow("Ctrl+Z while resizing") << "resize" << QKeySequence(Qt::CTRL | Qt::Key_Z)
                                               << QList<QRect>{t, s} << QList<int>{1};
        QTest::newRow("Ctrl+Z while drawing") << "create" << QKeySequence(Qt::CTRL | Qt::Key_Z)
                                              << QList<QRect>{t, s} << QList<int>{1};
        QTest::newRow("Ctrl+Z, Ctrl+Y while drawing")
            << "create" << QKeySequence(Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::Key_Y)
            << QList<QRect>{t, s, drawn} << QList<int>{3};
        QTest::newRow("Delete while drawing")
            << "create" << QKeySequence(Qt::Key_Delete) << QList<QRect>{t, s} << QList<int>{};
        QTest::newRow("Ctrl+A while drawing") << "create" << QKeySequence(Qt::CTRL | Qt::Key_A)
                                              << QList<QRect>{t, s, drawn} << QList<int>{1, 2, 3};
    }
    void keysDuringADrag() {
        QFETCH(QString, mode);
        QFETCH(QKeySequence, keys);
        QFETCH(QList<QRect>, rects);
        QFETCH(QList<int>, selected);
        // T is placed at 99 and nudged to 100 by Right, which makes the one undo step present
        // before the drag.
        const int t = addLayer(ielkText);
        view->Layers(t).PosX = 99;
        const int s = addLayer(ielkShape);
        view->Layers(s).PosX = 300;
        view->Layers(s).Width = 60;
        view->Layers(s).Height = 40;
        view->SelectLayer(t);
        QTest::keyClick(view.get(), Qt::Key_Right);
        QCOMPARE(view->UndoStack()->count(), 1);

        // move presses inside T, resize presses on its bottom right grip, and create presses on
        // empty canvas below the layers.
        const QPoint from = mode == "move"     ? QPoint(150, 120)
                            : mode == "resize" ? gripPos(t, 4)
                                               : QPoint(100, 250);
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        QTest::mouseMove(view.get(), from + QPoint(20, 10));
        QTest::keySequence(view.get(), keys);
        QTest::mouseMove(view.get(), from + QPoint(40, 30));
        QTest::mouseMove(view.get(), from + QPoint(60, 40));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(60, 40));

        QList<QRect> shown;
        for (int i = 1; i < view->LayersCount(); ++i)
            shown << view->Layers(i).rect();
        QCOMPARE(shown, rects);
        QCOMPARE(view->SelectedLayers(), selected);
        // Whatever the keys removed, the current index must still name a layer, and the repaint
        // must cope.
        QVERIFY(view->LayersCurrent() < view->LayersCount());
        view->repaint();
        // The history holds the layers as they were at each step: undone to
        // its start, T is back where it was put.
        while (view->UndoStack()->canUndo())
            view->Undo();
        QCOMPARE(view->LayersCount(), 3);
        QCOMPARE(view->Layers(t).rect(), QRect(99, 100, 100, 50));
        QCOMPARE(view->Layers(s).rect(), QRect(300, 100, 60, 40));
    }

    // Without a handler the wheel zooms around the pointer, and -120 undoes +120 exactly.
    void theWheelZoomsUnlessAHandlerTakesIt() {
        const auto wheel = [this](int delta) {
            const QPointF at(200, 150);
            QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.get(), &e);
        };
        const QPointF fixed = view->viewToCanvas(QPointF(200, 150));
        wheel(120);
        QVERIFY(view->Zoom() > 1.0);
        // The point under the mouse stays under it.
        QVERIFY((view->viewToCanvas(QPointF(200, 150)) - fixed).manhattanLength() < 0.01);
        wheel(-120);
        QCOMPARE(view->Zoom(), 1.0);
        int seen = 0;
        // A handler setting handled takes the wheel: it sees the delta and the view position, and
        // the zoom stays at 1.
        connect(view.get(), &TImageEnView::OnMouseWheel, this,
                [&](int delta, QPoint pos, bool *handled) {
                    seen = delta;
                    QCOMPARE(pos, QPoint(200, 150));
                    *handled = true;
                });
        wheel(-120);
        QCOMPARE(seen, -120);
        QCOMPARE(view->Zoom(), 1.0);
    }

    // Moves redraw only the places a layer leaves and takes: what the screen
    // shows afterwards is what a full redraw shows.
    void aDragLeavesNoTrailsOnScreen() {
        // A shape with a shadow, under a text layer at 150, is dragged from 150, 120 in twenty
        // steps of 9, 5 to 330, 220. The screen grabbed mid-drag must equal the one after a full
        // repaint.
        const int i = addLayer(ielkShape, 21);
        view->Layers(i).SoftShadowEnabled = true;
        const int over = addLayer(ielkText);
        view->Layers(over).Text = QStringLiteral("水印");
        view->Layers(over).PosX = 150;
        view->SelectLayer(i);
        QTest::mousePress(view.get(), Qt::LeftButton, {}, {150, 120});
        for (int k = 1; k <= 20; ++k) {
            move(QPoint(150 + 9 * k, 120 + 5 * k), {});
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        QScreen *screen = view->screen();
        const QImage shown = screen->grabWindow(view->winId()).toImage();
        view->repaint();
        QCOMPARE(shown, screen->grabWindow(view->winId()).toImage());
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, {330, 220});
    }

    // At zoom 2 canvas points are view points halved: 100, 100 to 300, 200 gives 50, 50, 100 × 50.
    void zoomedCanvasTakesTheMouseAtItsScale() {
        view->setZoom(2.0);
        drag({100, 100}, {300, 200});
        QCOMPARE(view->Layers(1).rect(), QRect(50, 50, 100, 50));
    }

    void doubleClickOpensThePropertiesDialogForNonTextLayers() {
        // A double click on the unselectable background opens no dialog.
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, {50, 50});
        QVERIFY(!view->findChild<TIELayerProperties *>()); // the background
        const int i = addLayer(ielkShape);
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, {150, 120});
        auto *dialog = view->findChild<TIELayerProperties *>();
        QVERIFY(dialog);
        QVERIFY(waitFor([&] { return dialog->isVisible(); }));
        // Opacity 50 in the spin box becomes 0.5 on the layer.
        tvxtest::control<QSpinBox>(dialog, "Opacity")->setValue(50);
        tvxtest::control<QComboBox>(dialog, "Shape")->setCurrentIndex(21);
        events.clear();
        dialog->accept();
        QCOMPARE(view->Layers(i).Opacity, 0.5);
        QCOMPARE(view->Layers(i).Shape, 21);
        // Accepting raises a single editedprops event. Undo restores the opacity, and the dialog
        // is then deleted.
        QCOMPARE(events, QStringList{"editedprops 1"});
        view->Undo();
        QCOMPARE(view->Layers(i).Opacity, 1.0);
        QVERIFY(waitFor([&] { return !view->findChild<TIELayerProperties *>(); }));
    }

    void cancellingThePropertiesDialogChangesNothing() {
        const int i = addLayer(ielkShape);
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, {150, 120});
        auto *dialog = view->findChild<TIELayerProperties *>();
        QVERIFY(dialog);
        tvxtest::control<QSpinBox>(dialog, "Opacity")->setValue(50);
        events.clear();
        // Rejecting changes no property and raises no event.
        dialog->reject();
        QCOMPARE(view->Layers(i).Opacity, 1.0);
        QCOMPARE(events, QStringList());
    }
};

TVX_TEST_MAIN(TestLayerMouse)
#include "test_layermouse.moc"
