#pragma once

#include <QList>
#include <QUrl>

#include "Platform/UrlOpener.h"

namespace qvtest {

// Records every page a screen asks to open, in order, and opens nothing. `result` is what openUrl answers.
class UrlOpenerSpy final : public IUrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return result;
    }

    QList<QUrl> opened;
    bool result = true;
};

} // namespace qvtest
