/*
 * Answers the activity pages by forwarding to the main window, the user manager and one
 * process-wide coin count. The count starts at 0 and changes through set() or, once track() has
 * run, through user-record notifications.
 */
#include "Moudule/NavigationToolView/QVActivityView/ActivityHost.h"

#include <atomic>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Main/IMainHost.h"
#include "Manager/QVUserManager.h"

void MainActivityHost::showAlertView(const QString &text)
{
    if (m_host)
        m_host->showAlert(text);
}

int MainActivityHost::loginType() const
{
    const std::optional<QVUser> user = QVUserManager::share()->user();
    return user ? user->loginType : 0;
}

quint32 MainActivityHost::coinCount() const
{
    return ActivityCoinBalance::current();
}

namespace ActivityCoinBalance {

namespace {
std::atomic<quint32> g_count{0};
std::atomic<bool> g_tracking{false};
const int g_observer = 0;
} // namespace

void track()
{
    // The exchange sets the flag and returns its old value in one step, so only the first caller
    // registers the observer.
    if (g_tracking.exchange(true))
        return;
    Notification_register(EngineNames::kNotificationName_ReceiveUserInfoUpdate, &g_observer,
                          [](const QVariantMap &record) {
                              const QVariant count = record.value(QStringLiteral("chestTimes"));
                              bool ok = false;
                              const qulonglong value = count.toULongLong(&ok);
                              // A missing, negative or non-numeric count, or one above 4294967295,
                              // leaves the previous count standing.
                              if (ok && value <= 0xffffffffULL)
                                  g_count.store(quint32(value));
                          });
}

quint32 current()
{
    return g_count.load();
}

void set(quint32 count)
{
    g_count.store(count);
}

} // namespace ActivityCoinBalance
