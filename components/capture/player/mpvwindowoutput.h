#pragma once

// mpv's picture in a native child window of ours, handed to mpv as its "wid";
// see MpvOutput. mpv's window selects no button events, so X hands clicks on
// it to our window, where Qt delivers them to the host.
#include "mpvoutput.h"

#include <QWidget>

namespace tvx::capture {

class MpvWindowOutput : public QWidget, public MpvOutput {
    Q_OBJECT
public:
    explicit MpvWindowOutput(QWidget *host);

    QWidget &widget() override { return *this; }
    void configure(mpv_handle *core) override;
    bool bind(mpv_handle *, QString &) override { return true; }
    void release() override;
    // mpv blacks its window itself when the file closes.
    void setShowing(bool) override {}
};

} // namespace tvx::capture
