// The message helpers: shown at once and modal, or, while held for a
// recording, kept until the windows come back; always over the window they
// belong to, whichever window is active.
#include "messages.h"
#include "testsupport.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

using tvx::system::holdMessages;
using tvx::system::releaseMessages;
using tvx::system::showMessageBox;
using tvx::system::showMessageDialog;

class TestMessages : public QObject {
    Q_OBJECT
    QWidget owner;
    QWidget other;

private slots:
    void initTestCase() {
        owner.setWindowTitle("owner");
        other.setWindowTitle("other");
        owner.show();
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // Another window than the message's own is the active one.
        QVERIFY(tvxtest::activate(&other, tvxtest::kDialogWaitMs));
    }

    void shownAtOnceWhenNotHeld() {
        QWindow *transientParent = nullptr;
        tvxtest::MessageCatcher messages(
            [&](QMessageBox *box) { transientParent = box->windowHandle()->transientParent(); });
        // Given a widget inside the window, the box belongs to that window.
        QWidget inside(&owner);
        showMessageBox(&inside, "一条消息");
        // Modal: the box was answered before the call returned.
        QCOMPARE(messages.texts(), QStringList{"一条消息"});
        QCOMPARE(messages.titles(), QStringList{"提示"});
        QCOMPARE(messages.parents(), QList<QWidget *>{&owner});
        // The desktop is told whose box it is (WM_TRANSIENT_FOR, xdg_toplevel.set_parent).
        QCOMPARE(transientParent, owner.windowHandle());
    }

    void heldMessagesWaitAndComeInOrder() {
        tvxtest::MessageCatcher messages;
        holdMessages();
        showMessageBox(&owner, "第一条");
        showMessageDialog(&owner, "第二条");
        // Neither call waited for an answer, and none comes while held.
        bool later = false;
        QMetaObject::invokeMethod(
            qApp, [&] { later = true; }, Qt::QueuedConnection);
        QVERIFY(tvxtest::waitFor([&] { return later; }));
        QVERIFY(messages.texts().isEmpty());

        // Released from a handler that goes on: they appear once it has returned.
        releaseMessages();
        QVERIFY(messages.texts().isEmpty());
        QVERIFY(tvxtest::waitFor([&] { return messages.texts().size() == 2; }));
        QCOMPARE(messages.texts(), (QStringList{"第一条", "第二条"}));
        QCOMPARE(messages.titles(), (QStringList{"提示", "Quorilo"}));
        QCOMPARE(messages.parents(), (QList<QWidget *>{&owner, &owner}));

        // Released: shown at once again.
        messages.clear();
        showMessageBox(&owner, "第三条");
        QCOMPARE(messages.texts(), QStringList{"第三条"});
    }
};

TVX_TEST_MAIN(TestMessages)
#include "test_messages.moc"
