#include "Platform/UrlOpener.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QRegularExpression>

#include "CommonTool/CommonTool.h"

Q_LOGGING_CATEGORY(lcUrlOpener, "qv.platform.url")

namespace DesktopLinks {

bool mayOpen(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return url.host().isEmpty() && url.path().contains(QLatin1Char('@'));
    return false;
}

QUrl fromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A scheme is letters, digits, "+", "-" and "." before the first ":". One with a dot in it, or one
    // followed by a port number, is the host of an address written without its scheme.
    static const QRegularExpression schemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(.*)$"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = schemePrefix.match(trimmed);
    static const QRegularExpression portThenPath(QStringLiteral("^[0-9]+(?:[/?#].*)?$"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    const bool hasScheme = match.hasMatch() && !match.captured(1).contains(QLatin1Char('.'))
                           && !portThenPath.match(match.captured(2)).hasMatch();
    const QUrl url(hasScheme ? trimmed : QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    if (!mayOpen(url)) {
        // Only the scheme is logged: the rest of a refused address may carry anything.
        qCWarning(lcUrlOpener) << "refused a link with scheme" << (hasScheme ? match.captured(1) : QStringLiteral("https"))
                               << "valid" << url.isValid();
        return {};
    }
    return url;
}

} // namespace DesktopLinks

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    if (!DesktopLinks::mayOpen(url)) {
        qCWarning(lcUrlOpener) << "not opening an address of scheme" << url.scheme();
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
