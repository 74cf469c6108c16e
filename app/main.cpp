#include <QApplication>

#include "Platform/MainWindowPlaceholder.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QVClient"));
    QWidget *window = createStartupWindow();
    window->show();
    const int status = app.exec();
    delete window;
    return status;
}
