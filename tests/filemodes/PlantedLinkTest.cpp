// Links planted where the client keeps its user defaults: the client neither writes through them, nor reads
// what they point to, nor changes the mode of a file it did not make.
#include "Platform/UserDefaultsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PlantedKit.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Victim
{
    QString path;
    QByteArray content;
    unsigned mode = 0;
};

using planted::contentOf;
using planted::modeOf;

class PlantedLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        folder = m_root.path() + "/config/QVClient";
        ASSERT_TRUE(QDir().mkpath(folder));
        path = folder + "/UserDefaults.plist";
    }
    // Another user's (or the user's own) file the link points at, readable by the group.
    Victim plantLinkTo(const QByteArray &content)
    {
        Victim victim{m_root.path() + "/victim.plist", content, 0640};
        QFile file(victim.path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ::chmod(QFile::encodeName(victim.path).constData(), victim.mode);
        EXPECT_EQ(::symlink(QFile::encodeName(victim.path).constData(), QFile::encodeName(path).constData()), 0);
        return victim;
    }
    void expectUntouched(const Victim &victim)
    {
        EXPECT_EQ(contentOf(victim.path), victim.content);
        EXPECT_EQ(modeOf(victim.path, false), S_IFREG | victim.mode);
    }

    QString folder;
    QString path;

private:
    QTemporaryDir m_root;
};

const QByteArray kPlantedPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>kPlanted</key><string>from the link</string></dict></plist>
)";

TEST_F(PlantedLink, SavingReplacesTheLinkAndLeavesItsTargetAlone)
{
    const Victim victim = plantLinkTo("someone else's file\n");
    UserDefaultsStore store(path);
    store.setValue(QStringLiteral("kSomeKey"), QStringLiteral("value"));
    ASSERT_TRUE(store.synchronize());

    expectUntouched(victim);
    // What the client saved is a plain private file of its own, and reads back.
    EXPECT_EQ(modeOf(path, false), S_IFREG | 0600u);
    EXPECT_EQ(UserDefaultsStore(path).value(QStringLiteral("kSomeKey")).toString(), QStringLiteral("value"));
}

TEST_F(PlantedLink, ALinkedFileIsNotReadAsTheUsersDefaults)
{
    const Victim victim = plantLinkTo(kPlantedPlist);
    UserDefaultsStore store(path);
    EXPECT_FALSE(store.contains(QStringLiteral("kPlanted")));
    store.setValue(QStringLiteral("k"), 1);
    ASSERT_TRUE(store.synchronize());
    expectUntouched(victim);
}

TEST_F(PlantedLink, ALinkToAMissingFileCreatesNothingThere)
{
    const QString nowhere = folder + "/../made-through-the-link";
    ASSERT_EQ(::symlink(QFile::encodeName(nowhere).constData(), QFile::encodeName(path).constData()), 0);
    UserDefaultsStore store(path);
    store.setValue(QStringLiteral("k"), 1);
    ASSERT_TRUE(store.synchronize());
    EXPECT_FALSE(QFile::exists(nowhere));
    EXPECT_EQ(modeOf(path, false), S_IFREG | 0600u);
}

} // namespace
