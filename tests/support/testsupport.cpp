/*
 * Helpers the tests share for driving Qt widgets and the desktop around them. waitFor is the
 * polling loop most other helpers build on: it keeps the event loop running between checks, so its
 * predicates can watch widgets, files and X properties change. StallWatch and MessageCatcher run
 * beside a test on timers; the first ends the process when the event loop stops beating, and the
 * second answers each modal message box it finds. The X11 classes open their own xcb connection to
 * read properties, fake key input and remap keycodes, and the activation helpers send
 * window-manager requests through it.
 */
#include "testsupport.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tvxtest {

// The predicate is checked before the deadline on every round, so a condition that is already true
// returns true even with a zero timeout. Each round handles events for up to 20 ms and then sleeps
// 5 ms.
bool waitFor(const std::function<bool()> &pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void pasteFromEmptyClipboards(QWidget *field) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Both clipboards are emptied so that none of the three paste gestures below has anything to
    // bring in.
    clipboard->clear(QClipboard::Clipboard);
    clipboard->clear(QClipboard::Selection);
    // A scroll area's text is under its viewport.
    auto *area = qobject_cast<QAbstractScrollArea *>(field);
    QWidget *surface = area ? area->viewport() : field;
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    // On X11 a middle click pastes the selection, so it is sent to the widget that holds the text,
    // near its top-left corner.
    QTest::mouseClick(surface, Qt::MiddleButton, Qt::NoModifier, QPoint(4, 4));
}

bool procHoldsAFileThatBlocks() {
    // A read of /proc/kmsg blocks until the kernel logs something. The file counts only when this
    // process may read it.
    return QFileInfo(QStringLiteral("/proc/kmsg")).isReadable();
}

// The UI thread writes lastBeat through the timer, and the watchdog thread reads it; the
// destructor sets done while the watchdog reads it. Both are therefore atomics.
struct StallWatch::Impl {
    std::atomic<qint64> lastBeat{QDateTime::currentMSecsSinceEpoch()};
    std::atomic<bool> done{false};
    QTimer beat;
    std::thread watchdog;
};

