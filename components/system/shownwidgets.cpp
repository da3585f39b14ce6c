#include "shownwidgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace tvx::system {

namespace {

// A container whose accessible children are its shown child widgets.
class ShownChildren : public QAccessibleWidget {
public:
    explicit ShownChildren(QWidget *widget) : QAccessibleWidget(widget) {}

    int childCount() const override { return int(shown().size()); }

    QAccessibleInterface *child(int index) const override {
        const QList<QWidget *> children = shown();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override {
        if (!child)
            return -1;
        return int(shown().indexOf(qobject_cast<QWidget *>(child->object())));
    }

private:
    // As Qt's own list of a widget's accessible children, without the hidden ones.
    QList<QWidget *> shown() const {
        QList<QWidget *> children;
        for (QObject *object : widget()->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (child && !child->isWindow() && !child->isHidden())
                children << child;
        }
        return children;
    }
};

QAccessibleInterface *shownChildrenFactory(const QString &className, QObject *object) {
    if (!object || !object->isWidgetType() ||
        (className != QLatin1String("QWidget") && className != QLatin1String("QFrame")))
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Windows keep Qt's own interface, which knows the window's frame and title.
    if (widget->isWindow())
        return nullptr;
    return new ShownChildren(widget);
}

} // namespace

void keepHiddenWidgetsOutOfAccessibility() {
    QAccessible::installFactory(shownChildrenFactory);
}

} // namespace tvx::system
