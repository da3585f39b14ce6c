// The recorder's window in a Wayland session: the stop keys through the
// desktop's GlobalShortcuts portal, on a desktop that runs the test double of
// a desktop's shortcuts backend and on one without any.
#include "frmconverter.h"
#include "recorderwindow.h"
#include "shortcutsdouble.h"
#include "testsupport.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <memory>

using tvxtest::waitFor;

namespace {

// The portal front end starts on demand; on a loaded machine that takes time.
constexpr int kPortalWaitMs = 60000;

} // namespace

class TestStopKeysWindow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TfrmConverter> window;

    template <typename T> T *child(const char *name) {
        return tvxtest::control<T>(window.get(), name);
    }
    QString stopKeys() { return child<QLabel>("stopKeysLabel")->text(); }

private slots:
    void initTestCase() {
        if (!TvxApplication::isWaylandSession())
            QSKIP("needs a Wayland session");
        window = tvxtest::recorderWindow();
        QVERIFY(window->created());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void theWindowSaysWhichKeysTheDesktopBound() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        QVERIFY(child<QLabel>("stopKeysLabel")->isVisible());
        // The X11 keys' lines do not apply here.
        QVERIFY(!child<QLabel>("Label1")->isVisible());
        QVERIFY(!child<QLabel>("Label2")->isVisible());
        QVERIFY2(waitFor([&] { return stopKeys().startsWith("停止录制快捷键"); }, kPortalWaitMs),
                 qPrintable(stopKeys()));
        QCOMPARE(stopKeys(), QString("停止录制快捷键：Ctrl+F7、Esc"));
    }

    // A desktop key stops a countdown while every window is hidden, as the
    // X11 keys do.
    void eachBoundKeyStops() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        QVERIFY(waitFor([&] { return stopKeys().startsWith("停止录制快捷键"); }, kPortalWaitMs));
        for (const QString &id : {QStringLiteral("stop"), QStringLiteral("stop-escape")}) {
            window->hide();
            child<QLabel>("Panel2Caption")->setText("2");
            child<QTimer>("Timer1")->start();
            QVERIFY(tvxtest::pressShortcut(id) >= 1);
            QVERIFY(waitFor([&] { return window->isVisible(); }, kPortalWaitMs));
            QCOMPARE(child<QLabel>("Panel2Caption")->text(), QString("准备"));
            QVERIFY(!child<QTimer>("Timer1")->isActive());
        }
    }

    void withoutThePortalTheWindowSaysHowToStop() {
        if (tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop without a shortcuts backend");
        QVERIFY(child<QLabel>("stopKeysLabel")->isVisible());
        QVERIFY2(
            waitFor([&] { return stopKeys().startsWith("桌面不提供全局快捷键"); }, kPortalWaitMs),
            qPrintable(stopKeys()));
        QVERIFY(stopKeys().contains("tvxrec --stop"));
    }

    void cleanupTestCase() { window.reset(); }
};

TVX_TEST_MAIN(TestStopKeysWindow)
#include "test_stopkeyswindow.moc"
