#include "host/Host.h"

#include <QApplication>
#include <QMainWindow>

int HostStartGui(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("zerva");
    window.show();
    return app.exec();
}
