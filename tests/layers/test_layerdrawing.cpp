/*
 * Tests how layers are drawn and flattened. A table of cases pairs each layer list with pixel
 * probes; each list is flattened through a TImageEnView and its pixels are checked against the
 * probes with a tolerance. Other tests call IERenderer, the shape and operation catalogue
 * functions, and SaveFlattened directly. The helpers build layers at fixed places: box covers
 * 10,10 to 109,69, which many probes are chosen around. Other helpers find the rectangle of ink,
 * compare pixels after unpremultiplying them, and count enclosed holes with a flood fill from the
 * image's edge.
 */
#include "ierender.h"
#include "ieshapes.h"
#include "imageenview.h"
#include "testsupport.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <functional>
#include <vector>

using tvx::layers::clNone;
using tvx::layers::IEDrawnRect;
using tvx::layers::IEOperationName;
using tvx::layers::IERenderer;
using tvx::layers::IEShapeLines;
using tvx::layers::IEShapeName;
using tvx::layers::IEShapeNaturalRatio;
using tvx::layers::IEShapePath;
using tvx::layers::kOperationCount;
using tvx::layers::kShapeCount;

namespace {

// Premultiplied ARGB32, the same format the renderer's output is read in here.
QImage solid(int w, int h, const QColor &color) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// A picture layer holding `picture` at x, y.
TIELayer pictureLayer(const QImage &picture, int x = 0, int y = 0) {
    // Width and Height follow the picture, so the layer's box matches the image it holds.
    TIELayer l = TIELayer::Default(ielkImage);
    l.Picture = picture;
    l.PosX = x;
    l.PosY = y;
    l.Width = picture.width();
    l.Height = picture.height();
    return l;
}

// A filled rectangle without border at 10, 10, 100 × 60.
TIELayer box(const QColor &fill, int shape = 0) {
    // Shape 0 is the rectangle, as the catalogue check below shows. The box spans x 10..109 and y
    // 10..69, so a probe at 109,69 is its last pixel.
    TIELayer l = TIELayer::Default(ielkShape);
    l.Shape = shape;
    l.PosX = l.PosY = 10;
    l.Width = 100;
    l.Height = 60;
    l.BorderColor = clNone;
    l.FillColor = fill;
    return l;
}

TIELayer textLayer(const QString &text, int w, int h) {
    // Only the text, the box and a 14-point font are set; colour, alignment and overflow keep
    // TIELayer's defaults.
    TIELayer l = TIELayer::Default(ielkText);
    l.Text = text;
    l.PosX = l.PosY = 10;
    l.Width = w;
    l.Height = h;
    l.FontSize = 14;
    return l;
}

// The smallest rectangle holding every pixel that is not transparent.
QRect ink(const QImage &image) {
    // An empty QRect united with a one-pixel rect gives that pixel's rect. An alpha threshold of
    // 40 leaves out faint anti-aliased fringes, and an image with no pixel above it gives an empty
    // rect.
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 40)
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

struct Probe {
    QPoint at;
    // An invalid colour here (see shadow) asks matches for any dark, partly opaque pixel rather
    // than one colour.
    QColor expected; // compared unpremultiplied; alpha too
};

struct Case {
    const char *name;
    // The layers are built by a function each time the case runs; the lambdas copy the images they
    // capture.
    std::function<QList<TIELayer>()> layers; // the first is the background
    QList<Probe> probes;
};

// The background of a new canvas: an empty picture layer.
TIELayer none() {
    TIELayer l = TIELayer::Default(ielkImage);
    // A zero-sized picture layer; flatten puts it in layer 0, as a new view has it.
    l.Width = l.Height = 0;
    return l;
}

// With alpha 0, matches checks only the alpha and ignores the colour channels.
const QColor transparent(0, 0, 0, 0);
// Any dark, partly opaque pixel: a shadow.
const QColor shadow;

QList<Case> cases() {
    // A 200 × 100 red stripe picture with a blue band in columns 98..101, which the magnifier
    // cases look through.
    QImage stripe = solid(200, 100, Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 98; x < 102; ++x)
            stripe.setPixel(x, y, qRgb(0, 0, 255));
    // The left 50 columns are white and the rest black. Used as a mask at 10,10, it covers box x
    // 10..59 with white, so the probe at 30 expects red and the probe at 90 expects transparent.
    QImage halfWhite = solid(100, 60, Qt::black);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 50; ++x)
            halfWhite.setPixel(x, y, qRgb(255, 255, 255));
    return {
        {"solid fill",
         [] {
             return QList{none(), box(Qt::red)};
         },
         {{{60, 40}, Qt::red}, {{5, 5}, transparent}, {{109, 69}, Qt::red}}},
        {"border without fill",
         [] {
             // A 4-pixel border drawn inside the box: 11 and 108 fall on it, and the centre at 60
             // stays unfilled.
             TIELayer l = box(clNone);
             l.BorderColor = Qt::blue;
             l.BorderWidth = 4;
             return QList{none(), l};
         },
         {{{11, 40}, Qt::blue}, {{108, 40}, Qt::blue}, {{60, 40}, transparent}}},
        {"opacity",
         [] {
             TIELayer l = box(Qt::red);
             // Half of alpha 255 is about 128; the tolerance of 12 absorbs the rounding.
             l.Opacity = 0.5;
             return QList{none(), l};
         },
         {{{60, 40}, QColor(255, 0, 0, 128)}}},
        {"invisible",
         [] {
             TIELayer l = box(Qt::red);
             l.Visible = false;
             // An invisible red box is followed by a box with neither fill nor border, so nothing
             // at all is drawn at the centre.
             return QList{none(), l, box(clNone)};
         },
         {{{60, 40}, transparent}}},
        {"horizontal gradient",
         [] {
             TIELayer l = box(Qt::red);
             // The gradient runs from red at x 10 to blue at x 109. Halfway, at x 60, the probe
             // expects about half of each: 128 red and 127 blue.
             l.FillColor2 = Qt::blue;
             l.FillGradient = gdHorizontal;
             return QList{none(), l};
         },
         {{{10, 40}, Qt::red}, {{109, 40}, Qt::blue}, {{60, 12}, QColor(128, 0, 127)}}},
        {"vertical gradient",
         [] {
             TIELayer l = box(Qt::red);
             l.FillColor2 = Qt::blue;
             l.FillGradient = gdVertical;
             return QList{none(), l};
         },
         {{{60, 10}, Qt::red}, {{60, 69}, Qt::blue}}},
        {"radial gradient",
         [] {
             TIELayer l = box(Qt::red);
             l.FillColor2 = Qt::blue;
             // A radial fill is red at the box centre 60,40 and blue near the corner 11,11.
             l.FillGradient = gdRadial;
             return QList{none(), l};
         },
         {{{60, 40}, Qt::red}, {{11, 11}, Qt::blue}}},
        {"ellipse",
         [] {
             // Shape 2 is an ellipse inscribed in the box, so 12,12 near the corner lies outside
             // it.
             return QList{none(), box(Qt::green, 2)};
         },
         {{{60, 40}, Qt::green}, {{12, 12}, transparent}}},
        {"multiply",
         [] {
             TIELayer over = box(Qt::cyan);
             // The probe fixes the blend as a channel-wise product: yellow (255,255,0) under cyan
             // (0,255,255) gives green (0,255,0).
             over.Operation = 13;
             return QList{none(), box(Qt::yellow), over};
         },
         {{{60, 40}, Qt::green}}},
        {"difference",
         [] {
             TIELayer over = box(Qt::red);
             // The probe expects the absolute channel difference: white (255,255,255) against red
             // (255,0,0) gives cyan (0,255,255).
             over.Operation = 22;
             return QList{none(), box(Qt::white), over};
         },
         {{{60, 40}, Qt::cyan}}},
        {"normal covers",
         [] {
             // With the default operation, the later box simply covers the earlier one.
             return QList{none(), box(Qt::yellow), box(Qt::cyan)};
         },
         {{{60, 40}, Qt::cyan}}},
        {"soft shadow",
         [] {
             TIELayer l = box(Qt::red);
             // The shadow probe at 112,72 lies just past the box's last pixel at 109,69.
             l.SoftShadowEnabled = true;
             return QList{none(), l};
         },
         {{{60, 40}, Qt::red}, {{112, 72}, shadow}}},
        {"edge feathering",
         [] {
             TIELayer l = box(Qt::red);
             // Feathering over 20 pixels ramps the alpha from about 6 at the edge x 10 to about
             // 134 at x 20, while the centre stays opaque.
             l.AlphaEdgeFeathering = 20;
             return QList{none(), l};
         },
         {{{60, 40}, Qt::red},
          {{10, 40}, QColor(255, 0, 0, 6)},
          {{20, 40}, QColor(255, 0, 0, 134)}}},
        {"cropped to the background",
         [] {
             TIELayer l = box(Qt::red);
             // Cropped clips the box to the 50 × 50 background: x 40 is inside it, and x 60,
             // beyond the background, is transparent.
             l.Cropped = true;
             return QList{pictureLayer(solid(50, 50, Qt::white)), l};
         },
         {{{40, 40}, Qt::red}, {{60, 40}, transparent}}},
        {"not cropped",
         [] {
             // Without cropping, the box shows past the background's 50 pixels, so x 60 is red.
             return QList{pictureLayer(solid(50, 50, Qt::white)), box(Qt::red)};
         },
         {{{60, 40}, Qt::red}}},
        {"mask",
         [halfWhite] {
             TIELayer mask = pictureLayer(halfWhite, 10, 10);
             mask.IsMask = true;
             return QList{none(), mask, box(Qt::red)};
         },
         {{{30, 40}, Qt::red}, {{90, 40}, transparent}}},
        {"magnifier of the background",
         [stripe] {
             // A lens of 100 × 100 at 50,0 with rate 4 over the stripe. At x 94 the stripe itself
             // is red, but the probe expects blue, so the band is enlarged inside the lens. The
             // probe at 40, outside the lens, sees the plain red stripe.
             TIELayer lens = TIELayer::Default(ielkImage);
             lens.PosX = 50;
             lens.PosY = 0;
             lens.Width = lens.Height = 100;
             lens.Magnify.Enabled = true;
             lens.Magnify.Rate = 4;
             return QList{pictureLayer(stripe), lens};
         },
         {{{94, 50}, Qt::blue}, {{40, 50}, Qt::red}, {{100, 50}, Qt::blue}}},
        {"elliptic magnifier of the canvas",
         [stripe] {
             TIELayer lens = TIELayer::Default(ielkImage);
             lens.PosX = 50;
             lens.PosY = 0;
             lens.Width = lens.Height = 100;
             // The green box spans 95..104 under the lens. A canvas-sourced lens shows it
             // enlarged, so it reaches 85,50. The corner 51,1 lies outside the ellipse and shows
             // the plain red stripe.
             lens.Magnify = {true, 4, iemEllipse, iemCanvas};
             TIELayer over = box(Qt::green);
             over.PosX = 95;
             over.PosY = 45;
             over.Width = over.Height = 10;
             return QList{pictureLayer(stripe), over, lens};
         },
         {{{85, 50}, Qt::green}, {{51, 1}, Qt::red}}},
        {"a magnifier hides what it covers",
         [] {
             TIELayer lens = TIELayer::Default(ielkImage);
             lens.PosX = lens.PosY = 0;
             lens.Width = lens.Height = 100;
             // The lens takes its picture from the empty background, so the green box at 90..109
             // vanishes under the lens at 95,95. The part outside the lens, at 105,105, still
             // shows.
             lens.Magnify = {true, 2, iemRectangle, iemBackgroundLayer};
             TIELayer under = box(Qt::green);
             under.PosX = under.PosY = 90;
             under.Width = under.Height = 20;
             return QList{none(), under, lens};
         },
         {{{95, 95}, transparent}, {{105, 105}, Qt::green}}},
        {"picture alpha kept",
         [] {
             // The picture's alpha of 100 must survive drawing; matches compares it after
             // unpremultiplying.
             return QList{none(), pictureLayer(solid(20, 20, QColor(0, 0, 255, 100)), 10, 10)};
         },
         {{{15, 15}, QColor(0, 0, 255, 100)}}},
        {"line",
         [] {
             // A line layer across its 100 × 100 box from 10,10 to 110,110. The point 60,60 is on
             // the diagonal and 90,30 is off it. The probe shows that the default colour is black.
             TIELayer l = TIELayer::Default(ielkLine);
             l.PosX = l.PosY = 10;
             l.Width = l.Height = 100;
             l.BorderWidth = 3;
             return QList{none(), l};
         },
         {{{60, 60}, Qt::black}, {{90, 30}, transparent}}},
        {"closed polyline",
         [] {
             TIELayer l = TIELayer::Default(ielkPolyline);
             l.PosX = l.PosY = 10;
             l.Width = l.Height = 100;
             // Points are fractions of the box. These three make the upper-left triangle, which
             // 30,30 is inside and 100,100 is outside.
             l.Points = {QPointF(0, 0), QPointF(1, 0), QPointF(0, 1)};
             l.PolylineClosed = true;
             l.FillColor = Qt::red;
             return QList{none(), l};
         },
         {{{30, 30}, Qt::red}, {{100, 100}, transparent}}},
        {"text behind its border shape",
         [] {
             // A blank text over a yellow border shape 2, the ellipse: the fill shows at the
             // centre, and the corner 11,11 outside the ellipse stays transparent.
             TIELayer l = textLayer(QStringLiteral(" "), 100, 60);
             l.FillColor = Qt::yellow;
             l.BorderShape = 2;
             return QList{none(), l};
         },
         {{{60, 40}, Qt::yellow}, {{11, 11}, transparent}}},
    };
}

