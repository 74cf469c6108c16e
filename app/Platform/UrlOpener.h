#pragma once

#include <QString>
#include <QUrl>

// Opens web pages in the user's browser. Screens get an IUrlOpener handed in, so tests see which pages
// would open without starting a browser.
class IUrlOpener
{
public:
    virtual ~IUrlOpener() = default;
    // True when the page was handed to the browser. An empty or invalid address opens nothing.
    virtual bool openUrl(const QUrl &url) = 0;
};

// The desktop's browser (DesktopBrowser::open), or the opener installed with CommonTool::setUrlOpener().
class DesktopUrlOpener final : public IUrlOpener
{
public:
    bool openUrl(const QUrl &url) override;
};

// The user's browser, through `xdg-open` (else BROWSER, else x-www-browser), started without the client's descriptors. An address that may
// carry a secret (a query, a fragment or user info: the signed-in page's key holds the password) never goes
// on a command line, where every local user can read it: the browser is handed a private page instead
// (mode 0600 in the user's private runtime folder, removed after kForwardPageLifetimeMs or at quit) that forwards to
// the address. Other addresses go to the browser as they are.
namespace DesktopBrowser {

constexpr int kForwardPageLifetimeMs = 120000;

// True when the browser was started with the address (or its forwarding page).
bool open(const QUrl &url);
// Whether open() hands the address over through a forwarding page.
bool needsForwardPage(const QUrl &url);
// At start-up: removes the forwarding pages an earlier client left behind (one that was killed before their
// time was up) whose time is up, and the others when it comes.
void removeLeftOverPages();
// At quit: removes the forwarding pages still waiting for their time, this client's and those it took over.
void removeOwnPages();

} // namespace DesktopBrowser

// What may go to the desktop: http and https addresses with a host, and mailto addresses, each as itself.
namespace DesktopLinks {

// True for an address of a scheme the desktop may be handed.
bool mayOpen(const QUrl &url);

// The address a link text from a server opens, or an invalid QUrl when it may open nothing. The scheme is
// read first: "https://x/y" and "mailto:x@y" stay what they are; a text without one ("www.x.test/a",
// "x.test:8080/a") is a web address and gets "https://"; any other scheme (file, javascript, a custom
// handler) opens nothing.
QUrl fromText(const QString &text);

} // namespace DesktopLinks
