/*
 * Tests TImageEnView's layer list without showing the view: the starting background, adding,
 * removing, moving and clearing layers, and the events each step raises. EventLog turns the two
 * layer signals into text, so each test compares one list of event names. The tests also cover the
 * defaults of each kind, the font round trip and auto-size. They check that the properties dialog
 * returns the layer it was given. They also check that the dialog shows no Latin letters, using
 * the texts that shownTexts gathers from its widgets.
 */
#include "imageenview.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>

using tvx::layers::clNone;

// Records the canvas's events as text, in order: "new 1 text", "selected 1".
class EventLog : public QObject {
public:
    // Both tables are read by enum value, so their order must follow TIELayerKind and
    // TIELayerEvent. The connections use the log as context, so they end when the log is
    // destroyed.
    explicit EventLog(TImageEnView &view) {
        connect(&view, &TImageEnView::OnNewLayer, this, [this](int index, TIELayerKind kind) {
            static const char *kinds[] = {"image", "shape", "line", "polyline", "text"};
            events << QStringLiteral("new %1 %2").arg(index).arg(kinds[kind]);
        });
        connect(&view, &TImageEnView::OnLayerNotifyEx, this, [this](int index, TIELayerEvent e) {
            static const char *names[] = {"selected",   "moved",   "resized",    "rotated",
                                          "deselected", "edited",  "created",    "action",
                                          "arranged",   "removed", "editedprops"};
            events << QStringLiteral("%1 %2").arg(names[e]).arg(index);
        });
    }
    QStringList events;
};

// Keeps each text with the widget showing it, so a failure can name the widget's class and object
// name.
struct ShownText {
    QWidget *widget;
    QString text;
};

// Every text that a dialog and its controls show: title, labels, buttons,
// tabs, list entries, special values and tooltips.
QList<ShownText> shownTexts(QWidget &dialog, const QList<QWidget *> &showingData) {
    QList<ShownText> texts;
    QList<QWidget *> widgets = dialog.findChildren<QWidget *>();
    widgets.prepend(&dialog);
    for (QWidget *w : widgets) {
        if (showingData.contains(w))
            continue;
        QStringList own{w->windowTitle(), w->toolTip()};
        if (auto *label = qobject_cast<QLabel *>(w))
            own << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            own << button->text();
        if (auto *group = qobject_cast<QGroupBox *>(w))
            own << group->title();
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(w))
            own << spin->specialValueText();
        if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                own << tabs->tabText(i) << tabs->tabToolTip(i);
        }
        if (auto *list = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < list->count(); ++i)
                own << list->itemText(i);
        }
        for (const QString &text : own) {
            if (!text.isEmpty())
                texts << ShownText{w, text};
        }
    }
    return texts;
}

