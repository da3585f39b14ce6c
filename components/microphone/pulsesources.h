#pragma once

#include <QList>
#include <QString>

// How long an enumeration waits for the sound server before it gives up: a
// missing server must not stall the window that asks.
inline constexpr int kPulseConnectTimeoutMs = 1500;

struct PulseSourceInfo {
    QString name;        // the server's name, by which a recording stream opens it
    QString description; // the name shown to the user
};

// Every source of the PulseAudio server, monitors of outputs included, in the
// server's order. Empty when no server answers within timeoutMs. Thread-safe
// (each call uses a connection of its own).
QList<PulseSourceInfo> listPulseSources(int timeoutMs = kPulseConnectTimeoutMs);
