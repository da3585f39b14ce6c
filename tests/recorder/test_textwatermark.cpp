// The text watermark's rules, called directly with the real fonts.
#include "testsupport.h"
#include "textwatermark.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTest>

#include <stdexcept>

namespace {

QFont heiti(int points) {
    QFont font(QStringLiteral("黑体"));
    font.setPointSize(points);
    return font;
}

TextWatermarkStyle style(int margin = 10, int spacing = 15) {
    TextWatermarkStyle s;
    s.font = heiti(22);
    s.textColour = Qt::black;
    s.background = Qt::red;
    s.margin = margin;
    s.spacing = spacing;
    return s;
}

bool onHatch(int x, int y) {
    return (x - y) % 8 == 0 || (x + y) % 8 == 7;
}

// True when every pixel of the area is the hatch, red lines on white.
bool isHatch(const QImage &picture, const QRect &area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (picture.pixel(x, y) != (onHatch(x, y) ? qRgb(255, 0, 0) : qRgb(255, 255, 255)))
                return false;
    return true;
}

int countPixels(const QImage &picture, const QRect &area, const std::function<bool(QRgb)> &is) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += is(picture.pixel(x, y));
    return n;
}

} // namespace

class TestTextWatermark : public QObject {
    Q_OBJECT
private slots:
    void heightRule() {
        QCOMPARE(textWatermarkHeight(2, 30, 15, 10), 2 * 30 + 35);
        QCOMPARE(textWatermarkHeight(1, 30, 15, 10), 50);
        QCOMPARE(textWatermarkHeight(3, 20, 0, 0), 60);
        QCOMPARE(textWatermarkHeight(0, 30, 15, 10), 5);
    }

    void wholeNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -999: not a whole number
        QTest::newRow("number") << "22" << 22;
        QTest::newRow("negative") << "-3" << -3;
        QTest::newRow("letters") << "abc" << -999;
        QTest::newRow("fraction") << "1.5" << -999;
        QTest::newRow("empty") << "" << -999;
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
        QTest::newRow("closing line break") << "a\nb\n" << QStringList{"a", "b"};
        QTest::newRow("empty line before the closing break") << "a\n\n" << QStringList{"a", ""};
        QTest::newRow("empty line inside") << "a\n\nb" << QStringList{"a", "", "b"};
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
        memo.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QString line =
            QStringLiteral("这是一行很长的文字，比备忘框宽得多，所以会被折成几行显示");
        memo.setPlainText(line + QStringLiteral("\n短行"));
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        const QStringList lines = shownLines(*memo.document());
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join('|')));
        QCOMPARE(lines.last(), QString("短行"));
        QCOMPARE(lines.mid(0, lines.size() - 1).join(QString()), line);
        const QFontMetrics metrics(memo.font());
        for (const QString &piece : lines)
            QVERIFY(metrics.horizontalAdvance(piece) <= memo.viewport()->width());
    }

    // Default settings: 20 pixels wider than the wider line, 2h + 35 high.
    void defaultSettingsGiveMarginsAroundTheLines() {
        const QStringList lines{"你的名字：张三", "电话：13800138000"};
        const QImage picture = renderTextWatermark(lines, style());
        const QFontMetrics metrics(heiti(22));
        const int h = metrics.height();
        const int wider =
            std::max(metrics.horizontalAdvance(lines[0]), metrics.horizontalAdvance(lines[1]));
        QCOMPARE(picture.size(), QSize(wider + 20, 2 * h + 35));
    }

    void equalLinesSetTheWidthOnce() {
        const QImage picture = renderTextWatermark({"abc", "abc"}, style());
        const QFontMetrics metrics(heiti(22));
        QCOMPARE(picture.width(), metrics.horizontalAdvance("abc") + 20);
        // Both lines drawn.
        const int h = metrics.height();
        const auto dark = [](QRgb p) { return qGray(p) < 64; };
        QVERIFY(countPixels(picture, QRect(10, 10, picture.width() - 20, h), dark) > 0);
        QVERIFY(countPixels(picture, QRect(10, 10 + h + 15, picture.width() - 20, h), dark) > 0);
    }

    // A wider line grows the picture: the new area gets the hatch, seamless
    // with the old one, and the line drawn before stays.
    void growthKeepsEarlierTextAndHatchesTheNewArea() {
        const QFontMetrics metrics(heiti(22));
        const QStringList lines{"ab", "a much longer line"};
        const QImage picture = renderTextWatermark(lines, style());
        const int h = metrics.height();
        const int firstRight = 10 + metrics.horizontalAdvance(lines[0]);
        QCOMPARE(picture.width(), 20 + metrics.horizontalAdvance(lines[1]));
        const auto dark = [](QRgb p) { return qGray(p) < 64; };
        QVERIFY(countPixels(picture, QRect(10, 10, firstRight - 10, h), dark) > 0);
        // Beside the first line, where only the growth painted.
        QVERIFY(isHatch(picture, QRect(firstRight + 4, 10, picture.width() - firstRight - 4, h)));
        QVERIFY(isHatch(picture, QRect(0, 0, picture.width(), 10)));
        QVERIFY(isHatch(picture, QRect(0, picture.height() - 10, picture.width(), 10)));
    }

    // Text has no box behind it: the hatch shows between the letters.
    void hatchShowsBetweenTheLetters() {
        const QFontMetrics metrics(heiti(22));
        const QImage picture = renderTextWatermark({"HWH"}, style());
        const QRect text(10, 10, metrics.horizontalAdvance("HWH"), metrics.height());
        const auto red = [](QRgb p) { return p == qRgb(255, 0, 0); };
        const auto white = [](QRgb p) { return p == qRgb(255, 255, 255); };
        const auto black = [](QRgb p) { return p == qRgb(0, 0, 0); };
        QVERIFY(countPixels(picture, text, red) > text.width() / 2);
        QVERIFY(countPixels(picture, text, white) > text.width());
        QVERIFY(countPixels(picture, text, black) > 0);
        // Between the H's two stems, within the text's cell.
        QVERIFY(countPixels(picture, QRect(15, 10 + metrics.ascent() / 2, 4, 4), red) +
                    countPixels(picture, QRect(15, 10 + metrics.ascent() / 2, 4, 4), white) >
                0);
    }

    void hatchCell() {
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
        QTest::newRow("only empty lines") << QStringList{"", ""} << 10 << 15;
        QTest::newRow("margin takes the height") << QStringList{"a"} << -100 << 15;
        QTest::newRow("spacing takes the height") << QStringList{"a", "b"} << 0 << -1000;
    }

    void noAreaIsRefused() {
        QFETCH(QStringList, lines);
        QFETCH(int, margin);
        QFETCH(int, spacing);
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
