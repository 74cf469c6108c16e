/*
 * Requests a page makes of the window become short tagged strings in one list, kept in call order,
 * so a test can compare text such as "page:" plus the slot without real navigation. The same
 * object lends out its widget as the parent for overlays and content. A separate builder makes a
 * room map whose configurations are nested as JSON text.
 */
#pragma once
// A main window stand-in for the home and connect screens: a real widget that overlays lie on, and a
// record of what the pages ask of the window.
#include <QJsonDocument>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include "Main/IMainHost.h"
#include "Main/MainPages.h"

namespace hometest {

class RecordingMainHost final : public IMainHost
{
public:
    RecordingMainHost()
    {
        window.resize(1140, 640);
        window.setStyleSheet(QStringLiteral("background: #1f2027;"));
    }
    void showPage(const QString &slot) override { calls << "page:" + slot; }
    void navigationToolAction(NavigationOperation op) override
    {
        calls << QStringLiteral("nav:%1").arg(int(op));
    }
    void goBack() override { calls << "back"; }
    QString currentPage() const override { return QString(); }
    // The action and the callback are dropped, so code that waits for the alert's answer never
    // gets one here.
    void showAlert(const QString &text, QVAlertAction, std::function<void()>) override { calls << "alert:" + text; }
    void showLoading() override {}
    void hideLoading() override {}
    void openUrl(const QUrl &url) override { calls << "open:" + url.toString(); }
    QString currentAccount() const override { return QStringLiteral("tester"); }
    // The override is const but callers need a mutable parent, hence the cast. The widget is a
    // member, so the pointer is valid only while this host lives.
    QWidget *overlayHost() const override { return const_cast<QWidget *>(&window); }
    QWidget *contentArea() const override { return const_cast<QWidget *>(&window); }

    QWidget window;
    QStringList calls;
};

inline QVariantMap storedRoom(const QString &mid, int state, int ping, const QStringList &configNames)
{
    QVariantList entries;
    // Ids follow list order from 1: names A and B get config_id 1 and 2.
    int id = 1;
    for (const QString &n : configNames)
        entries.append(QVariantMap{{"hw_config_typename", n}, {"config_id", id++}});
    return {{"mMid", mid},
            {"mName", "机房" + mid},
            {"mIdcState", state},
            {"mPing", QString::number(ping)},
            {"mIDC_config", QString::fromUtf8(QJsonDocument::fromVariant(QVariantMap{{"idc_config", entries}}).toJson())}};
}

} // namespace hometest
