// The message helpers: shown at once and modal, or, while held for a
// recording, kept until the windows come back.
#include "messages.h"
#include "testsupport.h"

#include <QApplication>
#include <QTest>

class TestMessages : public QObject {
    Q_OBJECT
private slots:
    void shownAtOnceWhenNotHeld() {
        tvxtest::MessageCatcher messages;
        showMessageBox("一条消息");
        // Modal: the box was answered before the call returned.
        QCOMPARE(messages.texts(), QStringList{"一条消息"});
        QCOMPARE(messages.titles(), QStringList{"提示"});
    }

    void heldMessagesWaitAndComeInOrder() {
        tvxtest::MessageCatcher messages;
        holdMessages();
        showMessageBox("第一条");
        showMessageDialog("第二条");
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

        // Released: shown at once again.
        messages.clear();
        showMessageBox("第三条");
        QCOMPARE(messages.texts(), QStringList{"第三条"});
    }
};

TVX_TEST_MAIN(TestMessages)
#include "test_messages.moc"
