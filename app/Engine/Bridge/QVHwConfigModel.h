#pragma once

#include <QVariantList>

// The home panel's store of hardware configurations, as the engine messages fill it.
class QVHwConfigModel
{
public:
    // Stores a copy of the configurations sorted by "guestFee" ascending (equal fees keep their order)
    // under the user default "kUserDefaultsKey_HwConfigData"; an empty list stores an empty array.
    // Any thread (the user defaults are thread-safe).
    static void saveHwConfigData(const QVariantList &configs);
};
