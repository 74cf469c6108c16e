#pragma once
// A user's click on an element of a page in an embedded web view: real input events (move, press,
// release) on the widget that takes the view's input, at the middle of the element as the page lays it
// out. What a script's click can never be.

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <optional>

#include "support/qtloop.h"

namespace qvtest {

// False when the page did not answer in time, the element is not there, or the view takes no input yet.
inline bool userClickOn(QWebEngineView *view, const QString &selector, int timeoutMs = 20000)
{
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("s"), selector}}).toJson(QJsonDocument::Compact));
    const QString script = QStringLiteral("(function () { var e = document.querySelector((%1).s); if (!e) return '';"
                                          " var r = e.getBoundingClientRect();"
                                          " return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2}); })()")
                               .arg(quoted);
    auto answer = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, [answer](const QVariant &value) { *answer = value; });
    if (!pumpUntil([&] { return answer->has_value(); }, timeoutMs))
        return false;
    const QString rect = (*answer)->toString();
    QWidget *input = view->focusProxy();
    if (rect.isEmpty() || !input)
        return false;
    const QJsonObject at = QJsonDocument::fromJson(rect.toUtf8()).object();
    const QPoint point(qRound(at.value(QStringLiteral("x")).toDouble()), qRound(at.value(QStringLiteral("y")).toDouble()));
    QTest::mouseMove(input, point);
    QTest::mouseClick(input, Qt::LeftButton, {}, point);
    return true;
}

} // namespace qvtest