// The beat runs every 20 ms, but only while the constructing thread runs its event loop. The
// watchdog checks every 100 ms and ends the process with qFatal once no beat has come for
// kStallLimitMs. The thread keeps the what pointer, so that text must outlive the watch.
StallWatch::StallWatch(const char *what) : d(std::make_unique<Impl>()) {
    QObject::connect(&d->beat, &QTimer::timeout,
                     [this] { d->lastBeat = QDateTime::currentMSecsSinceEpoch(); });
    d->beat.start(20);
    d->watchdog = std::thread([this, what] {
        while (!d->done) {
            if (QDateTime::currentMSecsSinceEpoch() - d->lastBeat > kStallLimitMs)
                qFatal("The program stopped answering for %d s: %s", kStallLimitMs / 1000, what);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

StallWatch::~StallWatch() {
    d->done = true;
    // The join must come before d is destroyed, because the thread reads d. A joinable std::thread
    // that is destroyed would call std::terminate. The join waits at most one 100 ms sleep.
    d->watchdog.join();
}

bool listsProcWithoutBlocking(QFileDialog *dialog) {
    const QString before = dialog->directory().absolutePath();
    dialog->setNameFilter(QStringLiteral("*"));
    dialog->setDirectory(QStringLiteral("/proc"));
    // When the dialog has no QFileSystemModel child, listed is false without any wait.
    auto *model = dialog->findChild<QFileSystemModel *>();
    // The model reads what it lists on the UI thread as it gets it; the view
    // shows each file's type.
    const bool listed =
        model && waitFor(
                     [&] {
                         const QModelIndex kmsg = model->index(QStringLiteral("/proc/kmsg"));
                         return kmsg.isValid() &&
                                !model->data(kmsg.siblingAtColumn(2)).toString().isEmpty();
                     },
                     kDialogWaitMs);
    // The predicate is never true, so this only runs the event loop for half a second while the
    // dialog still shows /proc.
    waitFor([] { return false; }, 500);
    // A dialog remembers the last folder it showed for the next one, in
    // this user's settings.
    dialog->setDirectory(before);
    return listed;
}

// The three lists grow together, one entry per caught box, so entry i of each list belongs to the
// same box.
struct MessageCatcher::Impl {
    QTimer timer;
    QStringList texts;
    QStringList titles;
    QList<QWidget *> parents;
    std::function<void(QMessageBox *)> look;
};

// Every 20 ms the timer looks at the active modal widget only. A visible QMessageBox found there
// is recorded, handed to look if one was given, and then closed, so a test whose code waits on the
// box's exec goes on.
MessageCatcher::MessageCatcher(std::function<void(QMessageBox *)> look) : d(new Impl) {
    d->look = std::move(look);
    d->timer.setInterval(20);
    QObject::connect(&d->timer, &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        d->texts << box->text();
        d->titles << box->windowTitle();
        d->parents << box->parentWidget();
        if (d->look) {
            // The look may spin the event loop: this box is not caught twice.
            d->timer.stop();
            d->look(box);
            d->timer.start();
        }
        // exec of the box returns Ok, as if that button were pressed.
        box->done(QMessageBox::Ok);
    });
    d->timer.start();
}

MessageCatcher::~MessageCatcher() {
    // Deleting the Impl stops its timer, so no poll runs against a catcher that is gone.
    delete d;
}
QStringList MessageCatcher::texts() const {
    return d->texts;
}
QStringList MessageCatcher::titles() const {
    return d->titles;
}
QList<QWidget *> MessageCatcher::parents() const {
    return d->parents;
}
void MessageCatcher::clear() {
    d->texts.clear();
    d->titles.clear();
    d->parents.clear();
}

// Connects to the display named by DISPLAY. The root window, its depth and the screen size are
// taken from the first screen listed in the setup.
XConnection::XConnection() {
    int screen = 0;
    conn_ = xcb_connect(nullptr, &screen);
    const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = root->root;
    rootDepth_ = root->root_depth;
    screenWidth_ = root->width_in_pixels;
    screenHeight_ = root->height_in_pixels;
}

XConnection::~XConnection() {
    xcb_disconnect(conn_);
}

// only_if_exists is 0, so the server creates the atom when the name is new. XCB_ATOM_NONE comes
// back only when no reply arrives.
uint32_t XConnection::atom(const char *name) const {
    auto reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Reads up to 1024 32-bit units of a property of any type. Only format 32 data is returned: for
// example, a client list of 3 windows is 12 bytes and gives 3 entries. An absent property or
// another format gives an empty vector.
std::vector<uint32_t> XConnection::values(uint32_t window, const char *name) const {
    auto reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    std::vector<uint32_t> result;
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        result.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return result;
}

// Only a UTF8_STRING property is read, up to 4096 32-bit units. A property of another type comes
// back with no value, which gives an empty string.
QString XConnection::text(uint32_t window, const char *name) const {
    auto reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, atom(name), atom("UTF8_STRING"), 0, 4096),
        nullptr);
    QString result;
    if (reply)
        result = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                   xcb_get_property_value_length(reply));
    std::free(reply);
    return result;
}

void XConnection::sync() const {
    xcb_flush(conn_);
    // The input-focus round trip returns only after the server has handled every request sent
    // before it.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

XKeyboard::XKeyboard() : symbols_(xcb_key_symbols_alloc(x_.get())) {}

XKeyboard::~XKeyboard() {
    xcb_key_symbols_free(symbols_);
}

// Returns the first keycode that produces keysym, or 0 when none does. X keycodes start at 8, so 0
// never names a key.
uint8_t XKeyboard::keycode(uint32_t keysym) const {
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    const uint8_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
}

uint32_t XKeyboard::focusedWindow() const {
    auto reply = xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr);
    const uint32_t focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
}

void XKeyboard::tapCode(uint8_t code) {
    xcb_test_fake_input(x_.get(), XCB_KEY_PRESS, code, XCB_CURRENT_TIME, x_.root(), 0, 0, 0);
    xcb_test_fake_input(x_.get(), XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, x_.root(), 0, 0, 0);
    x_.sync();
}

// Modifiers are pressed in the given order and released in reverse, around the key. For example,
// tap(XK_a, {XK_Control_L, XK_Shift_L}) sends Control down, Shift down, a down, a up, Shift up,
// Control up.
void XKeyboard::tap(uint32_t keysym, const std::vector<uint32_t> &modifiers) {
    auto fake = [this](uint8_t type, uint8_t code) {
        xcb_test_fake_input(x_.get(), type, code, XCB_CURRENT_TIME, x_.root(), 0, 0, 0);
    };
    for (uint32_t m : modifiers)
        fake(XCB_KEY_PRESS, keycode(m));
    fake(XCB_KEY_PRESS, keycode(keysym));
    fake(XCB_KEY_RELEASE, keycode(keysym));
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        fake(XCB_KEY_RELEASE, keycode(*it));
    // The server has processed the fake input when this returns.
    x_.sync();
}

bool XKeyboard::grab(uint32_t keysym, uint16_t modifierMask) {
    return grabCode(keycode(keysym), modifierMask);
}

void XKeyboard::ungrab(uint32_t keysym, uint16_t modifierMask) {
    ungrabCode(keycode(keysym), modifierMask);
}

// The checked request makes the server report a refused grab as an error, for example a
// combination another client already holds. After the error is freed, err is only compared with
// null.
bool XKeyboard::grabCode(uint8_t code, uint16_t modifierMask) {
    auto cookie = xcb_grab_key_checked(x_.get(), 1, x_.root(), modifierMask, code,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t *err = xcb_request_check(x_.get(), cookie);
    std::free(err);
    return err == nullptr;
}

void XKeyboard::ungrabCode(uint8_t code, uint16_t modifierMask) {
    // The ungrab is not checked; the flush only sends it.
    xcb_ungrab_key(x_.get(), code, x_.root(), modifierMask);
    xcb_flush(x_.get());
}

// Reads the whole keyboard map and picks as spare_ the highest keycode whose every keysym is 0,
// searching down from max_keycode. Each keycode has a row of keysyms_per_keycode entries at offset
// (code - min_keycode) times that count. spare_ stays 0 when no row is empty or the map can't be
// read.
KeyRemap::KeyRemap(XKeyboard &keyboard) : keyboard_(keyboard) {
    xcb_connection_t *c = keyboard_.connection();
    const xcb_setup_t *setup = xcb_get_setup(c);
    auto reply = xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, setup->min_keycode,
                                 setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    if (!reply)
        return;
    symbolsPerKeycode_ = reply->keysyms_per_keycode;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
    for (int code = setup->max_keycode; code >= setup->min_keycode && !spare_; --code) {
        const xcb_keysym_t *row = symbols + (code - setup->min_keycode) * symbolsPerKeycode_;
        if (std::all_of(row, row + symbolsPerKeycode_, [](xcb_keysym_t s) { return s == 0; }))
            spare_ = static_cast<uint8_t>(code);
    }
    std::free(reply);
}

KeyRemap::~KeyRemap() {
    // A restore is needed only after move. It gives the moved keycode back its saved row, then
    // empties the spare again.
    if (!moved_)
        return;
    setSymbols(moved_, movedSymbols_);
    setSymbols(spare_, std::vector<uint32_t>(symbolsPerKeycode_, 0));
}

// Puts keysym alone in the first column of the spare keycode and empties the keycode that had it,
// so the keysym now comes from a key other than its usual one. The first keycode found for the
// keysym is the one emptied, and its old row is kept for the destructor.
void KeyRemap::move(uint32_t keysym) {
    xcb_connection_t *c = keyboard_.connection();
    moved_ = keyboard_.keycode(keysym);
    auto reply = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, moved_, 1), nullptr);
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
    movedSymbols_.assign(symbols, symbols + symbolsPerKeycode_);
    std::free(reply);
    std::vector<uint32_t> only(symbolsPerKeycode_, 0);
    only[0] = keysym;
    setSymbols(spare_, only);
    setSymbols(moved_, std::vector<uint32_t>(symbolsPerKeycode_, 0));
}

