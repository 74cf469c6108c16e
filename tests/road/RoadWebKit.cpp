// The parts of the road kit that use the browser engine directly (the login window's pages linked in, and a
// browser window of the kit's own): the road programs link the engine; a program that loads the pages from
// the module as qvclient does (bench_road) leaves this file out.
#include "RoadKit.h"

#include <QLabel>
#include <QTest>
#include <QWebEngineView>

#include <optional>

#include "Login/LoginViewController.h"
#include "Login/Web/LoginWebViews.h"
#include "WebPane.h"
#include "support/web_click.h"

namespace road {

bool Road::start(std::string &why)
{
    return start(why, LoginWeb::makers());
}

bool Road::startSignedIn(std::string &why)
{
    if (!start(why))
        return false;
    if (!signIn(QString::fromStdString(m_config.password))) {
        why = "no login form to sign in with";
        return false;
    }
    if (!waitMainWindow(20000)) {
        why = "no main window after signing in";
        return false;
    }
    return true;
}

LoginViewController *Road::startAtLogin(std::string &why)
{
    if (!start(why))
        return nullptr;
    LoginViewController *login = LoginViewController::share();
    if (!login)
        why = "no login window after the start";
    return login;
}

bool browse(const QUrl &url, const QString &stage, QString *text)
{
    WebPane page;
    page.resize(1000, 640);
    page.setWindowTitle(url.toString(QUrl::RemoveQuery));
    bool finished = false;
    bool loaded = false;
    QObject::connect(&page, &QWebEngineView::loadFinished, [&](bool ok) {
        finished = true;
        loaded = ok;
    });
    page.show();
    page.load(url);
    // The engine's first page in this process: on a busy machine its start alone can take half a minute.
    if (!waitFor([&] { return finished; }, 90000) || !loaded)
        return false;
    bool read = false;
    QString plain;
    page.page()->toPlainText([&](const QString &t) {
        plain = t;
        read = true;
    });
    waitFor([&] { return read; }, 30000);
    if (text)
        *text = plain;
    // A moment for the engine to put the page on the screen before it is grabbed.
    QTest::qWait(500);
    return grabStage(&page, stage);
}

bool loginPaneShowsItsPage(std::string &why)
{
    LoginViewController *login = LoginViewController::share();
    auto *pane = login ? qobject_cast<QVAVPlayView *>(login->avPlayView()) : nullptr;
    if (!pane) {
        why = "the login window has no web pane";
        return false;
    }
    std::optional<QString> text;
    std::optional<QVariant> pictures;
    QLabel *failure = nullptr;
    const bool shown = waitFor([&] {
        failure = pane->findChild<QLabel *>(QStringLiteral("webPlaceholderText"));
        WebPane *web = pane->webView();
        if (failure || pane->offlineImages() > 0)
            return true;
        if (!web || web->page()->isLoading())
            return false;
        text = qvtest::pageText(web, 5000);
        pictures = qvtest::pageValue(
            web, QStringLiteral("Array.from(document.images).every(i => i.complete && i.naturalWidth > 0)"), 5000);
        return text && text->contains(QStringLiteral("随时随地畅玩大作")) && pictures && pictures->toBool()
               && !qvtest::showsOneColour(web);
    }, 30000);
    if (failure)
        why = "the pane failed: " + failure->text().toStdString();
    else if (pane->offlineImages() > 0)
        why = "the pane shows the offline picture";
    else if (!shown)
        why = "the pane never showed its page (its text: \"" + text.value_or(QString()).toStdString()
              + "\"; every picture arrived: " + (pictures && pictures->toBool() ? "yes" : "no") + ")";
    else
        return true;
    return false;
}

} // namespace road
