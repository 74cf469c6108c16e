/*
 * Runs typed settings against a throw-away store file and checks what a reader sees, what is on
 * disk and when the two meet. A write goes through UI::Setting to the shared UI::SettingsWriter
 * and stays pending until the fixture's clock is advanced or flush() is called. The fixture swaps
 * the process-wide store and the writer's clock, so both must be put back after each test. The
 * disk is read through a second store opened on the same path, which cannot see pending values.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "CommonTool/HelpMethod.h"
#include "Platform/UserDefaultsStore.h"
#include "UI/Setting.h"
#include "support/ui/ManualClock.h"

namespace {

// Each test gets a store file of its own and a clock moved by hand for the flush timer.
class SettingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Kept before the swap below, since TearDown has to hand the same store back.
        m_previous = UserDefaultsStore::standard();
        m_path = m_dir.filePath(QStringLiteral("defaults.plist"));
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(m_path));
        UI::SettingsWriter::instance().setClock(&m_clock);
    }
    void TearDown() override
    {
        // The writer outlives the fixture, so it must let go of m_clock before that member is
        // destroyed.
        UI::SettingsWriter::instance().setClock(nullptr);
        UserDefaultsStore::setStandard(m_previous);
    }
    // What a fresh start of the application would read from the file.
    QVariant onDisk(const QString &key) const { return UserDefaultsStore(m_path).value(key); }

    QTemporaryDir m_dir;
    QString m_path;
    std::shared_ptr<UserDefaultsStore> m_previous;
    qvtest::ManualClock m_clock;
};

TEST_F(SettingTest, WritesAreSeenAtOnceAndReachTheFileInOneFlush)
{
    const UI::Setting<bool> lineup(QStringLiteral("lineupIsSelect"), false);
    const UI::Setting<int> fps(QStringLiteral("Fps"), 2);
    const UI::Setting<QString> channel(QStringLiteral("channel"), QStringLiteral("official"));
    // A baseline, because the writer is shared by the whole process and earlier tests may have
    // flushed already.
    const quint64 flushes = UI::SettingsWriter::instance().flushCount();

    EXPECT_EQ(fps.value(), 2) << "absent: the default";
    // Writes 0 to 49 to one key; the last one wins, hence the 49 expected below.
    for (int i = 0; i < 50; ++i)
        fps.set(i);
    lineup.set(true);
    channel.set(QStringLiteral("渠道A"));

    EXPECT_EQ(fps.value(), 49);
    EXPECT_TRUE(lineup.value());
    EXPECT_EQ(channel.value(), QStringLiteral("渠道A"));
    EXPECT_FALSE(onDisk(QStringLiteral("Fps")).isValid()) << "nothing written on the hot path";
    EXPECT_EQ(m_clock.pending(), 1) << "one timer for all the writes";

    m_clock.advance(UI::SettingsWriter::kFlushDelaySeconds);
    EXPECT_EQ(UI::SettingsWriter::instance().flushCount(), flushes + 1);
    EXPECT_EQ(UI::SettingsWriter::instance().pendingCount(), 0);
    EXPECT_EQ(onDisk(QStringLiteral("Fps")).toInt(), 49);
    EXPECT_EQ(onDisk(QStringLiteral("lineupIsSelect")).toBool(), true);
    EXPECT_EQ(onDisk(QStringLiteral("channel")).toString(), QStringLiteral("渠道A"));
    EXPECT_EQ(UserDefaults_getInteger(QStringLiteral("Fps")), 49) << "the old helpers read the same store";
    EXPECT_EQ(fps.value(), 49);
}

TEST_F(SettingTest, ResetRemovesTheKeyAndReadsGiveTheDefaultAgain)
{
    const UI::Setting<int> speed(QStringLiteral("InternetSpeed"), 3);
    speed.set(1);
    // One second has to cover the flush delay, or the assertion below stops the test.
    m_clock.advance(1);
    // Without a value on disk first, the final check would pass even if reset() removed nothing.
    ASSERT_TRUE(onDisk(QStringLiteral("InternetSpeed")).isValid());
    speed.reset();
    EXPECT_EQ(speed.value(), 3) << "pending removal already reads as absent";
    EXPECT_FALSE(speed.isSet());
    m_clock.advance(1);
    EXPECT_FALSE(onDisk(QStringLiteral("InternetSpeed")).isValid());
}

TEST_F(SettingTest, FlushWritesPendingValuesBeforeTheTimer)
{
    const UI::Setting<double> volume(QStringLiteral("volume"), 0.5);
    // Differs from the default 0.5, and the clock is never advanced here, so only flush() can have
    // put it on disk.
    volume.set(0.8);
    UI::SettingsWriter::instance().flush(); // what quitting does
    EXPECT_DOUBLE_EQ(onDisk(QStringLiteral("volume")).toDouble(), 0.8);
    EXPECT_EQ(m_clock.pending(), 0) << "the timer is cancelled by the flush";
}

// Values stored by other code (the user-defaults helpers, older versions) read with the store's rules.
TEST_F(SettingTest, StoredValuesOfOtherKindsReadWithTheStoreRules)
{
    struct Case
    {
        const char *name;
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        QString asText;
    };
    // The same stored value converts differently by type: "YES" is true but 0 as an integer,
    // "12abc" gives its leading 12, and 2.75 is cut to 2.
    const Case cases[] = {
        {"text yes", QStringLiteral("YES"), true, 0, QStringLiteral("YES")},
        {"text with a number", QStringLiteral("12abc"), true, 12, QStringLiteral("12abc")},
        {"text zero", QStringLiteral("0"), false, 0, QStringLiteral("0")},
        {"real", 2.75, true, 2, QStringLiteral("2.75")},
        {"boolean", true, true, 1, QStringLiteral("1")},
    };
    const UI::Setting<bool> flag(QStringLiteral("k"), false);
    // The defaults -1 and "none" appear in no row above, so a read that fell back to them would
    // fail.
    const UI::Setting<qint64> number(QStringLiteral("k"), -1);
    const UI::Setting<QString> text(QStringLiteral("k"), QStringLiteral("none"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults_save(c.stored, QStringLiteral("k"));
        EXPECT_EQ(flag.value(), c.asBool);
        EXPECT_EQ(number.value(), c.asInteger);
        EXPECT_EQ(text.value(), c.asText);
        EXPECT_EQ(flag.value(), UserDefaults_getBool(QStringLiteral("k")));
        EXPECT_EQ(number.value(), UserDefaults_getInteger(QStringLiteral("k")));
    }
}

} // namespace
