// The rules inside the packet families: queue arithmetic, the session-state machine and its countdown,
// the redirect's delayed reconnect, the login exchanges, packages, rooms and the quick game.
#include "PacketTestSupport.h"

#include <QLoggingCategory>

#include <utility>

#include "support/log_capture.h"

namespace {

using namespace EngineNames;
using V = QVariantMap;

using Families = PacketFixture;

// ----- queue ---------------------------------------------------------------------------------------------

TEST_F(Families, WaitTimeIsRoundedUpToWholeMinutes)
{
    // Seconds are divided by 60 with any remainder counting as a whole minute: 60 gives 1, 61
    // gives 2 and 0 stays 0. The last row is the largest value the field can carry: 4294967295 /
    // 60 is 71582788.25, so 71582789. Adding 59 in 32 bits before dividing would wrap to 58 and
    // give 0.
    const std::vector<std::pair<quint32, quint32>> table{{0, 0}, {1, 1}, {60, 1}, {61, 2}, {3599, 60}, {0xFFFFFFFF, 71582789}};
    for (const auto &[seconds, minutes] : table)
        dispatch(Bytes(766).u32(1).u32(seconds));
    // One note per packet is required before indexing, so the zero wait has to post as well.
    ASSERT_EQ(recorder.notes.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(recorder.notes[i].info.value("waitTime"), QVariant(table[i].second)) << table[i].first;
}

TEST_F(Families, MachineFreePostsSecondsLeftMinusOneAboveOneSecond)
{
    // Milliseconds are cut down to whole seconds before one is taken off: 5500 gives 5 - 1 = 4 and
    // 2000 gives 1, while 1999 is still one second and posts nothing. The -1 in the second column
    // marks a row without a notification.
    const std::vector<std::pair<quint32, int>> table{{999, -1}, {1999, -1}, {2000, 1}, {5500, 4}};
    for (const auto &[ms, time] : table) {
        // Clearing between rows keeps a note of an earlier row from being counted for this one.
        recorder.notes.clear();
        dispatch(Bytes(768).u32(ms));
        if (time < 0) {
            EXPECT_TRUE(recorder.notes.empty()) << ms;
        } else {
            ASSERT_EQ(recorder.notes.size(), 1u) << ms;
            EXPECT_EQ(recorder.notes[0].info.value("time"), QVariant(uint(time)));
        }
    }
}

TEST_F(Families, QueueCloseOnlyOnResultZero)
{
    // A nonzero result leaves the queue alone, although the packet is otherwise whole.
    dispatch(Bytes(767).u8(1).str(""));
    EXPECT_TRUE(recorder.notes.empty());
    // The text after the result is left out here, so the close may not depend on it being present.
    dispatch(Bytes(767).u8(0));
    EXPECT_EQ(recorder.names(), QStringList{kNotificationName_LineUpClose});
}

// ----- session state (1089) ------------------------------------------------------------------------------

struct StateCase
{
    const char *name;
    QByteArray packet;
    // The billing and hardware values expected in the user manager afterwards; 9 means that the
    // packet left the preset value alone.
    quint64 blType;
    quint64 hwConfig;
    bool lineUp;
    bool reconnect;
    // Whether the loading-success notification is posted.
    bool loading;
    // Whether packet 573 goes out in answer, as the one thing sent.
    bool linkRequested;
};

void PrintTo(const StateCase &c, std::ostream *os)
{
    *os << c.name;
}

class SessionState : public PacketFixture, public ::testing::WithParamInterface<StateCase>
{
};

TEST_P(SessionState, StoresBillingQueueAndReconnectFlags)
{
    const StateCase &c = GetParam();
    // The presets are values that a handler has to change to be noticed: 9 differs from the
    // numbers the rows store, and both flags start true, so a flag that ends false was cleared by
    // the packet.
    user.setBlType(9);
    user.setHwConfig(9);
    user.setLineUp(true);
    user.setReconnect(true);
    dispatch(c.packet);
    EXPECT_EQ(user.blType(), c.blType);
    EXPECT_EQ(user.hwConfig(), c.hwConfig);
    EXPECT_EQ(user.lineUp(), c.lineUp);
    EXPECT_EQ(user.reconnect(), c.reconnect);
    EXPECT_EQ(recorder.names().contains(kNotificationName_LoadingSucess), c.loading);
    // The sink records packets and commands alike, so a row that expects no link request also
    // proves that nothing else was sent.
    EXPECT_EQ(!sink.sent.empty(), c.linkRequested);
    if (c.linkRequested) {
        ASSERT_EQ(sink.sent.size(), 1u);
        EXPECT_EQ(sink.sent[0].id, 573u);
    }
}

// The first byte is the result and the second the state. With state 1, billing 6 and billing 0 are
// both stored as 2, and hardware 8 is stored as 5 while 4 stays 4. States 2 and 3 store their two
// bytes as they come. State 9 is unknown: its 7 and 6 are not stored, yet both flags are cleared
// and the link is requested as for state 0. The running state is the one successful row that does
// not post the loading notification.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionState,
    ::testing::Values(StateCase{"failure_ignored", Bytes(1089).u8(1).u8(1).u8(2).u8(3), 9, 9, true, true, false, false},
                      StateCase{"none", Bytes(1089).u8(0).u8(0), 9, 9, false, false, true, true},
                      StateCase{"queued_billing6", Bytes(1089).u8(0).u8(1).u8(6).u8(4), 2, 4, true, false, true, true},
                      StateCase{"queued_billing0_free", Bytes(1089).u8(0).u8(1).u8(0).u8(8), 2, 5, true, false, true, true},
                      StateCase{"reserved", Bytes(1089).u8(0).u8(2).u8(1).u8(3).u32(5000), 1, 3, false, false, true, true},
                      StateCase{"running", Bytes(1089).u8(0).u8(3).u8(7).u8(6).u8(0), 7, 6, false, true, false, true},
                      StateCase{"unknown_state", Bytes(1089).u8(0).u8(9).u8(7).u8(6), 9, 9, false, false, true, true}),
    [](const ::testing::TestParamInfo<StateCase> &info) { return std::string(info.param.name); });

TEST_F(Families, ReservedStatePostsTheCountdownTwoSecondsLater)
{
    // Of the 5000 ms reserved, two seconds pass before the notification and one more is taken off,
    // which leaves the 2 that is posted.
    dispatch(Bytes(1089).u8(0).u8(2).u8(1).u8(3).u32(5000));
    EXPECT_EQ(recorder.names(), QStringList{kNotificationName_LoadingSucess});
    // Stopping at 1.9 and then adding 0.1 pins the delay from both sides: nothing new may have
    // come at the first stop, and the countdown must have come at the second.
    scheduler.advance(1.9);
    recorder.flush();
    EXPECT_EQ(recorder.notes.size(), 1u);
    scheduler.advance(0.1);
    recorder.flush();
    ASSERT_EQ(recorder.notes.size(), 2u);
    EXPECT_EQ(recorder.notes[1].name, kNotificationName_LineUpSuccess);
    EXPECT_EQ(recorder.notes[1].info, (V{{"time", 2u}}));
}

TEST_F(Families, ReservedStateWithThreeSecondsOrLessPostsNoCountdown)
{
    // The time left would be ms / 1000 - 3, which is 0 for 3000 and below 0 for the others. With
    // an unsigned subtraction 2500 would turn into a huge time instead of none.
    for (quint32 ms : {3000u, 2500u, 0u}) {
        dispatch(Bytes(1089).u8(0).u8(2).u8(1).u8(3).u32(ms));
        // Three seconds are past the two-second delay, so a countdown scheduled by mistake would
        // have fired inside its own round. The notes are not cleared, and the single check after
        // the loop covers all three.
        scheduler.advance(3);
        recorder.flush();
    }
    EXPECT_FALSE(recorder.names().contains(kNotificationName_LineUpSuccess));
}

// The reserved state's countdown is not cancelled by the packets that follow it: each success is judged by the
// main window when it comes. Only a connect request sent meanwhile makes it give way: the machine reserved
// then is not the one that request waits for, and its success must not confirm for it.
struct Later
{
    const char *name;
    // Takes the fixture, so that a case can either deliver a packet through the dispatcher or send
    // a request of its own.
    std::function<void(PacketFixture &)> send;
    bool posts; // the first state's success still comes
};

void PrintTo(const Later &c, std::ostream *os)
{
    *os << c.name;
}

class ReservedStateGivesWay : public PacketFixture, public ::testing::WithParamInterface<Later>
{
};

TEST_P(ReservedStateGivesWay, OnlyToAConnectRequest)
{
    // 9000 ms reserved means a success with time 6 after two seconds (9 - 2 - 1). That number
    // identifies this state's countdown below.
    dispatch(Bytes(1089).u8(0).u8(2).u8(1).u8(3).u32(9000));
    GetParam().send(*this);
    // What the second step posted is delivered first, before the clock moves and the countdown can
    // come due.
    recorder.flush();
    scheduler.advance(5);
    recorder.flush();
    bool posted = false;
    // The time is compared as well as the name, because the second reserved state posts a success
    // of its own: its 4000 ms give time 1, which must not be taken for the first state's 6.
    for (const Note &n : recorder.notes)
        posted = posted || (n.name == kNotificationName_LineUpSuccess && n.info == V{{"time", 6u}});
    EXPECT_EQ(posted, GetParam().posts);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ReservedStateGivesWay,
    ::testing::Values(Later{"queue_closed", [](PacketFixture &f) { f.dispatch(Bytes(767).u8(0)); }, true},
                      Later{"machine_free", [](PacketFixture &f) { f.dispatch(Bytes(768).u32(1000)); }, true},
                      Later{"new_state_running", [](PacketFixture &f) { f.dispatch(Bytes(1089).u8(0).u8(3).u8(1).u8(1).u8(0)); }, true},
                      Later{"new_state_reserved", [](PacketFixture &f) { f.dispatch(Bytes(1089).u8(0).u8(2).u8(1).u8(1).u32(4000)); }, true},
                      Later{"automatic_room_request", [](PacketFixture &f) {
                                // The request is made directly on the requests object, with no
                                // packet arriving, so the countdown has to notice something that
                                // was sent and not received.
                                f.requests->vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(2, 5); }, false},
                      Later{"chosen_room_request", [](PacketFixture &f) {
                                f.requests->vClienSendManualTestSpeedResultToConnectServeWithBillingWay(2, 5, 7); }, false}),
    [](const ::testing::TestParamInfo<Later> &info) { return std::string(info.param.name); });

TEST_F(Families, CountdownCancelledByTheOwner)
{
    dispatch(Bytes(1089).u8(0).u8(2).u8(1).u8(3).u32(9000));
    // The cancel comes before the two seconds are over; the five seconds that follow would
    // otherwise bring the success with time 6.
    dispatcher->cancelLineUpCountdown();
    scheduler.advance(5);
    recorder.flush();
    EXPECT_FALSE(recorder.names().contains(kNotificationName_LineUpSuccess));
}

// A countdown that comes due when no one is signed in (a state read after the account ended) offers nothing.
TEST_F(Families, CountdownDueWithNoOneSignedInOffersNothing)
{
    dispatch(Bytes(1089).u8(0).u8(2).u8(1).u8(3).u32(9000));
    // The sign-in is withdrawn after the countdown was scheduled and without a cancel, so the
    // check that stops it has to be made when the countdown fires, not when the state is read.
    user.setLogin(false);
    scheduler.advance(5);
    recorder.flush();
    EXPECT_FALSE(recorder.names().contains(kNotificationName_LineUpSuccess));
}

// The state is read on the engine's thread while the account ends on the main one (a sign-out, a new login or a
// relogin, which keeps the user signed in): the end can fall between the state's read and its countdown being
// kept. This scheduler ends the account at that moment, as the login service does (cancelLineUpCountdown).
class AccountEndingScheduler final : public IPlatformScheduler
{
public:
    // Runs the hook before the task is handed on, so the cancel arrives while the dispatcher is
    // still inside its call to the scheduler and has no handle to cancel yet. A dispatcher that
    // relied on the handle alone would miss this cancel and keep the countdown.
    std::shared_ptr<dispatchAfter> callLater(double seconds, std::function<void()> task) override
    {
        // The hook is emptied before it is run, so it fires once even if it leads back here. The
        // empty hook also tells the test that the dispatcher did schedule something.
        if (endAccount)
            std::exchange(endAccount, {})();
        // The task is still scheduled after the account ended; it is for the dispatcher to drop
        // it, either then or when it comes due.
        return time.callLater(seconds, std::move(task));
    }
    // Empty means that no account end is staged and calls pass straight through.
    std::function<void()> endAccount;
    // The manual clock that really holds the tasks; the test advances it directly.
    ManualScheduler time;
};

struct AccountEndCase
{
    const char *name;
    bool asTheStateIsRead; // else ended before the state came, which then is the new sign-in's
    // Whether the line-up success is posted when the countdown comes due.
    bool offered;
};

void PrintTo(const AccountEndCase &c, std::ostream *os)
{
    *os << c.name;
}

class CountdownAndAccountEnd : public PacketFixture, public ::testing::WithParamInterface<AccountEndCase>
{
};

TEST_P(CountdownAndAccountEnd, OnlyTheAccountSignedInWhenTheStateWasReadIsOffered)
{
    const AccountEndCase &c = GetParam();
    // Declared before the dispatcher that points to it, so it is destroyed after it.
    AccountEndingScheduler timers;
    // A second dispatcher is built because the fixture's own one is tied to the plain scheduler.
    // It shares the user, the requests and the notice store, and its notifications reach the same
    // recorder.
    PlatformPacketDispatcher::Deps deps;
    deps.requests = requests.get();
    deps.scheduler = &timers;
    deps.user = &user;
    deps.notices = &notices;
    PlatformPacketDispatcher engineSide(std::move(deps));
    // The hook can be set only now, as it needs the finished dispatcher. In the other case the
    // cancel is complete before the packet comes, and it must not carry over to the state that
    // follows.
    if (c.asTheStateIsRead)
        timers.endAccount = [&engineSide] { engineSide.cancelLineUpCountdown(); };
    else
        engineSide.cancelLineUpCountdown();
    engineSide.handleRecvPlatformPacket(Bytes(1089).u8(0).u8(2).u8(1).u8(3).u32(9000).packet());
    // Guards against a pass for the wrong reason: had no countdown been scheduled, the missing
    // success would prove nothing about the cancel. In the case without a hook this holds from the
    // start.
    EXPECT_FALSE(timers.endAccount) << "the countdown was never scheduled";
    // The user is signed in when the countdown comes due.
    ASSERT_TRUE(user.login());
    // The user is still signed in here, so in the first case a missing success is due to the
    // cancel and not to the check for a signed-in user.
    timers.time.advance(5);
    recorder.flush();
    EXPECT_EQ(recorder.names().contains(kNotificationName_LineUpSuccess), c.offered) << recorder.names().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CountdownAndAccountEnd,
    ::testing::Values(AccountEndCase{"as_the_state_is_read", true, false}, AccountEndCase{"before_the_state_came", false, true}),
    [](const ::testing::TestParamInfo<AccountEndCase> &info) { return std::string(info.param.name); });

TEST_F(Families, FailedStateDoesNotCancelTheCountdown)
{
    dispatch(Bytes(1089).u8(0).u8(2).u8(1).u8(3).u32(9000));
    // The result byte 1 marks a failure. Such a packet changes nothing in the user's state, and
    // the countdown already running has to survive it too.
    dispatch(Bytes(1089).u8(1).u8(0));
    scheduler.advance(2);
    recorder.flush();
    EXPECT_TRUE(recorder.names().contains(kNotificationName_LineUpSuccess));
}

// ----- redirect ------------------------------------------------------------------------------------------

TEST_F(Families, RedirectOpensTheFrontendOnceAfterADelay)
{
    // The fields are a number, the host, the port, a second number and a text. The old link is
    // closed at once with command 16, and command 18 opens the new one 0.1 seconds later.
    dispatch(Bytes(718).u32(1).str("a.host").u32(7000).u32(2).str(""));
    ASSERT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(sink.sent[0].id, 16u);
    // 0.09 and then 0.01 bracket the delay: the open may not go before 0.1 seconds and must go at
    // that point.
    scheduler.advance(0.09);
    EXPECT_EQ(sink.sent.size(), 1u);
    scheduler.advance(0.01);
    ASSERT_EQ(sink.sent.size(), 2u);
    // The expected command body is built with the packet helper and its four header bytes are cut
    // off, which leaves the host with its NUL and the port as four bytes.
    EXPECT_EQ(sink.sent[1], (SentItem{false, 18, Bytes(0).str("a.host").u32(7000).packet().mid(4)}));
    // A repeating timer would open the link again within this second.
    scheduler.advance(1);
    EXPECT_EQ(sink.sent.size(), 2u);
}

TEST_F(Families, SecondRedirectReplacesThePendingOpen)
{
    dispatch(Bytes(718).u32(1).str("old").u32(1).u32(2).str(""));
    // Half of the first redirect's 0.1 seconds: its open is still pending when the second redirect
    // arrives.
    scheduler.advance(0.05);
    dispatch(Bytes(718).u32(3).str("new").u32(2).u32(4).str(""));
    scheduler.advance(1);
    std::vector<SentItem> opens;
    // Just the opens are compared, since the redirects also close the link and those commands are
    // recorded in the same list.
    for (const SentItem &s : sink.sent) {
        if (s.id == 18)
            opens.push_back(s);
    }
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].bytes, Bytes(0).str("new").u32(2).packet().mid(4));
}

