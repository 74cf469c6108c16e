#include "Engine/PlatformPackets/PlatformPacketServices.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Platform/UserDefaultsStore.h"

std::shared_ptr<dispatchAfter> MainQueueScheduler::callLater(double seconds, std::function<void()> task)
{
    return dispatch_after_on_main(std::move(task), seconds);
}

void postOnMainQueue(const QString &name, const QVariantMap &userInfo)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        Notification_send(name, userInfo);
        return;
    }
    // Queued calls to one receiver run in the order they were queued, which keeps the posting order.
    QMetaObject::invokeMethod(app, [name, userInfo] { Notification_send(name, userInfo); }, Qt::QueuedConnection);
}

void saveHwConfigData(const QVariantList &configs)
{
    QVariantList sorted = configs;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        return UserDefaultsStore::toInteger(a.toMap().value(QStringLiteral("guestFee")))
               < UserDefaultsStore::toInteger(b.toMap().value(QStringLiteral("guestFee")));
    });
    UserDefaults_save(sorted, PlatformNames::kUserDefaultsKey_HwConfigData);
}
