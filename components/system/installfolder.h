#pragma once

#include <QString>

// The folder of the running program file, with its trailing separator. Every
// shared file (logo.png, the mp4 folder, the sibling programs) is found from here.
QString installFolder();
