#pragma once

#include <QString>

class SingleInstance;
class TfrmConverter;

// tvxrec --stop: a second process asks the running recorder, through the
// single-instance channel, to stop as its stop keys do. A user binds the
// command to a key of the desktop where no stop key of ours reaches the
// recorder (Wayland desktops without the shortcuts portal).

// The name of the recorder's single-instance lock and channel.
inline const QString kRecorderInstanceName = QStringLiteral("frmConverter");

// Answers stop requests on the channel of instance (which must hold the lock)
// with window's stopRecording(). Returns what failed, empty when it listens.
QString answerStopRequests(SingleInstance &instance, TfrmConverter &window);

// tvxrec --stop itself: sends the request and says what came of it; returns
// the program's exit code. Opens no display.
int sendStop(int argc, char *argv[]);
