#include "globalhotkeys.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using tvxtest::XKeyboard;

Q_DECLARE_METATYPE(std::vector<uint32_t>)

namespace {

constexpr uint16_t kNoMods = 0;
constexpr uint16_t kCtrl = XCB_MOD_MASK_CONTROL;

// Lets the hotkey connection read what the server sent.
void settle() {
    QTest::qWait(100);
}

} // namespace

class TestGlobalHotkeys : public QObject {
    Q_OBJECT
private slots:
    void escFiresWithAndWithoutNumLock() {
        XKeyboard kb;
        GlobalHotkeys keys;
        QSignalSpy spy(&keys, &GlobalHotkeys::hotKey);
        QVERIFY(keys.registerHotKey(1, 0, VK_ESCAPE));

        kb.tap(XK_Escape);
        QVERIFY(tvxtest::waitFor([&] { return spy.count() == 1; }));
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        QCOMPARE(spy.at(0).at(1).toInt(), VK_ESCAPE);

        kb.tap(XK_Num_Lock); // lights NumLock
        kb.tap(XK_Escape);
        kb.tap(XK_Num_Lock);
        QVERIFY(tvxtest::waitFor([&] { return spy.count() == 2; }));
    }

    void ctrlF7NeedsExactlyCtrl_data() {
        QTest::addColumn<std::vector<uint32_t>>("held");
        QTest::addColumn<bool>("fires");
        QTest::newRow("Ctrl+F7") << std::vector<uint32_t>{XK_Control_L} << true;
        QTest::newRow("F7") << std::vector<uint32_t>{} << false;
        QTest::newRow("Shift+F7") << std::vector<uint32_t>{XK_Shift_L} << false;
        QTest::newRow("Alt+F7") << std::vector<uint32_t>{XK_Alt_L} << false;
        QTest::newRow("Ctrl+Shift+F7") << std::vector<uint32_t>{XK_Control_L, XK_Shift_L} << false;
    }

    void ctrlF7NeedsExactlyCtrl() {
        QFETCH(std::vector<uint32_t>, held);
        QFETCH(bool, fires);
        XKeyboard kb;
        GlobalHotkeys keys;
        QSignalSpy spy(&keys, &GlobalHotkeys::hotKey);
        QVERIFY(keys.registerHotKey(2, MOD_CONTROL, VK_F7));
        kb.tap(XK_F7, held);
        settle();
        QCOMPARE(spy.count(), fires ? 1 : 0);
        if (fires) {
            QCOMPARE(spy.at(0).at(0).toInt(), int(MOD_CONTROL));
            QCOMPARE(spy.at(0).at(1).toInt(), VK_F7);
        }
    }

    void grabHeldElsewhereFailsAndLeavesNothingGrabbed() {
        XKeyboard other;
        QVERIFY(other.grab(XK_Escape, XCB_MOD_MASK_LOCK));
        {
            GlobalHotkeys keys;
            QVERIFY(!keys.registerHotKey(1, 0, VK_ESCAPE));
        }
        other.ungrab(XK_Escape, XCB_MOD_MASK_LOCK);
        XKeyboard third;
        QVERIFY(third.grab(XK_Escape, kNoMods));
        third.ungrab(XK_Escape, kNoMods);
    }

    void keysAreReleasedWhenUnregisteredOrDestroyed() {
        XKeyboard other;
        {
            GlobalHotkeys keys;
            QVERIFY(keys.registerHotKey(1, 0, VK_ESCAPE));
            QVERIFY(keys.registerHotKey(2, MOD_CONTROL, VK_F7));
            QVERIFY(!other.grab(XK_Escape, kNoMods));
            QVERIFY(!other.grab(XK_F7, kCtrl));
            QVERIFY(keys.unregisterHotKey(1));
            QVERIFY(other.grab(XK_Escape, kNoMods));
            other.ungrab(XK_Escape, kNoMods);
        }
        QVERIFY(other.grab(XK_F7, kCtrl));
        other.ungrab(XK_F7, kCtrl);
    }

    void followsKeyboardMappingChanges() {
        XKeyboard kb;
        GlobalHotkeys keys;
        QSignalSpy spy(&keys, &GlobalHotkeys::hotKey);
        QVERIFY(keys.registerHotKey(1, 0, VK_ESCAPE));

        // Move Escape to a keycode that has no symbol yet.
        xcb_connection_t *c = kb.connection();
        const xcb_setup_t *setup = xcb_get_setup(c);
        auto reply = xcb_get_keyboard_mapping_reply(
            c,
            xcb_get_keyboard_mapping(c, setup->min_keycode,
                                     setup->max_keycode - setup->min_keycode + 1),
            nullptr);
        QVERIFY(reply);
        const int per = reply->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
        uint8_t spare = 0;
        for (int code = setup->max_keycode; code >= setup->min_keycode && !spare; --code) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                empty = empty && syms[(code - setup->min_keycode) * per + i] == 0;
            if (empty)
                spare = static_cast<uint8_t>(code);
        }
        QVERIFY(spare);
        const uint8_t oldCode = kb.keycode(XK_Escape);
        std::vector<xcb_keysym_t> escape(per, 0), none(per, 0);
        escape[0] = XK_Escape;
        xcb_change_keyboard_mapping(c, 1, spare, per, escape.data());
        xcb_change_keyboard_mapping(c, 1, oldCode, per, none.data());
        xcb_flush(c);
        settle();

        kb.tapCode(spare);
        const bool fired = tvxtest::waitFor([&] { return spy.count() == 1; });

        std::vector<xcb_keysym_t> restore(syms + (oldCode - setup->min_keycode) * per,
                                          syms + (oldCode - setup->min_keycode + 1) * per);
        xcb_change_keyboard_mapping(c, 1, oldCode, per, restore.data());
        xcb_change_keyboard_mapping(c, 1, spare, per, none.data());
        xcb_flush(c);
        std::free(reply);
        QVERIFY(fired);
    }
};

QTEST_MAIN(TestGlobalHotkeys)
#include "test_globalhotkeys.moc"
