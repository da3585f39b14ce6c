// The text watermark's rules, called directly with the real fonts.
#include "testsupport.h"
#include "textwatermark.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

#include <stdexcept>

using tvx::recorder::hatchTile;
using tvx::recorder::renderTextWatermark;
using tvx::recorder::shownLines;
using tvx::recorder::TextWatermarkStyle;
using tvx::recorder::wholeNumber;

namespace {

// The 黑体 family at the given point size; expected sizes are measured with this same font, so they
// hold for whatever face the system matches to the family.
QFont heiti(int points) {
    QFont font(QStringLiteral("黑体"));
    font.setPointSize(points);
    return font;
}

// Black text on a red hatch in 黑体 22, the renderer's input for every size and drawing test; margin
// and spacing default to 10 and 15.
TextWatermarkStyle style(int margin = 10, int spacing = 15) {
    TextWatermarkStyle s;
    s.font = heiti(22);
    s.textColour = Qt::black;
    s.background = Qt::red;
    s.margin = margin;
    s.spacing = spacing;
    return s;
}

// The hatch rule the picture check uses: two families of diagonals repeating every 8 pixels. With
// C++'s signed %, (x - y) % 8 is 0 exactly for multiples of 8, negative ones included. E.g. (3,3)
// and (3,4) are on it, (1,3) is not.
bool onHatch(int x, int y) {
    return (x - y) % 8 == 0 || (x + y) % 8 == 7;
}

} // namespace

