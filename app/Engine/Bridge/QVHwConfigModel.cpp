/*
 * Orders hardware configurations by fee and hands the result to the user defaults; the sort runs
 * on a local copy, so the caller's list keeps its own order.
 */
#include "Engine/Bridge/QVHwConfigModel.h"

#include <algorithm>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Platform/UserDefaultsStore.h"

void QVHwConfigModel::saveHwConfigData(const QVariantList &configs)
{
    QVariantList sorted = configs;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        return UserDefaultsStore::toInteger(a.toMap().value(QStringLiteral("guestFee")))
               < UserDefaultsStore::toInteger(b.toMap().value(QStringLiteral("guestFee")));
    });
    UserDefaults_save(sorted, EngineNames::kUserDefaultsKey_HwConfigData);
}
