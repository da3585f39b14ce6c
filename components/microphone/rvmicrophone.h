#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Enumerates the audio inputs: every PulseAudio source in the server's order,
// the monitors of outputs included, under their descriptions. These are the
// names under which the capture component opens its audio inputs. No server or
// no source means zero devices, never an error. UI thread.
class TRVMicrophone : public QObject {
    Q_OBJECT
public:
    explicit TRVMicrophone(QObject *parent = nullptr);
    ~TRVMicrophone() override;

    // Asks the sound server afresh and returns the number of audio inputs.
    int GetAudioInputDevicesCount();
    // Display name of an input from the last count, "" when out of range.
    QString GetAudioInputDeviceName(int index) const;

private:
    QStringList names_;
};
