#include "windowframe.h"

#include <QWidget>

namespace tvx::widgets {

// CustomizeWindowHint makes the listed hints the only title-bar parts. setWindowFlags hides a
// visible window until it is shown again.
void offerMinimiseAndClose(QWidget *window, Qt::WindowType type) {
    window->setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
}

QFont songtiFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

} // namespace tvx::widgets
