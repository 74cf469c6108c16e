#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QVWebService;

// Where an address lies, as the region lookup answers.
struct QVSettingMapPosModel
{
    QString province;
    QString city;
    QString district;
};

// The two questions the account web service answers about an IP address: where it lies, and which
// operator serves it. Both are GET requests with the address, "typeId" 1 and the account's credentials in
// the query. Without a signed-in account the completion runs at once with "账号异常" and nothing is sent. A success has a
// value; the text is the failure to show otherwise ("网络异常", "数据异常", or the service's message).
namespace QVSettingMapTool {

using PositionCompletion = std::function<void(const std::optional<QVSettingMapPosModel> &position, const QString &failure)>;
using OperatorCompletion = std::function<void(const QString &operatorName, const QString &failure)>;

void getSettingMapWithId(QVWebService &service, const QString &ip, QObject *context, PositionCompletion completion);
void getSettingIPWithIp(QVWebService &service, const QString &ip, QObject *context, OperatorCompletion completion);

// The user's position text: "<province> - <city>", or "定位失败" when the lookup gave nothing.
QString positionText(const std::optional<QVSettingMapPosModel> &position);

} // namespace QVSettingMapTool