// The account ends (a sign-out, a login on a fresh link) while a redirect moves its link: the account is not
// presented at the new frontend, whether the open was still to come or already gone; a redirect that comes after
// the end (the next account's) is followed as ever.
TEST_F(Families, AnAccountThatEndsWhileItsLinkMovesIsNotPresentedAtTheNewFrontend)
{
    // Counts the packets 719, which present the account. Packet and command ids share one field,
    // so the kind is tested together with the number.
    const auto presents = [this] {
        return std::count_if(sink.sent.begin(), sink.sent.end(), [](const SentItem &s) { return s.isPacket && s.id == 719; });
    };
    const auto commands = [this](quint32 id) {
        return std::count_if(sink.sent.begin(), sink.sent.end(), [id](const SentItem &s) { return !s.isPacket && s.id == id; });
    };
    const struct
    {
        const char *name;
        // At 0.05 the open is still pending and is dropped, leaving the redirect's own close. At
        // 0.2 it went out at 0.1, so ending the account has to close the new link as well, which
        // makes two closes.
        double endAfter; // seconds after the redirect; its open goes at 0.1
        long opens;
        long closes;     // the redirect's own close of the old link, and the new link's when the account ended
    } cases[] = {
        {"before the open", 0.05, 0, 1},
        {"after the open, before the frontend answers", 0.2, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The dispatcher is the same in both cases and keeps its state; only the record of what
        // was sent starts afresh.
        sink.sent.clear();
        dispatch(Bytes(718).u32(1).str("a.host").u32(7000).u32(2).str(""));
        scheduler.advance(c.endAfter);
        dispatcher->endAccount();
        // Long enough for an open that was not cancelled to show up in the counts below.
        scheduler.advance(1);
        // The new frontend answers a link that was opened.
        if (commands(18) > 0)
            dispatch(Bytes(305));
        // In the second case the frontend's answer 305 did arrive, so the presentation is held
        // back by the ended account and not by a missing answer.
        EXPECT_EQ(presents(), 0) << "the account that ended was presented at the new frontend";
        EXPECT_EQ(commands(18), c.opens);
        EXPECT_EQ(commands(16), c.closes);
    }
    // The next account's own redirect.
    sink.sent.clear();
    // Two account ends have gone before, and neither may leave a mark that stops this redirect: it
    // is opened and its answer brings the 719.
    dispatch(Bytes(718).u32(3).str("b.host").u32(7000).u32(4).str(""));
    scheduler.advance(1);
    dispatch(Bytes(305));
    EXPECT_EQ(commands(18), 1);
    EXPECT_EQ(presents(), 1);
}

TEST_F(Families, ChooseRoomWithoutTextOnlyLeavesTheQueue)
{
    // The stored state 1 differs from the 0 in both packets, so a merge that ran by mistake would
    // show in the last check.
    UserDefaults_save(QVariantList{V{{"mMid", 9}, {"mIdcState", 1}}}, kUserDefaultsKey_TestSpeedData);
    // Two ways to fall short: an empty text with type 1, and a text with type 2. Either one takes
    // the user out of the queue but neither posts nor merges.
    for (const QByteArray &p : {QByteArray(Bytes(564).str("").u8(1).str(R"([{"mid":9,"state":0}])")),
                                QByteArray(Bytes(564).str("t").u8(2).str(R"([{"mid":9,"state":0}])"))}) {
        // Set again for each packet, as the one before has already cleared it.
        user.setLineUp(true);
        dispatch(p);
        EXPECT_FALSE(user.lineUp());
    }
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_TestSpeedData), (QVariantList{V{{"mMid", 9}, {"mIdcState", 1}}}));
}

