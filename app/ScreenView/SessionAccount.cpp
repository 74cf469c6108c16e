/*
 * Answers the session tools' questions about the signed-in account by forwarding to the shared
 * user manager, the selection model and the user defaults. The adapter keeps no values itself, so
 * each call looks them up afresh. Without a user record, the points balance comes from the stored
 * defaults, while the other values read from that record become zero or false.
 */
#include "ScreenView/SessionAccount.h"

#include <QVariantList>

#include "CommonTool/HelpMethod.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"

namespace {

const QString kHwConfigDataKey = QStringLiteral("kUserDefaultsKey_HwConfigData");

// Parses as an integer first, since a double loses exactness above 2^53. "12.7" fails that and is
// cut to 12 through the double; empty or non-numeric text, "12abc" included, gives 0.
qint64 leadingInteger(const QVariant &value)
{
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (ok)
        return number;
    return qint64(value.toDouble());
}

// Reads the process-wide session state and the user defaults.
class DefaultSessionAccount final : public ISessionAccount
{
public:
    quint64 hwConfig() const override { return QVUserManager::share()->hwConfig(); }
    quint64 blType() const override { return QVUserManager::share()->blType(); }
    void setBlType(quint64 billingWay) override { QVUserManager::share()->setBlType(billingWay); }
    QString couponText() const override
    {
        const auto user = QVUserManager::share()->user();
        // A user record wins even when its coupon is empty: the result is then "0", not the stored
        // balance.
        const QString text = user ? user->coupon : UserDefaults_getString(QStringLiteral("coupon"));
        return text.isEmpty() ? QStringLiteral("0") : text;
    }
    qint64 coupon() const override
    {
        const auto user = QVUserManager::share()->user();
        return leadingInteger(user ? QVariant(user->coupon) : UserDefaults_getValue(QStringLiteral("coupon")));
    }
    QString chestTimes() const override
    {
        const auto user = QVUserManager::share()->user();
        return user && !user->chestTimes.isEmpty() ? user->chestTimes : QStringLiteral("0");
    }
    int loginType() const override
    {
        const auto user = QVUserManager::share()->user();
        return user ? user->loginType : 0;
    }
    bool hasVipLevel() const override
    {
        const auto user = QVUserManager::share()->user();
        // Tests null rather than empty, so a level that is present but blank still counts.
        return user && !user->vipLevel.isNull();
    }
    std::optional<ConfigFees> selectedConfigFees() const override
    {
        const unsigned typeId = QVSelectionModel::share()->typeId();
        if (typeId == QVSelectionModel::kNone)
            return std::nullopt;
        std::optional<ConfigFees> found;
        // The last matching entry wins, as the home panel marks it.
        for (const QVariant &entry : UserDefaults_getArray(kHwConfigDataKey)) {
            const QVariantMap config = entry.toMap();
            // Both sides are compared as signed 64-bit numbers; an entry without a typeId reads as
            // 0.
            if (leadingInteger(config.value(QStringLiteral("typeId"))) != qint64(typeId))
                continue;
            // A fee missing from the entry becomes 0.
            found = ConfigFees{leadingInteger(config.value(QStringLiteral("vipFee"))),
                               leadingInteger(config.value(QStringLiteral("guestFee")))};
        }
        return found;
    }
    bool isNewUser() const override { return QVUserManager::share()->isNewUser(); }
    void setIsNewUser(bool isNew) override { QVUserManager::share()->setIsNewUser(isNew); }
    bool getEverydayAnswer() const override { return QVUserManager::share()->getEverydayAnswer(); }
    void saveEverydayAnswer() override { QVUserManager::share()->saveEverydayAnswer(); }
};

ISessionAccount *g_installed = nullptr;

} // namespace

ISessionAccount *ISessionAccount::share()
{
    static DefaultSessionAccount fallback;
    // Chosen anew at each call, so a pointer obtained before install() still refers to the earlier
    // object.
    return g_installed ? g_installed : &fallback;
}

void ISessionAccount::install(ISessionAccount *account)
{
    // Only the pointer is kept: install null before destroying the account, or share() returns a
    // dangling one.
    g_installed = account;
}
