/*
 * Checks how a version-check reply becomes a status, how mode and status together become an
 * announcement, and how QVVersionCheck behaves against a running test web service. The first two
 * tests call the plain VersionCheck functions with tables of literals. The live tests share a
 * fixture that wires a peer, a QVWebService and a QVVersionCheck together and records the emitted
 * signals. There a test sets the channel or version, starts a check, and pumps the event loop
 * until the result arrives.
 */
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

#include "Engine/Events/EngineEvents.h"
#include "Network/QVWebService.h"
#include "UpdateDownload/QVVersionCheck.h"
#include "WebServicePeer.h"
#include "support/qtloop.h"

using VersionCheck::Action;
using VersionCheck::Box;
using VersionCheck::Mode;
using VersionCheck::Status;

// Two kinds of bad reply are kept apart. Without an opening brace followed later by a closing one
// there is no answer, so a body cut off before its closing brace gives NoReply. With such a pair
// the reply counts as an answer even if the text between does not parse.
TEST(VersionCheckReply, ReadsTheRetcodeAndNothingElse)
{
    struct Case
    {
        const char *body;
        Status expected;
    };
    // The number decides: 0 is Newer, 3 is Current, and another integer is NoInformation. So "7
    // days" reads as 7 and true as 1, both NoInformation, while 0.5 is cut to 0 and gives Newer.
    const Case cases[] = {
        {R"({"retcode":3,"message":"当前已是最新版本"})", Status::Current},
        {R"({"retcode":0,"message":"发现新版本"})", Status::Newer},
        {R"({"retcode":"0"})", Status::Newer},
        {R"({"retcode":" 3 "})", Status::Current},
        {R"({"retcode":3.0})", Status::Current},
        {R"({"retcode":1})", Status::NoInformation},
        {R"({"retcode":2})", Status::NoInformation},
        {R"({"retcode":7})", Status::NoInformation},
        {R"({"retcode":-3})", Status::NoInformation},
        {R"({"retcode":"7 days"})", Status::NoInformation},
        {R"({"retcode":true})", Status::NoInformation},
        // A number counts by its whole part, a text by the integer it starts with.
        {R"({"retcode":3.9})", Status::Current},
        {R"({"retcode":0.5})", Status::Newer},
        {R"({"retcode":"3abc"})", Status::Current},
        // A retcode that is no integer at all, no retcode, and braces around something that does not
        // parse all read as 0: a newer version.
        {R"({"retcode":"zero"})", Status::Newer},
        {R"({"retcode":false})", Status::Newer},
        {R"({"retcode":null})", Status::Newer},
        {R"({"retcode":[3]})", Status::Newer},
        {R"({"message":"ok","result":{}})", Status::Newer},
        {R"({})", Status::Newer},
        {R"({"retcode":3,})", Status::Newer},
        {R"({retcode:3})", Status::Newer},
        {"{<html>502 Bad Gateway</html>}", Status::Newer},
        {"{\"retcode\":0", Status::NoReply},
        // Anything before the first brace and after the last is not part of the answer.
        {"  % Total  % Received\r\n{\"retcode\":3}\n100  20  done", Status::Current},
        {"<!-- cache -->{\"retcode\":0,\"result\":{\"a\":{\"b\":1}}}<!-- end -->", Status::Newer},
        // No object at all: no answer.
        {"<html><body>502 Bad Gateway</body></html>", Status::NoReply},
        {"", Status::NoReply},
        {"}{", Status::NoReply},
    };
    // The body is printed on failure because it is the one thing that identifies the row, and
    // EXPECT lets the remaining rows run.
    for (const Case &c : cases)
        EXPECT_EQ(VersionCheck::readReply(QByteArray(c.body)), c.expected) << c.body;
}

