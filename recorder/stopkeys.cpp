/*
 * Defines the stop keys requested from the desktop's shortcuts portal and builds the texts telling
 * the user how to stop a recording on Wayland. keyForDisplay renames each part of a portal trigger
 * description into the window's key names. stopKeysText and busyRecorderText combine those names
 * with the tvxrec --stop command and, where a tray is available, the tray icon.
 */
#include "stopkeys.h"

#include <QHash>

namespace tvx::recorder {

QList<tvx::system::PortalShortcuts::Shortcut> stopShortcuts() {
    return {{QStringLiteral("stop"), QStringLiteral("停止录制"), QStringLiteral("CTRL+F7")},
            {QStringLiteral("stop-escape"), QStringLiteral("停止录制（Esc 键）"),
             QStringLiteral("Escape")}};
}

QString keyForDisplay(const QString &trigger) {
    // The modifiers of the XDG shortcuts convention and the key names that
    // the window writes otherwise; the rest are key names as they stand.
    static const QHash<QString, QString> names = {
        {QStringLiteral("ctrl"), QStringLiteral("Ctrl")},
        {QStringLiteral("control"), QStringLiteral("Ctrl")},
        {QStringLiteral("alt"), QStringLiteral("Alt")},
        {QStringLiteral("shift"), QStringLiteral("Shift")},
        {QStringLiteral("logo"), QStringLiteral("Super")},
        {QStringLiteral("num"), QStringLiteral("NumLock")},
        {QStringLiteral("escape"), QStringLiteral("Esc")},
        {QStringLiteral("esc"), QStringLiteral("Esc")},
    };
    const QStringList parts = trigger.split(QLatin1Char('+'));
    QStringList shown;
    for (const QString &part : parts) {
        // One empty or spaced part keeps the whole description unchanged: "CTRL+" splits into
        // "CTRL" and an empty part, and "Press Ctrl" contains a space.
        if (part.isEmpty() || part.contains(QLatin1Char(' ')))
            return trigger;
        const QString name = names.value(part.toLower());
        // Known names match case-insensitively; other single characters are upper-cased ("a" gives
        // "A"); longer unknown names stay as written, so "CTRL+F7" gives "Ctrl+F7".
        shown << (!name.isEmpty() ? name : part.size() == 1 ? part.toUpper() : part);
    }
    return shown.join(QLatin1Char('+'));
}

namespace {

QString boundKeys(const QStringList &triggers) {
    QStringList keys;
    for (const QString &trigger : triggers)
        keys << keyForDisplay(trigger);
    // Several triggers are joined with the ideographic enumeration comma, e.g. "Ctrl+F7、Esc".
    return keys.join(QStringLiteral("、"));
}

} // namespace

QString stopKeysText(tvx::system::PortalShortcuts::State state, const QStringList &triggers,
                     bool trayAvailable) {
    using State = tvx::system::PortalShortcuts::State;
    // Bound with no triggers does not return here; it falls through to the text saying no key was
    // assigned.
    if (state == State::Bound && !triggers.isEmpty())
        return QStringLiteral("停止录制快捷键：") + boundKeys(triggers);
    // While the request is pending the text names neither the command nor the tray.
    if (state == State::Idle || state == State::Starting)
        return QStringLiteral("正在向桌面申请停止录制的快捷键……");
    // Any state other than Bound, NotOffered, Idle or Starting gets the failure sentence.
    QString text =
        state == State::Bound
            ? QStringLiteral("桌面没有为“停止录制”分配按键，可在桌面的快捷键设置中分配。")
        : state == State::NotOffered ? QStringLiteral("桌面不提供全局快捷键。")
                                     : QStringLiteral("未能向桌面申请停止录制的快捷键。");
    text += QStringLiteral("停止录制：运行命令 tvxrec --stop");
    if (trayAvailable)
        text += QStringLiteral("，或点击托盘中的红点");
    return text + QStringLiteral("。");
}

QString busyRecorderText(tvx::system::PortalShortcuts::State state, const QStringList &triggers,
                         bool trayAvailable) {
    QStringList ways;
    if (state == tvx::system::PortalShortcuts::State::Bound && !triggers.isEmpty())
        ways << QStringLiteral("按 ") + boundKeys(triggers);
    ways << QStringLiteral("运行命令 tvxrec --stop");
    if (trayAvailable)
        ways << QStringLiteral("点击托盘中的红点");
    // Only the last way gets "或": with keys and a tray the result reads keys，command，或tray; with
    // the command alone there is no "或".
    QString last = ways.takeLast();
    if (!ways.isEmpty())
        last = QStringLiteral("或") + last;
    ways << last;
    return QStringLiteral("该软件已经运行，正在录屏。停止录屏并显示该软件：") +
           ways.join(QStringLiteral("，")) + QStringLiteral("。");
}

} // namespace tvx::recorder
