#include "testsupport.h"

#include <QCloseEvent>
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

    void onlyTheMainWindowsCloseEndsTheEventLoop() {
        auto *app = static_cast<TvxApplication *>(qApp);
        QWidget mainWindow;
        app->setMainWindow(&mainWindow);
        // The main window is hidden, as while recording; another window closes.
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        auto closeThenExit = [](QWidget *window) {
            QMetaObject::invokeMethod(
                window,
                [window] {
                    window->close();
                    // Runs only when the close did not end the loop first.
                    QMetaObject::invokeMethod(
                        qApp, [] { QCoreApplication::exit(7); }, Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        };
        closeThenExit(&other);
        QCOMPARE(app->exec(), 7);

        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        closeThenExit(&mainWindow);
        QCOMPARE(app->exec(), 0);
    }

    void chineseFontsMapToNoto() {
        QCOMPARE(QFontInfo(QFont("宋体")).family(), QString("Noto Serif CJK SC"));
        QCOMPARE(QFontInfo(QFont("黑体")).family(), QString("Noto Sans CJK SC"));
    }
};

TVX_TEST_MAIN(TestTvxApplication)
#include "test_tvxapplication.moc"
