#pragma once

#include <chrono>

namespace tvx::pipeline {

// The longest any stage waits (for data, for room, for a device) before it
// looks at its stop flag again: a stop or a fault elsewhere ends every stage
// within about this time.
inline constexpr std::chrono::milliseconds kStopPoll{20};

} // namespace tvx::pipeline
