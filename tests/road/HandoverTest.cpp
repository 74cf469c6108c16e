// The test cloud's hand-over of the account the login window offers: written only where the client
// remembers no account yet, name only, readable by the user alone.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Platform/PropertyList.h"
#include "clientsettings.h"

namespace {

TEST(OfferedAccount, WrittenWhenTheClientRemembersNoneAndLeftAloneOtherwise)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::string defaults = home.filePath(QStringLiteral("cfg/UserDefaults.plist")).toStdString();
    const QString remembered = home.filePath(QStringLiteral("cfg/user.plist"));
    std::string why;

    ASSERT_TRUE(cloudsim::offerClientAccount(defaults, "tester", why)) << why;
    const QVariantList written = PropertyList::readFile(remembered).toList();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.front().toMap(), (QVariantMap{{QStringLiteral("userName"), QStringLiteral("tester")}}));
    EXPECT_EQ(QFileInfo(remembered).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << "the list is the user's alone";

    // The client's own list (another account, or one the user emptied) is never replaced.
    const QVariantList own{QVariantMap{{QStringLiteral("userName"), QStringLiteral("someone")}}};
    ASSERT_TRUE(PropertyList::writeFile(remembered, own));
    ASSERT_TRUE(cloudsim::offerClientAccount(defaults, "tester", why)) << why;
    EXPECT_EQ(PropertyList::readFile(remembered).toList(), own);
}

TEST(OfferedAccount, AFolderThatCannotBeMadeIsReported)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile blocker(home.filePath(QStringLiteral("cfg")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    std::string why;
    EXPECT_FALSE(cloudsim::offerClientAccount(home.filePath(QStringLiteral("cfg/UserDefaults.plist")).toStdString(),
                                              "tester", why));
    EXPECT_FALSE(why.empty());
}

} // namespace
