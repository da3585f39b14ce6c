/*
 * Turns valueChanged into OnChange unless silent_ is set. The playback-side setters run inside
 * setSilently, so only user moves emit OnChange. A click on the groove becomes a direct setValue,
 * which is not silent.
 */
#include "trackbar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <limits>

TDSTrackBar::TDSTrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 0);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QSlider::valueChanged, this, [this](int value) {
        if (!silent_)
            emit OnChange(this, value);
    });
}

void TDSTrackBar::setSilently(const std::function<void()> &change) {
    const bool wasSilent = silent_;
    silent_ = true;
    change();
    // Restores the previous flag instead of clearing it, so nested silent calls stay silent.
    silent_ = wasSilent;
}

void TDSTrackBar::setPlaybackDuration(qint64 ms) {
    // Clamped to int: 90000 ms gives a page step of 9000 and a single step of 900, while 5 ms
    // gives 1 for both.
    const int top = static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max()));
    setSilently([&] {
        setRange(0, top);
        // Page steps of a tenth of the file: keys and the wheel move usefully.
        setPageStep(std::max(1, top / 10));
        setSingleStep(std::max(1, top / 100));
    });
}

void TDSTrackBar::setPlaybackPosition(qint64 ms) {
    if (isSliderDown())
        return;
    setSilently([&] { setValue(static_cast<int>(std::clamp<qint64>(ms, minimum(), maximum()))); });
}

void TDSTrackBar::mousePressEvent(QMouseEvent *event) {
    // An empty range, as with no open file, has nothing to jump to.
    if (event->button() != Qt::LeftButton || maximum() <= minimum()) {
        QSlider::mousePressEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (handle.contains(event->position().toPoint())) {
        QSlider::mousePressEvent(event);
        return;
    }
    // Jump to the clicked point rather than stepping a page towards it.
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int span = std::max(1, groove.width() - handle.width());
    const int x = qRound(event->position().x()) - groove.x() - handle.width() / 2;
    // For a groove 200 wide and a handle 20 wide, span is 180; a click 110 from the groove's left
    // gives x 100, about 100/180 of the range.
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(x, 0, span), span,
                                             option.upsideDown));
    event->accept();
}
