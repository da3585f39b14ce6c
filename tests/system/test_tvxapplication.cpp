#include "testsupport.h"

#include <QCloseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <stdexcept>

namespace {

class ClosingWindow : public QWidget {
public:
    int closes = 0;

protected:
    void closeEvent(QCloseEvent *e) override {
        ++closes;
        e->accept();
    }
};

} // namespace

class TestTvxApplication : public QObject {
    Q_OBJECT
private slots:
    void exceptionFromAHandlerIsShownAndTheWindowStaysUsable() {
        QPushButton button("go");
        int runs = 0;
        connect(&button, &QPushButton::clicked, [&] {
            if (++runs == 1)
                throw std::runtime_error("磁盘已满，无法写入");
        });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        // A queued click reaches the handler through the application's event
        // delivery, as a user's click does.
        tvxtest::MessageCatcher messages;
        QMetaObject::invokeMethod(&button, &QPushButton::click, Qt::QueuedConnection);
        QVERIFY(tvxtest::waitFor([&] { return !messages.texts().isEmpty(); }));
        QCOMPARE(messages.texts(), QStringList{"磁盘已满，无法写入"});
        QCOMPARE(messages.titles(), QStringList{"Quorilo"});

        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 2);
        QVERIFY(button.isVisible());
    }

    void terminationSignalClosesTheWindows() {
        ClosingWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::raise(SIGTERM);
        QVERIFY(tvxtest::waitFor([&] { return window.closes == 1; }));
        QVERIFY(!window.isVisible());
    }

    void onlyTheMainWindowsCloseEndsTheEventLoop_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("outlivesTheBox");
        QTest::addColumn<QString>("end");
        // Qt's own rule: the box was the last visible window, so its end ends all.
        QTest::newRow("no main window set") << QStringList{} << false << "EXEC 0";
        QTest::newRow("main window set") << QStringList{"--main-window"} << true << "EXEC 0";
    }

    // In a program of its own: a test program's event loop is not the one at stake.
    void onlyTheMainWindowsCloseEndsTheEventLoop() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, outlivesTheBox);
        QFETCH(QString, end);
        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + "/tvxapplication_mainwindowhelper",
                     arguments);
        QVERIFY(helper.waitForFinished(30000));
        const QString out = QString::fromUtf8(helper.readAllStandardOutput());
        QVERIFY2(out.contains("BOX ANSWERED"), qPrintable(out));
        QCOMPARE(out.contains("STILL RUNNING"), outlivesTheBox);
        QVERIFY2(out.contains(end), qPrintable(out));
    }

    void chineseFontsMapToNoto() {
        QCOMPARE(QFontInfo(QFont("宋体")).family(), QString("Noto Serif CJK SC"));
        QCOMPARE(QFontInfo(QFont("黑体")).family(), QString("Noto Sans CJK SC"));
    }
};

TVX_TEST_MAIN(TestTvxApplication)
#include "test_tvxapplication.moc"
