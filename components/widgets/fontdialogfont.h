#pragma once

#include <QFont>

class QFontDialog;

namespace tvx::widgets {

// Shows `font` in Qt's font dialog with its weight and slant. The dialog looks
// a font's style up by name, but names a weight in the language of Qt's
// translations ("粗体") where its list holds the fonts' own style names
// ("Bold"); given the font alone it would fall back to the regular style, and
// its OK would then take the boldness away.
void setFontDialogFont(QFontDialog &dialog, const QFont &font);

} // namespace tvx::widgets
