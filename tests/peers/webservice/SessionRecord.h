#pragma once
// A session of the cloud computer as the cloud that ran it reports it, for the session-record
// endpoint (linkR): the account service answers from it when a source is set and knows the link id.

#include "SessionCharge.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace peers {

struct SessionRecord
{
    qint64 roomId = 0;
    int typeId = 0;       // hardware configuration (5: the free one)
    int billingWay = 0;   // 0 free, 1 package, 2 pay by time with points (6 counts as 2), 7 activity coins
    QDateTime start;
    QDateTime end;        // invalid while the session runs
    QString machine;
    int pointsPerQuarter = 0; // what this account pays on this configuration, points per 15 minutes
};

// Looks a session up by the link id the client asks about; nullopt for one it does not know.
// Called on the web service's thread with the service's state locked: it must be safe to call from
// any thread and must not call back into the service.
using SessionSource = std::function<std::optional<SessionRecord>(const QString &linkId)>;

// An account's balances as the service keeps them: 积分 (points), Tarvik点 (balance) and 活动币 (coins).
struct AccountBalances
{
    int points = 0;
    int balance = 0;
    int coins = 0;
    bool operator==(const AccountBalances &) const = default;
};

// Hears every change a request makes to an account's balances (an exchange, a sign-in reward, a draw), so
// that a cloud keeping the same account can follow. Called on the service's thread with its state locked:
// it must not call back into the service.
using BalanceListener = std::function<void(const QString &uname, const AccountBalances &balances)>;

} // namespace peers
