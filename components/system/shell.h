#pragma once

#include <QString>

namespace tvx::system {

// Hands a web address, file or folder to the desktop's default handler (browser,
// player, file manager). Returns false when no handler could be started.
bool shellOpen(const QString &addressOrPath);

} // namespace tvx::system