// Pixels are unpremultiplied before comparing. A fully transparent expectation checks only the
// alpha, because the colour of such a pixel carries nothing. Otherwise each channel may be off by
// at most 12.
bool matches(QRgb pixel, const QColor &expected) {
    const QColor got = QColor::fromRgba(qUnpremultiply(pixel));
    constexpr int tolerance = 12;
    if (!expected.isValid())
        return got.alpha() > 20 && got.red() < 60 && got.green() < 60 && got.blue() < 60;
    if (std::abs(got.alpha() - expected.alpha()) > tolerance)
        return false;
    if (expected.alpha() == 0)
        return true;
    return std::abs(got.red() - expected.red()) <= tolerance &&
           std::abs(got.green() - expected.green()) <= tolerance &&
           std::abs(got.blue() - expected.blue()) <= tolerance;
}

QImage flatten(const QList<TIELayer> &layers) {
    TImageEnView view;
    // A new view already has layer 0, so the first layer replaces it. Each later layer is added
    // and then written into CurrentLayer, the layer just added, so the list order is the stacking
    // order.
    view.Layers(0) = layers.first();
    for (const TIELayer &l : layers.mid(1)) {
        view.LayersAdd(l.Kind);
        view.CurrentLayer() = l;
    }
    return view.FlattenedImage();
}

