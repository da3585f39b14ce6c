#include "fmain.h"
#include "stylesheet.h"
#include "tvxapplication.h"

int main(int argc, char *argv[]) {
    if (!TvxApplication::preparePlatform("tvxlogo"))
        return 1;
    TvxApplication app(argc, argv, QStringLiteral("tvxlogo"));
    applyStyleSheet(app);
    Tfmain fmain;
    app.setMainWindow(&fmain);
    fmain.show();
    return app.exec();
}
