#pragma once

#include <QMainWindow>

// The logo editor's window. For now it only opens; the layer canvas comes later.
class Tfmain : public QMainWindow {
    Q_OBJECT
public:
    explicit Tfmain(QWidget *parent = nullptr);
};
