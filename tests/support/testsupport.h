#pragma once

#include "stylesheet.h"
#include "tvxapplication.h"

#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

struct xcb_connection_t;
typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace tvxtest {

// Spins the event loop until pred holds or the timeout passes.
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000);

// A stand-in for the desktop's opener (xdg-open), put first on PATH: no
// browser or file manager starts, and the test reads what was handed over.
class FakeOpener {
public:
    FakeOpener();
    bool isValid() const { return valid_; }
    // Forgets what was opened before, so the next wait sees a new hand-over.
    void clear();
    // What the next hand-over gave the opener; empty when none came in time.
    QString waitForOpened(int timeoutMs = 5000) const;

private:
    QTemporaryDir dir_;
    QString opened_;
    bool valid_ = false;
};

// Answers the next modal message box: records its text and presses OK.
// Poll from a timer so that it also works while a handler blocks in exec().
class MessageCatcher {
public:
    MessageCatcher();
    ~MessageCatcher();
    QStringList texts() const;
    QStringList titles() const;
    void clear();

private:
    struct Impl;
    Impl *d;
};

// Fake keyboard input through the X server's XTEST extension, on a connection
// of its own, exactly as a user's key press arrives.
class XKeyboard {
public:
    XKeyboard();
    ~XKeyboard();
    // Presses and releases keysym with the given modifier keysyms held.
    void tap(uint32_t keysym, const std::vector<uint32_t> &modifiers = {});
    // Presses and releases a key by its keycode.
    void tapCode(uint8_t keycode);
    // Grabs keysym with modifiers on the root window for this connection;
    // true when the server accepted the grab (no other client holds it).
    bool grab(uint32_t keysym, uint16_t modifierMask);
    void ungrab(uint32_t keysym, uint16_t modifierMask);
    // The same by keycode.
    bool grabCode(uint8_t keycode, uint16_t modifierMask);
    void ungrabCode(uint8_t keycode, uint16_t modifierMask);
    uint8_t keycode(uint32_t keysym) const;
    // The window that has the X keyboard focus now.
    uint32_t focusedWindow() const;
    xcb_connection_t *connection() const { return conn_; }

private:
    xcb_connection_t *conn_ = nullptr;
    uint32_t root_ = 0;
    xcb_key_symbols_t *symbols_ = nullptr;
};

// Moves a key's symbol to a keycode that has none, as a keyboard remap does,
// and puts the old mapping back when destroyed.
class KeyRemap {
public:
    // Finds the spare keycode; nothing changes yet.
    explicit KeyRemap(XKeyboard &keyboard);
    ~KeyRemap();
    KeyRemap(const KeyRemap &) = delete;
    KeyRemap &operator=(const KeyRemap &) = delete;
    // The keycode that will get the symbol; 0 when every keycode has symbols.
    uint8_t spareKeycode() const { return spare_; }
    // The keysym's keycode loses its symbols and the spare keycode gets them.
    void move(uint32_t keysym);

private:
    void setSymbols(uint8_t keycode, const std::vector<uint32_t> &symbols);

    XKeyboard &keyboard_;
    int symbolsPerKeycode_ = 0;
    uint8_t spare_ = 0;
    uint8_t moved_ = 0;
    std::vector<uint32_t> movedSymbols_;
};

// A program of the suite in the installation folder (build/bin).
QString programPath(const QString &name);

// Creates an empty file (fails the running test when it cannot).
void touch(const QString &path);

// The lines a list shows, top to bottom.
QStringList lines(const QListWidget &list);

// Runs pactl against the desktop's sound server and returns what it printed.
QString pactl(const QStringList &args);

// A module of the desktop's sound server (a source, a sink), unloaded again
// when the test is done with it.
class PulseModule {
public:
    explicit PulseModule(const QStringList &args);
    ~PulseModule();
    PulseModule(const PulseModule &) = delete;
    PulseModule &operator=(const PulseModule &) = delete;
    bool loaded() const { return !index_.isEmpty(); }

private:
    QString index_;
};

// A window's control by its name; the test cannot go on without it.
template <typename T> T *control(const QObject *window, const char *name) {
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

} // namespace tvxtest

// Like QTEST_MAIN, on the suite's own application object: X11 platform,
// title "Quorilo", the font mapping, the style sheet and the error report.
#define TVX_TEST_MAIN(TestClass)                                                                   \
    int main(int argc, char **argv) {                                                              \
        if (!TvxApplication::prepareX11(argv[0]))                                                  \
            return 1;                                                                              \
        TvxApplication app(argc, argv, QStringLiteral("Quorilo"));                                 \
        applyStyleSheet(app);                                                                      \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
