/*
 * Gives the widget its accessibility, its lazily made recorder and player, and its click signals.
 * The first widget constructed installs, once per process, a factory that gives each TVideoGrabber
 * a graphic interface whose press action emits OnClick, offered only while that signal has a
 * receiver. Recorder and Player are created on first use; stop() and the destructor act only on
 * those that exist, recorder first.
 */
#include "videograbber.h"

#include "player_p.h"
#include "recorder_p.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaMethod>
#include <QMouseEvent>

#include <mutex>

namespace {

// The picture as assistive technology meets it: a graphic with the name its
// window gives it, which can be pressed where a click on it does something.
class PictureAccessible : public QAccessibleWidget {
public:
    explicit PictureAccessible(TVideoGrabber *grabber)
        : QAccessibleWidget(grabber, QAccessible::Graphic) {}

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // The press goes first in the list, and only while OnClick has a receiver, so no press
        // that does nothing is offered.
        if (grabber()->ClickHandled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override {
        // Checked again because the receiver may have been disconnected since the names were read.
        if (name == pressAction() && grabber()->ClickHandled()) {
            emit grabber()->OnClick(grabber());
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    TVideoGrabber *grabber() const { return static_cast<TVideoGrabber *>(widget()); }
};

QAccessibleInterface *pictureAccessibleFactory(const QString &className, QObject *object) {
    // Any other class or object gets nullptr, which leaves it to Qt's other factories.
    if (className == QLatin1String("TVideoGrabber") && object && object->isWidgetType())
        return new PictureAccessible(static_cast<TVideoGrabber *>(object));
    return nullptr;
}

} // namespace

TVideoGrabber::TVideoGrabber(QWidget *parent) : QWidget(parent) {
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(pictureAccessibleFactory); });
}

bool TVideoGrabber::ClickHandled() const {
    return isSignalConnected(QMetaMethod::fromSignal(&TVideoGrabber::OnClick));
}

TVideoGrabber::~TVideoGrabber() {
    // Members go in reverse order; make the recording's end explicit anyway.
    recorder_.reset();
    player_.reset();
}

TVideoGrabber::Recorder &TVideoGrabber::recorder() {
    // Made on the first call and kept until the widget is destroyed.
    if (!recorder_)
        recorder_ = std::make_unique<Recorder>(*this);
    return *recorder_;
}

TVideoGrabber::Player &TVideoGrabber::player() {
    if (!player_)
        player_ = std::make_unique<Player>(*this);
    return *player_;
}

void TVideoGrabber::stop() {
    // stop() never creates an engine: one that was never made has nothing to end.
    if (recorder_)
        recorder_->stop();
    if (player_)
        player_->stop();
}

void TVideoGrabber::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        emit OnClick(this);
    QWidget::mouseReleaseEvent(event);
}

void TVideoGrabber::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        emit OnDblClick(this);
    QWidget::mouseDoubleClickEvent(event);
}