class TestLayerModel : public QObject {
    Q_OBJECT
private slots:
    // With only the background present, index 1 is out of range and Layers throws.
    void startsWithAnEmptyLockedBackground() {
        TImageEnView view;
        QCOMPARE(view.LayersCount(), 1);
        QCOMPARE(view.LayersCurrent(), 0);
        const TIELayer &bg = view.Layers(0);
        QCOMPARE(bg.Kind, ielkImage);
        QVERIFY(bg.Picture.isNull());
        QVERIFY(bg.Locked);
        QVERIFY(bg.Visible);
        QVERIFY(!view.LayerSelected(0));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, view.Layers(1));
    }

    // The log must hold only the new events: adding a layer raises no selection events. The
    // default text applies to text layers added after it is set. Only the newest layer is
    // selected.
    void addingRaisesOnlyNewLayerAndMakesTheLayerCurrent() {
        TImageEnView view;
        view.setDefaultLayerText(QStringLiteral("双击修改输入文字"));
        EventLog log(view);
        QCOMPARE(view.LayersAdd(ielkImage), 1);
        QCOMPARE(view.LayersAdd(ielkText), 2);
        QCOMPARE(view.LayersAdd(ielkShape), 3);
        QCOMPARE(log.events, QStringList({"new 1 image", "new 2 text", "new 3 shape"}));
        QCOMPARE(view.LayersCurrent(), 3);
        QCOMPARE(view.SelectedLayers(), QList<int>{3});
        QCOMPARE(view.Layers(2).Text, QStringLiteral("双击修改输入文字"));
    }

    // A handler of OnNewLayer reads the new layer as current, and may change it.
    void aNewLayerIsCurrentWhenItsEventArrives() {
        // The handler's change is seen after LayersAdd returns. OnNewLayer therefore fires with
        // the new layer already current and before LayersAdd returns.
        TImageEnView view;
        connect(&view, &TImageEnView::OnNewLayer, &view, [&view](int index, TIELayerKind kind) {
            QCOMPARE(view.LayersCurrent(), index);
            QCOMPARE(view.CurrentLayer().Kind, kind);
            view.CurrentLayer().Text = QStringLiteral("双击修改文字");
        });
        const int i = view.LayersAdd(ielkText);
        QCOMPARE(view.Layers(i).Text, QStringLiteral("双击修改文字"));
    }

    // Twelve layers of the five kinds in turn must get twelve different places.
    void newLayersDoNotLandOnEachOther() {
        TImageEnView view;
        QSet<QPair<int, int>> places;
        for (int i = 0; i < 12; ++i) {
            const TIELayer &l = view.Layers(view.LayersAdd(TIELayerKind(i % 5)));
            places.insert({l.PosX, l.PosY});
        }
        QCOMPARE(places.size(), 12);
        // A place freed by moving a layer away is used again.
        view.Layers(1).PosX += 500;
        const TIELayer &again = view.Layers(view.LayersAdd(ielkShape));
        QCOMPARE(QPoint(again.PosX, again.PosY), QPoint(16, 16));
    }

    // Which kinds start with a valid border colour and fill colour.
    void defaultsOfEachKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("border");
        QTest::addColumn<bool>("fill");
        QTest::newRow("picture") << int(ielkImage) << false << false;
        QTest::newRow("shape") << int(ielkShape) << true << true;
        QTest::newRow("line") << int(ielkLine) << true << false;
        QTest::newRow("polyline") << int(ielkPolyline) << true << false;
        QTest::newRow("text") << int(ielkText) << false << false;
    }
    void defaultsOfEachKind() {
        QFETCH(int, kind);
        QFETCH(bool, border);
        QFETCH(bool, fill);
        const TIELayer l = TIELayer::Default(TIELayerKind(kind));
        QCOMPARE(l.BorderColor.isValid(), border);
        QCOMPARE(l.FillColor.isValid(), fill);
        // No kind has a second fill colour by default.
        QCOMPARE(l.FillColor2, clNone);
        QCOMPARE(l.Opacity, 1.0);
        QCOMPARE(l.Operation, 0);
        QVERIFY(l.AntiAlias && l.Visible && l.Selectable && !l.Locked);
    }

    void fontRoundTrips() {
        TIELayer l = TIELayer::Default(ielkText);
        QFont f(QStringLiteral("Noto Sans CJK SC"));
        f.setPointSize(20);
        f.setBold(true);
        f.setItalic(true);
        l.setFont(f);
        QCOMPARE(l.FontSize, 20);
        QCOMPARE(l.FontStyle, TIEFontStyles(fsBold | fsItalic));
        // Font() gives pixels at 96 dots per inch: 20 × 96 / 72 = 26.7, rounded to 27.
        const QFont back = l.Font();
        QCOMPARE(back.family(), f.family());
        QCOMPARE(back.pixelSize(), 27); // 20 points at 96 dots per inch
        QVERIFY(back.bold() && back.italic() && !back.underline());
    }

    // Layers are bg, shape, text, shape, and layer 3 is current. Removing 3 makes 2 current.
    // Removing 1 shifts the text layer to 1, and the current index follows it. The events report
    // indexes from before each removal.
    void removingReportsTheOldIndexAndKeepsACurrentLayer() {
        TImageEnView view;
        view.LayersAdd(ielkShape);
        view.LayersAdd(ielkText);
        view.LayersAdd(ielkShape);
        EventLog log(view);
        view.LayersRemove(3);
        QCOMPARE(view.LayersCurrent(), 2);
        view.LayersRemove(1);
        QCOMPARE(view.LayersCurrent(), 1);
        QCOMPARE(view.CurrentLayer().Kind, ielkText);
        QCOMPARE(log.events, QStringList({"removed 3", "removed 1"}));
        // The background cannot be removed.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, view.LayersRemove(0));
    }

    // Moving the text layer from 2 to 1 moves the current index with it.
    void arrangingMovesTheLayerAndReportsIt() {
        TImageEnView view;
        view.LayersAdd(ielkShape);
        view.LayersAdd(ielkText);
        EventLog log(view);
        view.LayersMove(2, 1);
        QCOMPARE(view.Layers(1).Kind, ielkText);
        QCOMPARE(view.LayersCurrent(), 1);
        QCOMPARE(log.events, QStringList({"arranged 1"}));
        // Another layer moved past the current one: the current layer stays
        // the same layer, at its new place.
        view.LayersAdd(ielkImage);
        view.SelectLayer(2);
        // The list is bg, text, shape, image with the shape current at 2. Moving the text to the
        // end shifts the shape down to 1, and current follows the shape. Moving the text back
        // shifts the shape to 2.
        view.LayersMove(1, 3);
        QCOMPARE(view.LayersCurrent(), 1);
        QCOMPARE(view.CurrentLayer().Kind, ielkShape);
        view.LayersMove(3, 1);
        QCOMPARE(view.LayersCurrent(), 2);
        QCOMPARE(view.CurrentLayer().Kind, ielkShape);
    }

    // Clearing keeps the background's picture and size but resets its properties: Selectable and
    // Opacity go back to their defaults and Locked stays set. The selection is emptied.
    void clearingKeepsOnlyTheBackgroundWithDefaultProperties() {
        TImageEnView view;
        QImage picture(40, 30, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::red);
        view.Layers(0).Picture = picture;
        view.Layers(0).Width = 40;
        view.Layers(0).Height = 30;
        view.Layers(0).Selectable = false;
        view.Layers(0).Opacity = 0.5;
        view.LayersAdd(ielkShape);
        view.LayersAdd(ielkText);
        view.LayersClear();
        QCOMPARE(view.LayersCount(), 1);
        QCOMPARE(view.LayersCurrent(), 0);
        const TIELayer &bg = view.Layers(0);
        QVERIFY(bg.Selectable && bg.Visible && bg.Locked);
        QCOMPARE(bg.Opacity, 1.0);
        QCOMPARE(bg.Picture, picture);
        QCOMPARE(view.SelectedLayers(), QList<int>());
    }

    // Selecting 1 while 2 is selected and current deselects 2 first, with 2 still current. Then 1
    // is selected, already current. The events print the enum's number.
    void selectionEventsSeeTheLayerTheyAreAbout() {
        TImageEnView view;
        view.LayersAdd(ielkShape);
        view.LayersAdd(ielkText);
        QStringList seen;
        connect(&view, &TImageEnView::OnLayerNotifyEx, &view, [&](int index, TIELayerEvent e) {
            seen << QStringLiteral("%1 %2 current %3").arg(e).arg(index).arg(view.LayersCurrent());
        });
        view.SelectLayer(1);
        QCOMPARE(seen, QStringList({QStringLiteral("%1 2 current 2").arg(ielDeselected),
                                    QStringLiteral("%1 1 current 1").arg(ielSelected)}));
    }

    // One row per kind, from image to text, named by its number.
    void propertiesDialogKeepsWhatIsNotChanged_data() {
        QTest::addColumn<int>("kind");
        for (int k = ielkImage; k <= ielkText; ++k)
            QTest::newRow(qPrintable(QString::number(k))) << k;
    }
    // Every property is set away from its default, including a negative position and a two-line
    // text. Building the dialog and reading layer() without touching a control must return an
    // equal layer for every kind.
    void propertiesDialogKeepsWhatIsNotChanged() {
        QFETCH(int, kind);
        TIELayer l = TIELayer::Default(TIELayerKind(kind));
        l.Selectable = false;
        l.Cropped = l.AspectRatioLocked = l.SoftShadowEnabled = true;
        l.AntiAlias = false;
        l.PosX = -12;
        l.PosY = 30;
        l.Width = 77;
        l.Height = 33;
        l.BorderColor = Qt::red;
        l.BorderWidth = 3;
        l.FillColor = Qt::blue;
        l.FillColor2 = Qt::green;
        l.FillGradient = gdRadial;
        l.AlphaEdgeFeathering = 5;
        l.Opacity = 0.25;
        l.Operation = 13;
        l.IsMask = true;
        l.Magnify = {true, 3.5, iemEllipse, iemCanvas};
        l.Shape = 56;
        l.ShapeModifier = 40;
        l.Text = QStringLiteral("水印\n第二行");
        l.TextAlignment = 2;
        l.TextLayout = 1;
        l.AutoSize = l.ReadOnly = l.WordWrap = true;
        l.TextOverflow = 1;
        l.BorderShape = 7;
        l.FontSize = 18;
        l.FontColor = Qt::darkBlue;
        l.FontStyle = fsBold | fsUnderline;
        TIELayerProperties dialog(l);
        QVERIFY(dialog.layer() == l);
    }

    // Uses the same rows, one per kind.
    void propertiesDialogShowsNoEnglish_data() { propertiesDialogKeepsWhatIsNotChanged_data(); }
    void propertiesDialogShowsNoEnglish() {
        QFETCH(int, kind);
        TIELayer l = TIELayer::Default(TIELayerKind(kind));
        l.Text = QStringLiteral("水印");
        TIELayerProperties dialog(l);
        // The font button shows the name of the layer's font, whatever it is.
        QList<QWidget *> showingData;
        if (auto *font = dialog.findChild<QWidget *>(QStringLiteral("Font")))
            showingData << font;
        const QList<ShownText> texts = shownTexts(dialog, showingData);
        // Requiring over 20 texts ensures the controls were found, so an empty result cannot pass
        // unnoticed.
        QVERIFY(texts.size() > 20);
        const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        QStringList english;
        for (const auto &[widget, text] : texts) {
            if (text.contains(latin))
                english << QStringLiteral("%1 %2: %3")
                               .arg(widget->metaObject()->className(), widget->objectName(), text);
        }
        // The failure message lists each offending text, one per line, with its widget's class and
        // object name.
        QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1Char('\n'))));
    }

    // The text is given 400 × 300. On Update, AutoSize shrinks it to one line: narrower than 400
    // and less than 100 high.
    void autoSizeFitsTheTextOnUpdate() {
        TImageEnView view;
        const int i = view.LayersAdd(ielkText);
        TIELayer &l = view.Layers(i);
        l.Text = QStringLiteral("水印 watermark");
        l.Width = 400;
        l.Height = 300;
        l.AutoSize = true;
        view.Update();
        const QSize one(l.Width, l.Height);
        QVERIFY2(one.width() < 400 && one.height() < 100, qPrintable(QDebug::toString(one)));
        // A second line must raise the height on the next Update.
        l.Text += QStringLiteral("\n第二行");
        view.Update();
        QVERIFY(l.Height > one.height());
    }
};

TVX_TEST_MAIN(TestLayerModel)
#include "test_layermodel.moc"