TEST_F(Families, ChooseRoomWithBrokenJsonStillPostsAndKeepsStates)
{
    UserDefaults_save(QVariantList{V{{"mMid", 9}, {"mIdcState", 1}}}, kUserDefaultsKey_TestSpeedData);
    // The text and the type are good, so the selection is still announced; the room list cannot be
    // parsed and the stored states are left as they were.
    dispatch(Bytes(564).str("t").u8(1).str("{not json"));
    EXPECT_EQ(recorder.names(), QStringList{kNotificationName_ToSelectArea});
    EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_TestSpeedData), (QVariantList{V{{"mMid", 9}, {"mIdcState", 1}}}));
}

// The room states of packet 564 are traced as parsed before they are merged.
TEST_F(Families, ChooseRoomTracesTheParsedRoomStates)
{
    UserDefaults_save(QVariantList{V{{"mMid", 7}, {"mIdcState", 1}}}, kUserDefaultsKey_TestSpeedData);
    // Debug output of this category is switched on for the test, and the empty rules further down
    // undo that, so later tests in the process do not inherit it.
    QLoggingCategory::setFilterRules(QStringLiteral("qv.engine.rooms.debug=true"));
    QStringList lines;
    {
        // The capture lives in its own block, so it has ended before the checks below run.
        LogCapture log;
        // The spaces in this text are deliberate: the expected line has none, so it must have been
        // written from the parsed array and not copied from the packet.
        dispatch(Bytes(564).str("t").u8(1).str(R"([ {"mid": 7, "state": "0"} ])"));
        lines = log.messages();
    }
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(lines.contains(QStringLiteral(R"(dataArray: [{"mid":7,"state":"0"}])"))) << lines.join('|').toStdString();
    // The state is stored as it was parsed: the text "0" replaces the number 1 and is not
    // converted.
    EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_TestSpeedData), (QVariantList{V{{"mMid", 7}, {"mIdcState", "0"}}}));
}

