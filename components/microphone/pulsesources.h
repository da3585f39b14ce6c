#pragma once

#include <QList>
#include <QString>

namespace tvx::microphone {

// How long an enumeration waits for the sound server before it gives up: a
// missing server must not stall the window that asks.
inline constexpr int kPulseConnectTimeoutMs = 1500;

struct PulseSourceInfo {
    QString name;         // the server's name, by which a recording stream opens it
    QString description;  // the name shown to the user
    bool monitor = false; // the monitor of an output: it records what plays
};

// The order in which sources are offered for recording: the server's default
// source, then the other real inputs, then the monitors of outputs, each group
// in the given order. Most desktops list every output's monitor before the
// microphones, so the server's order would offer the speaker loop-back first.
QList<PulseSourceInfo> inRecordingOrder(QList<PulseSourceInfo> sources,
                                        const QString &defaultSource);

// Every source of the PulseAudio server, monitors of outputs included, in
// recording order. Empty when no server answers within timeoutMs. Thread-safe
// (each call uses a connection of its own).
QList<PulseSourceInfo> listPulseSources(int timeoutMs = kPulseConnectTimeoutMs);

} // namespace tvx::microphone