// Holes in what is drawn: transparent pixels that no path of transparent
// pixels (left, right, up, down) joins to the picture's edge, counted where
// nothing is drawn around them either. A lone pixel left where anti-aliased
// edges meet, as in the narrow notch between two points of a star, is no hole.
int holePixels(const QImage &image) {
    const int w = image.width(), h = image.height();
    // Points outside the image count as transparent, so clear treats the space past the edge as
    // empty.
    const auto transparent = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h || qAlpha(image.pixel(x, y)) == 0;
    };
    // reached marks the transparent pixels joined to the edge. An explicit stack of points
    // replaces recursion, so a large empty area needs no deep call stack.
    std::vector<char> reached(size_t(w) * h, 0);
    std::vector<QPoint> todo;
    const auto reach = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h || reached[size_t(y) * w + x] || !transparent(x, y))
            return;
        reached[size_t(y) * w + x] = 1;
        todo.push_back(QPoint(x, y));
    };
    // Seeding from all four edges lets the fill enter the outside from every side.
    for (int x = 0; x < w; ++x) {
        reach(x, 0);
        reach(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        reach(0, y);
        reach(w - 1, y);
    }
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        reach(p.x() - 1, p.y());
        reach(p.x() + 1, p.y());
        reach(p.x(), p.y() - 1);
        reach(p.x(), p.y() + 1);
    }
    // A pixel counts only if it and its eight neighbours are all transparent. A one-pixel gap
    // between anti-aliased edges fails this and is not called a hole.
    const auto clear = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (!transparent(x + dx, y + dy))
                    return false;
        return true;
    };
    int holes = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            holes += !reached[size_t(y) * w + x] && clear(x, y);
    return holes;
}

} // namespace