// ----- WeChat and QQ login -------------------------------------------------------------------------------

TEST_F(Families, FailedFirstAnswerClosesWithTheIgnoreFlagAndReportsLoginError)
{
    // The result 3 is a failure. The link is closed by command 16 with an empty body, and the flag
    // is saved so that it can be found set after the close.
    dispatch(Bytes(1078).u8(3).u32(5));
    EXPECT_TRUE(UserDefaults_getBool(kUserDefaultsKey_IgnoreErrorMessage));
    EXPECT_EQ(sink.sent, (std::vector<SentItem>{{false, 16, QByteArray()}}));
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].name, kNotificationName_LoginError);
    EXPECT_EQ(recorder.notes[0].info, (V{{"message", "登录失败"}}));
    // The failed answer did carry the number 5, and it must not be kept for a later scan.
    EXPECT_EQ(requests->randNum(), 0);
}

// The first login steps trace that they went, without the device id they send; nothing of the scan (the union
// id, the identity it echoes) nor the random number of the first answer, which with the scanned texts completes
// a sign-in, reaches a log line.
TEST_F(Families, LoginStepsTraceNoIdentityAndNeverTheRandomNumber)
{
    // The number is searched for below in its decimal form.
    constexpr quint32 kRand = 0x5EED1234;
    QLoggingCategory::setFilterRules(QStringLiteral("qv.engine.requests.debug=true"));
    QStringList lines;
    {
        LogCapture log;
        // The order follows a real sign-in: the first steps go out, the first answer brings the
        // random number, and then the two scans use it in the packets they send.
        requests->wechatLoginWithIdentify(QStringLiteral("ident"));
        requests->qqLoginWithIdentify(QStringLiteral("ident"));
        dispatch(Bytes(1078).u8(0).u32(kRand));
        dispatch(Bytes(1087).str("union-of-the-user").str("identity-echoed"));
        dispatch(Bytes(694).str("union-of-the-user").str("identity-echoed"));
        lines = log.messages();
    }
    QLoggingCategory::setFilterRules(QString());
    const QString udid = requests->UDID();
    // An empty device id would make the search below meaningless, since every string contains the
    // empty one.
    ASSERT_FALSE(udid.isEmpty());
    EXPECT_TRUE(lines.contains(QStringLiteral("step _UDID: (not logged)"))) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("step1 UDID: (not logged)"))) << lines.join('|').toStdString();
    for (const QString &line : lines) {
        for (const QString &secret : {udid, QString::number(kRand), QStringLiteral("union-of-the-user"),
                                      QStringLiteral("identity-echoed")})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    EXPECT_EQ(sink.sent.size(), 4u); // 1077, 689, 1084 and 691
}

