#pragma once

#include <QFont>
#include <Qt>

class QWidget;

namespace tvx::widgets {

// The title bar the programs' windows share: minimise and close, and no
// maximise button.
void offerMinimiseAndClose(QWidget *window, Qt::WindowType type = Qt::Window);

// The main windows' own font: 宋体 at 12 pixels.
QFont songtiFont();

} // namespace tvx::widgets
