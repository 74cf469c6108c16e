/*
 * Picks, at each call, either the object a context names or the shared one in its place, and turns
 * link texts from the service into addresses before they reach an opener; a refused text travels
 * as an invalid QUrl, for which open returns false.
 */
#include "Moudule/PictureLoop/ContentContext.h"

#include <QLabel>

#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "Platform/UrlOpener.h"
#include "UI/Clock.h"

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
    // Built on the first call that reaches this line and shared by every context, so the returned
    // reference outlives the context it came from.
    static DesktopUrlOpener desktop;
    return opener ? *opener : desktop;
}

UI::IClock &ContentContext::timeSource() const
{
    return clock ? *clock : UI::mainClock();
}

void styleTileTitleField(QLabel *field)
{
    if (field)
        field->setStyleSheet(QStringLiteral("QLabel { border: 1px solid black; border-radius: 8px; background: transparent; }"));
}

namespace ContentLinks {

QUrl linkAddress(const QString &text)
{
    if (text.contains(QLatin1String(kNoLinkMarker)))
        return {};
    return DesktopLinks::fromText(text);
}

QUrl serviceRoot(const QVWebService &service)
{
    QUrl root = service.baseUrl();
    if (!root.isValid() || root.host().isEmpty())
        return {};
    // Scheme, host and port stay as configured: a path such as /api/v2 becomes /.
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
