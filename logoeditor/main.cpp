/*
 * Starts the logo editor. It returns 1 if the platform choice fails, then applies the style sheet
 * and runs the main window. The inner block destroys the window before TvxApplication::end
 * receives the exit code.
 */
#include "fmain.h"
#include "stylesheet.h"
#include "tvxapplication.h"

using tvx::logoeditor::Tfmain;
using tvx::system::TvxApplication;
using tvx::widgets::applyStyleSheet;

int main(int argc, char *argv[]) {
    if (!TvxApplication::choosePlatform("tvxlogo"))
        return 1;
    TvxApplication app(argc, argv, QStringLiteral("tvxlogo"));
    applyStyleSheet(app);
    int code = 0;
    {
        Tfmain fmain;
        app.setMainWindow(&fmain);
        fmain.show();
        code = app.exec();
    }
    return TvxApplication::end(code);
}