TEST_F(Families, SecondAnswerResults)
{
    // A failed second answer also closes the link and reports the login error, but unlike the
    // first answer it leaves the ignore flag alone. The test is for the key being absent, not
    // merely false.
    dispatch(Bytes(692).u8(2).str(""));
    EXPECT_FALSE(UserDefaultsStore::standard()->contains(kUserDefaultsKey_IgnoreErrorMessage));
    EXPECT_EQ(sink.sent, (std::vector<SentItem>{{false, 16, QByteArray()}}));
    EXPECT_EQ(recorder.names(), QStringList{kNotificationName_LoginError});
    sink.sent.clear();
    recorder.notes.clear();
    // Result 4 on 1085 is passed over in silence: neither a close nor a notification, though an
    // account is present.
    dispatch(Bytes(1085).u8(4).str("acc"));
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_TRUE(recorder.notes.empty());
    // Success on 692 starts with packet 693, so that one is checked as the first item and what
    // follows it is left open.
    dispatch(Bytes(692).u8(0).str("qq"));
    ASSERT_FALSE(sink.sent.empty());
    EXPECT_EQ(sink.sent[0].id, 693u);
}

TEST_F(Families, ScanUsesTheRandomNumberOfTheFirstAnswer)
{
    dispatch(Bytes(690).u8(0).u32(0x01020304));
    dispatch(Bytes(694).str("U").str("I"));
    ASSERT_EQ(sink.sent.size(), 1u);
    // Read as bytes: B3 02 is packet 691, 08 00 a body of 8, then "I" with its NUL, the random
    // number with its low byte first, and "U" with its NUL. The scan arrives as union id and then
    // identity, but goes out with the identity first.
    EXPECT_EQ(toHex(sink.sent[0].bytes), toHex(hex("B3 02 08 00 49 00 04 03 02 01 55 00")));
    EXPECT_EQ(recorder.names(), (QStringList{kNotificationName_qqLoginFirstStep, kNotificationName_QQUnionID}));
}