// Replaces one keycode's row, so symbols must hold symbolsPerKeycode_ entries.
void KeyRemap::setSymbols(uint8_t code, const std::vector<uint32_t> &symbols) {
    xcb_connection_t *c = keyboard_.connection();
    xcb_change_keyboard_mapping(c, 1, code, static_cast<uint8_t>(symbolsPerKeycode_),
                                symbols.data());
    // Every client has been sent the mapping change when this returns.
    keyboard_.sync();
}

void touch(const QString &path) {
    QFile file(path);
    // Opening for writing creates the file or truncates it. On failure QVERIFY2 fails the test
    // with the path as its message and returns from this function.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

QStringList lines(const QListWidget &list) {
    QStringList names;
    for (int row = 0; row < list.count(); ++row)
        names << list.item(row)->text();
    return names;
}

// Waits up to 10 s. Whatever pactl wrote by then is returned trimmed, and an empty string is
// returned when it could not start.
QString pactl(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput().trimmed());
}

PulseModule::PulseModule(const QStringList &args)
    : index_(pactl(QStringList{QStringLiteral("load-module")} + args)) {}

PulseModule::~PulseModule() {
    if (loaded())
        pactl({QStringLiteral("unload-module"), index_});
}

// Writes into a temporary folder an xdg-open script that prints its first argument into
// opened.txt. That folder is then put first in PATH for this process and its children, so a
// program started by that name finds the script. valid_ is true only when the script was written
// and made executable.
FakeOpener::FakeOpener() : opened_(dir_.filePath(QStringLiteral("opened.txt"))) {
    QFile script(dir_.filePath(QStringLiteral("xdg-open")));
    if (!dir_.isValid() || !script.open(QIODevice::WriteOnly))
        return;
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n").arg(opened_).toUtf8());
    script.close();
    valid_ = script.setPermissions(script.permissions() | QFile::ExeOwner);
    qputenv("PATH", dir_.path().toUtf8() + ':' + qgetenv("PATH"));
}

