#pragma once
// A user's click on an element of a page in an embedded web view: real input events (move, press,
// release) on the widget that takes the view's input, at the middle of the element as the page lays it
// out. What a script's click can never be. And what the view shows: the page's text, its picture.

#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <memory>
#include <optional>

#include "support/qtloop.h"

namespace qvtest {

// Runs `script` in the page and waits for its value; none when the page did not answer in time.
inline std::optional<QVariant> pageValue(QWebEngineView *view, const QString &script, int timeoutMs)
{
    auto answer = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, [answer](const QVariant &value) { *answer = value; });
    if (!pumpUntil([&] { return answer->has_value(); }, timeoutMs))
        return std::nullopt;
    return *answer;
}

// The text the page shows a reader (its body's innerText; "" without a body); none when the page did not
// answer in time.
inline std::optional<QString> pageText(QWebEngineView *view, int timeoutMs)
{
    const std::optional<QVariant> text =
        pageValue(view, QStringLiteral("document.body ? document.body.innerText : ''"), timeoutMs);
    if (!text)
        return std::nullopt;
    return text->toString();
}

// Whether the widget's picture is all one colour (nothing drawn on it but a background), and that colour.
inline bool showsOneColour(QWidget *widget, QRgb *colour = nullptr)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    if (colour)
        *colour = first;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != first)
                return false;
        }
    }
    return true;
}

// Waits until the page has drawn two frames since the call: input that reaches a renderer before its first
// frames is dropped (a busy machine can take seconds to get there after the load ends).
inline bool waitForFrames(QWebEngineView *view, int timeoutMs)
{
    const QString start = QStringLiteral("(function () { window.__qvFramed = false; requestAnimationFrame(function () {"
                                         " requestAnimationFrame(function () { window.__qvFramed = true; }); }); return 1; })()");
    if (!pageValue(view, start, timeoutMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        const std::optional<QVariant> framed = pageValue(view, QStringLiteral("window.__qvFramed === true"), timeoutMs);
        if (!framed)
            return false;
        if (framed->toBool())
            return true;
        pumpFor(20);
    }
    return false;
}

// The link the view's engine last reported under the pointer or focused ("" for none), as a user sees it in
// a status line; known from the first call on for that view.
inline QString hoveredLink(QWebEngineView *view)
{
    static const char *kProperty = "qvtestHoveredLink";
    if (!view->property("qvtestHoverWatched").toBool()) {
        view->setProperty("qvtestHoverWatched", true);
        QObject::connect(view->page(), &QWebEnginePage::linkHovered, view,
                         [view](const QString &url) { view->setProperty(kProperty, url); });
    }
    return view->property(kProperty).toString();
}

// False when the page did not answer in time, the element is not there, or the view takes no input yet.
// On a link, the button is pressed once the engine has reported the link under the pointer, as a person's
// click comes well after the pointer got there.
inline bool userClickOn(QWebEngineView *view, const QString &selector, int timeoutMs = 20000)
{
    if (!waitForFrames(view, timeoutMs))
        return false;
    hoveredLink(view);
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("s"), selector}}).toJson(QJsonDocument::Compact));
    const QString script = QStringLiteral("(function () { var e = document.querySelector((%1).s); if (!e) return '';"
                                          " var r = e.getBoundingClientRect(); var a = e.closest('a[href]');"
                                          " return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2,"
                                          " link: a ? a.href : ''}); })()")
                               .arg(quoted);
    const std::optional<QVariant> answer = pageValue(view, script, timeoutMs);
    if (!answer)
        return false;
    const QString rect = answer->toString();
    QWidget *input = view->focusProxy();
    if (rect.isEmpty() || !input)
        return false;
    const QJsonObject at = QJsonDocument::fromJson(rect.toUtf8()).object();
    const QPoint point(qRound(at.value(QStringLiteral("x")).toDouble()), qRound(at.value(QStringLiteral("y")).toDouble()));
    const QString link = at.value(QStringLiteral("link")).toString();
    // The pointer comes to the element in small steps, again until the engine has reported the link under it
    // (a move to where the pointer already is reaches no page, and a renderer busy drawing its first frames
    // may miss one).
    const auto onTheLink = [&] { return link.isEmpty() || QUrl(hoveredLink(view)) == QUrl(link); };
    QElapsedTimer waited;
    waited.start();
    for (int step = 1;; ++step) {
        QTest::mouseMove(input, point + QPoint(1 + step % 2, 1 + (step / 2) % 2));
        QTest::mouseMove(input, point);
        if (pumpUntil(onTheLink, 300))
            break;
        if (waited.elapsed() > timeoutMs)
            return false;
    }
    QTest::mouseClick(input, Qt::LeftButton, {}, point);
    return true;
}

} // namespace qvtest