// ----- packages ------------------------------------------------------------------------------------------

QByteArray record(quint16 id, const char *code, quint8 state = 0)
{
    // Builds a whole packet for 400 and 402, or, with its four header bytes cut off by the caller,
    // one record of the list packet 394.
    Bytes b(id);
    b.str(code);
    // A record in the list packet carries one more text after the code than the single-record
    // packets do; without it the fields that follow would be read one string off.
    if (id == 394)
        b.str("");
    // The state is the last byte before the closing empty text. Returning the builder as a byte
    // array also fills in the header's length.
    return b.str("n").str("d").u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u8(0).u8(state).str("");
}

QStringList codes(const std::optional<QVariantList> &packages)
{
    // An unset package array and an empty one both give an empty list here, so tests that care
    // about the difference compare the array itself.
    QStringList c;
    for (const QVariant &p : packages.value_or(QVariantList()))
        c << p.toMap().value("code").toString();
    return c;
}

TEST_F(Families, PackageListCountZeroOrNegativeSavesAnEmptyArray)
{
    // The count is a signed 16-bit number, so 0xFFFF is -1. A whole record follows both counts,
    // which shows that the count ends the list and not a lack of data.
    for (quint32 count : {0u, 0xFFFFu}) {
        recorder.notes.clear();
        dispatch(Bytes(394).u16(count).raw(record(394, "A").mid(4)));
        // An array that was never stored would not compare equal to an empty one, so this proves
        // that the empty list was saved.
        EXPECT_EQ(user.getCurrentPackageArray(), QVariantList{});
        ASSERT_EQ(recorder.notes.size(), 1u);
        EXPECT_EQ(recorder.notes[0].info.value("PackageData"), QVariant(QVariantList{}));
    }
}

TEST_F(Families, PackageListKeepsWireOrderWithAllFourteenKeys)
{
    // The codes are sent in reverse alphabetical order, so a sort would be noticed.
    dispatch(Bytes(394).u16(2).raw(record(394, "B").mid(4)).raw(record(394, "A").mid(4)));
    EXPECT_EQ(codes(user.getCurrentPackageArray()), (QStringList{"B", "A"}));
    EXPECT_EQ(user.getCurrentPackageArray()->at(0).toMap().size(), 14);
}

TEST_F(Families, PackageEdits)
{
    dispatch(record(400, "A"));
    EXPECT_EQ(codes(user.getCurrentPackageArray()), QStringList{"A"});
    // Adding does not look for the code first: the same one is appended again and both records
    // stay.
    dispatch(record(400, "A"));
    dispatch(record(400, "B"));
    EXPECT_EQ(codes(user.getCurrentPackageArray()), (QStringList{"A", "A", "B"}));
    // An update reaches all the records with the code, so both copies of A get state 5, and it
    // adds nothing when the code is unknown, as with Z below.
    dispatch(record(402, "A", 5));
    EXPECT_EQ(user.getCurrentPackageArray()->at(0).toMap().value("currentState"), QVariant(5));
    EXPECT_EQ(user.getCurrentPackageArray()->at(1).toMap().value("currentState"), QVariant(5));
    dispatch(record(402, "Z", 5));
    EXPECT_EQ(codes(user.getCurrentPackageArray()), (QStringList{"A", "A", "B"}));
    // A removal likewise takes out both copies of A, and a code that is not there leaves the list
    // as it is.
    dispatch(Bytes(401).str("A"));
    EXPECT_EQ(codes(user.getCurrentPackageArray()), QStringList{"B"});
    dispatch(Bytes(401).str("none"));
    EXPECT_EQ(codes(user.getCurrentPackageArray()), QStringList{"B"});
    // Seven packets were sent and seven notes came, so the update of Z and the removal of an
    // unknown code are announced too.
    EXPECT_EQ(recorder.notes.size(), 7u);
}

