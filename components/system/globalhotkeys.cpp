/*
 * Provides system-wide hotkeys through passive key grabs on the X root window, over an xcb
 * connection of its own. registerHotKey() maps the virtual key to a keysym and finds its keycodes.
 * grab() then asks the server for each keycode with the modifiers plus four CapsLock/NumLock
 * combinations, recording in Grab::held exactly what succeeded so that ungrab() releases just
 * that. A QSocketNotifier on the connection's socket drives readEvents(), which turns key presses
 * into hotKey() and MappingNotify into regrabAll(). Off xcb, grabsKeys_ is false and the public
 * calls return true without a server.
 */
#include "globalhotkeys.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tvx::system {

namespace {

// Letters map to lower-case keysyms, e.g. 'A' (65) gives XK_a. Digits keep their value, as
// XK_0..XK_9 equal '0'..'9'. F7 (118) gives XK_F1 + 6. Anything else gives 0, which has no
// keycode, so grab() fails.
uint32_t keysymFor(int vk) {
    if (vk == VK_ESCAPE)
        return XK_Escape;
    if (vk >= 112 && vk <= 135) // F1..F24
        return XK_F1 + (vk - 112);
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return static_cast<uint32_t>(vk >= 'A' ? vk - 'A' + XK_a : vk);
    return 0;
}

} // namespace

GlobalHotkeys::GlobalHotkeys(QObject *parent)
    : QObject(parent), grabsKeys_(QGuiApplication::platformName() == QLatin1String("xcb")) {
    if (!grabsKeys_)
        return;
    int screenIndex = 0;
    // A null display name means $DISPLAY; screenIndex receives the default screen, whose root the
    // loop below walks to.
    conn_ = xcb_connect(nullptr, &screenIndex);
    if (xcb_connection_has_error(conn_)) {
        xcb_disconnect(conn_);
        conn_ = nullptr;
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenIndex && it.rem; ++i)
        xcb_screen_next(&it);
    root_ = it.data->root;
    symbols_ = xcb_key_symbols_alloc(conn_);
    notifier_ =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &GlobalHotkeys::readEvents);
}

GlobalHotkeys::~GlobalHotkeys() {
    if (!conn_)
        return;
    for (Grab &g : grabs_)
        ungrab(g);
    xcb_flush(conn_);
    // The notifier goes before the connection, so it never watches a closed descriptor.
    notifier_.reset();
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(conn_);
}

uint32_t GlobalHotkeys::globalAddAtom(const QString &name) {
    if (!conn_)
        return 0;
    const QByteArray utf8 = name.toUtf8();
    // only_if_exists is 0, so the server creates the atom when the name is new; a failed request
    // gives 0.
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(utf8.size()), utf8.constData());
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

uint16_t GlobalHotkeys::xModifiers(int modifiers) const {
    uint16_t mask = 0;
    if (modifiers & MOD_SHIFT)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & MOD_CONTROL)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & MOD_ALT)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & MOD_WIN)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

uint16_t GlobalHotkeys::numLockMask() const {
    // NumLock is usually Mod2, but the modifier map says where it really is.
    uint16_t mask = 0;
    xcb_keycode_t *numLock = xcb_key_symbols_get_keycode(symbols_, XK_Num_Lock);
    auto reply = xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
    if (reply && numLock) {
        const xcb_keycode_t *map = xcb_get_modifier_mapping_keycodes(reply);
        const int perMod = reply->keycodes_per_modifier;
        // Each keycode of the eight modifier rows is compared with every keycode that produces
        // Num_Lock; every row that holds one adds its bit.
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < perMod; ++k)
                for (const xcb_keycode_t *c = numLock; *c != XCB_NO_SYMBOL; ++c)
                    if (map[mod * perMod + k] == *c)
                        mask |= static_cast<uint16_t>(1 << mod);
    }
    std::free(reply);
    std::free(numLock);
    return mask ? mask : static_cast<uint16_t>(XCB_MOD_MASK_2);
}

