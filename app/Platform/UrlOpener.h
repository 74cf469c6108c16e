#pragma once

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

// The desktop's browser, through QDesktopServices, or the opener installed with CommonTool::setUrlOpener().
class DesktopUrlOpener final : public IUrlOpener
{
public:
    bool openUrl(const QUrl &url) override;
};
