#pragma once
// Shared bits of the account tests: a private user-defaults store per test.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "Platform/UserDefaultsStore.h"

namespace accounttest {

// Longer than any time-out of a login: an hour of the manual clock.
constexpr double kLongWaitSeconds = 3600.0;

// Every test gets user defaults of its own in a folder of its own.
class DefaultsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = UserDefaultsStore::standard();
        UserDefaultsStore::setStandard(
            std::make_shared<UserDefaultsStore>(dir.filePath(QStringLiteral("UserDefaults.plist"))));
    }
    void TearDown() override { UserDefaultsStore::setStandard(previous); }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaultsStore> previous;
};

} // namespace accounttest
