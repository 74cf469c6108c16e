// The reference for the client's start-up: a minimal Qt Widgets window with one line of text, the least
// a Qt program of this machine does before its first window is mapped.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("登录"));
    window.resize(400, 300);
    window.show();
    return app.exec();
}