class TestLayerDrawing : public QObject {
    Q_OBJECT
private slots:
    void properties_data() {
        QTest::addColumn<int>("index");
        const QList<Case> all = cases();
        // One row per case, named after it; a row carries only its index, and cases() is rebuilt
        // when the row runs.
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].name) << i;
    }
    void properties() {
        QFETCH(int, index);
        const Case c = cases()[index];
        const QImage image = flatten(c.layers());
        for (const Probe &p : c.probes) {
            // A probe outside the flattened image fails and prints the image's size.
            QVERIFY2(image.rect().contains(p.at), qPrintable(QDebug::toString(image.size())));
            const QRgb got = image.pixel(p.at);
            QVERIFY2(
                matches(got, p.expected),
                qPrintable(QStringLiteral("at %1,%2: got %3, expected %4")
                               .arg(p.at.x())
                               .arg(p.at.y())
                               .arg(QColor::fromRgba(qUnpremultiply(got)).name(QColor::HexArgb),
                                    p.expected.name(QColor::HexArgb))));
        }
    }

    void flattenedFromTheOriginToTheFarthestLayer() {
        // The far box spans 300..399 and 20..79, so the picture is 400 × 80 from the origin. The
        // hidden box at 900 does not widen it.
        TIELayer far = box(Qt::red);
        far.PosX = 300;
        far.PosY = 20;
        TIELayer hidden = box(Qt::red);
        hidden.PosX = 900;
        hidden.Visible = false;
        QCOMPARE(flatten({none(), box(Qt::blue), far, hidden}).size(), QSize(400, 80));
        // A shadow is part of the picture.
        far.SoftShadowEnabled = true;
        const QSize withShadow = flatten({none(), box(Qt::blue), far}).size();
        // The shadow widens the flattened picture by more than 5 pixels each way.
        QVERIFY2(withShadow.width() > 405 && withShadow.height() > 85,
                 qPrintable(QDebug::toString(withShadow)));
    }

    void stackingOrderFollowsTheList() {
        TImageEnView view;
        // Layer 0 is the empty background, with red added at 1 and blue at 2. After LayersMove(2,
        // 1) the pixel is red, so the later index is drawn on top.
        view.LayersAdd(ielkShape);
        view.CurrentLayer() = box(Qt::red);
        view.LayersAdd(ielkShape);
        view.CurrentLayer() = box(Qt::blue);
        QCOMPARE(QColor(view.FlattenedImage().pixel(60, 40)), QColor(Qt::blue));
        view.LayersMove(2, 1);
        QCOMPARE(QColor(view.FlattenedImage().pixel(60, 40)), QColor(Qt::red));
    }

    void textPlacement_data() {
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QRect>("area"); // where the ink must lie, in the 300 × 120 box at 10, 10
        // Per the row names, alignment 0, 1 and 2 are left, right and centre, and layout 0, 1 and
        // 2 are top, bottom and centre. The box spans x 10..309, so a right-aligned area starts at
        // 210 = 310 − 100.
        QTest::newRow("left top") << 0 << 0 << QRect(10, 10, 100, 40);
        QTest::newRow("right top") << 1 << 0 << QRect(210, 10, 100, 40);
        QTest::newRow("centre top") << 2 << 0 << QRect(110, 10, 100, 40);
        QTest::newRow("left bottom") << 0 << 1 << QRect(10, 90, 100, 40);
        QTest::newRow("left centre") << 0 << 2 << QRect(10, 50, 100, 40);
    }
    void textPlacement() {
        QFETCH(int, alignment);
        QFETCH(int, layout);
        QFETCH(QRect, area);
        // A short two-character text whose ink must fit in a 100 × 40 area of the larger box.
        TIELayer l = textLayer(QStringLiteral("水印"), 300, 120);
        l.TextAlignment = alignment;
        l.TextLayout = layout;
        const QRect r = ink(flatten({none(), l}));
        QVERIFY2(!r.isEmpty() && area.contains(r), qPrintable(QDebug::toString(r)));
    }

    void textOverflow_data() {
        QTest::addColumn<int>("overflow");
        QTest::addColumn<bool>("wrap");
        QTest::newRow("truncate") << 0 << false;
        QTest::newRow("shrink") << 1 << false;
        QTest::newRow("hide") << 2 << true;
    }
    // "WWWW WWWW WWWW" is far wider than the 80 × 40 box.
    void textOverflow() {
        QFETCH(int, overflow);
        QFETCH(bool, wrap);
        TIELayer l = textLayer(QStringLiteral("WWWW WWWW WWWW"), 80, 40);
        l.TextOverflow = overflow;
        l.WordWrap = wrap;
        const QRect r = ink(flatten({none(), l}));
        // QRect(13, 13, 74, 34) covers 13..86 by 13..46, a 3-pixel margin inside the 80 × 40 box
        // at 10,10.
        const QRect inside(13, 13, 74, 34); // the box less its margin
        QVERIFY2(!r.isEmpty() && inside.contains(r), qPrintable(QDebug::toString(r)));
        switch (overflow) {
        case 0: // cut at the margin
            // Truncation draws right up to the margin, so the ink's right edge equals the margin's
            // 86.
            QCOMPARE(r.right(), inside.right());
            break;
        case 1: // smaller letters, all of them
            // Shrinking keeps every letter, in a smaller size, so the ink ends more than 2 pixels
            // short of the margin and stays under 15 pixels tall.
            QVERIFY2(r.right() < inside.right() - 2 && r.height() < 15,
                     qPrintable(QDebug::toString(r)));
            break;
        case 2: // one whole line; the others are not drawn in part
            // With wrapping on, hiding leaves only whole lines: one line stays under 25 pixels
            // tall.
            QVERIFY2(r.height() < 25, qPrintable(QDebug::toString(r)));
            break;
        }
    }

    void textInTheLayersFontColour() {
        // Block characters give solid ink, so the centre of the ink rectangle is a pixel in the
        // font colour.
        TIELayer l = textLayer(QStringLiteral("██"), 100, 40);
        l.FontColor = Qt::magenta;
        const QImage image = flatten({none(), l});
        const QRect r = ink(image);
        QVERIFY(matches(image.pixel(r.center()), Qt::magenta));
    }

    void antiAliasingSoftensEdges_data() {
        QTest::addColumn<bool>("antiAlias");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void antiAliasingSoftensEdges() {
        QFETCH(bool, antiAlias);
        // Shape 2, an ellipse, has curved edges. With anti-aliasing they give partly opaque
        // pixels; without it, every pixel is fully opaque or fully clear.
        TIELayer l = box(Qt::red, 2);
        l.AntiAlias = antiAlias;
        const QImage image = flatten({none(), l});
        int partial = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int a = qAlpha(image.pixel(x, y));
                partial += a > 0 && a < 255;
            }
        QCOMPARE(partial > 0, antiAlias);
    }

    void everyShapeFillsItsBoxAndItsModifierChangesIt() {
        // Each shape in a 100 × 100 box must draw something, stay within one pixel of the box, and
        // be over 40 wide and tall. Modifier 100 must change either its path or its lines compared
        // with modifier 0.
        const QRectF unit(0, 0, 100, 100);
        for (int shape = 0; shape < kShapeCount; ++shape) {
            const QPainterPath plain = IEShapePath(shape, unit, 0);
            const QPainterPath modified = IEShapePath(shape, unit, 100);
            const bool linesChange = IEShapeLines(shape, unit, 0) != IEShapeLines(shape, unit, 100);
            QVERIFY2(!plain.isEmpty(), qPrintable(IEShapeName(shape)));
            QVERIFY2(unit.adjusted(-1, -1, 1, 1).contains(plain.boundingRect()),
                     qPrintable(IEShapeName(shape)));
            QVERIFY2(plain.boundingRect().width() > 40 && plain.boundingRect().height() > 40,
                     qPrintable(IEShapeName(shape)));
            QVERIFY2(plain != modified || linesChange, qPrintable(IEShapeName(shape)));
            QVERIFY(!IEShapeName(shape).isEmpty());
        }
        QCOMPARE(IEShapeNaturalRatio(0), 0.0);  // rectangle
        QCOMPARE(IEShapeNaturalRatio(3), 1.0);  // circle
        QCOMPARE(IEShapeNaturalRatio(21), 1.0); // star
        QCOMPARE(IEShapeNaturalRatio(56), 1.0); // heart
        // An index outside the catalogue gives the same ratio as shape 0.
        QCOMPARE(IEShapeNaturalRatio(-1), 0.0); // out of the catalogue: as shape 0
        // The first and last operation names are pinned to fixed strings.
        QCOMPARE(IEOperationName(0), QStringLiteral("正常"));
        QCOMPARE(IEOperationName(kOperationCount - 1), QStringLiteral("目标取反"));
    }

    void onlyRingLikeShapesHaveHoles_data() {
        QTest::addColumn<int>("modifier");
        QTest::addColumn<int>("borderWidth");
        // Three modifiers times two border widths make six rows, each drawing every shape.
        for (const int modifier : {0, 50, 100})
            for (const int border : {0, 2})
                QTest::addRow("modifier %d, border %d", modifier, border) << modifier << border;
    }
    // Filled, and with a border too: a hole that reaches the outline, such as
    // the flap of the folded corner, is closed off by the border's lines.
    void onlyRingLikeShapesHaveHoles() {
        QFETCH(int, modifier);
        QFETCH(int, borderWidth);
        // Frame, ring, no symbol, smiley (eyes and mouth), the gears' axle
        // holes, the tag's eyelet and the elliptic frame.
        const QList<int> ringLike{17, 18, 68, 69, 71, 72, 84, 97};
        QStringList expected, withHoles;
        for (int shape = 0; shape < kShapeCount; ++shape) {
            TIELayer l = box(Qt::red, shape);
            l.Width = 200;
            l.Height = 150;
            l.ShapeModifier = modifier;
            l.BorderColor = borderWidth > 0 ? QColor(Qt::black) : clNone;
            l.BorderWidth = borderWidth;
            // The layer is composed on its own, over its own drawn rectangle, at scale 1.
            const QImage drawn = IERenderer(0).compose({l}, {IEDrawnRect(l), 1.0});
            // A transparent margin, so that the outside reaches all round.
            QImage framed(drawn.size() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
            framed.fill(Qt::transparent);
            // Drawn one pixel in from the edge of a transparent frame, so the flood fill can get
            // around every side of the shape.
            QPainter(&framed).drawImage(1, 1, drawn);
            const QString name = QStringLiteral("%1 %2").arg(shape).arg(IEShapeName(shape));
            if (holePixels(framed) > 0)
                withHoles << name;
            if (ringLike.contains(shape))
                expected << name;
        }
        // Comparing the name lists catches both a ring shape without its hole and any other shape
        // with one.
        QVERIFY2(withHoles == expected,
                 qPrintable(QStringLiteral("drawn with holes: %1").arg(withHoles.join(", "))));
    }

    // A zoomed view draws a part of a magnifier's box: the same pixels as
    // the whole box drawn at that scale, wherever the part lies.
    void aMagnifierDrawnInPartsLooksAsAWhole_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("twoLenses");
        QTest::newRow("of the canvas") << int(iemCanvas) << false;
        QTest::newRow("of the background") << int(iemBackgroundLayer) << false;
        QTest::newRow("of the canvas, over another one") << int(iemCanvas) << true;
    }

    void aMagnifierDrawnInPartsLooksAsAWhole() {
        QFETCH(int, source);
        QFETCH(bool, twoLenses);
        // Every pixel of the pattern has a different colour, so a part drawn from the wrong place
        // does not match.
        QImage pattern(120, 100, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < pattern.height(); ++y)
            for (int x = 0; x < pattern.width(); ++x)
                pattern.setPixel(x, y, qRgb(x * 2, y * 2, 255 - x - y));
        TIELayer lens = TIELayer::Default(ielkImage);
        lens.PosX = 10;
        lens.PosY = 10;
        lens.Width = 100;
        lens.Height = 80;
        lens.Magnify = {true, 2.5, iemEllipse, TIEMagnifySource(source)};
        // A 12 × 12 green box at 54..65, 44..55 sits under the lens, so the canvas lens has
        // something besides the pattern to show.
        QList<TIELayer> layers{pictureLayer(pattern), box(Qt::green)};
        layers[1].Width = layers[1].Height = 12;
        layers[1].PosX = 54;
        layers[1].PosY = 44;
        if (twoLenses) {
            // A second, smaller rectangular canvas lens is put under the top lens, so the top lens
            // magnifies a magnifier.
            TIELayer under = lens;
            under.PosX = 30;
            under.PosY = 20;
            under.Width = 60;
            under.Height = 50;
            under.Magnify = {true, 1.5, iemRectangle, iemCanvas};
            layers << under;
        }
        layers << lens;
        // The 120 × 100 canvas at scale 6 is 720 × 600, the whole rectangle.
        const double scale = 6;
        const QRect whole(0, 0, 720, 600);
        const QImage all = IERenderer(64 << 20).compose(layers, {whole, scale});
        // The parts lie in different places: near the lens, in the middle, near the far corner
        // (560 + 150 = 710 and 420 + 170 = 590) and across a full-width strip.
        for (const QRect &part : {QRect(60, 60, 90, 70), QRect(300, 250, 64, 48),
                                  QRect(560, 420, 150, 170), QRect(0, 300, 720, 20)}) {
            const QImage drawn = IERenderer(64 << 20).compose(layers, {part, scale});
            const QImage expected = all.copy(part);
            int worst = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
                    // worst is the largest difference on any channel, alpha included, over the
                    // part; up to 4 levels are allowed.
                    worst = std::max(
                        {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                         std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                }
            }
            QVERIFY2(
                worst <= 4,
                qPrintable(
                    QStringLiteral("%1: %2 levels apart").arg(QDebug::toString(part)).arg(worst)));
        }
    }

    void savedPngLoadsBackWithTheSamePixels() {
        QTemporaryDir dir;
        TImageEnView view;
        view.LayersAdd(ielkShape);
        // Shape 21, the star, with a radial gradient, a shadow, 0.7 opacity and a text layer on
        // top, so the picture has many partly opaque pixels.
        TIELayer l = box(Qt::red, 21);
        l.FillColor2 = Qt::blue;
        l.FillGradient = gdRadial;
        l.SoftShadowEnabled = true;
        l.Opacity = 0.7;
        view.CurrentLayer() = l;
        view.LayersAdd(ielkText);
        view.CurrentLayer().Text = QStringLiteral("水印");
        const QString target = dir.filePath(QStringLiteral("logo.png"));
        // The file exists before saving. Afterwards the folder must hold only logo.png, with the
        // saved pixels in it.
        tvxtest::touch(target); // replaced
        view.SaveFlattened(target);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"logo.png"});
        const QImage back(target);
        // Both sides are converted to ARGB32, so the loaded PNG must equal the flattened image
        // pixel for pixel.
        QCOMPARE(back.convertToFormat(QImage::Format_ARGB32),
                 view.FlattenedImage().convertToFormat(QImage::Format_ARGB32));
    }

    void formatsWithoutAlphaGetTheBackgroundColour() {
        QTemporaryDir dir;
        TImageEnView view;
        // BMP has no alpha, so the view's green background fills the empty part of the 110 × 70
        // picture, which reaches the box's far corner.
        view.setBackground(Qt::green);
        view.LayersAdd(ielkShape);
        view.CurrentLayer() = box(Qt::red);
        const QString target = dir.filePath(QStringLiteral("logo.bmp"));
        view.SaveFlattened(target);
        const QImage back(target);
        QCOMPARE(back.size(), QSize(110, 70));
        // 2,2 lies outside the box, which starts at 10,10, so only the background shows there.
        QCOMPARE(QColor(back.pixel(2, 2)), QColor(Qt::green));
        QCOMPARE(QColor(back.pixel(60, 40)), QColor(Qt::red));
    }

    void savingRefusesWhatItCannotWrite_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // Each row pairs a name that cannot be written with text that the error message must
        // contain.
        QTest::newRow("unknown format") << "logo.xyz"
                                        << "不能保存为“.xyz”格式";
        QTest::newRow("no such folder") << "missing/logo.png"
                                        << "无法写入";
    }
    void savingRefusesWhatItCannotWrite() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir dir;
        TImageEnView view;
        view.LayersAdd(ielkShape);
        try {
            // SaveFlattened reports failure by throwing std::runtime_error; returning normally
            // fails the test.
            view.SaveFlattened(dir.filePath(name));
            QFAIL("saved");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(message), e.what());
        }
        // A failed save must leave no file behind in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
};

TVX_TEST_MAIN(TestLayerDrawing)
#include "test_layerdrawing.moc"
