#include "Moudule/PictureLoop/ContentContext.h"

#include <QLoggingCategory>

#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "Platform/UrlOpener.h"
#include "UI/Clock.h"

namespace {
Q_LOGGING_CATEGORY(lcContent, "qv.content")
}

QVWebService &ContentContext::web() const
{
    return service ? *service : *QVWebService::share();
}

QVImageLoader &ContentContext::imageLoader() const
{
    return images ? *images : *QVImageLoader::share();
}

IUrlOpener &ContentContext::urlOpener() const
{
    static DesktopUrlOpener desktop;
    return opener ? *opener : desktop;
}

UI::IClock &ContentContext::timeSource() const
{
    return clock ? *clock : UI::mainClock();
}

namespace ContentLinks {

QUrl linkAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1String(kNoLinkMarker)))
        return {};
    const QString full = trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("https://") + trimmed;
    const QUrl url(full, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        // Only the scheme is logged: the rest of a refused address may carry anything.
        qCWarning(lcContent) << "refused a content link with scheme" << url.scheme() << "valid" << url.isValid();
        return {};
    }
    return url;
}

QUrl serviceRoot(const QVWebService &service)
{
    QUrl root = service.baseUrl();
    if (!root.isValid() || root.host().isEmpty())
        return {};
    root.setPath(QStringLiteral("/"));
    root.setQuery(QString());
    root.setFragment(QString());
    return root;
}

bool open(IUrlOpener &opener, const QUrl &address)
{
    if (!address.isValid() || address.isEmpty())
        return false;
    return opener.openUrl(address);
}

} // namespace ContentLinks
