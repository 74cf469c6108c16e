// The user record and the session state: the record from the platform's 29-key dictionary, its derived
// values, the web credentials, the current package, the per-account settings, and the hand-over of change
// signals from the bridge's thread to the main thread.
#include <QCoreApplication>
#include <QDate>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include "CommonTool/HelpMethod.h"
#include "Engine/Events/EngineEvents.h"
#include "Manager/QVUser.h"
#include "Manager/QVUserManager.h"
#include "account/AccountTestSupport.h"
#include "foundation/TestSupport.h"
#include "support/FakeEngineEvents.h"
#include "support/qtloop.h"

namespace {

using accounttest::DefaultsFixture;

// ----- the user record --------------------------------------------------------------------------------

TEST(UserRecord, EveryKeyOfTheBridgesDictionaryBecomesDecimalText)
{
    // The dictionary exactly as the bridge builds it (its integer widths included).
    QVariantMap dict = FakeEngineEvents::userRecord({{QStringLiteral("userName"), QStringLiteral("小明")}});
    dict.insert(QStringLiteral("level"), QVariant::fromValue<uchar>(0));
    dict.insert(QStringLiteral("vipLevel"), QVariant::fromValue<uchar>(3));
    dict.insert(QStringLiteral("coupon"), QVariant::fromValue<uint>(4294967295u));
    dict.insert(QStringLiteral("curTitleID"), QVariant::fromValue<short>(-2));
    dict.insert(QStringLiteral("totalWinTimes"), QVariant::fromValue<ushort>(65535));
    dict.insert(QStringLiteral("packageStartDate"), QStringLiteral("2021-01-31 12:00:00"));
    dict.insert(QStringLiteral("notAField"), QStringLiteral("ignored"));
    ASSERT_EQ(QVUser::recordKeys().size(), 29);

    const std::optional<QVUser> user = QVUser::fromDictionary(dict);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userName, QStringLiteral("小明"));
    EXPECT_EQ(user->level, QStringLiteral("0"));
    EXPECT_EQ(user->vipLevel, QStringLiteral("3"));
    EXPECT_EQ(user->coupon, QStringLiteral("4294967295"));
    EXPECT_EQ(user->curTitleID, QStringLiteral("-2"));
    EXPECT_EQ(user->totalWinTimes, QStringLiteral("65535"));
    EXPECT_EQ(user->packageStartDate, QStringLiteral("2021-01-31 12:00:00"));
    EXPECT_EQ(user->equipPageIndex, QStringLiteral("0"));
    // Identity fields are never taken from the platform's dictionary.
    EXPECT_TRUE(user->account.isEmpty());
    EXPECT_TRUE(user->pwd.isEmpty());
    EXPECT_EQ(user->loginType, 0);
}

TEST(UserRecord, MissingKeysStayEmptyAndContainersAreRefused)
{
    const std::optional<QVUser> sparse = QVUser::fromDictionary(QVariantMap{{QStringLiteral("coin"), 12}});
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->coin, QStringLiteral("12"));
    EXPECT_TRUE(sparse->level.isEmpty());

    EXPECT_FALSE(QVUser::fromDictionary(QVariantList{}));
    EXPECT_FALSE(QVUser::fromDictionary(QVariantMap{{QStringLiteral("coin"), QVariantList{1}}}));
}

TEST(UserRecord, ThirdUidFollowsTheLoginType)
{
    struct Case
    {
        int type;
        QString wechat;
        QString qq;
        QString expected;
    };
    const Case cases[] = {
        {0, QStringLiteral("w"), QStringLiteral("q"), QString()},
        {1, QStringLiteral("w"), QStringLiteral("q"), QStringLiteral("w")},
        {1, QString(), QStringLiteral("q"), QString()},
        {2, QStringLiteral("w"), QStringLiteral("q"), QStringLiteral("q")},
        {7, QStringLiteral("w"), QStringLiteral("q"), QString()},
    };
    for (const Case &c : cases) {
        QVUser u;
        u.loginType = c.type;
        u.wechatUid = c.wechat;
        u.qqUid = c.qq;
        EXPECT_EQ(u.thirdUid(), c.expected) << c.type;
    }
}

