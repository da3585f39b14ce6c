/*
 * Appends items to a menu as named actions, puts a separator before each item once the menu holds
 * anything, and runs each item's handler when it is triggered.
 */
#include "popupmenu.h"

#include <QMenu>

namespace tvx::player {

void fillPopupMenu(QMenu &menu, std::initializer_list<PopupItem> items) {
    for (const PopupItem &item : items) {
        if (!menu.isEmpty())
            menu.addSeparator();
        QAction *action = menu.addAction(item.caption);
        action->setObjectName(QLatin1String(item.name));
        QObject::connect(action, &QAction::triggered, &menu, item.handler);
    }
}

} // namespace tvx::player
