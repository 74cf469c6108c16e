// The second reference for the client's start-up and login window: a bare Qt window holding one web view
// that shows the login window's page (newPC_client_web/index.php of the account web service named by
// QV_ACCOUNT_SERVICE_URL), the least a Qt program does to show that page. The browser engine gets the switches
// the client gives it (drawn in software; as root without the sandbox, which refuses to run there), so that
// the two show the same page the same way.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

#include "WebPane/WebEngineSetup.h"

int main(int argc, char **argv)
{
    WebEngineSetup::prepareApplication();
    QApplication app(argc, argv);
    QString root = qEnvironmentVariable("QV_ACCOUNT_SERVICE_URL");
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    QWebEngineView window;
    window.resize(850, 640);
    window.load(QUrl(root + QStringLiteral("newPC_client_web/index.php")));
    window.show();
    return app.exec();
}
