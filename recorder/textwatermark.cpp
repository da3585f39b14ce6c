/*
 * Turns lines of text into a watermark picture. shownLines takes the wrapped lines out of a
 * laid-out document. renderTextWatermark measures those lines with the style's font and paints
 * them one below the other over a hatch brush built from hatchTile. widened regrows the picture
 * each time a wider line turns up. The picture's height is fixed before drawing from
 * textWatermarkHeight, and only its width changes while lines are drawn. wholeNumber and
 * setFontSize turn settings text into the numbers and font sizes a style is built from.
 */
#include "textwatermark.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <stdexcept>

namespace tvx::recorder {

namespace {

constexpr int kHatchSize = 8;

// Widens the picture to `width`: the old content stays at the left and the
// gained area gets the hatch. A width or height without area gives no picture.
QImage widened(const QImage &old, int width, int height, const QBrush &hatch) {
    if (width <= 0 || height <= 0)
        return QImage();
    // RGB32 has no alpha; every pixel ends up covered, either by the old picture or by the hatch.
    QImage grown(width, height, QImage::Format_RGB32);
    QPainter painter(&grown);
    painter.drawImage(0, 0, old);
    // A null old picture (the first growth) gets hatch over the full width; with an old width of
    // 50 and a new width of 80, columns 50 to 79 are hatched.
    const int from = old.isNull() ? 0 : old.width();
    painter.fillRect(QRect(from, 0, width - from, height), hatch);
    return grown;
}

} // namespace

std::optional<int> wholeNumber(const QString &text) {
    bool ok = false;
    // Base 10 is fixed, so a text such as "0x10" is not a number here.
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

void setFontSize(QFont &font, int size) {
    // For example 12 gives 12 points, -20 gives 20 pixels, and 0 leaves the font alone.
    if (size > 0)
        font.setPointSize(size);
    else if (size < 0)
        font.setPixelSize(-size);
}

QStringList shownLines(const QTextDocument &document) {
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Asking for the block's rectangle lays the block out if it is not yet.
        document.documentLayout()->blockBoundingRect(block);
        const QTextLayout *layout = block.layout();
        const QString text = block.text();
        // A block without layout lines still contributes its whole text, so its line is not lost.
        if (layout->lineCount() == 0)
            lines << text;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Each layout line is a wrapped piece of the block, cut out by its start and length in
            // the block's text.
            lines << text.mid(line.textStart(), line.textLength());
        }
    }
    // Only one trailing empty line is dropped: "a\n" lays out as ["a", ""] and gives ["a"], and an
    // empty document gives [""] and then an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QImage hatchTile(const QColor &background) {
    QImage tile(kHatchSize, kHatchSize, QImage::Format_RGB32);
    tile.fill(Qt::white);
    for (int i = 0; i < kHatchSize; ++i) {
        // Marks the two diagonals, (i, i) and (7 − i, i), which cross in the middle of the tile;
        // every other pixel stays white.
        tile.setPixelColor(i, i, background);
        tile.setPixelColor(kHatchSize - 1 - i, i, background);
    }
    return tile;
}

QImage renderTextWatermark(const QStringList &lines, const TextWatermarkStyle &style) {
    const QFontMetrics metrics(style.font);
    const int h = metrics.height();
    const int m = style.margin;
    const int s = style.spacing;
    // For example, 3 lines with h = 16, s = 4 and m = 10 give 3 × 20 − 4 + 20 = 76 pixels.
    const int height = textWatermarkHeight(int(lines.size()), h, s, m);
    int widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    if (widest == 0 || height <= 0 || 2 * m + widest <= 0)
        throw std::runtime_error(
            QStringLiteral("水印没有面积，不能生成：请至少输入一行文字，并把页面边距和行距设为"
                           "不小于0的整数。")
                .toStdString());

    const QBrush hatch(hatchTile(style.background));
    QImage picture;
    // Resets the width so that the drawing loop grows the picture at each new widest line; the
    // first line with any width creates the picture.
    widest = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const int w = metrics.horizontalAdvance(lines[i]);
        if (w > widest) {
            widest = w;
            picture = widened(picture, 2 * m + w, height, hatch);
        }
        // The picture stays null while the leading lines have no width, or when widened finds no
        // area, so those lines are not drawn.
        if (picture.isNull())
            continue;
        // A new painter is made for each line because widened may have replaced the picture; a
        // painter held across lines would paint into the discarded image.
        QPainter painter(&picture);
        painter.setFont(style.font);
        painter.setPen(style.textColour);
        painter.drawText(m, m + i * (h + s) + metrics.ascent(), lines[i]);
    }
    return picture;
}

} // namespace tvx::recorder