// A forced check speaks up just for a newer version, while an automatic one reports every outcome
// except a missing reply. In both modes StartUpdate goes with Newer alone.
TEST(VersionCheckReply, AnnouncesPerModeAndOutcome)
{
    const QString forced = QStringLiteral("当前版本不是最新版本，请点击确认重新下载！");
    const QString newer = QStringLiteral("\n当前版本号不是最新\n\n请重新下载!");
    struct Case
    {
        Mode mode;
        Status status;
        Box box;
        // Rows without a box leave this as a null QString, which Qt compares equal to an empty
        // one.
        QString text;
        Action action;
    };
    const Case cases[] = {
        {Mode::Force, Status::Newer, Box::Message, forced, Action::StartUpdate},
        {Mode::Force, Status::Current, Box::None, {}, Action::None},
        {Mode::Force, Status::NoInformation, Box::None, {}, Action::None},
        {Mode::Force, Status::NoReply, Box::None, {}, Action::None},
        {Mode::Auto, Status::Current, Box::Message, QStringLiteral("当前客户端已是最新版本！"), Action::None},
        {Mode::Auto, Status::Newer, Box::Confirm, newer, Action::StartUpdate},
        {Mode::Auto, Status::NoInformation, Box::Confirm, QStringLiteral("没有相关信息"), Action::None},
        {Mode::Auto, Status::NoReply, Box::None, {}, Action::None},
    };
    for (const Case &c : cases) {
        const VersionCheck::Announcement a = VersionCheck::announcementFor(c.mode, c.status);
        const QString what = QStringLiteral("mode %1 status %2")
                                 .arg(int(c.mode))
                                 .arg(QString::fromLatin1(VersionCheck::statusName(c.status)));
        EXPECT_EQ(a.box, c.box) << qPrintable(what);
        EXPECT_EQ(a.text, c.text) << qPrintable(what);
        EXPECT_EQ(a.action, c.action) << qPrintable(what);
    }
    EXPECT_EQ(VersionCheck::modeFromString(QStringLiteral("forceUpdate")), Mode::Force);
    EXPECT_EQ(VersionCheck::modeFromString(QStringLiteral("autoUpdate")), Mode::Auto);
    // Matching is case-sensitive, and a string that does not match, like this one or the null
    // string below, falls back to the automatic mode.
    EXPECT_EQ(VersionCheck::modeFromString(QStringLiteral("ForceUpdate")), Mode::Auto);
    EXPECT_EQ(VersionCheck::modeFromString(QString()), Mode::Auto);
}

// Checks against the live test web service.
class VersionCheckLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // peer.
        ASSERT_TRUE(peer.start());
        service.setBaseUrl(peer.baseUrl());
        // The providers read the fixture's members when called, so a test changes the next request
        // just by assigning channel or version.
        check.setChannelProvider([this] { return channel; });
        check.setVersionProvider([this] { return version; });
        // Connected without a context object, the lambdas run directly in the thread that emits
        // the signal.
        QObject::connect(&check, &QVVersionCheck::checked, [this](Mode, Status s) { status = s; });
        QObject::connect(&check, &QVVersionCheck::announce,
                         [this](const VersionCheck::Announcement &a) { announcements.append(a); });
    }

    // Runs one check and waits for its answer.
    Status run(const QString &mode)
    {
        // Must come before the check starts: a status left from an earlier run would end the wait
        // at once and be returned as the new answer.
        status.reset();
        check.UpdateVersion(mode);
        EXPECT_TRUE(qvtest::pumpUntil([this] { return status.has_value(); }));
        // If the wait timed out, the EXPECT above has already failed the test; the fallback just
        // avoids reading an empty optional.
        return status.value_or(Status::NoReply);
    }

    // Declaration order matters: check takes a pointer to service, so service is built before it
    // and destroyed after it.
    peers::WebServicePeer peer;
    QVWebService service;
    QVVersionCheck check{&service};
    QString channel = QStringLiteral("official");
    QString version = QStringLiteral("1.0.0");
    // Empty means that no result has come yet, which differs from NoReply, a result in its own
    // right.
    std::optional<Status> status;
    // Grows across checks, since run() does not clear it.
    QList<VersionCheck::Announcement> announcements;
};

TEST_F(VersionCheckLive, AsksWithVersionPackageAndChannelInOrder)
{
    // A channel a user can edit in the configuration file: it travels as data, whatever it holds.
    channel = QStringLiteral("a' b&package=9;$(x)#");
    EXPECT_EQ(run(VersionCheck::kModeAuto), Status::Newer);
    const QList<peers::WebServicePeer::Request> log = peer.requestLog();
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].method, QStringLiteral("GET"));
    EXPECT_EQ(log[0].endpoint, QStringLiteral("renew_update"));
    // A list of pairs, not a map, so that order and repeated names count. Were the channel sent
    // unescaped, its "&package=9" would show up as a parameter of its own and the "#" would end
    // the query.
    const QList<QPair<QString, QString>> expected = {{QStringLiteral("version"), QStringLiteral("1.0.0")},
                                                     {QStringLiteral("package"), QStringLiteral("3")},
                                                     {QStringLiteral("channel"), channel}};
    EXPECT_EQ(log[0].params, expected);
}

