/*
 * Tests the X11 global hotkeys against a live X server. XKeyboard injects key presses through
 * XTEST on its own connection, and a second XKeyboard acts as another client whose grab attempts
 * reveal what GlobalHotkeys holds on the root window: a passive grab fails while another client
 * holds the same key and modifiers, so a failed grab proves the hotkey holds it and a successful
 * one proves it was released. KeyRemap and ModifierOfKey change the server's keyboard and modifier
 * maps and restore them when destroyed, to check that the hotkeys follow such changes.
 */
#include "globalhotkeys.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>

using tvx::system::GlobalHotkeys;
using tvx::system::MOD_CONTROL;
using tvx::system::VK_ESCAPE;
using tvx::system::VK_F7;

using tvxtest::XKeyboard;

// Needed so that a vector of keysyms can be a QTest data column.
Q_DECLARE_METATYPE(std::vector<uint32_t>)

namespace {

// The NumLock test expects Escape with kMod2 to be taken by the hotkey, so it relies on NumLock
// starting on Mod2.
constexpr uint16_t kNoMods = 0;
constexpr uint16_t kCtrl = XCB_MOD_MASK_CONTROL;
constexpr uint16_t kLock = XCB_MOD_MASK_LOCK;
constexpr uint16_t kMod2 = XCB_MOD_MASK_2;
constexpr uint16_t kMod3 = XCB_MOD_MASK_3;

// Lets the hotkey connection read what the server sent.
void settle() {
    // A fixed wait, used where a signal must not arrive or a count must be stable, so there is
    // nothing to poll for.
    QTest::qWait(100);
}

// Moves a key from its modifier to another one in the server's modifier map
// (as a user's xmodmap does) and puts it back when destroyed.
class ModifierOfKey {
public:
    ModifierOfKey(xcb_connection_t *c, uint8_t keycode, int to) : c_(c) {
        // The modifier map has 8 rows (Shift, Lock, Control, Mod1 to Mod5) of
        // keycodes_per_modifier entries each, with 0 marking an empty slot; without a reply
        // nothing moves and moved() stays false.
        auto reply = xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr);
        if (!reply)
            return;
        per_ = reply->keycodes_per_modifier;
        const xcb_keycode_t *map = xcb_get_modifier_mapping_keycodes(reply);
        // The whole map is kept so that the destructor can put it back exactly.
        saved_.assign(map, map + 8 * per_);
        std::free(reply);
        std::vector<uint8_t> changed = saved_;
        // The key leaves every row it was in before it is placed in the new one.
        std::replace(changed.begin(), changed.end(), keycode, uint8_t(0));
        // Row `to` starts at to * per_: row 5 with 4 keycodes per modifier is entries 20 to 23.
        const auto row = changed.begin() + to * per_;
        const auto free = std::find(row, row + per_, uint8_t(0));
        // With no empty slot in the target row, the server's map is left untouched.
        if (free == row + per_)
            return;
        *free = keycode;
        // Only a map the server accepted is restored by the destructor.
        moved_ = set(changed);
    }
    ~ModifierOfKey() {
        if (moved_)
            set(saved_);
    }
    bool moved() const { return moved_; }

private:
    bool set(const std::vector<uint8_t> &map) {
        auto reply = xcb_set_modifier_mapping_reply(
            c_, xcb_set_modifier_mapping(c_, uint8_t(per_), map.data()), nullptr);
        // The server answers busy instead of success while a key of a changed modifier is held
        // down, so only success counts.
        const bool ok = reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
        std::free(reply);
        return ok;
    }

    xcb_connection_t *c_;
    int per_ = 0;
    std::vector<uint8_t> saved_;
    bool moved_ = false;
};

} // namespace

class TestGlobalHotkeys : public QObject {
    Q_OBJECT
private slots:
    void escFiresWithAndWithoutNumLock() {
        XKeyboard kb;
        GlobalHotkeys keys;
        QSignalSpy spy(&keys, &GlobalHotkeys::hotKey);
        // Modifiers 0 means plain Escape; the signal carries the modifiers and then the virtual
        // key.
        QVERIFY(keys.registerHotKey(1, 0, VK_ESCAPE));

        kb.tap(XK_Escape);
        QVERIFY(tvxtest::waitFor([&] { return spy.count() == 1; }));
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        QCOMPARE(spy.at(0).at(1).toInt(), VK_ESCAPE);

        // With NumLock lit the next press carries its modifier, so a second signal shows Escape
        // was grabbed with the NumLock mask too; the last tap turns NumLock off again for later
        // tests.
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
        // Rows that must not fire have nothing to wait for, so the count is read after a fixed
        // wait.
        settle();
        QCOMPARE(spy.count(), fires ? 1 : 0);
        if (fires) {
            QCOMPARE(spy.at(0).at(0).toInt(), int(MOD_CONTROL));
            QCOMPARE(spy.at(0).at(1).toInt(), VK_F7);
        }
    }

