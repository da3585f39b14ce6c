#include "fmain.h"

Tfmain::Tfmain(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fmain"));
    setWindowTitle(QStringLiteral("Quorilo"));
    resize(517, 560);
}
