#pragma once

#include <QColor>
#include <QComboBox>

// A drop-down list of named colours, each with a swatch: the sixteen standard
// colours, the four extended ones and the desktop's system colours. System
// colours follow the application palette where it has a matching role.
//
// Only a choice by the user emits OnChange; setSelected() is silent, so code
// that sets up the list raises no change. UI thread only.
class TColorBox : public QComboBox {
    Q_OBJECT
public:
    explicit TColorBox(QWidget *parent = nullptr);

    QColor Selected() const;
    // Selects the entry of that colour, the first one when several share it;
    // a colour that is not listed leaves the selection as it is and returns false.
    bool setSelected(const QColor &colour);
    // Selects an entry by its name ("Black", "ScrollBar").
    bool setSelectedName(const QString &name);

signals:
    void OnChange();
};