TEST(UserRecord, PackageStopDateUsesCalendarArithmeticAndTheCalendarYear)
{
    struct Case
    {
        const char *start;
        const char *months;
        const char *expected;
    };
    const Case cases[] = {
        {"", "1", ""},
        {"2021-01-31 12:00:00", "1", "2021-02-28 12:00:00"},
        {"2020-01-31 12:00:00", "1", "2020-02-29 12:00:00"},
        {"2021-03-15 08:30:00", "12", "2022-03-15 08:30:00"},
        {"2021-03-15 08:30:00", "x", "2021-03-15 08:30:00"},
        // Around New Year the week-numbering year differs from the calendar year: these must not move.
        {"2021-11-27 10:00:00", "1", "2021-12-27 10:00:00"},
        {"2020-12-01 00:00:00", "1", "2021-01-01 00:00:00"},
        {"not a date", "1", ""},
    };
    for (const Case &c : cases) {
        QVUser u;
        u.packageStartDate = QString::fromLatin1(c.start);
        u.packageMonths = QString::fromLatin1(c.months);
        EXPECT_EQ(u.packageStopDate(), QString::fromLatin1(c.expected)) << c.start << " + " << c.months;
    }
    EXPECT_EQ(QVUser::timeYear(1, 1, 1, QStringLiteral("2023-01-31 23:59:59")), QStringLiteral("2024-03-01 23:59:59"));
}

// ----- the session state ------------------------------------------------------------------------------

class SessionStateTest : public DefaultsFixture
{
protected:
    void signIn(int type, const QString &account, const QString &pwd = QString(), const QString &wechat = QString(),
                const QString &qq = QString())
    {
        QVUser u;
        u.loginType = type;
        u.account = account;
        u.pwd = pwd;
        u.wechatUid = wechat;
        u.qqUid = qq;
        manager.setUser(u);
        manager.setLogin(true);
    }
    QVUserManager manager;
};

// Every write of the signed-in flag leaves its line, also one that repeats the value (a relogin that
// succeeds while the session still counts as signed in).
TEST_F(SessionStateTest, EveryWriteOfTheLoginFlagIsLogged)
{
    LogCapture log;
    manager.setLogin(true);
    manager.setLogin(true);
    manager.setLogin(false);
    QStringList lines;
    for (const QString &line : log.messages()) {
        if (line.startsWith(QStringLiteral("login: ")))
            lines.append(line);
    }
    EXPECT_EQ(lines, (QStringList{QStringLiteral("login: 1"), QStringLiteral("login: 1"), QStringLiteral("login: 0")}));
}

// The account the notices and statistics go under: the held record's, even when it is empty; the login's
// own account only while no record is held.
TEST_F(SessionStateTest, AccountIsTheRecordsWhileOneIsHeld)
{
    manager.setAccount(QStringLiteral("typed"));
    EXPECT_EQ(manager.account(), QStringLiteral("typed"));
    signIn(1, QString());
    EXPECT_EQ(manager.account(), QString());
    signIn(0, QStringLiteral("alice"));
    EXPECT_EQ(manager.account(), QStringLiteral("alice"));
    manager.setUser(std::nullopt);
    EXPECT_EQ(manager.account(), QStringLiteral("typed"));
}

TEST_F(SessionStateTest, UserDicCarriesTheCredentialsOfTheLoginType)
{
    const QVariantMap caller{{QStringLiteral("typeId"), QStringLiteral("1")}, {QStringLiteral("type"), QStringLiteral("9")}};
    struct Case
    {
        const char *name;
        std::optional<QVUser> user;
        QVariantMap expected;
    };
    auto user = [](int type, const char *account, const char *pwd, const char *wechat, const char *qq) {
        QVUser u;
        u.loginType = type;
        u.account = QString::fromUtf8(account);
        u.pwd = QString::fromUtf8(pwd);
        u.wechatUid = QString::fromUtf8(wechat);
        u.qqUid = QString::fromUtf8(qq);
        return u;
    };
    const Case cases[] = {
        {"nobody", std::nullopt,
         {{"typeId", "1"}, {"uname", ""}, {"uword", ""}, {"type", "0"}}},
        {"account", user(0, "alice", "pw", "w", "q"),
         {{"typeId", "1"}, {"uname", "alice"}, {"uword", "pw"}, {"type", "0"}}},
        {"wechat", user(1, "bob", "", "wx-1", ""),
         {{"typeId", "1"}, {"uname", "bob"}, {"unionid", "wx-1"}, {"type", "1"}}},
        {"qq without id", user(2, "carol", "", "", ""),
         {{"typeId", "1"}, {"uname", "carol"}, {"unionid", ""}, {"type", "2"}}},
        {"other type", user(5, "dave", "pw", "", ""), {{"typeId", "1"}, {"uname", "dave"}, {"type", "9"}}},
    };
    for (const Case &c : cases) {
        manager.setUser(c.user);
        EXPECT_EQ(manager.userDic(caller), c.expected) << c.name;
    }
    // The web client's view of the same credentials.
    manager.setUser(user(0, "alice", "pw", "", ""));
    const QVWebCredentials creds = manager.webCredentials();
    EXPECT_EQ(creds.uname, QStringLiteral("alice"));
    EXPECT_EQ(creds.type, QStringLiteral("0"));
    EXPECT_EQ(creds.uword, QStringLiteral("pw"));
    manager.setUser(std::nullopt);
    EXPECT_FALSE(manager.webCredentials().signedIn());
}

