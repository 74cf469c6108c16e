/*
 * Checks the user defaults through the global helper functions and on the store itself: conversion
 * between types, removal, failed writes, what survives on disk, concurrent use and a damaged file.
 * The fixture installs a store on a fresh file as the standard one, and the helpers work on
 * whichever store is standard at that moment. To see what reached the disk, a test opens a second
 * store on the same path. After saves on the main thread it must first call waitForLaterWrites(),
 * because a writer thread writes the file.
 */
#include <QDateTime>
#include <QFile>
#include <QPoint>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaultsStore.h"
#include "TestSupport.h"

namespace {

struct UserDefaults : ::testing::Test
{
    // Built anew for each test, so a key such as "k", used by several of them, starts out absent.
    ScopedUserDefaults defaults;
};

} // namespace

// How each typed getter reads each kind of stored value.
TEST_F(UserDefaults, ConversionRules)
{
    // One stored value with the result expected from each getter; the float getter is checked
    // against asDouble.
    struct Case
    {
        const char *what;
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString; // null: none
    };
    const QString none;
    // Text is read by its leading number, after any spaces: "42abc" gives 42, and "2.5" gives 2 as
    // an integer but 2.5 as a double. The boolean follows its own rule, so "YES" is true although
    // its number is 0, while "abc" is false. Dates, data, arrays and dictionaries are not
    // converted at all: even data holding the byte "1" gives false, 0 and no string.
    const std::vector<Case> cases = {
        {"absent", QVariant(), false, 0, 0.0, none},
        {"text 1", QStringLiteral("1"), true, 1, 1.0, QStringLiteral("1")},
        {"text 01", QStringLiteral("01"), true, 1, 1.0, QStringLiteral("01")},
        {"text YES", QStringLiteral("YES"), true, 0, 0.0, QStringLiteral("YES")},
        {"text yes", QStringLiteral("yes"), true, 0, 0.0, QStringLiteral("yes")},
        {"text true", QStringLiteral("true"), true, 0, 0.0, QStringLiteral("true")},
        {"text TRUE", QStringLiteral("TRUE"), true, 0, 0.0, QStringLiteral("TRUE")},
        {"text 42abc", QStringLiteral("42abc"), true, 42, 42.0, QStringLiteral("42abc")},
        {"text -7", QStringLiteral(" -7"), true, -7, -7.0, QStringLiteral(" -7")},
        {"text 2.5", QStringLiteral("2.5"), true, 2, 2.5, QStringLiteral("2.5")},
        {"text 0", QStringLiteral("0"), false, 0, 0.0, QStringLiteral("0")},
        {"text NO", QStringLiteral("NO"), false, 0, 0.0, QStringLiteral("NO")},
        {"text false", QStringLiteral("false"), false, 0, 0.0, QStringLiteral("false")},
        {"empty text", QStringLiteral(""), false, 0, 0.0, QStringLiteral("")},
        {"other text", QStringLiteral("abc"), false, 0, 0.0, QStringLiteral("abc")},
        {"integer 0", QVariant(qint64(0)), false, 0, 0.0, QStringLiteral("0")},
        {"integer 5", QVariant(5), true, 5, 5.0, QStringLiteral("5")},
        {"integer -3", QVariant(qint64(-3)), true, -3, -3.0, QStringLiteral("-3")},
        {"real 2.75", QVariant(2.75), true, 2, 2.75, QStringLiteral("2.75")},
        {"real 0.0", QVariant(0.0), false, 0, 0.0, QStringLiteral("0")},
        {"bool true", QVariant(true), true, 1, 1.0, QStringLiteral("1")},
        {"bool false", QVariant(false), false, 0, 0.0, QStringLiteral("0")},
        {"date", QVariant(QDateTime::fromSecsSinceEpoch(1000, Qt::UTC)), false, 0, 0.0, none},
        {"data", QVariant(QByteArray("1")), false, 0, 0.0, none},
        {"array", QVariant(QVariantList{1}), false, 0, 0.0, none},
        {"dict", QVariant(QVariantMap{{QStringLiteral("a"), 1}}), false, 0, 0.0, none},
    };
    const QString key = QStringLiteral("k");
    for (const Case &c : cases) {
        // Every row reuses the same key. The first saves an invalid value, which leaves the key
        // absent; each later one replaces the value before it.
        UserDefaults_save(c.stored, key);
        EXPECT_EQ(UserDefaults_getBool(key), c.asBool) << c.what;
        EXPECT_EQ(UserDefaults_getInteger(key), c.asInteger) << c.what;
        EXPECT_DOUBLE_EQ(UserDefaults_getDouble(key), c.asDouble) << c.what;
        EXPECT_FLOAT_EQ(UserDefaults_getFloat(key), float(c.asDouble)) << c.what;
        const QString s = UserDefaults_getString(key);
        // A null QString compares equal to an empty one, so the next check alone could not tell
        // "no string" from a stored empty text.
        EXPECT_EQ(s.isNull(), c.asString.isNull()) << c.what;
        EXPECT_EQ(s, c.asString) << c.what;
    }
}

