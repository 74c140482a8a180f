#include "config_folder.h"
#include "heap.h"
#include "reporting.h"
#include "tform1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    prepareHeap();
    QApplication app(argc, argv);
    // Ties the window to the desktop entry, so the desktop shows the menu's name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTROV_APP_ID));
    DialogReporter reporter(applicationTitle(argc > 0 ? argv[0] : "Kestrov"));
    TForm1 Form1(
        reporter, [] { QApplication::beep(); }, PortFolders::ofMachine(configFolder() / "ports"));
    Form1.create();
    if (Form1.terminated())
        return 0;
    Form1.show();
    app.exec();
    return 0;
}
