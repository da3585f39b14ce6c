#pragma once

#include <QString>

#include <functional>
#include <initializer_list>

class QMenu;

namespace tvx::player {

// One item of a pop-up menu: its object name, caption and handler.
struct PopupItem {
    const char *name;
    QString caption;
    std::function<void()> handler;
};

// Fills a pop-up menu top to bottom, with a separator line between each two items.
void fillPopupMenu(QMenu &menu, std::initializer_list<PopupItem> items);

} // namespace tvx::player