void FakeOpener::clear() {
    // Removing the record means the next wait sees only a later opening.
    QFile::remove(opened_);
}

QString FakeOpener::waitForOpened(int timeoutMs) const {
    QFile result(opened_);
    // The shell creates the file before printf fills it; an address is never empty.
    if (!waitFor([&] { return result.size() > 0; }, timeoutMs) || !result.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(result.readAll());
}

// Sends a _NET_ACTIVE_WINDOW client message to the root window with the substructure masks, where
// an EWMH window manager takes such requests. A connection is opened and closed for each request.
void requestActivation(uint32_t window) {
    // Elsewhere (Wayland) the compositor alone gives the focus.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const XConnection desktop;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = desktop.atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // source indication: a pager, acting for the user
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(desktop.get(), 0, desktop.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(desktop.get());
}

// Returns those windows in the window manager's _NET_CLIENT_LIST whose _NET_WM_PID equals pid. A
// window without that property is left out.
std::vector<uint32_t> managedWindows(qint64 pid) {
    const XConnection desktop;
    std::vector<uint32_t> windows;
    for (uint32_t window : desktop.values(desktop.root(), "_NET_CLIENT_LIST")) {
        const std::vector<uint32_t> owner = desktop.values(window, "_NET_WM_PID");
        if (!owner.empty() && owner.front() == pid)
            windows.push_back(window);
    }
    return windows;
}

// active() is checked before any request, so a window that is already active gets none. Otherwise
// activation is asked for at once and again every kActivationIntervalMs until active() holds or
// the timeout passes.
bool activateUntil(uint32_t window, const std::function<bool()> &active, int timeoutMs) {
    QElapsedTimer asked;
    return waitFor(
        [&] {
            if (active())
                return true;
            if (!asked.isValid() || asked.hasExpired(kActivationIntervalMs)) {
                requestActivation(window);
                asked.start();
            }
            return false;
        },
        timeoutMs);
}

bool activate(QWidget *window, int timeoutMs) {
    return activateUntil(
        window->winId(), [window] { return window->isActiveWindow(); }, timeoutMs);
}

QString programPath(const QString &name) {
    // Joins TVX_BIN_DIR and name with a slash, without checking that the file exists.
    return qEnvironmentVariable("TVX_BIN_DIR") + QLatin1Char('/') + name;
}

} // namespace tvxtest