TEST_F(VersionCheckLive, OutcomesAgainstTheService)
{
    using Fault = peers::WebServicePeer::Fault;
    struct Case
    {
        const char *what;
        QString version;
        Fault fault;
        Status expected;
    };
    const Case cases[] = {
        {"older client", QStringLiteral("1.0.0"), Fault::None, Status::Newer},
        {"same version", QStringLiteral("2.1.0"), Fault::None, Status::Current},
        {"newer client", QStringLiteral("3.0"), Fault::None, Status::Current},
        {"version the service cannot read", QStringLiteral("x"), Fault::None, Status::NoInformation},
        {"retcode as text", QStringLiteral("1.0.0"), Fault::RetcodeAsText, Status::Newer},
        {"noise around the object", QStringLiteral("2.1.0"), Fault::NoiseAroundBraces, Status::Current},
        {"HTML page", QStringLiteral("1.0.0"), Fault::NotJson, Status::NoReply},
        {"connection reset", QStringLiteral("1.0.0"), Fault::ConnectionReset, Status::NoReply},
    };
    for (const Case &c : cases) {
        // Faults stay set on the peer across both modes of a case, so the previous case's fault
        // has to be removed first.
        peer.clearFaults();
        if (c.fault != Fault::None)
            peer.setFault(QStringLiteral("renew_update"), c.fault);
        version = c.version;
        for (const QString &mode : {VersionCheck::kModeForce, VersionCheck::kModeAuto}) {
            announcements.clear();
            EXPECT_EQ(run(mode), c.expected) << c.what << " " << qPrintable(mode);
            // The expected announcement comes from the function that the table test pins to
            // literals, so this checks what the object emits. For version 2.1.0 the result is
            // Current: nothing in forced mode, one message box in automatic mode.
            const VersionCheck::Announcement want = VersionCheck::announcementFor(VersionCheck::modeFromString(mode), c.expected);
            // No box means that the signal is not emitted at all, rather than emitted with an
            // empty announcement.
            if (want.box == Box::None) {
                EXPECT_TRUE(announcements.isEmpty()) << c.what << " " << qPrintable(mode);
            } else {
                ASSERT_EQ(announcements.size(), 1) << c.what << " " << qPrintable(mode);
                EXPECT_EQ(announcements[0].text, want.text);
                EXPECT_EQ(announcements[0].action, want.action);
            }
        }
    }
}

TEST_F(VersionCheckLive, NoServiceConfiguredAnnouncesNothing)
{
    service.setBaseUrl(QUrl());
    // The check still has to finish and emit its status, or run() would record a time-out.
    EXPECT_EQ(run(VersionCheck::kModeAuto), Status::NoReply);
    EXPECT_TRUE(announcements.isEmpty());
    // The peer is still running, so an empty log shows that no request reached it.
    EXPECT_TRUE(peer.requestLog().isEmpty());
}

TEST_F(VersionCheckLive, EngineReportRunsAForcedCheck)
{
    EngineEvents events;
    check.observeEngine(&events);
    events.deliver(QStringLiteral("kNotificationName_ForceAppUpdate"));
    ASSERT_TRUE(qvtest::pumpUntil([this] { return !announcements.isEmpty(); }));
    // A message box with StartUpdate arises just from a forced check that finds a newer version;
    // an automatic one would give Box::Confirm. This proves the mode the report chose.
    EXPECT_EQ(announcements[0].box, Box::Message);
    EXPECT_EQ(announcements[0].action, Action::StartUpdate);

    // The report after the check has gone reaches nobody.
    const int before = int(peer.requestLog().size());
    {
        // Observes the same events object and is destroyed at the end of the block. Were it still
        // subscribed, the next report would cause a second request.
        QVVersionCheck gone(&service);
        gone.observeEngine(&events);
    }
    events.deliver(QStringLiteral("kNotificationName_ForceAppUpdate"));
    // The result is ignored because the count below decides the test.
    qvtest::pumpUntil([&] { return int(peer.requestLog().size()) > before; }, 3000);
    EXPECT_EQ(int(peer.requestLog().size()), before + 1); // the live check's own request only
}
