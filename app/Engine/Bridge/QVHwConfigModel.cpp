#include "Engine/Bridge/QVHwConfigModel.h"

#include <algorithm>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"

void QVHwConfigModel::saveHwConfigData(const QVariantList &configs)
{
    QVariantList sorted = configs;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        return a.toMap().value(QStringLiteral("guestFee")).toLongLong()
               < b.toMap().value(QStringLiteral("guestFee")).toLongLong();
    });
    UserDefaults_save(sorted, EngineNames::kUserDefaultsKey_HwConfigData);
}
