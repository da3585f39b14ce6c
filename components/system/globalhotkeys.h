#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;
typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace tvx::system {

// Hotkey modifiers and virtual keys as the hotkey message carries them.
enum HotKeyModifier { MOD_ALT = 1, MOD_CONTROL = 2, MOD_SHIFT = 4, MOD_WIN = 8 };
constexpr int VK_ESCAPE = 27;
constexpr int VK_F7 = 118;

// System-wide hotkeys on X11: passive key grabs on the root window.
//
// The grabs live on a connection of their own, not on Qt's: a refused grab
// (BadAccess, another client holds it) is then read back reliably, and keyboard
// mapping changes arrive as core MappingNotify events, which are not hidden
// behind Qt's XKB handling. The X server drops the grabs when the process ends.
//
// Each key is grabbed with its exact modifiers plus the CapsLock and NumLock
// variants, so a lit NumLock does not disable the key. A keyboard mapping
// change moves keys and the NumLock modifier: the grabs are then made afresh,
// and the old ones are released exactly as they were made.
//
// Where the program's windows are not on X11 (Wayland), an X server, if any,
// is the desktop's compatibility layer, whose root window sees keys only while
// one of its own clients has the focus: nothing is grabbed there, and every
// call succeeds without effect. The desktop's shortcuts (the GlobalShortcuts
// portal) or tvxrec --stop take the keys' place. UI thread only.
class GlobalHotkeys : public QObject {
    Q_OBJECT
public:
    explicit GlobalHotkeys(QObject *parent = nullptr);
    ~GlobalHotkeys() override;

    // Adds an atom to the server's global atom table (never deleted; the same
    // name gives the same atom) and returns its value, or 0 when unavailable.
    uint32_t globalAddAtom(const QString &name);

    // Grabs virtual key vk with exactly these modifiers under identifier id.
    // False on X11 when there is no display, the key has no keycode, or another
    // client already holds one of the grabs (nothing stays grabbed then).
    bool registerHotKey(int id, int modifiers, int vk);
    bool unregisterHotKey(int id);

signals:
    // A registered key was pressed: the modifiers held and the virtual key.
    void hotKey(int modifiers, int vk);
    // A registered key could not be grabbed again after the keyboard mapping
    // changed (another client holds it, or no key produces it any more): it
    // does not reach this program until a later mapping change gives it back.
    void hotKeyLost(int modifiers, int vk);

private:
    struct KeyGrab {
        uint8_t keycode;
        uint16_t mask;
    };
    struct Grab {
        int id;
        int modifiers;
        int vk;
        std::vector<KeyGrab> held; // what the server holds for us
    };

    bool grab(Grab &g);
    void ungrab(Grab &g);
    void regrabAll();
    void readEvents();
    uint16_t xModifiers(int modifiers) const;
    uint16_t numLockMask() const;

    // False where keys are not ours to grab (not X11).
    bool grabsKeys_ = true;
    xcb_connection_t *conn_ = nullptr;
    uint32_t root_ = 0;
    xcb_key_symbols_t *symbols_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Grab> grabs_;
};

} // namespace tvx::system