bool GlobalHotkeys::grab(Grab &g) {
    std::vector<uint8_t> keycodes;
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols_, keysymFor(g.vk));
    for (const xcb_keycode_t *c = codes; c && *c != XCB_NO_SYMBOL; ++c)
        keycodes.push_back(*c);
    std::free(codes);
    if (keycodes.empty())
        return false;

    const uint16_t base = xModifiers(g.modifiers);
    const uint16_t numLock = numLockMask();
    // Each keycode gets four grabs, e.g. Ctrl+F7 with NumLock on Mod2 yields masks Control,
    // Control|Lock, Control|Mod2 and Control|Lock|Mod2.
    const uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, numLock,
                                 static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
    std::vector<std::pair<KeyGrab, xcb_void_cookie_t>> requests;
    for (uint8_t code : keycodes)
        for (uint16_t v : variants) {
            const KeyGrab key{code, static_cast<uint16_t>(base | v)};
            requests.emplace_back(key,
                                  xcb_grab_key_checked(conn_, 1, root_, key.mask, key.keycode,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    // held records only the grabs the server accepted, so after any refusal ungrab() releases
    // exactly those and nothing of the key stays grabbed.
    bool ok = true;
    for (const auto &[key, cookie] : requests) {
        if (xcb_generic_error_t *err = xcb_request_check(conn_, cookie)) {
            ok = false;
            std::free(err);
        } else {
            g.held.push_back(key);
        }
    }
    if (!ok)
        ungrab(g);
    // Checking the cookies may have queued events that the notifier will not see.
    QMetaObject::invokeMethod(this, &GlobalHotkeys::readEvents, Qt::QueuedConnection);
    return ok;
}

void GlobalHotkeys::ungrab(Grab &g) {
    for (const KeyGrab &key : g.held)
        xcb_ungrab_key(conn_, key.keycode, root_, key.mask);
    g.held.clear();
    // A round trip: when this returns the server has released the keys, so
    // another program's grab made right after cannot race ahead of it.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

bool GlobalHotkeys::registerHotKey(int id, int modifiers, int vk) {
    if (!grabsKeys_)
        return true;
    if (!conn_)
        return false;
    // Registering an id again first releases the earlier grab; if the new grab fails, the id stays
    // unregistered.
    unregisterHotKey(id);
    Grab g{id, modifiers, vk, {}};
    if (!grab(g))
        return false;
    grabs_.push_back(std::move(g));
    return true;
}

bool GlobalHotkeys::unregisterHotKey(int id) {
    if (!grabsKeys_)
        return true;
    auto it =
        std::find_if(grabs_.begin(), grabs_.end(), [id](const Grab &g) { return g.id == id; });
    if (!conn_ || it == grabs_.end())
        return false;
    ungrab(*it);
    grabs_.erase(it);
    return true;
}

void GlobalHotkeys::regrabAll() {
    std::vector<std::pair<int, int>> lost;
    // A key that already held nothing before the change is not reported again, so hotKeyLost fires
    // only on a fresh loss.
    for (Grab &g : grabs_) {
        const bool held = !g.held.empty();
        ungrab(g);
        if (!grab(g) && held)
            lost.emplace_back(g.modifiers, g.vk);
    }
    // A hotKeyLost handler may destroy this object; emitting stops once it has.
    const QPointer<GlobalHotkeys> alive(this);
    for (const auto &[modifiers, vk] : lost) {
        if (!alive)
            return;
        emit hotKeyLost(modifiers, vk);
    }
}

void GlobalHotkeys::readEvents() {
    if (!conn_)
        return;
    // CapsLock and NumLock are masked out of the event state to match the variants grab() made,
    // e.g. Control|Mod2 (0x14) with NumLock on Mod2 becomes 0x04, which equals
    // xModifiers(MOD_CONTROL).
    const uint16_t ignored = XCB_MOD_MASK_LOCK | numLockMask();
    // A hotkey handler may close the window that owns us.
    const QPointer<GlobalHotkeys> alive(this);
    while (alive && conn_) {
        xcb_generic_event_t *ev = xcb_poll_for_event(conn_);
        if (!ev)
            break;
        // The top bit marks an event sent by another client; stripping it classifies such events
        // too.
        const uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            auto *key = reinterpret_cast<xcb_key_press_event_t *>(ev);
            const uint16_t state = key->state & ~ignored;
            for (const Grab &g : grabs_) {
                const bool codeMatches =
                    std::any_of(g.held.begin(), g.held.end(),
                                [key](const KeyGrab &k) { return k.keycode == key->detail; });
                // Only the low eight bits, the keyboard modifiers, are compared, so held mouse
                // buttons do not block a match. The event is freed before emitting, as a handler
                // may destroy this object, and ev is nulled so the free below does nothing.
                if (codeMatches && (state & 0xff) == xModifiers(g.modifiers)) {
                    const int modifiers = g.modifiers, vk = g.vk;
                    std::free(ev);
                    ev = nullptr;
                    emit hotKey(modifiers, vk);
                    break;
                }
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            auto *mapping = reinterpret_cast<xcb_mapping_notify_event_t *>(ev);
            xcb_refresh_keyboard_mapping(symbols_, mapping);
            if (mapping->request != XCB_MAPPING_POINTER)
                regrabAll();
        }
        std::free(ev);
    }
}

} // namespace tvx::system
