#pragma once

namespace tvx::system {

// Controls that a window holds hidden (never shown, or shown only in some
// situations) are not offered to assistive technology: a screen reader would
// otherwise find them and let the user press them. Installs an accessibility
// factory under which the programs' plain containers (QWidget, QFrame) list
// only their shown children. Call once, before the first window.
void keepHiddenWidgetsOutOfAccessibility();

} // namespace tvx::system
