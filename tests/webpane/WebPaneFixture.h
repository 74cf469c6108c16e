#pragma once
// The web pane tests' fixture: a shown pane with the real browser engine, local pages in a folder of the
// test's own, loads and scripts waited for with bounds, and a click the way a user's reaches the view.

#include "webpane_env.h"

#include "WebPane.h"
#include "support/qtloop.h"
#include "support/web_click.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <memory>
#include <optional>

namespace webpanetest {

// Every wait is bounded, and generously: a start of the engine (the first, or one after its code was handed
// back) on a loaded machine can take half a minute.
constexpr int kWaitMs = 60000;

class WebPaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WEBTEST_REQUIRE_ENGINE();
        ASSERT_TRUE(m_dir.isValid());
        m_pane = std::make_unique<WebPane>();
        m_pane->resize(640, 480);
        m_pane->show();
    }

    // The policies and presenters of a test capture its locals; none may outlive it.
    void TearDown() override
    {
        if (m_pane) {
            m_pane->setNavigationPolicy({});
            m_pane->setAlertPresenter({});
        }
    }

    QUrl writePage(const QString &name, const QString &html)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(html.toUtf8());
        return QUrl::fromLocalFile(path);
    }

    // Loads url and waits for the load to end; true when it succeeded.
    bool loadAndWait(const QUrl &url)
    {
        QSignalSpy finished(m_pane.get(), &QWebEngineView::loadFinished);
        m_pane->load(url);
        if (!finished.wait(kWaitMs))
            return false;
        return finished.takeFirst().at(0).toBool();
    }

    // Runs script in the page's main world and returns its value; nullopt when no answer came in time.
    std::optional<QVariant> runJs(const QString &script)
    {
        return runJsIn(m_pane.get(), script);
    }

    static std::optional<QVariant> runJsIn(WebPane *pane, const QString &script)
    {
        return qvtest::pageValue(pane, script, kWaitMs);
    }

    // A user's left click in the middle of the page's element `selector` (real input events on the view).
    static bool userClick(WebPane *pane, const QString &selector) { return qvtest::userClickOn(pane, selector, kWaitMs); }

    QTemporaryDir m_dir;
    std::unique_ptr<WebPane> m_pane;
};

} // namespace webpanetest
