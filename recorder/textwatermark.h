#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

class QTextDocument;

namespace tvx::recorder {

// The text watermark: a few lines of text drawn on a hatched background.
// Plain functions; they need a QGuiApplication for fonts but no window.

// A whole number in a settings text; nothing when the text is not one.
std::optional<int> wholeNumber(const QString &text);

// Sets a font's size as the settings give it: points when positive, pixels
// when negative; 0 keeps the font's size.
void setFontSize(QFont &font, int size);

// n × (h + s) − s + 2m: n lines of cell height h, s pixels apart, inside a
// margin of m pixels.
constexpr int textWatermarkHeight(int lines, int lineHeight, int spacing, int margin) {
    return lines * (lineHeight + spacing) - spacing + 2 * margin;
}

// The lines of a laid-out plain-text document as its editor shows them: each
// wrapped piece is a line; a last line that is empty (after a closing line
// break, or in an empty document) is not.
QStringList shownLines(const QTextDocument &document);

struct TextWatermarkStyle {
    QFont font;
    QColor textColour;
    // Colour of the hatch lines; the hatch is drawn on white.
    QColor background;
    int margin = 0;
    int spacing = 0;
};

// One cell of the background: the diagonal cross hatch, 8 by 8 pixels.
QImage hatchTile(const QColor &background);

// Draws the lines one below the other. The picture is as high as
// textWatermarkHeight() and 2 × margin wider than the widest line; it grows
// line by line, and each growth fills the new area with the hatch while the
// text already drawn stays. Throws std::runtime_error when the result would
// have no area (no line with any width, or margin and spacing that leave no
// room).
QImage renderTextWatermark(const QStringList &lines, const TextWatermarkStyle &style);

} // namespace tvx::recorder