// A getter asked for the wrong kind returns an empty container; a text is not wrapped into a
// one-element array.
TEST_F(UserDefaults, ArraysAndDictionariesOnlyOfTheirKind)
{
    UserDefaults_save(QVariantList{1, QStringLiteral("a")}, QStringLiteral("list"));
    UserDefaults_save(QVariantMap{{QStringLiteral("x"), 1}}, QStringLiteral("map"));
    UserDefaults_save(QStringLiteral("text"), QStringLiteral("text"));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(UserDefaults_getArray(QStringLiteral("list")), (QVariantList{1, QStringLiteral("a")}));
    EXPECT_TRUE(UserDefaults_getArray(QStringLiteral("map")).isEmpty());
    EXPECT_TRUE(UserDefaults_getArray(QStringLiteral("text")).isEmpty());
    EXPECT_TRUE(UserDefaults_getArray(QStringLiteral("absent")).isEmpty());
    EXPECT_EQ(UserDefaults_getDict(QStringLiteral("map")).value(QStringLiteral("x")).toInt(), 1);
    EXPECT_TRUE(UserDefaults_getDict(QStringLiteral("list")).isEmpty());
    EXPECT_TRUE(UserDefaults_getDict(QStringLiteral("absent")).isEmpty());
}

TEST_F(UserDefaults, SavingNothingRemovesTheKey)
{
    UserDefaults_save(QStringLiteral("v"), QStringLiteral("k"));
    // Without this the check after the removal would also pass if the first save had stored
    // nothing.
    ASSERT_TRUE(UserDefaults_getValue(QStringLiteral("k")).isValid());
    UserDefaults_save(QVariant(), QStringLiteral("k"));
    EXPECT_FALSE(UserDefaults_getValue(QStringLiteral("k")).isValid());
    // Saved on the GUI thread: the store's writer thread writes the file.
    UserDefaultsStore::standard()->waitForLaterWrites();
    // A new store knows only what is in the file, so this looks at the disk and not at the memory
    // of the standard store.
    EXPECT_FALSE(UserDefaultsStore(defaults.path()).contains(QStringLiteral("k"))) << "removal is written too";
}

TEST_F(UserDefaults, WriteFileRefusesANonPropertyListValueButStillWrites)
{
    ASSERT_TRUE(writeFile(QStringLiteral("kept"), QStringLiteral("k")));
    LogCapture log;
    // A QPoint has no property list form. It is refused both on its own and, on the next line,
    // inside an array, yet the call returns true because the write itself succeeds.
    EXPECT_TRUE(writeFile(QVariant(QPoint(1, 2)), QStringLiteral("k")));
    EXPECT_TRUE(writeFile(QVariantList{QVariant(QPoint(1, 2))}, QStringLiteral("k")));
    // The value from before the two refused calls is still there, neither replaced nor removed.
    EXPECT_EQ(readFile(QStringLiteral("k")), QVariant(QStringLiteral("kept")));
    EXPECT_TRUE(log.contains(QStringLiteral("writeFile--Exception: ")));
    // A debug line, not a warning: the caller carries on with the value it had.
    EXPECT_EQ(log.levelOf(QStringLiteral("writeFile--Exception: ")), QtDebugMsg);
    // There is no wait for the writer thread before this check, unlike after UserDefaults_save.
    EXPECT_TRUE(QFile::exists(defaults.path()));
}

TEST_F(UserDefaults, WriteFileReportsAFailedWrite)
{
    // The store's folder is a plain file: nothing can be written below it.
    QFile blocker(defaults.dir() + QStringLiteral("/blocker"));
    // Opening for writing creates the file, which then stands where the store would need a folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaces the fixture's store for the rest of this test; the fixture's destructor takes this
    // one out as well.
    UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(blocker.fileName() + QStringLiteral("/UserDefaults.plist")));
    LogCapture log;
    EXPECT_FALSE(writeFile(QStringLiteral("v"), QStringLiteral("k")));
    // Only the return value tells the caller about the failure, since reading the key back still
    // gives the new value.
    EXPECT_EQ(readFile(QStringLiteral("k")), QVariant(QStringLiteral("v"))) << "the value stays in memory";
}

