#include "rvmicrophone.h"

#include "pulsesources.h"

TRVMicrophone::TRVMicrophone(QObject *parent) : QObject(parent) {}

TRVMicrophone::~TRVMicrophone() = default;

int TRVMicrophone::GetAudioInputDevicesCount() {
    names_.clear();
    for (const PulseSourceInfo &source : listPulseSources())
        names_.append(source.description);
    return static_cast<int>(names_.size());
}

QString TRVMicrophone::GetAudioInputDeviceName(int index) const {
    return index >= 0 && index < names_.size() ? names_.at(index) : QString();
}
