#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "Network/QVWebCredentials.h"

class QVWebService;

// One good of the points-exchange shop (prize).
struct QVInterExchangeModel
{
    QString dsc;   // description
    QString pic;   // address of the picture
    QString title; // name
    QString picName;
    quint64 id = 0;       // sent as prizeId
    quint64 integral = 0; // price in points
    quint64 type = 0;     // 1: physical good, delivered; anything else: virtual
    quint64 inventory = 0; // 0: sold out

    bool isPhysical() const { return type == 1; }
    bool soldOut() const { return inventory == 0; }
    static QVInterExchangeModel fromJson(const QJsonObject &object);
};

// One points movement (integralDetails).
struct QVIntegralRecordModel
{
    QString title;
    QString integral; // as the service writes it ("+20", "-1000")
    QString changeTime;

    static QVIntegralRecordModel fromJson(const QJsonObject &object);
};

// One exchange of the user (changeQuery).
struct QVIntegralExchangeRecordModel
{
    qint64 id = 0;
    qint64 fill = 0; // 1: the tracking number is there
    qint64 type = 0; // 1: physical good
    QString consigneeAdd;
    QString consigneeName;
    QString consigneePhone;
    QString creteTime;
    QString message;
    QString title;
    QString courier;
    QString courierNumber;

    static QVIntegralExchangeRecordModel fromJson(const QJsonObject &object);
};

// The delivery data of one account: used to fill the physical-good exchange dialog.
struct QVDeliveryAddress
{
    QString phone;
    QString contact;
    QString address;
};

// The points exchange's road to the account web service: the goods, an exchange, the points record and
// the exchange record; and the stored delivery data. No instances.
//
// Completions run on the GUI thread unless `context` is gone by then. Failure texts: "网络异常" (no
// readable reply), "数据异常" (wrong shape), or the reply's own message ("暂无活动" when it has none).
class QVIntergralExchangeDataTool
{
public:
    QVIntergralExchangeDataTool() = delete;

    // Records asked for per points-record request.
    static constexpr quint64 kRecordBatch = 1000;

    // The client used by every call: the one given here, else QVWebService::share(). Null restores that.
    static void setService(QVWebService *service);
    static QVWebService *service();

    // goods: the goods in reply order (empty on failure); failureText: null on success.
    using GoodsCompletion = std::function<void(const QList<QVInterExchangeModel> &goods, const QString &failureText)>;
    using RecordsCompletion =
        std::function<void(const std::optional<QList<QVIntegralRecordModel>> &records, const QString &failureText)>;
    using ExchangeRecordsCompletion = std::function<void(
        const std::optional<QList<QVIntegralExchangeRecordModel>> &records, const QString &failureText)>;

    // The outcome of an exchange request.
    struct ExchangeOutcome
    {
        bool success = false;
        bool replied = true; // false when no readable reply came
        QString text; // what the user is told: the service's message, or a failure text
    };
    using ExchangeCompletion = std::function<void(const ExchangeOutcome &outcome)>;

    // prize (presentor "269358", vest "3", type "1"; no credentials).
    static void getPrizeWithSuccess(QObject *context, GoodsCompletion completion);
    // integralDetails (startNum, endNum, credentials).
    static void getIntegralRecordBegin(quint64 begin, quint64 end, QObject *context, RecordsCompletion completion);
    // changeQuery (credentials only).
    static void getIntegralExchangeRecordCompletion(QObject *context, ExchangeRecordsCompletion completion);
    // exchange (the given parameters followed by the credentials).
    static void exchange(const QVWebParams &params, QObject *context, ExchangeCompletion completion);

    // The steps after the reply, one per call (pure; tests feed them replies). `reply` is the parsed body.
    static std::pair<QList<QVInterExchangeModel>, QString> readGoods(const QJsonValue &reply);
    static std::pair<std::optional<QList<QVIntegralRecordModel>>, QString> readIntegralRecords(const QJsonValue &reply);
    static std::pair<std::optional<QList<QVIntegralExchangeRecordModel>>, QString>
    readExchangeRecords(const QJsonValue &reply);
    // Success is a "message" that contains "兑换成功", whatever the retcode; the message is the text shown
    // ("数据异常" when there is none).
    static ExchangeOutcome readExchange(const QJsonValue &reply);

    // The signed-in account's delivery data (empty texts when none is stored for it).
    static QVDeliveryAddress deliveryAddress();
    // Stores the delivery data for the signed-in account only.
    static void saveDeliveryAddress(const QVDeliveryAddress &address);
};
