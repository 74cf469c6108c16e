#include "Platform/UrlOpener.h"

#include <QDesktopServices>
#include <QLoggingCategory>

#include "CommonTool/CommonTool.h"

Q_LOGGING_CATEGORY(lcUrlOpener, "qv.platform.url")

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid()) {
        qCWarning(lcUrlOpener) << "not opening an invalid address";
        return false;
    }
    // One browser for the whole client: an opener installed through CommonTool (the road's) takes it.
    if (const CommonTool::UrlOpener opener = CommonTool::urlOpener())
        return opener(url);
    if (!QDesktopServices::openUrl(url)) {
        qCWarning(lcUrlOpener) << "the desktop did not open" << url.scheme() << "address of" << url.host();
        return false;
    }
    return true;
}
