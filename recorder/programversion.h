#pragma once

namespace tvx::recorder {

// The recorder's version: an upgrade needs a higher one, and tvxrec --version
// prints it. The captions' "V1.1" and "ver 1.1" are independent of it.
inline constexpr char kRecorderVersion[] = "1.2";

} // namespace tvx::recorder
