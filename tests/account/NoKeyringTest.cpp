// The keyring store where no Secret Service can be reached (no session bus at all): it stores nothing,
// finds nothing, and the configuration then offers no automatic login.
#include <gtest/gtest.h>

#include "Moudule/AutoLogin/ConfigTool.h"
#include "Shell/KeyringCredentialStore.h"

namespace {

TEST(NoKeyring, StoreIsUnavailableAndTheAutomaticLoginIsOff)
{
    // Before this process first asks for the session bus: a bus address that leads nowhere.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-no-bus");
    KeyringCredentialStore store(QStringLiteral("QVClient-test"));
    EXPECT_FALSE(store.available());
    EXPECT_FALSE(store.setPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    EXPECT_FALSE(store.password(QStringLiteral("alice")));
    EXPECT_FALSE(store.removePassword(QStringLiteral("alice")));

    ASSERT_TRUE(ConfigTool::ConfigWrite(true, QStringLiteral("pw"), QStringLiteral("alice"), false, QString(),
                                        QString(), false, QString::fromLatin1(ConfigTool::kAutoLoginType), &store));
    ConfigTool tool;
    tool.ConfigRead(ConfigTool::defaultPath(), &store);
    EXPECT_FALSE(tool.isAutoLogin);
    EXPECT_TRUE(tool.password.isEmpty());
}

} // namespace
