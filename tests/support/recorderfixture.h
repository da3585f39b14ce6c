#pragma once

#include "autoupgrader.h"
#include "frmconverter.h"

#include <memory>

namespace tvxtest {

// The recorder's main window, created in the test's process with its
// automatic update check off: no test asks an update server.
inline std::unique_ptr<TfrmConverter> recorderWindow() {
    auto window = std::make_unique<TfrmConverter>();
    window->upgrader()->setAutoCheck(false);
    return window;
}

} // namespace tvxtest
