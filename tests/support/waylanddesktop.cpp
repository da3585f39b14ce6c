/*
 * Asks the Wayland test desktop's own tools about windows, input and the screen. swaymsg's JSON
 * tree is searched depth-first for a process's titled window, the input script is run through
 * Python for clicks and keys, and grim captures an area as PNG. Each helper goes through run(),
 * which waits up to kHelperWaitMs and warns with the helper's stderr when it fails. waitForWindow
 * polls window() inside waitFor until two successive readings agree and the screenshot of that
 * area shows more than the background or sway's clear colour.
 */
#include "waylanddesktop.h"

#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWidget>

namespace tvxtest::wayland {

namespace {

// Long enough for a helper process to start on a loaded machine.
constexpr int kHelperWaitMs = 30000;
// What sway itself draws where no window is, before the background is drawn.
constexpr QRgb kSwayClearColour = qRgb(0x3f, 0x3f, 0x3f);
// Debian's Python, which vinput.py is written for.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Runs a helper and returns its output; a warning with what it said when it fails.
QByteArray run(const QString &program, const QStringList &arguments, bool *ok = nullptr) {
    QProcess helper;
    helper.start(program, arguments);
    const bool finished = helper.waitForFinished(kHelperWaitMs);
    // A timeout, a crash and a nonzero exit each count as failure; whatever output was read is
    // returned either way, so callers that care must pass ok.
    const bool succeeded =
        finished && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
    if (!succeeded)
        qWarning("%s %s failed: %s%s", qPrintable(program), qPrintable(arguments.join(' ')),
                 qPrintable(helper.errorString()), helper.readAllStandardError().constData());
    if (ok)
        *ok = succeeded;
    return helper.readAllStandardOutput();
}

QRect rect(const QJsonValue &value) {
    const QJsonObject r = value.toObject();
    // Missing keys read as 0, so a node without a rect gives an empty QRect at the origin.
    return QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                 r.value("height").toInt());
}

Window find(const QJsonObject &node, qint64 pid, const QString &title, bool floating = false) {
    // Both pid and name must match; the first match in depth-first order wins, and at each level
    // tiled children are searched before floating ones.
    if (node.value("pid").toInteger() == pid && node.value("name").toString() == title) {
        Window found;
        found.id = node.value("id").toInteger();
        found.shell = node.value("shell").toString();
        found.appId = node.value("app_id").toString();
        const QRect outer = rect(node.value("rect"));
        const QRect inner = rect(node.value("window_rect"));
        // window_rect is relative to the container's rect, so it is shifted by the container's
        // top-left: a container at (100,50) with window_rect at (0,30) puts the content at
        // (100,80).
        found.content = inner.translated(outer.topLeft());
        found.fullScreen = node.value("fullscreen_mode").toInt() != 0;
        found.focused = node.value("focused").toBool();
        found.floating = floating;
        return found;
    }
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(children).toArray()) {
            // A window counts as floating when it or any ancestor sits in a floating_nodes list;
            // the flag is carried down the recursion.
            const Window found = find(child.toObject(), pid, title,
                                      floating || qstrcmp(children, "floating_nodes") == 0);
            if (!found.isNull())
                return found;
        }
    // A default Window has id 0, which isNull() reads as not found.
    return {};
}

bool input(const QStringList &arguments) {
    const QString tool = qEnvironmentVariable("TVX_WAYLAND_INPUT");
    if (tool.isEmpty()) {
        qWarning("TVX_WAYLAND_INPUT is not set: not on the Wayland test desktop");
        return false;
    }
    bool ok = false;
    run(kPython, QStringList{tool} + arguments, &ok);
    return ok;
}

} // namespace

Window window(qint64 pid, const QString &title) {
    // Output that is not valid JSON parses to an empty object, in which find() matches nothing.
    const QByteArray tree = run(QStringLiteral("swaymsg"), {"-r", "-t", "get_tree"});
    return find(QJsonDocument::fromJson(tree).object(), pid, title);
}

namespace {

// Whether the output shows anything but the empty desktop in area.
bool drawn(const QRect &area) {
    const QImage shot = screen(area);
    // Alpha is masked off on both sides. A null image (grim failed) has no pixels and so counts as
    // not drawn.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (const QRgb pixel = shot.pixel(x, y) & RGB_MASK;
                pixel != (kDesktopBackground & RGB_MASK) && pixel != (kSwayClearColour & RGB_MASK))
                return true;
    return false;
}

} // namespace

Window waitForWindow(qint64 pid, const QString &title, QSize size, int timeoutMs) {
    Window last;
    Window now;
    const bool settled = waitFor(
        [&] {
            // The previous reading is kept so that the window counts as settled only when its id
            // and content rect agree across two polls in a row.
            last = now;
            now = window(pid, title);
            return !now.isNull() && now.id == last.id && now.content == last.content &&
                   (size.isEmpty() || now.content.size() == size) && drawn(now.content);
        },
        timeoutMs);
    // On timeout the caller gets a null Window, not the last reading.
    return settled ? now : Window();
}

Window waitForWindow(const QWidget &widget, int timeoutMs) {
    const qint64 pid = QCoreApplication::applicationPid();
    // First waits until sway shows the window at the widget's size; this result is not checked,
    // and the second wait gets the full timeout again, so the whole call can take up to twice
    // timeoutMs.
    waitFor(
        [&] {
            const Window shown = window(pid, widget.windowTitle());
            return !shown.isNull() && shown.content.size() == widget.size();
        },
        timeoutMs);
    return waitForWindow(pid, widget.windowTitle(), widget.size(), timeoutMs);
}

bool click(QPoint at, int button, int count) {
    return input({"click", QString::number(at.x()), QString::number(at.y()),
                  QString::number(button), QString::number(count)});
}

bool keys(const QStringList &names) {
    return input(QStringList{"key"} + names);
}

bool close(const Window &window) {
    bool ok = false;
    // sway's criteria pick the container by its id; kill asks the window to close.
    run(QStringLiteral("swaymsg"), {QStringLiteral("[con_id=%1] kill").arg(window.id)}, &ok);
    return ok;
}

QImage screen(const QRect &area) {
    bool ok = false;
    // grim's geometry is "x,y wxh", and "-" sends the PNG to standard output instead of a file.
    const QByteArray png = run(QStringLiteral("grim"),
                               {"-g",
                                QStringLiteral("%1,%2 %3x%4")
                                    .arg(area.x())
                                    .arg(area.y())
                                    .arg(area.width())
                                    .arg(area.height()),
                                "-"},
                               &ok);
    return ok ? QImage::fromData(png, "PNG") : QImage();
}

} // namespace tvxtest::wayland