TEST_F(SessionStateTest, CurrentPackageIsTheFirstWhoseStateReadsOne)
{
    auto pkg = [](const QVariant &state, int id) {
        return QVariantMap{{QStringLiteral("currentState"), state}, {QStringLiteral("id"), id}};
    };
    EXPECT_FALSE(manager.getCurrentPackageDic());
    manager.savePackageArray({});
    EXPECT_FALSE(manager.getCurrentPackageDic());
    manager.savePackageArray({pkg(0, 1), pkg(1, 2), pkg(1, 3)});
    EXPECT_EQ(manager.getCurrentPackageDic()->value(QStringLiteral("id")).toInt(), 2);
    manager.savePackageArray({pkg(QStringLiteral("x"), 1), pkg(QStringLiteral("1"), 4)});
    EXPECT_EQ(manager.getCurrentPackageDic()->value(QStringLiteral("id")).toInt(), 4);
    manager.savePackageArray({QVariantMap{{QStringLiteral("id"), 9}}});
    EXPECT_FALSE(manager.getCurrentPackageDic());
}

TEST_F(SessionStateTest, PerAccountSettingsFollowTheirStoredRules)
{
    const QString reloadKey = QString::fromLatin1(QVUserManager::kReloadStateKey);

    // Nobody signed in: saves store nothing, reads are false or 0.
    manager.saveCloudComputerReloadState(true);
    manager.saveLastSelectTypeId(4);
    manager.saveEverydayAnswer();
    EXPECT_FALSE(UserDefaults_getValue(reloadKey).isValid());
    EXPECT_FALSE(manager.getCloudComputerReloadState());
    EXPECT_EQ(manager.getLastSelectConfigType(), 0u);
    EXPECT_FALSE(manager.getEverydayAnswer());

    signIn(0, QStringLiteral("alice"));
    // No dictionary yet: the reload flag reads no.
    EXPECT_FALSE(manager.getCloudComputerReloadState());

    signIn(0, QStringLiteral("bob"));
    manager.saveCloudComputerReloadState(true);
    EXPECT_EQ(UserDefaults_getDict(reloadKey).value(QStringLiteral("bob")).toInt(), 0); // yes is stored as 0

    signIn(0, QStringLiteral("alice"));
    EXPECT_TRUE(manager.getCloudComputerReloadState()); // no entry in an existing dictionary: yes
    manager.saveCloudComputerReloadState(false);
    EXPECT_FALSE(manager.getCloudComputerReloadState());
    EXPECT_EQ(UserDefaults_getDict(reloadKey).value(QStringLiteral("alice")).toInt(), 1);

    manager.saveLastSelectTypeId(6);
    EXPECT_EQ(manager.getLastSelectConfigType(), 6u);

    manager.saveEverydayAnswer();
    EXPECT_TRUE(manager.getEverydayAnswer());
    // Today's month and day after the (week-numbering) year: this year's, or the next in late December.
    const QDate today = QDate::currentDate();
    const QString stored =
        UserDefaults_getDict(QString::fromLatin1(QVUserManager::kEverydayAnswerKey)).value(QStringLiteral("alice")).toString();
    const QString monthDay = QStringLiteral("-%1-%2").arg(today.month(), 2, 10, QLatin1Char('0')).arg(today.day(), 2, 10, QLatin1Char('0'));
    EXPECT_TRUE(stored == QString::number(today.year()) + monthDay || (today.month() == 12 && stored == QString::number(today.year() + 1) + monthDay))
        << stored.toStdString();
    // An answer of another day does not count for today.
    UserDefaults_save(QVariantMap{{QStringLiteral("alice"), QStringLiteral("2001-01-01")}},
                      QString::fromLatin1(QVUserManager::kEverydayAnswerKey));
    EXPECT_FALSE(manager.getEverydayAnswer());
}

