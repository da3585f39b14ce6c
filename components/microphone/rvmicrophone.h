#pragma once

#include "pulsesources.h"

#include <QList>
#include <QObject>
#include <QString>

// Enumerates the audio inputs: every PulseAudio source, the server's default
// first, then the other microphones and line inputs, then the monitors of
// outputs, under their descriptions. These are the names under which the
// capture component opens its audio inputs. No server or no source means zero
// devices, never an error. UI thread.
class TRVMicrophone : public QObject {
    Q_OBJECT
public:
    explicit TRVMicrophone(QObject *parent = nullptr);
    ~TRVMicrophone() override;

    // Asks the sound server afresh and returns the number of audio inputs.
    int GetAudioInputDevicesCount();
    // Display name of an input from the last count, "" when out of range.
    QString GetAudioInputDeviceName(int index) const;
    // Whether an input from the last count is the monitor of an output (it
    // records what plays, not a microphone); false when out of range.
    bool IsOutputMonitor(int index) const;

private:
    QList<tvx::microphone::PulseSourceInfo> sources_;
};