TEST_F(Families, FailedPackageChangeStillRemarksEveryRecord)
{
    dispatch(record(400, "A", 1));
    dispatch(record(400, "B", 0));
    recorder.notes.clear();
    // A starts marked 1 and B 0, and the failed change names B. The marks still swap: the record
    // with the named code becomes "1" and the rest "0", stored as texts, while the packet 402
    // stores a number.
    dispatch(Bytes(566).u8(1).str("B"));
    const QVariantList packages = *user.getCurrentPackageArray();
    EXPECT_EQ(packages[0].toMap().value("currentState"), QVariant("0"));
    EXPECT_EQ(packages[1].toMap().value("currentState"), QVariant("1"));
    EXPECT_EQ(recorder.names(), QStringList{kNotificationName_PackageChangeFailed});
}

// ----- rooms, configurations, lines ----------------------------------------------------------------------

QByteArray room(qint32 mid, qint32 ping)
{
    // One room record without the packet header, ready to be appended to a 1092 body. A negative
    // ping goes through the unsigned cast and keeps its bits.
    return Bytes(0).u32(quint32(mid)).str("n").str("ip").u16(1).u32(quint32(ping)).u32(0).u8(1).str("").str("").packet().mid(4);
}

TEST_F(Families, RoomListIsStoredSortedMeasuredFirst)
{
    Bytes b(1092);
    b.u32(1).u32(1).u8(0).u32(5);
    // Rooms with a ping other than 0 come first in ascending order: -1, 12, 40. The ping 0 counts
    // as unmeasured and goes last although it is smaller than 12, and rooms 2 and 5, both 0, keep
    // the order they arrived in.
    for (auto [mid, ping] : std::vector<std::pair<int, int>>{{1, 40}, {2, 0}, {3, 12}, {4, -1}, {5, 0}})
        b.raw(room(mid, ping));
    dispatch(b);
    QList<int> order;
    for (const QVariant &r : UserDefaults_getArray(kUserDefaultsKey_TestSpeedData))
        order << r.toMap().value("mMid").toInt();
    EXPECT_EQ(order, (QList<int>{4, 3, 1, 2, 5}));
}

TEST_F(Families, RoomListCountZeroStillStoresAndPosts)
{
    dispatch(Bytes(1092).u32(7).u32(1).u8(0).u32(0));
    // The value itself is compared, so a missing key would not pass for an empty list.
    EXPECT_EQ(UserDefaults_getValue(kUserDefaultsKey_TestSpeedData), QVariant(QVariantList{}));
    EXPECT_EQ(UserDefaults_getValue(kUserDefaultsKey_IsPing), QVariant("0"));
    EXPECT_EQ(recorder.names(), QStringList{kNotificationName_UserUid});
}

TEST_F(Families, RoomListIsStoredBeforeTheNotificationArrives)
{
    QVariantList seen;
    // A second observer under its own key reads the stored list at the moment of delivery. If the
    // list were stored after the post had been delivered, it would see an empty array.
    Notification_register(kNotificationName_UserUid, static_cast<const void *>(&seen),
                          [&](const QVariantMap &) { seen = UserDefaults_getArray(kUserDefaultsKey_TestSpeedData); });
    dispatch(Bytes(1092).u32(1).u32(1).u8(0).u32(1).raw(room(3, 5)));
    // The handler refers to a local variable, so it has to be removed before the test returns.
    Notification_removeAll(static_cast<const void *>(&seen));
    EXPECT_EQ(seen.size(), 1);
}

TEST_F(Families, HwConfigsAreStoredSortedByGuestFeeAndPostedInWireOrder)
{
    Bytes b(1098);
    b.u32(2);
    b.u32(1).str("a").u32(0).u32(300).u8(1).str("").u32(0).u32(0);
    b.u32(2).str("b").u32(0).u32(100).u8(1).str("").u32(0).u32(0);
    dispatch(b);
    // The posted list keeps the fees 300, 100 as sent, while the stored list starts with the
    // config whose fee is 100. The sort must therefore work on a copy, or after the posted data
    // was taken.
    const QVariantList posted = recorder.notes.at(0).info.value("data").toList();
    EXPECT_EQ(posted[0].toMap().value("typeId"), QVariant(1));
    EXPECT_EQ(UserDefaults_getArray(kUserDefaultsKey_HwConfigData)[0].toMap().value("typeId"), QVariant(2));
}

