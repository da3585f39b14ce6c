// The main window as assistive technology meets it, through Qt's
// accessibility interface (what the AT-SPI bridge exposes): the start picture
// is a named button that can be pressed, also from the keyboard, and controls
// that are hidden are not in the tree.
#include "recorderfixture.h"
#include "testsupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QTest>

using tvxtest::waitFor;

namespace {

// Every object of the accessible tree under iface.
void collect(QAccessibleInterface *iface, QList<QObject *> &objects) {
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (!child)
            continue;
        objects << child->object();
        collect(child, objects);
    }
}

} // namespace

class TestAccessibility : public QObject, tvxtest::RecorderWindowFixture {
    Q_OBJECT
    // The countdown started and is stopped again, as Esc does.
    bool countdownStarted() {
        const bool started = waitFor([&] { return caption() == "3"; });
        window->stopRecording();
        return started && waitFor([&] { return caption() == "准备"; });
    }

private slots:
    void initTestCase() { QAccessible::setActive(true); }

    void init() { openWindow(); }

    void cleanup() { window.reset(); }

    void startPictureIsANamedButton() {
        QWidget *picture = child<QWidget>("MYImage1");
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(picture);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), QString("开始录屏"));
        QVERIFY(iface->state().focusable);
        QAccessibleActionInterface *actions = iface->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(countdownStarted());
    }

    void startPictureTakesEnterAndSpace_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void startPictureTakesEnterAndSpace() {
        QFETCH(int, key);
        QWidget *picture = child<QWidget>("MYImage1");
        QVERIFY(tvxtest::activate(window.get(), tvxtest::kDialogWaitMs));
        picture->setFocus(Qt::TabFocusReason);
        QVERIFY(picture->hasFocus());
        QTest::keyClick(picture, Qt::Key(key));
        QVERIFY(countdownStarted());
    }

    // The capture component in the ready panel is no picture a user presses.
    void theCaptureComponentOffersNoPress() {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(child<QWidget>("v1"));
        QVERIFY(iface);
        const QStringList actions =
            iface->actionInterface() ? iface->actionInterface()->actionNames() : QStringList();
        QVERIFY(!actions.contains(QAccessibleActionInterface::pressAction()));
    }

    void hiddenControlsAreNotInTheTree() {
        QList<QObject *> objects;
        collect(QAccessible::queryAccessibleInterface(window.get()), objects);
        QVERIFY(objects.contains(child<QWidget>("MYImage1")));
        for (const char *hidden : {"Button2", "Panel1", "Panel3"}) {
            QVERIFY(child<QWidget>(hidden)->isHidden());
            QVERIFY2(!objects.contains(child<QWidget>(hidden)), hidden);
        }
        // Every control of the window itself that is offered is shown (a
        // closed drop-down's list is a window of its own, offered as Qt does).
        for (QObject *object : objects)
            if (auto *widget = qobject_cast<QWidget *>(object);
                widget && widget->window() == window.get())
                QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
    }
};

TVX_TEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
