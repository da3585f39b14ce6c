/*
 * Turns a TRecordingFault into the sentence shown to the user and builds the two messages around
 * it: a recording that could not start, and one that was interrupted, which also states how much
 * was saved using recordedLengthText. Both put the reason first and the component's detail on the
 * last line.
 */
#include "recordingfaults.h"

namespace tvx::recorder {

QString recordingFaultReason(TRecordingFault fault) {
    switch (fault) {
    case TRecordingFault::FolderMissing:
        return QStringLiteral("保存录像的文件夹不存在或已被删除。");
    case TRecordingFault::DiskFull:
        return QStringLiteral("磁盘空间已满，请清理磁盘后再录制。");
    case TRecordingFault::WriteFailed:
        return QStringLiteral("录像文件写入失败。");
    case TRecordingFault::NoCamera:
        return QStringLiteral("未检测到摄像头，请插入摄像头后再录制。");
    case TRecordingFault::DisplayLost:
        return QStringLiteral("无法截取屏幕画面，显示器可能已断开。");
    case TRecordingFault::ScreenCastEnded:
        return QStringLiteral("桌面已停止共享屏幕（可能点击了“停止共享”，或显示器、"
                              "媒体服务已断开）。");
    case TRecordingFault::ScreenCastStalled:
        return QStringLiteral("收不到桌面共享的屏幕画面：PipeWire 的会话管理器（WirePlumber）"
                              "可能已停止运行。请重新启动它或重新登录桌面后再录制。");
    case TRecordingFault::ShareCancelled:
        return QStringLiteral("您在桌面的对话框中取消了共享屏幕。");
    case TRecordingFault::ShareRefused:
        return QStringLiteral("桌面没有允许录制屏幕。");
    case TRecordingFault::ShareNoAnswer:
        return QStringLiteral("桌面没有回应录制屏幕的请求，它的门户服务"
                              "（xdg-desktop-portal 或其后端）可能已停止响应。"
                              "请稍后再试，或注销后重新登录。");
    case TRecordingFault::PortalMissing:
        return QStringLiteral("桌面没有提供屏幕录制门户（xdg-desktop-portal 的 ScreenCast "
                              "接口）。请安装与桌面相配的门户后端：GNOME 用 "
                              "xdg-desktop-portal-gnome，KDE 用 xdg-desktop-portal-kde，sway 等 "
                              "wlroots 桌面用 xdg-desktop-portal-wlr。");
    case TRecordingFault::MediaServerMissing:
        return QStringLiteral("没有运行 PipeWire 媒体服务，桌面无法把屏幕画面交给本软件。"
                              "请启动 pipewire（以及 wireplumber）后再录制。");
    // None and Other leave the switch and get the generic text below, as does any value not
    // listed.
    case TRecordingFault::None:
    case TRecordingFault::Other:
        break;
    }
    return QStringLiteral("录制出错。");
}

QString recordingStartFailedText(TRecordingFault fault, const QString &detail) {
    // The detail always gets its own line, so an empty detail leaves a trailing newline.
    return QStringLiteral("录制未能开始：%1\n%2").arg(recordingFaultReason(fault), detail);
}

QString recordingFaultText(TRecordingFault fault, qint64 recordedMs, const QString &detail) {
    return QStringLiteral("录制已中断：%1\n已保存%2的录像，在右侧列表中。\n%3")
        .arg(recordingFaultReason(fault), recordedLengthText(recordedMs), detail);
}

// Truncates to whole seconds: 3725999 ms gives 3725 s, so h 1, m 2, s 5 and "1小时02分05秒"; anything
// under 1000 ms gives "0秒".
QString recordedLengthText(qint64 ms) {
    const qint64 seconds = ms / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    // Only the units after the leading one are padded to two digits, so "3分05秒" but never "03分".
    const auto twoDigits = [](qint64 n) {
        return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
    };
    if (h > 0)
        return QStringLiteral("%1小时%2分%3秒").arg(h).arg(twoDigits(m), twoDigits(s));
    if (m > 0)
        return QStringLiteral("%1分%2秒").arg(m).arg(twoDigits(s));
    return QStringLiteral("%1秒").arg(s);
}

} // namespace tvx::recorder
