#pragma once

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrlQuery>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "CommonTool/HelpMethod.h"
#include "Moudule/IntergralExchange/IntergralExchangeHost.h"
#include "Moudule/IntergralExchange/QVIEDetailView.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeData.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "support/ui/WebServiceFixture.h"

namespace exchangetest {

// Records what the screens ask of their window; chosen goods open their dialog over `cover`.
struct RecordingHost : IIntergralExchangeHost
{
    void showAlertView(const QString &text) override { alerts.append(text); }
    void showAlert(const QString &text) override { modalAlerts.append(text); }
    void showIEVirtualDetailView(const QVInterExchangeModel &model) override
    {
        chosen.append(model);
        if (cover)
            dialogs.append(QVIEDetailView::showOver(this, cover, model));
    }

    QWidget *cover = nullptr;
    QStringList alerts;
    QStringList modalAlerts;
    QList<QVInterExchangeModel> chosen;
    QList<QPointer<QVIEDetailView>> dialogs;
};

// A dialog that was closed (it is deleted once control returns to the event loop).
template <typename T>
bool closed(const QPointer<T> &dialog)
{
    return !dialog || dialog->isClosing();
}

using qvtest::NotificationLog;

// The window's recorder, made before the web service's client so that a reply still on its way when a
// test ends is dropped with the client before the host goes.
struct WithHost
{
    RecordingHost host;
};

// The live test web service with the exchange and lucky-draw tools using its client.
struct LiveService : WithHost, qvtest::WebServiceFixture
{
    void SetUp() override
    {
        WebServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        QVIntergralExchangeDataTool::setService(&client);
        QVLuckDrawDataTool::setService(&client);
    }
    void TearDown() override
    {
        QVIntergralExchangeDataTool::setService(nullptr);
        QVLuckDrawDataTool::setService(nullptr);
    }

    // The default account's credential parameters, as sent after a call's own.
    static QList<QPair<QString, QString>> credentialParams()
    {
        return {{QStringLiteral("uname"), QStringLiteral("tester")},
                {QStringLiteral("type"), QStringLiteral("0")},
                {QStringLiteral("uword"), QStringLiteral("secret-Passw0rd")}};
    }

    // The goods of the test service, in reply order.
    QList<QVInterExchangeModel> allGoods()
    {
        QList<QVInterExchangeModel> list;
        bool done = false;
        QObject context;
        QVIntergralExchangeDataTool::getPrizeWithSuccess(&context, [&](const auto &goods, const QString &) {
            list = goods;
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done; }, 20000));
        return list;
    }
    // The goods with that id.
    QVInterExchangeModel goods(quint64 id)
    {
        for (const auto &good : allGoods()) {
            if (good.id == id)
                return good;
        }
        ADD_FAILURE() << "no goods " << id;
        return {};
    }
    // The first good of a kind that the default account can afford (3000 points) or, with
    // `affordable` false, that it cannot; sold out only when asked.
    QVInterExchangeModel pick(bool physical, bool soldOut = false, bool affordable = true)
    {
        for (const auto &good : allGoods()) {
            if (good.isPhysical() == physical && good.soldOut() == soldOut && (good.integral <= 3000) == affordable)
                return good;
        }
        ADD_FAILURE() << "no such goods: physical " << physical << " sold out " << soldOut;
        return {};
    }
    // Stores the default account's delivery data (physical goods need it).
    static void storeAddress()
    {
        QVIntergralExchangeDataTool::saveDeliveryAddress(
            {QStringLiteral("13800000000"), QStringLiteral("张三"), QStringLiteral("北京市海淀区中关村大街1号")});
    }
};

// A scripted points-record service on 127.0.0.1: integralDetails answers with as many records as the
// next entry of `batches` (then none), numbered from startNum; every request is logged.
class ScriptedRecords
{
public:
    QList<int> batches;
    QList<QPair<QString, QString>> requests; // startNum, endNum

    bool start()
    {
        m_server.route(QStringLiteral("/ucenter/app_api/integralDetails.php"), [this](const QHttpServerRequest &request) {
            const QUrlQuery query(request.url());
            const QString start = query.queryItemValue(QStringLiteral("startNum"));
            requests.append({start, query.queryItemValue(QStringLiteral("endNum"))});
            const int count = batches.isEmpty() ? 0 : batches.takeFirst();
            QJsonArray records;
            for (int i = 0; i < count; ++i) {
                const int number = start.toInt() + i;
                records.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("记录%1").arg(number)},
                                           {QStringLiteral("integral"), QStringLiteral("+%1").arg(number)},
                                           {QStringLiteral("changeTime"), QStringLiteral("2026-12-01 10:00:00")}});
            }
            const QJsonObject reply{{QStringLiteral("retcode"), 0},
                                    {QStringLiteral("result"), QJsonObject{{QStringLiteral("Record"), records}}}};
            return QHttpServerResponse(QByteArrayLiteral("application/json"),
                                       QJsonDocument(reply).toJson(QJsonDocument::Compact));
        });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
        return m_port != 0;
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

} // namespace exchangetest
