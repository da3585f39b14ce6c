#include "fontdialogfont.h"

#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>

#include <cstdlib>
#include <optional>
#include <tuple>

namespace tvx::widgets {

void setFontDialogFont(QFontDialog &dialog, const QFont &font) {
    // A substituted name such as 宋体 is not in the dialog's list: the font
    // it stands for is.
    QFont named = font;
    if (QFontDatabase::styles(font.family()).isEmpty())
        named.setFamily(QFontInfo(font).family());
    const QString family = named.family();
    const auto slanted = [](const QFont &f) { return f.style() != QFont::StyleNormal; };
    // The slant first, then the weight; of equals the plainest name, so that
    // "Bold" goes before "Condensed Bold".
    using Distance = std::tuple<bool, int, qsizetype>;
    std::optional<Distance> nearest;
    for (const QString &style : QFontDatabase::styles(family)) {
        const QFont candidate = QFontDatabase::font(family, style, 12);
        const Distance distance{slanted(candidate) != slanted(font),
                                std::abs(candidate.weight() - font.weight()), style.size()};
        if (!nearest || distance < *nearest) {
            nearest = distance;
            named.setStyleName(style);
        }
    }
    dialog.setCurrentFont(named);
}

} // namespace tvx::widgets
