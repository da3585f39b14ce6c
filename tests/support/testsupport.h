#pragma once

#include "stylesheet.h"
#include "tvxapplication.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct xcb_connection_t;
typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace tvxtest {

// Spins the event loop until pred holds or the timeout passes.
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000);

// Pastes into a text field in each way the user can (Ctrl+V, Shift+Insert, a
// middle click) while the desktop's clipboard and selection hold nothing.
void pasteFromEmptyClipboards(QWidget *field);

// Whether /proc holds a file whose read waits for data that may never come
// (/proc/kmsg, which only root can read).
bool procHoldsAFileThatBlocks();
// Ends the test program with a message when its UI thread stops answering
// for kStallLimitMs while this lives: a thread blocked for good cannot report
// a failure itself.
class StallWatch {
public:
    static constexpr int kStallLimitMs = 10000;
    explicit StallWatch(const char *what);
    ~StallWatch();
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
// Shows a file dialog's listing of /proc with every file in it, then its
// folder as before; says whether the listing came with the files' types.
bool listsProcWithoutBlocking(QFileDialog *dialog);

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
// look, when given, sees each box before it is answered.
class MessageCatcher {
public:
    explicit MessageCatcher(std::function<void(QMessageBox *)> look = {});
    ~MessageCatcher();
    QStringList texts() const;
    QStringList titles() const;
    // The window each box was a child of.
    QList<QWidget *> parents() const;
    void clear();

private:
    struct Impl;
    Impl *d;
};

// A connection of the test's own to the X server, as another client of the
// desktop: each helper that acts as the user, the window manager or a painter
// of the screen holds one.
class XConnection {
public:
    XConnection();
    ~XConnection();
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    xcb_connection_t *get() const { return conn_; }
    uint32_t root() const { return root_; }
    uint8_t rootDepth() const { return rootDepth_; }
    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    uint32_t atom(const char *name) const;
    // A property of 32-bit values (windows, cardinals); empty when it is not set.
    std::vector<uint32_t> values(uint32_t window, const char *name) const;
    // A UTF-8 text property (a window's _NET_WM_NAME); empty when it is not set.
    QString text(uint32_t window, const char *name) const;
    // Round trip: the server has processed every request sent before when this returns.
    void sync() const;

private:
    xcb_connection_t *conn_ = nullptr;
    uint32_t root_ = 0;
    uint8_t rootDepth_ = 0;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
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
    xcb_connection_t *connection() const { return x_.get(); }
    void sync() const { x_.sync(); }

private:
    XConnection x_;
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

// A window's control by its name; the test cannot go on without it.
template <typename T> T *control(const QObject *window, const char *name) {
    T *w = window->findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("no control %s", name);
    return w;
}

// Asks the window manager to activate a top-level window as the user does by
// clicking its entry in a task bar: _NET_ACTIVE_WINDOW from a pager, which
// focus-stealing prevention lets through.
void requestActivation(uint32_t window);

// The top-level windows that the window manager manages for a process.
std::vector<uint32_t> managedWindows(qint64 pid);

// Asks the window manager now and then to activate a window until `active`
// holds: a new window, or one that a dialog hands the focus back to, gets the
// focus by itself only where the window manager's focus rules give it.
bool activateUntil(uint32_t window, const std::function<bool()> &active, int timeoutMs);
// The same for a window of this program, until it is the active window.
bool activate(QWidget *window, int timeoutMs);

// Long enough for a dialog to appear on a loaded machine under a sanitizer.
constexpr int kDialogWaitMs = 60000;
// How often activate() and ModalAnswer ask the window manager again.
constexpr int kActivationIntervalMs = 250;

// Answers the next modal dialog of type T exactly once, as soon as it is shown
// and has the focus, which it is given when the window manager does not: a
// single-shot timer looks again until then and stops after acting. It also
// answers a dialog that never gets the focus, once the wait is over, so that a
// test fails on its checks instead of hanging.
template <typename T> class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T *)> act) : act_(std::move(act)) {
        waited_.start();
        look_.setSingleShot(true);
        look_.setInterval(kLookIntervalMs);
        QObject::connect(&look_, &QTimer::timeout, [this] { look(); });
        look_.start();
    }

    bool answered() const { return answered_; }
    bool waitAnswered() {
        return waitFor([this] { return answered_; }, kDialogWaitMs);
    }

private:
    static constexpr int kLookIntervalMs = 10;

    void look() {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        const bool waitedLongEnough = waited_.hasExpired(kDialogWaitMs);
        if (dialog && dialog->isVisible()) {
            if (QApplication::activeWindow() == dialog || waitedLongEnough) {
                answered_ = true;
                act_(dialog);
                return;
            }
            if (!activationAsked_.isValid() || activationAsked_.hasExpired(kActivationIntervalMs)) {
                requestActivation(dialog->winId());
                activationAsked_.start();
            }
        }
        if (!waitedLongEnough)
            look_.start();
    }

    std::function<void(T *)> act_;
    QTimer look_;
    QElapsedTimer waited_;
    QElapsedTimer activationAsked_;
    bool answered_ = false;
};

// Chooses a file in the next file dialog, or cancels it for an empty name.
// The name goes into the dialog's name field: selectFile() leaves the field
// as it is while it has the focus. Accepted from the event loop, so that a
// dialog the acceptance may show is not waited for inside the answer.
inline std::unique_ptr<ModalAnswer<QFileDialog>> chooseFile(const QString &file) {
    return std::make_unique<ModalAnswer<QFileDialog>>([file](QFileDialog *dialog) {
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        control<QLineEdit>(dialog, "fileNameEdit")->setText(file);
        QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
    });
}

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

} // namespace tvxtest

// Like QTEST_MAIN, on the suite's own application object: the desktop
// session's platform, title "Quorilo", the font mapping, the style sheet and the error report;
// the program ends as the suite's programs do.
#define TVX_TEST_MAIN(TestClass)                                                                   \
    int main(int argc, char **argv) {                                                              \
        if (!tvx::system::TvxApplication::choosePlatform(argv[0]))                                 \
            return 1;                                                                              \
        tvx::system::TvxApplication app(argc, argv, QStringLiteral("Quorilo"));                    \
        tvx::widgets::applyStyleSheet(app);                                                        \
        int code = 0;                                                                              \
        {                                                                                          \
            TestClass tc;                                                                          \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            code = QTest::qExec(&tc, argc, argv);                                                  \
        }                                                                                          \
        return tvx::system::TvxApplication::end(code);                                             \
    }
