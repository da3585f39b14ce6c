#include "frmconverter.h"

// Placeholder until the transcoder lands: nothing is queued.
void TfrmConverter::btnAddClick() {}
void TfrmConverter::btnStartClick() {}
bool TfrmConverter::conversionHoldsFile(const QString &) const { return false; }
