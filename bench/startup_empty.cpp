// The start-up baseline: an empty Qt window of the tool's size.

#include "first_paint.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.move(363, 167);
    window.resize(676, 640);
    FirstPaint watch(&window);
    window.show();
    return app.exec();
}
