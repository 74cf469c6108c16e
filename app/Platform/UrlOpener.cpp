#include "Platform/UrlOpener.h"

#include <QDesktopServices>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUrlOpener, "qv.platform.url")

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid()) {
        qCWarning(lcUrlOpener) << "not opening an invalid address";
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        qCWarning(lcUrlOpener) << "the desktop did not open" << url.scheme() << "address of" << url.host();
        return false;
    }
    return true;
}
