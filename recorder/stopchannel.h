#pragma once

#include <QString>

namespace tvx::system {
class SingleInstance;
} // namespace tvx::system

namespace tvx::recorder {

class TfrmConverter;

// tvxrec --stop: a second process asks the running recorder, through the
// single-instance channel, to stop as its stop keys do. A user binds the
// command to a key of the desktop where no stop key of ours reaches the
// recorder (Wayland desktops without the shortcuts portal).

// The name of the recorder's single-instance lock and channel.
inline const QString kRecorderInstanceName = QStringLiteral("frmConverter");

// Answers, on the channel of instance (which must hold the lock), stop
// requests with window's stopRecording() and a second start's request to show
// the window with its showIfIdle(). Returns what failed, empty when it listens.
QString answerStopRequests(tvx::system::SingleInstance &instance, TfrmConverter &window);

// tvxrec --stop itself: sends the request and says what came of it; returns
// the program's exit code. Opens no display.
int sendStop(int argc, char *argv[]);

// A second start in a Wayland session, where no key of ours reaches the
// running recorder: asks it to show its window. Empty when it did (it was
// idle), else what to tell the user: how to stop the recording it makes.
QString askToShow();

// An answer from the channel as text that can be printed: no control characters.
QString printableAnswer(const QByteArray &answer);

} // namespace tvx::recorder
