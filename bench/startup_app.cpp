// The tool's own start-up, as main() does it, up to the first painted window.

#include "config_folder.h"
#include "first_paint.h"
#include "heap.h"
#include "reporting.h"
#include "tform1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    prepareHeap();
    QApplication app(argc, argv);
    DialogReporter reporter(applicationTitle(argc > 0 ? argv[0] : "Kestrov"));
    TForm1 form(
        reporter, [] { QApplication::beep(); }, PortFolders::ofMachine(configFolder() / "ports"));
    form.create();
    if (form.terminated())
        return 1;
    FirstPaint watch(&form);
    form.show();
    return app.exec();
}