// The fee is a signed 32-bit number on the wire: a negative fee sorts first, and equal fees keep their order.
TEST_F(Families, HwConfigGuestFeeIsSignedAndTheSortIsStable)
{
    Bytes b(1098);
    b.u32(3);
    b.u32(1).str("a").u32(0).u32(5).u8(1).str("").u32(0).u32(0);
    // 0xFFFFFFFF is -1 as a signed fee and goes first; read as unsigned it would go last. The two
    // fees of 5 around it test that equal ones are not swapped.
    b.u32(2).str("b").u32(0).u32(0xFFFFFFFFu).u8(1).str("").u32(0).u32(0);
    b.u32(3).str("c").u32(0).u32(5).u8(1).str("").u32(0).u32(0);
    dispatch(b);
    const QVariantList stored = UserDefaults_getArray(kUserDefaultsKey_HwConfigData);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].toMap().value("typeId"), QVariant(2));
    EXPECT_EQ(stored[0].toMap().value("guestFee").toInt(), -1);
    EXPECT_EQ(stored[1].toMap().value("typeId"), QVariant(1));
    EXPECT_EQ(stored[2].toMap().value("typeId"), QVariant(3));
}

TEST_F(Families, FailureResultsPostNothingOrEmpty)
{
    // The queue numbers are the exception: a failed result still posts, with an empty array,
    // although an entry follows in the packet.
    dispatch(Bytes(570).u8(1).u32(0).u32(3).u8(1).u32(1));
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].info.value("lineupNumArray"), QVariant(QVariantList{}));
    recorder.notes.clear();
    dispatch(Bytes(562).u8(1).u32(9).u32(9));
    dispatch(Bytes(568).u8(1).str("ip"));
    // Here 0 is the value that posts nothing, whereas the neighbours that do so carry a 1 or a 2.
    dispatch(Bytes(576).u8(0).str("a").str("b"));
    dispatch(Bytes(1094).u8(2));
    dispatch(Bytes(582).u8(1).u32(1).str("").u32(1).str(""));
    dispatch(Bytes(746).u8(1).u32(5));
    // Both ends are tried for 758: neither 0 nor 3 posts anything.
    dispatch(Bytes(758).u32(0).str("x"));
    dispatch(Bytes(758).u32(3).str("x"));
    EXPECT_TRUE(recorder.notes.empty()) << recorder.names().join(",").toStdString();
}

TEST_F(Families, SecondPasswordStateWithoutSuccessHasNoStateKey)
{
    // The result 1 is a failure, so the state byte behind it is left out of the notification. In
    // the second packet the result is 0 and the state 2 is posted as false. Comparing the whole
    // map is what proves that the key is absent.
    dispatch(Bytes(558).u8(1).str("m").u8(1));
    dispatch(Bytes(558).u8(0).str("m").u8(2));
    ASSERT_EQ(recorder.notes.size(), 2u);
    EXPECT_EQ(recorder.notes[0].info, (V{{"isSuccess", false}, {"message", "m"}}));
    EXPECT_EQ(recorder.notes[1].info, (V{{"isSuccess", true}, {"message", "m"}, {"state", false}}));
}

TEST_F(Families, NoticeWithoutStoreIsDropped)
{
    // The notice store is left unset while the packet itself is whole, so the missing store is the
    // reason it is dropped.
    PlatformPacketDispatcher::Deps deps;
    deps.requests = requests.get();
    deps.scheduler = &scheduler;
    deps.user = &user;
    PlatformPacketDispatcher bare(deps);
    const QByteArray p = Bytes(1488).str("").u32(1).str("t").u8(1).str("x").str("s").u8(0).u32(0).str("");
    bare.handleRecvPlatformPacket(p);
    EXPECT_TRUE(notices.calls.empty());
}

// ----- ordering and short packets ------------------------------------------------------------------------

TEST_F(Families, BackToBackPacketsPostInArrivalOrder)
{
    // The dispatcher is called directly because the fixture's helper delivers after each packet;
    // here three posts wait together, so their order is really tested.
    dispatcher->handleRecvPlatformPacket(Bytes(766).u32(1).u32(1).packet());
    dispatcher->handleRecvPlatformPacket(Bytes(767).u8(0).packet());
    dispatcher->handleRecvPlatformPacket(Bytes(770).u8(0).str("").packet());
    recorder.flush();
    EXPECT_EQ(recorder.names(),
              (QStringList{kNotificationName_LineUpTime, kNotificationName_LineUpClose, kNotificationName_CanConnectionConputer}));
}

TEST_F(Families, CutInsideTheLastNumberLeavesItAtZero)
{
    QByteArray p = Bytes(766).u32(4).u32(600);
    // The two bytes cut off are the zero high bytes of 600, so the bytes left are 58 02. Reading
    // them as a short number would give 600 seconds and a wait of 10 minutes; the number has to
    // stay 0 instead. The position before it is whole and is still posted.
    p.chop(2);
    dispatch(p);
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].info, (V{{"packetID", "766"}, {"pos", 4u}, {"waitTime", 0u}}));
}

TEST_F(Families, FailedNumberReadLeavesTheBytesForTheNextString)
{
    // 746 cut after two bytes of its time: the time stays 0 and posts "0".
    dispatch(Bytes(746).u8(0).u16(0x3131));
    ASSERT_EQ(recorder.notes.size(), 1u);
    // The two bytes left over are both the character "1", so a reader that took them as text would
    // post "11".
    EXPECT_EQ(recorder.notes[0].info.value("time"), QVariant("0"));
    // 748 whose message is not valid UTF-8 posts the empty text.
    recorder.notes.clear();
    dispatch(Bytes(748).u8(0).raw(QByteArray("\xC3\x28", 2)));
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].info.value("msg").toString(), QString());
}

} // namespace
