/*
 * Checks how ConfigTool fills its public fields from a property list on disk and a credential
 * store. The fixture gives each test a fresh temporary folder and an in-memory store; a test
 * writes a plist there, calls ConfigRead with its path and the store, then compares the fields.
 * The two plain tests at the end need no fixture: they cover the conversion of stored values to
 * bool and the default file location.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Moudule/AutoLogin/ConfigTool.h"
#include "Platform/AppPaths.h"
#include "Platform/PropertyList.h"
#include "support/MemoryCredentialStore.h"

namespace {

class ConfigToolTest : public ::testing::Test
{
protected:
    // Every call within a test names the same config.plist. The check is EXPECT_TRUE because
    // gtest's ASSERT macros return without a value and so cannot be used in a function that
    // returns a QString.
    QString write(const QVariant &root)
    {
        const QString path = dir.filePath(QStringLiteral("config.plist"));
        EXPECT_TRUE(PropertyList::writeFile(path, root));
        return path;
    }
    QTemporaryDir dir;
    MemoryCredentialStore store;
};

void expectEmpty(const ConfigTool &tool)
{
    EXPECT_FALSE(tool.isAutoLogin);
    EXPECT_TRUE(tool.password.isEmpty());
    EXPECT_TRUE(tool.userName.isEmpty());
    EXPECT_FALSE(tool.ImageQuality);
    EXPECT_TRUE(tool.Fps.isEmpty());
    EXPECT_TRUE(tool.InternetSpeed.isEmpty());
    EXPECT_FALSE(tool.MouseMode);
    EXPECT_TRUE(tool.channel.isEmpty());
    EXPECT_FALSE(tool.tunnelAllowLan);
}

TEST_F(ConfigToolTest, ReadsEveryKeyAndThePasswordFromTheStore)
{
    // The map below has no password key, so "s3cret" can reach the tool only through the store,
    // where it is filed under the same user name the plist carries.
    store.setPassword(QStringLiteral("alice"), QStringLiteral("s3cret"));
    const QString path = write(QVariantMap{
        {QStringLiteral("isAutoLogin"), true},
        {QStringLiteral("userName"), QStringLiteral("alice")},
        {QStringLiteral("ImageQuality"), true},
        {QStringLiteral("Fps"), QStringLiteral("fps_high")},
        {QStringLiteral("InternetSpeed"), QStringLiteral("internetSpeed_low")},
        {QStringLiteral("MouseMode"), false},
        {QStringLiteral("channel"), QStringLiteral("c001")},
        {QStringLiteral("tunnelAllowLan"), true},
    });
    ConfigTool tool;
    tool.ConfigRead(path, &store);
    EXPECT_TRUE(tool.isAutoLogin);
    EXPECT_EQ(tool.userName, QStringLiteral("alice"));
    EXPECT_EQ(tool.password, QStringLiteral("s3cret"));
    EXPECT_TRUE(tool.ImageQuality);
    EXPECT_EQ(tool.Fps, QStringLiteral("fps_high"));
    EXPECT_EQ(tool.InternetSpeed, QStringLiteral("internetSpeed_low"));
    EXPECT_FALSE(tool.MouseMode);
    EXPECT_EQ(tool.channel, QStringLiteral("c001"));
    EXPECT_TRUE(tool.tunnelAllowLan);
}

TEST_F(ConfigToolTest, MissingOrBrokenFileGivesEmptyValues)
{
    ConfigTool tool;
    // Values set beforehand show that a failed read resets the fields instead of leaving the old
    // ones in place.
    tool.isAutoLogin = true;
    tool.userName = QStringLiteral("stale");
    tool.ConfigRead(dir.filePath(QStringLiteral("absent.plist")), &store);
    expectEmpty(tool);

    QFile broken(dir.filePath(QStringLiteral("broken.plist")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<plist><dict><key>isAutoLogin</key>");
    // Closing flushes the buffered bytes, so the reader meets the truncated XML and not an empty
    // file.
    broken.close();
    tool.ConfigRead(broken.fileName(), &store);
    expectEmpty(tool);

    // A well-formed plist whose root is an array has no keys to look up and must count as empty
    // too.
    tool.ConfigRead(write(QVariantList{QStringLiteral("not a dictionary")}), &store);
    expectEmpty(tool);
    tool.ConfigRead(QString(), &store);
    expectEmpty(tool);
}

TEST_F(ConfigToolTest, MissingKeysStayEmpty)
{
    ConfigTool tool;
    tool.ConfigRead(write(QVariantMap{{QStringLiteral("Fps"), QStringLiteral("fps_low")}}), &store);
    EXPECT_EQ(tool.Fps, QStringLiteral("fps_low"));
    // Clearing the one key that was present lets expectEmpty check all the remaining fields.
    tool.Fps.clear();
    expectEmpty(tool);
}

TEST_F(ConfigToolTest, ClearTextPasswordInTheFileIsIgnored)
{
    // Nothing is stored for "bob", so a non-empty password could only have come from the file's
    // own entry.
    const QString path = write(QVariantMap{{QStringLiteral("isAutoLogin"), true},
                                           {QStringLiteral("userName"), QStringLiteral("bob")},
                                           {QStringLiteral("password"), QStringLiteral("in-clear")}});
    ConfigTool tool;
    tool.ConfigRead(path, &store);
    EXPECT_TRUE(tool.isAutoLogin);
    EXPECT_TRUE(tool.password.isEmpty());
    tool.ConfigRead(path, nullptr); // no store at all
    EXPECT_TRUE(tool.password.isEmpty());
}

TEST(ConfigToolBool, TruthOfStoredObjects)
{
    // Numbers are true when non-zero, without truncation: 0.25 is true. Strings go by their start:
    // "  +007" is true past blanks, sign and zeros, "000" has no non-zero digit, and "x1" fails at
    // its first letter. A map or an invalid variant is false.
    const struct
    {
        QVariant value;
        bool expected;
    } cases[] = {
        {true, true},
        {false, false},
        {1, true},
        {0, false},
        {qint64(-3), true},
        {0.0, false},
        {0.25, true},
        {QStringLiteral("1"), true},
        {QStringLiteral("YES"), true},
        {QStringLiteral("yes"), true},
        {QStringLiteral("true"), true},
        {QStringLiteral("T"), true},
        {QStringLiteral("  +007"), true},
        {QStringLiteral("0"), false},
        {QStringLiteral("000"), false},
        {QStringLiteral("NO"), false},
        {QStringLiteral("false"), false},
        {QStringLiteral(""), false},
        {QStringLiteral("x1"), false},
        {QVariantMap(), false},
        {QVariant(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConfigTool::boolValue(c.value), c.expected) << c.value.toString().toStdString();
}

TEST(ConfigToolPath, LivesInTheUsersConfigFolder)
{
    EXPECT_EQ(ConfigTool::defaultPath(), QDir(AppPaths::configDir()).filePath(QStringLiteral("config.plist")));
}

} // namespace
