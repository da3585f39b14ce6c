#include "formmax.h"
#include "stylesheet.h"
#include "tvxapplication.h"
#include "unit1.h"

#include <QScreen>

using tvx::player::FormMAX;
using tvx::player::TForm1;
using tvx::player::TFormMAX;
using tvx::system::TvxApplication;
using tvx::widgets::applyStyleSheet;

int main(int argc, char *argv[]) {
    if (!TvxApplication::choosePlatform("tvxplay"))
        return 1;
    TvxApplication app(argc, argv, QStringLiteral("Talvex视频播放器"),
                       QStringLiteral("com.quorilo.Player"));
    applyStyleSheet(app);

    int code = 0;
    {
        // Every start opens a list window of its own: no single-instance check.
        TForm1 Form1;
        FormMAX = new TFormMAX(&Form1, TFormMAX::Program::Player);
        // Without a window manager "maximized" means nothing: fill the work area by hand.
        Form1.setGeometry(Form1.screen()->availableGeometry());
        Form1.showMaximized();
        code = app.exec();
    }
    return TvxApplication::end(code);
}