class TestTextWatermark : public QObject {
    Q_OBJECT
private slots:
    void wholeNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -999: not a whole number
        QTest::newRow("number") << "22" << 22;
        QTest::newRow("negative") << "-3" << -3;
        QTest::newRow("letters") << "abc" << -999;
        QTest::newRow("fraction") << "1.5" << -999;
        QTest::newRow("empty") << "" << -999;
        // A number followed by letters is refused as a whole, not read as its leading digits.
        QTest::newRow("number and letters") << "22a" << -999;
    }

    void wholeNumbers() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(wholeNumber(text).value_or(-999), value);
    }

    void linesAsTheEditorShowsThem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("two lines")
            << "你的名字：张三\n电话：1" << QStringList{"你的名字：张三", "电话：1"};
        // Only a final empty block is dropped: a closing break adds no line, but a line left empty
        // before it is kept, as the next row shows.
        QTest::newRow("closing line break") << "a\nb\n" << QStringList{"a", "b"};
        QTest::newRow("empty line before the closing break") << "a\n\n" << QStringList{"a", ""};
        QTest::newRow("empty line inside") << "a\n\nb" << QStringList{"a", "", "b"};
        // An empty document gives no lines at all rather than one empty line.
        QTest::newRow("empty") << "" << QStringList{};
    }

    void linesAsTheEditorShowsThem() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QPlainTextEdit memo;
        memo.setPlainText(text);
        QCOMPARE(shownLines(*memo.document()), lines);
    }

    void aLongLineIsSplitWhereTheEditorWrapsIt() {
        QPlainTextEdit memo;
        memo.setFont(heiti(22));
        memo.resize(345, 200);
        // Breaking anywhere lets the Chinese line, which has no spaces, wrap inside the
        // 345-pixel-wide memo.
        memo.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QString line =
            QStringLiteral("这是一行很长的文字，比备忘框宽得多，所以会被折成几行显示");
        memo.setPlainText(line + QStringLiteral("\n短行"));
        // Shown and exposed so the lines are read from a memo that is on screen with its real
        // viewport width.
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        const QStringList lines = shownLines(*memo.document());
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join('|')));
        QCOMPARE(lines.last(), QString("短行"));
        // The pieces before the short line join back into the long line, so the split neither
        // drops nor adds characters; the loop below checks each piece fits the viewport.
        QCOMPARE(lines.mid(0, lines.size() - 1).join(QString()), line);
        const QFontMetrics metrics(memo.font());
        for (const QString &piece : lines)
            QVERIFY(metrics.horizontalAdvance(piece) <= memo.viewport()->width());
    }

    // The picture is 2m wider than the widest line and n(h + s) - s + 2m high;
    // each row's figures are that rule worked out by hand.
    void size_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QString>("widest");
        QTest::addColumn<int>("addedWidth");
        QTest::addColumn<int>("cells");       // the height is this many line heights
        QTest::addColumn<int>("addedHeight"); // plus this many pixels
        QTest::newRow("default settings") << QStringList{"你的名字：张三", "电话：13800138000"}
                                          << 10 << 15 << "电话：13800138000" << 20 << 2 << 35;
        QTest::newRow("one line") << QStringList{"abc"} << 10 << 15 << "abc" << 20 << 1 << 20;
        QTest::newRow("no margin or spacing")
            << QStringList{"a", "bb", "c"} << 0 << 0 << "bb" << 0 << 3 << 0;
        QTest::newRow("wider line first") << QStringList{"a much longer line", "ab"} << 10 << 15
                                          << "a much longer line" << 20 << 2 << 35;
        QTest::newRow("equal lines")
            << QStringList{"abc", "abc"} << 10 << 15 << "abc" << 20 << 2 << 35;
        // Three lines: 3h + 2 × 15 + 2 × 10 = 3h + 50; the empty line still takes a full line
        // height.
        QTest::newRow("empty line between")
            << QStringList{"ab", "", "a"} << 10 << 15 << "ab" << 20 << 3 << 50;
        // With margin 3 and spacing -5 the width is widest + 6 and the height 2h - 5 + 6 = 2h + 1,
        // so negative spacing overlaps the lines instead of being clamped.
        QTest::newRow("negative spacing")
            << QStringList{"a", "aa"} << 3 << -5 << "aa" << 6 << 2 << 1;
    }

    void size() {
        QFETCH(QStringList, lines);
        QFETCH(int, margin);
        QFETCH(int, spacing);
        QFETCH(QString, widest);
        QFETCH(int, addedWidth);
        QFETCH(int, cells);
        QFETCH(int, addedHeight);
        // Advance and height come from the same font the renderer gets, so no pixel figures are
        // hard-coded.
        const QFontMetrics metrics(heiti(22));
        const QImage picture = renderTextWatermark(lines, style(margin, spacing));
        QCOMPARE(picture.size(), QSize(metrics.horizontalAdvance(widest) + addedWidth,
                                       cells * metrics.height() + addedHeight));
    }

    // Each line sits at (m, m + i(h + s)) and has no box behind it: every pixel
    // its glyphs leave untouched shows the hatch, also where the picture grew
    // after a line was drawn, and every pixel they cover fully has the text's
    // colour, also for a line drawn before a growth. (That two equal lines set
    // the width only once shows in nothing but the first line staying whole:
    // setting a width the picture already has gains no area.)
    void textOnTheHatch_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("letters with gaps") << QStringList{"HWH"};
        QTest::newRow("default text") << QStringList{"你的名字：张三", "电话：13800138000"};
        QTest::newRow("narrow line first") << QStringList{"ab", "a much longer line"};
        QTest::newRow("wide line first") << QStringList{"a much longer line", "ab"};
        QTest::newRow("equal lines") << QStringList{"HWH", "HWH"};
    }

    void textOnTheHatch() {
        QFETCH(QStringList, lines);
        const int m = 10, s = 15;
        const QImage picture = renderTextWatermark(lines, style(m, s));
        const QFont font = heiti(22);
        const int h = QFontMetrics(font).height();

        // Where the glyphs fall, drawn alone on a transparent picture.
        QImage glyphs(picture.size(), QImage::Format_ARGB32_Premultiplied);
        // A reference drawn with the same font, pen and line rectangles, used only to tell glyph
        // pixels from background.
        glyphs.fill(Qt::transparent);
        QPainter painter(&glyphs);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QRect(m, m + i * (h + s), picture.width(), h),
                             Qt::AlignLeft | Qt::AlignTop, lines[i]);
        painter.end();

        // Anti-aliasing may differ by a pixel: the neighbours of a glyph pixel
        // are left out of the hatch check.
        const auto nearGlyph = [&](int x, int y) {
            // A 3×3 neighbourhood; valid() keeps the probe inside the image at its edges.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (glyphs.valid(x + dx, y + dy) && qAlpha(glyphs.pixel(x + dx, y + dy)) > 0)
                        return true;
            return false;
        };
        QList<int> coveredPerLine(lines.size(), 0);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb seen = picture.pixel(x, y);
                // Alpha 255 marks a fully covered pixel, which must be exactly the text colour; a
                // pixel with partial alpha is near a glyph by definition and so is not checked at
                // all.
                if (qAlpha(glyphs.pixel(x, y)) == 255) {
                    QVERIFY2(
                        seen == qRgb(0, 0, 0),
                        qPrintable(QString("text at %1,%2: %3").arg(x).arg(y).arg(seen, 0, 16)));
                    ++coveredPerLine[(y - m) / (h + s)];
                } else if (!nearGlyph(x, y)) {
                    // Off the diagonals the background is white, on them it is the style's red.
                    const QRgb hatch = onHatch(x, y) ? qRgb(255, 0, 0) : qRgb(255, 255, 255);
                    QVERIFY2(
                        seen == hatch,
                        qPrintable(
                            QString("background at %1,%2: %3").arg(x).arg(y).arg(seen, 0, 16)));
                }
            }
        // More than 20 fully covered pixels per line shows each line survived, including a first
        // line drawn before the picture widened.
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(coveredPerLine[i] > 20, qPrintable(lines[i]));
    }

    void hatchCell() {
        // The 8×8 tile follows onHatch at every position, the same rule the picture check applies
        // to absolute coordinates, so tiling it from the origin gives the checked pattern.
        const QImage tile = hatchTile(Qt::blue);
        QCOMPARE(tile.size(), QSize(8, 8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                QCOMPARE(QColor(tile.pixel(x, y)), QColor(onHatch(x, y) ? Qt::blue : Qt::white));
    }

    void noAreaIsRefused_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("spacing");
        QTest::newRow("no line") << QStringList{} << 10 << 15;
        // With margin 10 the size rule alone would give a width of 20 and a positive height, yet
        // lines with no text are still refused.
        QTest::newRow("only empty lines") << QStringList{"", ""} << 10 << 15;
        // One line with margin -100: height h - 200, below zero for this font's line height.
        QTest::newRow("margin takes the height") << QStringList{"a"} << -100 << 15;
        // Two lines with spacing -1000 and no margin: height 2h - 1000.
        QTest::newRow("spacing takes the height") << QStringList{"a", "b"} << 0 << -1000;
    }

    void noAreaIsRefused() {
        QFETCH(QStringList, lines);
        QFETCH(int, margin);
        QFETCH(int, spacing);
        // Only a std::runtime_error carrying this phrase passes; a normal return reaches QFAIL.
        try {
            renderTextWatermark(lines, style(margin, spacing));
            QFAIL("a picture without area was made");
        } catch (const std::runtime_error &e) {
            QVERIFY(QString::fromStdString(e.what()).contains("水印没有面积"));
        }
    }
};

TVX_TEST_MAIN(TestTextWatermark)
#include "test_textwatermark.moc"
