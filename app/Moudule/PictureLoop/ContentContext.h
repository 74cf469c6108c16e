#pragma once

#include <QString>
#include <QUrl>

class IUrlOpener;
class QVImageLoader;
class QVWebService;
namespace UI {
class IClock;
}

// What the home content and the static pages use from the rest of the client. Every member may be left
// null: the shared web-service client, the shared image loader, the desktop's browser and the main clock
// are used then. Tests hand in their own.
struct ContentContext
{
    QVWebService *service = nullptr;
    QVImageLoader *images = nullptr;
    IUrlOpener *opener = nullptr;
    UI::IClock *clock = nullptr;

    QVWebService &web() const;
    QVImageLoader &imageLoader() const;
    IUrlOpener &urlOpener() const;
    UI::IClock &timeSource() const;
};

class QLabel;

// The frame of a content tile's title field: rounded by 8 with a 1-point border in the default layer border
// colour, opaque black, and its own background left transparent.
void styleTileTitleField(QLabel *field);

// Names of the notifications the content pages post to the main window (no object, no user information).
namespace ContentNotifications {
// The back buttons: the main window shows its home content page.
inline constexpr const char *kBackToMain = "kNotificationName_backToMain";
// The customer-service page's price-list link: the main window shows the price-list page.
inline constexpr const char *kRechargeStandard = "kNotificationName_RechargeStandrd";
} // namespace ContentNotifications

// Addresses that content from the service asks to open.
namespace ContentLinks {

// The marker of an entry without a link.
inline constexpr const char *kNoLinkMarker = "errorUrl";

// The address a link text from the service opens, or an invalid QUrl when nothing may open: a text with
// the no-link marker gives nothing; otherwise as DesktopLinks::fromText (http, https and mailto, each as
// itself; a text without a scheme is a web address).
QUrl linkAddress(const QString &text);

// The root page of the account web service (its base address with the path "/"); invalid when no
// service address is configured.
QUrl serviceRoot(const QVWebService &service);

// Opens the address through the opener when it is valid; false otherwise.
bool open(IUrlOpener &opener, const QUrl &address);

} // namespace ContentLinks
