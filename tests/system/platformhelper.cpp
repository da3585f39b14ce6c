// A program for the platform test: chooses its platform as the suite's
// programs do, and prints the one that Qt then runs on ("PLATFORM wayland")
// and the kind of session that its screen and stop keys follow ("SESSION x11").
#include "tvxapplication.h"

#include <cstdio>

using tvx::system::TvxApplication;

int main(int argc, char **argv) {
    if (!TvxApplication::choosePlatform("platformhelper"))
        return 2;
    TvxApplication app(argc, argv, QStringLiteral("platformhelper"));
    std::printf("PLATFORM %s\nSESSION %s\n", qUtf8Printable(QGuiApplication::platformName()),
                TvxApplication::isWaylandSession() ? "wayland" : "x11");
    return TvxApplication::end(0);
}
