#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral(u"Transfer dat do mobiního zařízení s Zorvinkou"));
    window.resize(688, 431);
    window.show();
    return app.exec();
}
