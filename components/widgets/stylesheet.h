#pragma once

class QApplication;

// The style sheet shared by the three programs: the look of frames, buttons,
// panels and the gauge.
void applyStyleSheet(QApplication &app);