    void grabHeldElsewhereFailsAndLeavesNothingGrabbed() {
        XKeyboard other;
        // Another client holds Escape only in its Lock variant; that one conflict must make the
        // registration fail as a whole.
        QVERIFY(other.grab(XK_Escape, XCB_MOD_MASK_LOCK));
        {
            GlobalHotkeys keys;
            QVERIFY(!keys.registerHotKey(1, 0, VK_ESCAPE));
        }
        other.ungrab(XK_Escape, XCB_MOD_MASK_LOCK);
        XKeyboard third;
        // Plain Escape is free again, so the grabs made before the conflict were released, not
        // left behind.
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
            // Unregistering frees Escape at once, while F7 stays held until the object is
            // destroyed.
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
        QSignalSpy lost(&keys, &GlobalHotkeys::hotKeyLost);
        QVERIFY(keys.registerHotKey(1, 0, VK_ESCAPE));

        // Escape's symbols move to a spare keycode, and pressing that keycode directly must fire
        // the regrabbed hotkey without a loss being reported.
        tvxtest::KeyRemap remap(kb);
        QVERIFY(remap.spareKeycode());
        remap.move(XK_Escape);
        settle();
        kb.tapCode(remap.spareKeycode());
        QVERIFY(tvxtest::waitFor([&] { return spy.count() == 1; }));
        QCOMPARE(lost.count(), 0);
    }

    // Another client holds the key where the remap put it.
    void keyThatCannotBeGrabbedAgainIsReported() {
        XKeyboard kb, other;
        GlobalHotkeys keys;
        QSignalSpy fired(&keys, &GlobalHotkeys::hotKey);
        QSignalSpy lost(&keys, &GlobalHotkeys::hotKeyLost);
        QVERIFY(keys.registerHotKey(1, 0, VK_ESCAPE));
        QVERIFY(keys.registerHotKey(2, MOD_CONTROL, VK_F7));
        {
            tvxtest::KeyRemap remap(kb);
            QVERIFY(remap.spareKeycode());
            // The spare keycode is taken before the remap, so the hotkey's regrab there must fail
            // and be reported as lost.
            QVERIFY(other.grabCode(remap.spareKeycode(), kNoMods));
            remap.move(XK_Escape);
            QVERIFY(tvxtest::waitFor([&] { return lost.count() > 0; }));
            settle();
            QCOMPARE(lost.count(), 1); // once, though the mapping changed twice
            QCOMPARE(lost.at(0).at(0).toInt(), 0);
            QCOMPARE(lost.at(0).at(1).toInt(), VK_ESCAPE);
            other.ungrabCode(remap.spareKeycode(), kNoMods);
        }
        // The mapping is back and the key is free again: it works again.
        settle();
        kb.tap(XK_Escape);
        QVERIFY(tvxtest::waitFor([&] { return fired.count() == 1; }));
        QCOMPARE(lost.count(), 1);
    }

    // NumLock moves to another modifier: the grabs made with the old NumLock
    // mask are released, not left behind.
    void ungrabsExactlyWhatWasGrabbedAfterNumLockMoves() {
        XKeyboard kb, other;
        const uint8_t numLock = kb.keycode(XK_Num_Lock);
        // 0 means no keycode carries NumLock on this server.
        QVERIFY(numLock);
        {
            GlobalHotkeys keys;
            QVERIFY(keys.registerHotKey(1, 0, VK_ESCAPE));
            // Escape with Mod2 is already held by the hotkey, as NumLock's mask.
            QVERIFY(!other.grab(XK_Escape, kMod2));
            {
                ModifierOfKey move(kb.connection(), numLock, XCB_MAP_INDEX_3);
                QVERIFY(move.moved());
                settle();
                // After the move the hotkey has regrabbed Escape under NumLock's new mask, Mod3.
                QVERIFY(!other.grab(XK_Escape, kMod3));
                QVERIFY(keys.unregisterHotKey(1));
                // Both the old Mod2 masks and the new Mod3 ones, each with and without Lock, must
                // be free after unregistering.
                for (uint16_t mask : {kNoMods, kLock, kMod2, uint16_t(kLock | kMod2), kMod3,
                                      uint16_t(kLock | kMod3)}) {
                    QVERIFY2(other.grab(XK_Escape, mask), qPrintable(QString::number(mask)));
                    other.ungrab(XK_Escape, mask);
                }
            }
        }
    }
};

QTEST_MAIN(TestGlobalHotkeys)
#include "test_globalhotkeys.moc"
