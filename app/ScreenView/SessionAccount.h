#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// What the session's tools read and change of the signed-in account and its session: the chosen
// configuration and billing way, the balances shown on the toolbar, the daily-quiz day and the new-user
// flag of the guide tour. The default reads the process-wide session state and the user defaults; tests
// install their own. Main thread.
class ISessionAccount
{
public:
    // Fees per 15 minutes of the hardware configuration selected on the home panel.
    struct ConfigFees
    {
        qint64 vipFee = 0;
        qint64 guestFee = 0;
    };

    virtual ~ISessionAccount() = default;

    virtual quint64 hwConfig() const = 0;
    virtual quint64 blType() const = 0;
    virtual void setBlType(quint64 billingWay) = 0;
    // The points balance as shown ("coupon") and as a number.
    virtual QString couponText() const = 0;
    virtual qint64 coupon() const = 0;
    // The activity-coin count as shown.
    virtual QString chestTimes() const = 0;
    virtual int loginType() const = 0;
    // The user record carries a VIP level at all (whatever its value).
    virtual bool hasVipLevel() const = 0;
    // The selected configuration's fees; none when nothing is selected.
    virtual std::optional<ConfigFees> selectedConfigFees() const = 0;

    virtual bool isNewUser() const = 0;
    virtual void setIsNewUser(bool isNew) = 0;
    // Today's quiz answered by this account.
    virtual bool getEverydayAnswer() const = 0;
    virtual void saveEverydayAnswer() = 0;

    // The one in use: the installed one, else the default.
    static ISessionAccount *share();
    // Null restores the default; the caller keeps ownership.
    static void install(ISessionAccount *account);
};

// Free configuration and billing codes the tools compare against.
namespace SessionCodes {
inline constexpr quint64 kFreeConfig = 5;
inline constexpr quint64 kWayPackage = 1;
inline constexpr quint64 kWayPoints = 2;
inline constexpr quint64 kWayCoins = 7;
} // namespace SessionCodes
