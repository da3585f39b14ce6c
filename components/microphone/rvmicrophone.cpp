/*
 * Each count asks the server afresh and keeps the list, so names and monitor flags answer by index
 * into the most recent count; a failed listing empties it.
 */
#include "rvmicrophone.h"

TRVMicrophone::TRVMicrophone(QObject *parent) : QObject(parent) {}

TRVMicrophone::~TRVMicrophone() = default;

int TRVMicrophone::GetAudioInputDevicesCount() {
    sources_ = tvx::microphone::listPulseSources();
    return static_cast<int>(sources_.size());
}

QString TRVMicrophone::GetAudioInputDeviceName(int index) const {
    return index >= 0 && index < sources_.size() ? sources_.at(index).description : QString();
}

bool TRVMicrophone::IsOutputMonitor(int index) const {
    return index >= 0 && index < sources_.size() && sources_.at(index).monitor;
}
