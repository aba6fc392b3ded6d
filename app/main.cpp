// Program start: the application object, the main window, the message loop.
// No arguments and no settings of its own are read.
#include "LinkLogging.h"
#include "QtTranslations.h"
#include "TerminationSignals.h"
#include "f_Zorvinka_Transfer.h"

#include <QApplication>

using namespace Qt::StringLiterals;
using namespace zorvinka::app;

int main(int, char* argv[])
{
    // Only the program's name reaches Qt: the command line is not an input.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QCoreApplication::setApplicationName(u"ZorvinkaTransfer"_s);
    QGuiApplication::setDesktopFileName(u"cz.zorvinka.ZorvinkaTransfer"_s);
    InstallQtTranslations(app);
    RouteDiagnosticsToQt();

    TZorvinkaTransfer_Form form;
    ZorvinkaTransfer_Form = &form;
    TerminationSignals terminationSignals(&form);
    form.show();
    const int result = QApplication::exec();
    ZorvinkaTransfer_Form = nullptr;
    return result;
}
