#include "stylesheet.h"
#include "tvxapplication.h"

#include <QMainWindow>

int main(int argc, char *argv[]) {
    if (!TvxApplication::prepareX11("tvxplay"))
        return 1;
    TvxApplication app(argc, argv, QStringLiteral("Quorilo"));
    applyStyleSheet(app);
    QMainWindow Form1;
    Form1.setWindowTitle(QStringLiteral("Quorilo"));
    Form1.resize(400, 500);
    Form1.show();
    return app.exec();
}
