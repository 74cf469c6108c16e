#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "CommonTool/ReplyEnvelope.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"

// The activity-coin campaign's page layout and coin icon from the account web service (no state). Every
// completion runs once per call on the GUI thread, unless its context object has gone by then. On success
// the text is "已无更多记录"; on failure the record is none and the text says why ("网络异常", "数据异常",
// or the reply's message, "暂无活动" when it has none). The tools show nothing themselves.
class QVActivityCoinTool
{
public:
    QVActivityCoinTool() = delete;

    using CoinCompletion = std::function<void(const std::optional<QVActivityCoinModel> &model,
                                              const std::optional<QList<QVActivityCoinBtnModel>> &buttons,
                                              const QString &text)>;
    // address: the icon's address; the empty text (not none) when no reply arrived.
    using IconCompletion = std::function<void(const std::optional<QString> &address, const QString &text)>;

    // activityCoin (device "PC", credentials).
    static void getActivityCoin(QObject *context, CoinCompletion completion);
    // activityIcon (device "PC", credentials).
    static void getActivityCoinIcon(QObject *context, IconCompletion completion);

    // The conversions after the envelope (pure; tests feed them replies).
    static std::pair<std::optional<QVActivityCoinStatusModel>, QString> readStatus(const ReplyEnvelope &envelope);
    struct Layout
    {
        std::optional<QVActivityCoinModel> model;
        std::optional<QList<QVActivityCoinBtnModel>> buttons;
        QString text;
    };
    static Layout readLayout(const ReplyEnvelope &envelope);
    static std::pair<std::optional<QString>, QString> readIcon(const ReplyEnvelope &envelope);
};