// The daily-quiz entry's "YYYY-MM-dd": the year is the year of the week that holds the day, week 1 being
// the week that holds 1 January.
TEST(SessionState, DailyQuizEntryCarriesTheWeekNumberingYear)
{
    const struct
    {
        QDate day;
        Qt::DayOfWeek firstDay;
        const char *text;
    } cases[] = {
        {QDate(2026, 12, 13), Qt::Monday, "2026-12-13"},
        {QDate(2026, 12, 27), Qt::Monday, "2026-12-27"}, // Sunday: the week before 1 January's
        {QDate(2026, 12, 28), Qt::Monday, "2027-12-28"}, // Monday of the week holding 1 January 2027 (a Friday)
        {QDate(2026, 12, 31), Qt::Monday, "2027-12-31"},
        {QDate(2027, 1, 1), Qt::Monday, "2027-01-01"},
        {QDate(2026, 12, 27), Qt::Sunday, "2027-12-27"}, // weeks from Sunday: that week holds 1 January
        {QDate(2026, 12, 26), Qt::Sunday, "2026-12-26"},
        {QDate(2022, 12, 25), Qt::Monday, "2022-12-25"}, // 1 January 2023 is a Sunday: its week starts 26 Dec
        {QDate(2022, 12, 26), Qt::Monday, "2023-12-26"},
        {QDate(2023, 12, 31), Qt::Monday, "2023-12-31"}, // 1 January 2024 is a Monday: week 1 starts with it
        {QDate(2023, 12, 31), Qt::Sunday, "2024-12-31"},
        {QDate(2024, 2, 29), Qt::Monday, "2024-02-29"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(QVUserManager::everydayAnswerText(c.day, c.firstDay), QString::fromLatin1(c.text));
    }
}

// The one rule of the automatic room choice, which both room pickers read and write: no without a signed-in
// account or without a stored dictionary, yes for an account without an entry, otherwise the stored value.
TEST_F(SessionStateTest, AutomaticRoomChoiceRule)
{
    const QString key = QString::fromLatin1(QVUserManager::kAutoSelectMidKey);
    const struct
    {
        const char *name;
        QVariant stored;
        const char *account; // null: nobody signed in
        bool expected;
    } cases[] = {
        {"nothing stored", QVariant(), "alice", false},
        {"nothing stored, nobody", QVariant(), nullptr, false},
        {"not a dictionary", QStringLiteral("1"), "alice", false},
        {"empty dictionary", QVariantMap(), "alice", true},
        {"only another account", QVariantMap{{"bob", false}}, "alice", true},
        {"on", QVariantMap{{"alice", true}}, "alice", true},
        {"off", QVariantMap{{"alice", false}}, "alice", false},
        {"off as a number", QVariantMap{{"alice", 0}}, "alice", false},
        {"on, nobody signed in", QVariantMap{{"alice", true}}, nullptr, false},
    };
    for (const auto &c : cases) {
        manager.clear();
        if (c.account)
            signIn(0, QString::fromLatin1(c.account));
        UserDefaults_save(c.stored, key);
        EXPECT_EQ(manager.getUserAutoSelectMidState(), c.expected) << c.name;
    }

    // Saving keeps the other accounts' entries; without an account it stores nothing.
    manager.clear();
    UserDefaults_save(QVariant(), key);
    manager.saveUserAutoSelectMidState(true);
    EXPECT_FALSE(UserDefaults_getValue(key).isValid());
    signIn(0, QStringLiteral("bob"));
    manager.saveUserAutoSelectMidState(false);
    signIn(0, QStringLiteral("alice"));
    EXPECT_TRUE(manager.getUserAutoSelectMidState());
    manager.saveUserAutoSelectMidState(false);
    EXPECT_FALSE(manager.getUserAutoSelectMidState());
    EXPECT_EQ(UserDefaults_getDict(key).keys(), (QStringList{"alice", "bob"}));
}

// The bridge's receive thread writes the queue flags and the package list; the main thread sees each
// change signalled on the main thread, in order, and before the notification the writer posted after it.
TEST_F(SessionStateTest, WritesFromTheReceiveThreadSignalOnTheMainThreadBeforeTheNextNotification)
{
    EngineEvents events;
    QStringList seen;
    QObject::connect(&manager, &QVUserManager::lineUpChanged, [&](bool on) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        seen << QStringLiteral("lineUp=%1").arg(on);
    });
    QObject::connect(&manager, &QVUserManager::packagesChanged, [&] {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        seen << QStringLiteral("packages=%1").arg(manager.getCurrentPackageArray()->size());
    });
    QObject::connect(&events, &EngineEvents::loadingSuccess, [&] {
        seen << QStringLiteral("LoadingSucess lineUp=%1").arg(manager.lineUp());
    });

    std::thread receive([&] {
        manager.setLineUp(true);
        EXPECT_TRUE(manager.lineUp()); // the writer reads its own write back at once
        manager.savePackageArray({QVariantMap{}, QVariantMap{}});
        manager.setLineUp(false);
        events.post(QStringLiteral("kNotificationName_LoadingSucess"));
    });
    receive.join();
    EXPECT_TRUE(seen.isEmpty()); // nothing ran on the receive thread
    ASSERT_TRUE(qvtest::pumpUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("lineUp=1"), QStringLiteral("packages=2"), QStringLiteral("lineUp=0"),
                                 QStringLiteral("LoadingSucess lineUp=0")}));
}

} // namespace
