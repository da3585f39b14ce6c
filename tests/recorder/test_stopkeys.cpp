/*
 * Checks, with no application object, the two functions the stop-keys line is built from:
 * keyForDisplay, which rewrites a shortcut trigger as the desktop reports it, and stopKeysText,
 * which picks the line's text from the portal's state, the bound triggers and whether a tray is
 * shown.
 */
#include "stopkeys.h"

#include <QTest>

using tvx::recorder::keyForDisplay;
using tvx::recorder::stopKeysText;
using tvx::system::PortalShortcuts;

using State = PortalShortcuts::State;

class TestStopKeys : public QObject {
    Q_OBJECT
private slots:
    // Upper-case XDG modifier words become Ctrl, Shift, Alt and Super, Escape becomes Esc and a
    // lower-case letter key is capitalised; a trigger already written another way comes back
    // unchanged.
    void keysAreNamedAsTheWindowNamesThem_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("shown");
        QTest::newRow("XDG form") << "CTRL+F7"
                                  << "Ctrl+F7";
        QTest::newRow("escape") << "Escape"
                                << "Esc";
        QTest::newRow("modifiers and a letter") << "CTRL+SHIFT+ALT+LOGO+r"
                                                << "Ctrl+Shift+Alt+Super+R";
        QTest::newRow("a desktop's own description") << "Ctrl+F7"
                                                     << "Ctrl+F7";
        // Only the modifier is rewritten here; the key name plus stays a word.
        QTest::newRow("plus as a key") << "CTRL+plus"
                                       << "Ctrl+plus";
        QTest::newRow("words stay as they are") << "Meta + Print"
                                                << "Meta + Print";
        QTest::newRow("a stray plus stays") << "Ctrl++"
                                            << "Ctrl++";
    }
    void keysAreNamedAsTheWindowNamesThem() {
        QFETCH(QString, trigger);
        QFETCH(QString, shown);
        QCOMPARE(keyForDisplay(trigger), shown);
    }

    // Bound triggers follow the label in the order given, each passed through keyForDisplay and
    // joined with 、; the tray flag is true in one call and false in the other and changes nothing.
    void boundKeysAreListed() {
        QCOMPARE(stopKeysText(State::Bound, {"CTRL+F7", "Escape"}, true),
                 QString("停止录制快捷键：Ctrl+F7、Esc"));
        QCOMPARE(stopKeysText(State::Bound, {"Ctrl+F7"}, false),
                 QString("停止录制快捷键：Ctrl+F7"));
    }

    // Without a key the line tells how to stop instead; the tray only where
    // the desktop shows one.
    void otherwiseTheWayToStopIsTold_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QString>("text");
        // State::Bound with an empty trigger list gets the advice to assign a key, not an empty
        // list after the label.
        QTest::newRow("no key assigned")
            << State::Bound << true
            << "桌面没有为“停止录制”分配按键，可在桌面的快捷键设置中分配。"
               "停止录制：运行命令 tvxrec --stop，或点击托盘中的红点。";
        QTest::newRow("not offered") << State::NotOffered << true
                                     << "桌面不提供全局快捷键。停止录制：运行命令 tvxrec "
                                        "--stop，或点击托盘中的红点。";
        QTest::newRow("not offered, no tray")
            << State::NotOffered << false
            << "桌面不提供全局快捷键。停止录制：运行命令 tvxrec --stop。";
        QTest::newRow("failed")
            << State::Failed << false
            << "未能向桌面申请停止录制的快捷键。停止录制：运行命令 tvxrec --stop。";
        QTest::newRow("waiting") << State::Starting << true << "正在向桌面申请停止录制的快捷键……";
    }
    void otherwiseTheWayToStopIsTold() {
        QFETCH(State, state);
        QFETCH(bool, tray);
        QFETCH(QString, text);
        // Every row passes no triggers, so only the state and the tray flag choose the text.
        QCOMPARE(stopKeysText(state, {}, tray), text);
    }
};

QTEST_APPLESS_MAIN(TestStopKeys)
#include "test_stopkeys.moc"
