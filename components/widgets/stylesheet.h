#pragma once

class QApplication;

namespace tvx::widgets {

// The style sheet shared by the three programs: the look of frames, buttons,
// panels and the gauge.
void applyStyleSheet(QApplication &app);

} // namespace tvx::widgets