TEST_F(UserDefaults, TypesSurviveAReopen)
{
    // The 123 ms at the end show whether fractions of a second survive the file.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QVariantMap nested{{QStringLiteral("rooms"),
                              QVariantList{QVariantMap{{QStringLiteral("id"), 3}, {QStringLiteral("ms"), 12.5}}}},
                             {QStringLiteral("flag"), false}};
    UserDefaults_save(42, QStringLiteral("int"));
    // A whole number on purpose: written without a mark of its type, 1.0 could come back as an
    // integer.
    UserDefaults_save(1.0, QStringLiteral("real"));
    UserDefaults_save(true, QStringLiteral("bool"));
    UserDefaults_save(QStringLiteral("电信"), QStringLiteral("text"));
    UserDefaults_save(when, QStringLiteral("date"));
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    UserDefaults_save(QByteArray("\x00\x01\xff", 3), QStringLiteral("data"));
    UserDefaults_save(nested, QStringLiteral("nested"));

    UserDefaultsStore::standard()->waitForLaterWrites();
    UserDefaultsStore reopened(defaults.path());
    // The stored type is checked apart from the value, since toLongLong() would also convert a
    // real or a text. A 32-bit int goes in and a 64-bit one comes back.
    EXPECT_EQ(reopened.value(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(reopened.value(QStringLiteral("int")).toLongLong(), 42);
    EXPECT_EQ(reopened.value(QStringLiteral("real")).typeId(), QMetaType::Double);
    EXPECT_EQ(reopened.value(QStringLiteral("bool")).typeId(), QMetaType::Bool);
    EXPECT_EQ(reopened.value(QStringLiteral("text")).toString(), QStringLiteral("电信"));
    EXPECT_EQ(reopened.value(QStringLiteral("date")).toDateTime(), when);
    EXPECT_EQ(reopened.value(QStringLiteral("data")).toByteArray(), QByteArray("\x00\x01\xff", 3));
    const QVariantMap back = reopened.value(QStringLiteral("nested")).toMap();
    const QVariantMap room = back.value(QStringLiteral("rooms")).toList().value(0).toMap();
    // Types have to survive inside nested arrays and dictionaries too, not just at the top level.
    EXPECT_EQ(room.value(QStringLiteral("id")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(room.value(QStringLiteral("ms")).typeId(), QMetaType::Double);
    EXPECT_EQ(back.value(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    // One entry for each of the seven saves above, with nothing added by the store.
    EXPECT_EQ(reopened.snapshot().size(), 7);
}

TEST_F(UserDefaults, ConcurrentWritersLoseNothing)
{
    constexpr int kThreads = 4;
    constexpr int kSaves = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        writers.emplace_back([t] {
            for (int i = 0; i < kSaves; ++i) {
                // These keys are unique to thread and round, so a lost save shows up as a missing
                // key. The "last" key below is overwritten in each round, and a neighbour reads it
                // meanwhile: thread 3 reads that of thread 0, as (3 + 1) % 4 is 0.
                UserDefaults_save(i, QStringLiteral("t%1.k%2").arg(t).arg(i));
                UserDefaults_save(i, QStringLiteral("t%1.last").arg(t));
                (void)UserDefaults_getInteger(QStringLiteral("t%1.last").arg((t + 1) % kThreads));
            }
        });
    }
    // All threads must be joined before the file is read and before the vector goes, as destroying
    // a joinable std::thread ends the program.
    for (std::thread &w : writers)
        w.join();
    // The saves came from other threads than the main one, and the test expects them on disk once
    // those threads have ended, without waitForLaterWrites().
    UserDefaultsStore reopened(defaults.path());
    // Each thread leaves 40 numbered keys and one "last" key, so 4 * 41 = 164 entries; each "last"
    // must hold 39, the value of the final round.
    EXPECT_EQ(reopened.snapshot().size(), kThreads * (kSaves + 1));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(reopened.value(QStringLiteral("t%1.last").arg(t)).toInt(), kSaves - 1);
}

TEST_F(UserDefaults, DamagedFileIsKeptAsideNotOverwritten)
{
    QFile file(defaults.path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Cut off after a key: the value and the closing tags are missing, so this cannot be parsed.
    file.write("<plist><dict><key>a</key>");
    file.close();
    LogCapture log;
    // Opened only after the damaged text is on disk, because the fixture's standard store was
    // created before it.
    UserDefaultsStore store(defaults.path());
    // The damaged file counts as empty, and its content is already under the ".bad" name before
    // anything new is saved.
    EXPECT_TRUE(store.snapshot().isEmpty());
    EXPECT_TRUE(QFile::exists(defaults.path() + QStringLiteral(".bad")));
    // The store stays usable after the damage: a new value is written to the original path and can
    // be read from there.
    store.setValue(QStringLiteral("k"), 1);
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(UserDefaultsStore(defaults.path()).value(QStringLiteral("k")).toInt(), 1);
}
