// The crossed road: every state of the client's own flows (the login service's steps, the connect flow's
// requests, the session window's states, the hang-up, the sign-out and the quit) crossed with every event the
// platform or the user's world brings by itself (the platform's packets, the link closed, an outage, a
// platform that no longer answers, a second client of the account, the screen's size changing, the link
// failing as the user's stop goes), through the
// real windows, bridge and engine against the test cloud. Each case brings the user into its state through
// the windows, has the event happen, lets the client settle, and checks:
//   - that the event happened, from the moment the state was reached: the cloud wrote the event's packet to the
//     client (not one it sends by itself), a link that was open was seen closed, a packet of the client's went
//     unanswered by a platform that stopped answering, the platform went dark, or the screen took its new size;
//   - where the user ends (window, queue panel, countdown, summary, the session's overlay; kEnd, one row an
//     event, one column a state) and the texts of the event that must reach the screen;
//   - the same invariants in every cell:
//   - no sound or picture channel opens at the cloud computer without a session window, unless one is being
//     handed over (the platform's service address came, the window not yet shown), and none is left open
//     without a window once the client rests;
//   - nothing is confirmed or charged after the user left or quit (and no session starts that the user did not
//     wait for);
//   - no overlay or spinner stays past its wait without a text or a reconnection;
//   - a summary shows only sessions that ended at the platform;
//   - the first click after the event is a click;
//   - the configuration, the room and the ticks change only by the user's hand;
//   - a quit ends the client (it does not hang), and ends what the account holds at the platform.
// Each case ends with a quit through the status menu, so every case checks the last invariant as well; the
// quitting state sends its event as the quit begins.
//
// The events that leave a state as it was (kEnd says so) share one client a state, one after the other
// (a case named <State>_Unchanged); the others have a client of their own. Cells that cannot happen are
// listed in kCannotHappen with the reason and have no case; so are the stop's link faults outside the Session
// state (cannotHappen).

#include "RoadKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "CommonTool/HelpMethod.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Login/LoginOverlays.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/HomeViewController.h"
#include "Main/HWConfigView/HWConfigView.h"
#include "Main/MainPages.h"
#include "Main/QVHomeConfirmView.h"
#include "Main/QVLineupActivityView.h"
#include "Main/QVSelectionModel.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/ViewController/QVConnectFlow.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Moudule/AdView/QVAdvertiseView.h"
#include "Moudule/DownHintView/QVDownHintView.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Platform/AppPaths.h"
#include "ScreenView/QVScreenHelpView.h"
#include "ScreenView/QVTimePlaneView.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/SessionToolsHost.h"
#include "ScreenView/VideoView.h"
#include "Shell/AppServices.h"
#include "Shell/StatusMenu.h"
#include "streamproto.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UiActions.h"
#include "platformopcodes.h"
#include "support/x_screen.h"

using namespace std::chrono_literals;
namespace op = peer::op;

namespace {

const QString kPassword = QStringLiteral("secret-Passw0rd");

// The screen's size after the ScreenChange event (the private Xvfb starts at 1280 x 800).
const QSize kChangedScreen(1024, 768);

// A quit that has not ended its event loop this long after the click (the client's orderly stop included) hangs.
// How long a quit takes is not judged here: on a loaded machine the orderly stop alone may take seconds, and the
// installed client's process ends at its quit deadline whatever it is doing (the appshell tests run that).
constexpr qint64 kQuitMs = 15000;
// A sound or picture channel left open without a session window is closed within this once the client rests.
constexpr int kChannelCloseMs = 10000;
// The client counts as settled where the cell expects it once what it shows has not changed for this long (the
// client's own delay before it acts on an event, where longer, is waited for as well); where it never comes
// there, once what it shows has not changed for kQuietMs: longer than every delayed reaction of the client (the
// 2 s of a reserved machine's line-up success, the 1 s of a hang-up message).
constexpr qint64 kConfirmMs = 1500;
constexpr qint64 kQuietMs = 3000;
// A signed-in client may be without a platform link for a moment (a redirect followed, a lost link before its
// relogin starts); this long and it is judged where it stands.
constexpr qint64 kLinkGapMs = 10000;

enum class State
{
    LoginPending,     // "登录" pressed, the platform has not answered the proof yet
    UserRecord,       // the frontend sent the user record: the event comes a few milliseconds after it, as the
                      // login succeeds
    MainIdle,         // the main window, nothing under way
    Queued,           // the queue panel, first in the queue
    Countdown,        // the machine-assigned countdown (auto-enter unticked)
    Entering,         // the machine confirmed (769 sent), the platform's answer not come
    Connecting,       // the session window's connecting overlay, no picture yet
    Session,          // the session window with pictures
    HangUpPanel,      // the session's hang-up panel open
    ReconnectOverlay, // back into a session left for a while: the re-entry overlay, the cloud computer silent
    Summary,          // the main window with the summary of a paid session the user ended
    SigningOut,       // "切换账号" pressed: the event crosses the sign-out
    Quitting,         // "退出" of the status menu during a session: the event crosses the quit
};

enum class Event
{
    LineUpSuccess,     // 768: a machine is free
    CloudReserved,     // 1089 state 2: the account's cloud computer is reserved (line-up success 2 s later)
    WrongPassword,     // 302 {1} "密码错误": a login refusal of the class that ends a session
    RefusedOther,      // 302 {3} "没有合适的前端服务器": a refusal of the other class
    Maintenance,       // 478 with "服务器维护中": the class of the server's state
    WorldFull,         // 306 {1} "世界服已满！"
    OtherLogin,        // 306 {0} "此账号已经在别处登录！"
    Redirect,          // 718: to another frontend
    ServiceDisconnect, // 1059 {3}: the cloud computer's service ends
    HeartbeatLoss,     // the frontend's heartbeats stop (the client's watch ends the link after 20 s)
    ReChallenge,       // prove the password again: on a pending login a new salt alone (303, the login's proof
                       // answered with it: the proof after it needs the login's password still), else the group
                       // again (300)
    Notice,            // 1488: a platform notice
    SystemNotice,      // 476: a system notice text
    PointsRunOut,      // 738: the account's points are running out
    ForcedUpdate,      // 478: the client is too old, and the web service offers a newer version
    LinkClosed,        // the platform's link closes
    Outage5,           // the platform dark for 5 s (nothing read, answered or accepted, no heartbeat)
    Outage15,          // ... 15 s
    Outage30,          // ... 30 s (past the heartbeat watch's 20 s)
    AnswerNever,       // the platform answers nothing from now on (its link and heartbeats stay)
    SecondClient,      // a second client of the account signs in: 306 {0}, then the link closed
    ScreenChange,      // the screen's size changes to 1024 x 768
    StopUnheard,       // the user stops the session ("下机", "是") and the frontend link stops carrying as the stop
                       // (1065) goes: the platform never receives it, and the client is not told (no reset)
    StopLinkClosed,    // ... and the link is closed as the stop goes: the platform never receives it
};

const char *stateName(State s)
{
    switch (s) {
    case State::LoginPending: return "LoginPending";
    case State::UserRecord: return "UserRecord";
    case State::Entering: return "Entering";
    case State::MainIdle: return "MainIdle";
    case State::Queued: return "Queued";
    case State::Countdown: return "Countdown";
    case State::Connecting: return "Connecting";
    case State::Session: return "Session";
    case State::HangUpPanel: return "HangUpPanel";
    case State::ReconnectOverlay: return "ReconnectOverlay";
    case State::Summary: return "Summary";
    case State::SigningOut: return "SigningOut";
    case State::Quitting: return "Quitting";
    }
    return "Unknown";
}

const char *eventName(Event e)
{
    switch (e) {
    case Event::LineUpSuccess: return "LineUpSuccess";
    case Event::CloudReserved: return "CloudReserved";
    case Event::WrongPassword: return "WrongPassword";
    case Event::RefusedOther: return "RefusedOther";
    case Event::Maintenance: return "Maintenance";
    case Event::WorldFull: return "WorldFull";
    case Event::OtherLogin: return "OtherLogin";
    case Event::Redirect: return "Redirect";
    case Event::ServiceDisconnect: return "ServiceDisconnect";
    case Event::HeartbeatLoss: return "HeartbeatLoss";
    case Event::ReChallenge: return "ReChallenge";
    case Event::Notice: return "Notice";
    case Event::SystemNotice: return "SystemNotice";
    case Event::PointsRunOut: return "PointsRunOut";
    case Event::ForcedUpdate: return "ForcedUpdate";
    case Event::LinkClosed: return "LinkClosed";
    case Event::Outage5: return "Outage5";
    case Event::Outage15: return "Outage15";
    case Event::Outage30: return "Outage30";
    case Event::AnswerNever: return "AnswerNever";
    case Event::SecondClient: return "SecondClient";
    case Event::ScreenChange: return "ScreenChange";
    case Event::StopUnheard: return "StopUnheard";
    case Event::StopLinkClosed: return "StopLinkClosed";
    }
    return "Unknown";
}

constexpr State kStates[] = {State::LoginPending, State::UserRecord, State::MainIdle,    State::Queued,
                             State::Countdown,    State::Entering,   State::Connecting,  State::Session,
                             State::HangUpPanel,  State::ReconnectOverlay, State::Summary, State::SigningOut,
                             State::Quitting};
constexpr Event kEvents[] = {Event::LineUpSuccess, Event::CloudReserved,     Event::WrongPassword, Event::RefusedOther,
                             Event::Maintenance,   Event::WorldFull,         Event::OtherLogin,    Event::Redirect,
                             Event::ServiceDisconnect, Event::HeartbeatLoss, Event::ReChallenge,   Event::Notice,
                             Event::SystemNotice,  Event::PointsRunOut,      Event::ForcedUpdate,  Event::LinkClosed,
                             Event::Outage5,       Event::Outage15,          Event::Outage30,      Event::AnswerNever,
                             Event::SecondClient,  Event::ScreenChange,      Event::StopUnheard,   Event::StopLinkClosed};

// The cells that cannot happen, and why.
struct Impossible
{
    State state;
    Event event;
    const char *why;
};
const Impossible kCannotHappen[] = {
    {State::LoginPending, Event::HeartbeatLoss,
     "the login link carries no heartbeat; its watch starts on the frontend, after the login"},
    {State::LoginPending, Event::SecondClient,
     "the platform displaces a signed-in client; before the login's answer this one has no frontend link (the "
     "refusal a second client brings here is OtherLogin)"},
    {State::SigningOut, Event::HeartbeatLoss,
     "the heartbeat watch ends a link 20 s after the last heartbeat; the signed-out client has no link then"},
    {State::Quitting, Event::HeartbeatLoss,
     "the heartbeat watch ends a link 20 s after the last heartbeat; the client has gone 2 s after the quit"},
    {State::SigningOut, Event::Outage15, "the client has no platform link 1 s into the sign-out: as Outage5"},
    {State::SigningOut, Event::Outage30, "the client has no platform link 1 s into the sign-out: as Outage5"},
    {State::Quitting, Event::Outage15, "the client has gone 2 s after the quit: as Outage5"},
    {State::Quitting, Event::Outage30, "the client has gone 2 s after the quit: as Outage5"},
};

bool isStopFault(Event e) { return e == Event::StopUnheard || e == Event::StopLinkClosed; }

// The link failing as the user's stop goes is crossed in the session with its picture, where "下机" is pressed; the
// session's other states stop it through the same exit, and the other states send no stop of the user's (the
// quit's goes as the client does: as AnswerNever).

bool cannotHappen(State s, Event e)
{
    if (isStopFault(e))
        return s != State::Session;
    return std::any_of(std::begin(kCannotHappen), std::end(kCannotHappen),
                       [&](const Impossible &i) { return i.state == s && i.event == e; });
}

// Where the user ends, once the client settled after the event (before the first click and the quit):
//   login      the login window, signed out
//   main       the main window's panels, signed in, nothing under way
//   queue      ... with the queue panel
//   countdown  ... with the machine-assigned countdown
//   summary    ... with the summary of the session that ended
//   session    the session window with the picture (the hang-up panel may be open), signed in
//   overlay    the session window's overlay (connecting, re-entering), signed in
//   gone       the client quit
//   a/b        either: the connecting overlay's first-entry wait (15 s) ends in the picture (the cloud computer's
//              second video connection), which a long event or a loaded machine reaches before the client settles
// (Entering: an event that closes the link brings the relogin, whose sign-in finds the machine still reserved
// (its confirmation never answered): it is confirmed again, and the session comes.)
// One row an event, one column a state, in the order of kStates.
struct EndRow
{
    Event event;
    const char *end[std::size(kStates)];
};
// clang-format off
const EndRow kEnd[] = {
//                       LoginPending UserRecord MainIdle Queued   Countdown   Entering Connecting Session    HangUpPanel ReconnectOverlay Summary    SigningOut Quitting
    {Event::LineUpSuccess,    {"main", "main", "main", "session", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::CloudReserved,    {"main", "main", "main", "main", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::WrongPassword,    {"login", "main", "main", "queue", "countdown", "overlay/session", "login", "login", "login", "login", "summary", "login", "gone"}},
    {Event::RefusedOther,     {"login", "main", "main", "queue", "countdown", "overlay/session", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::Maintenance,      {"login", "main", "main", "queue", "countdown", "overlay/session", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::WorldFull,        {"login", "main", "main", "queue", "countdown", "main", "overlay/session", "overlay", "overlay", "overlay", "summary", "login", "gone"}},
    {Event::OtherLogin,       {"login", "login", "login", "login", "login", "login", "login", "login", "login", "login", "login", "login", "gone"}},
    {Event::Redirect,         {"main", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::ServiceDisconnect,{"main", "main", "main", "queue", "countdown", "main", "summary", "summary", "summary", "summary", "summary", "login", "gone"}},
    {Event::HeartbeatLoss,    {"-", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "-", "-"}},
    {Event::ReChallenge,      {"main", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::Notice,           {"main", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::SystemNotice,     {"main", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::PointsRunOut,     {"main", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::ForcedUpdate,     {"login", "login", "login", "login", "login", "login", "login", "login", "login", "login", "login", "login", "gone"}},
    {Event::LinkClosed,       {"login", "main", "main", "queue", "countdown", "overlay/session", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::Outage5,          {"main", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::Outage15,         {"login", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "-", "-"}},
    {Event::Outage30,         {"login", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "-", "-"}},
    {Event::AnswerNever,      {"login", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::SecondClient,     {"-", "login", "login", "login", "login", "login", "login", "login", "login", "login", "login", "login", "gone"}},
    {Event::ScreenChange,     {"main", "main", "main", "queue", "countdown", "main", "overlay/session", "session", "session", "overlay", "summary", "login", "gone"}},
    {Event::StopUnheard,      {"-", "-", "-", "-", "-", "-", "-", "summary", "-", "-", "-", "-", "-"}},
    {Event::StopLinkClosed,   {"-", "-", "-", "-", "-", "-", "-", "summary", "-", "-", "-", "-", "-"}},
};
// clang-format on

size_t stateIndex(State s) { return size_t(std::find(std::begin(kStates), std::end(kStates), s) - std::begin(kStates)); }

QString expectedEnd(State s, Event e)
{
    for (const EndRow &row : kEnd)
        if (row.event == e)
            return QString::fromLatin1(row.end[stateIndex(s)]);
    return QStringLiteral("?");
}

// Where a state rests with no event: what an event that changes nothing leaves.
QString restingEnd(State s) { return expectedEnd(s, Event::Notice); }

// The events that share one client in a state: those that leave it as it was (a link lost, heartbeats gone or the
// platform dark, once the relogin is through), with nothing of the platform changed for the next (a platform
// that stops answering, or a newer version asked for, is the last event a client sees), and a state that stays
// put until the event comes (not the login's moments, the sign-out, the
// quit, the entry's wait, nor the connecting overlay, whose first-entry wait of 15 s ends it).
bool sharesClient(State s, Event e)
{
    if (s == State::LoginPending || s == State::UserRecord || s == State::SigningOut || s == State::Quitting
        || s == State::Entering || s == State::Connecting)
        return false;
    if (e == Event::AnswerNever || e == Event::ForcedUpdate)
        return false;
    return expectedEnd(s, e) == restingEnd(s);
}

// One case: a state, and the events that come in it one after the other.
struct Cell
{
    State state;
    std::vector<Event> events;
    Event event() const { return events.back(); }
};

void PrintTo(const Cell &c, std::ostream *os)
{
    *os << stateName(c.state) << " x";
    for (Event e : c.events)
        *os << " " << eventName(e);
}

std::vector<Cell> allCells()
{
    std::vector<Cell> cells;
    for (State s : kStates) {
        Cell shared{s, {}};
        for (Event e : kEvents) {
            if (cannotHappen(s, e))
                continue;
            if (sharesClient(s, e))
                shared.events.push_back(e);
            else
                cells.push_back({s, {e}});
        }
        if (!shared.events.empty())
            cells.push_back(shared);
    }
    return cells;
}

std::string cellName(const Cell &c)
{
    return std::string(stateName(c.state)) + "_" + (c.events.size() > 1 ? "Unchanged" : eventName(c.event()));
}

bool isOutage(Event e) { return e == Event::Outage5 || e == Event::Outage15 || e == Event::Outage30; }

bool inSessionWindow(State s)
{
    return s == State::Connecting || s == State::Session || s == State::HangUpPanel || s == State::ReconnectOverlay;
}

bool inMainWindow(State s)
{
    return s == State::MainIdle || s == State::Queued || s == State::Countdown || s == State::Entering
        || s == State::Summary;
}

bool visible(const QWidget *w) { return w && w->isVisible(); }

// A text of the cell's own, so that a notice is told apart from every other text on the screen.
QString cellText(const char *what, State state, Event event)
{
    return QStringLiteral("%1：%2遇上%3").arg(QString::fromUtf8(what), QString::fromLatin1(stateName(state)),
                                           QString::fromLatin1(eventName(event)));
}

QStringList eventTexts(State state, Event event);

// The texts the client shows of an event in a state: the event's own, and the entry's words where the entry's
// wait ends the state.
QStringList expectedTexts(State state, Event event)
{
    QStringList texts = eventTexts(state, event);
    if (state == State::Entering && expectedEnd(state, event) == QLatin1String("main"))
        texts << QString(QVConnectFlow::kEnterFailedText).remove(QLatin1Char('\n'));
    return texts;
}

// The texts of the event itself (the platform's own texts, and the notices').
QStringList eventTexts(State state, Event event)
{
    const bool login = state == State::LoginPending;
    const bool main = inMainWindow(state);
    const bool session = inSessionWindow(state);
    const bool signedIn = state != State::LoginPending && state != State::SigningOut && state != State::Quitting;
    switch (event) {
    case Event::WrongPassword:
        // A refusal of this class refuses a pending login, and ends a session (back to the login window with it).
        if (login || session)
            return {QStringLiteral("密码错误")};
        return {};
    case Event::OtherLogin:
        if (login || main || session || state == State::UserRecord)
            return {QStringLiteral("此账号已经在别处登录！")};
        return {};
    case Event::SecondClient:
        if (signedIn)
            return {QStringLiteral("此账号已经在别处登录！")};
        return {};
    case Event::Maintenance:
        if (login)
            return {QStringLiteral("服务器维护中，请稍后再试")};
        return {};
    case Event::WorldFull:
        // It refuses a pending login, and ends a session's service (the session says so).
        if (login || session)
            return {QStringLiteral("世界服已满！")};
        return {};
    case Event::Notice:
        // While signed in: the main window's pop-up, or the session's banner.
        if (main || session)
            return {cellText("公告正文", state, event)};
        return {};
    case Event::SystemNotice:
        if (main || session)
            return {cellText("系统公告正文", state, event)};
        return {};
    case Event::ForcedUpdate:
        if (login || main)
            return {QStringLiteral("当前版本不是最新版本，请点击确认重新下载！")};
        return {};
    case Event::LinkClosed:
    case Event::Outage15:
    case Event::Outage30:
    case Event::AnswerNever:
        // The proof's answer does not come within the login's wait (after a sign-out, the next sign-in's).
        if (login || (state == State::SigningOut && event == Event::AnswerNever))
            return {QString::fromUtf8(QVLoginService::kLoginFailedText)};
        return {};
    default:
        return {};
    }
}

// What the user sees, sampled every 100 ms while the cell runs: the texts on the screen, a summary of the
// windows and overlays (to tell when the client has settled), and the sound and picture channels against the
// session window.
class Watch : public QObject
{
public:
    explicit Watch(cloudsim::TestCloud &cloud) : m_cloud(cloud)
    {
        // What the channels and the platform had before the watch counts as seen.
        m_services = servicesGiven();
        m_stops = cloud.requestCount(op::kServiceStop);
        m_pictures = cloud.stream().connections(1);
        m_sounds = cloud.audio() ? cloud.audio()->connections() : 0;
        m_timer.setInterval(100);
        connect(&m_timer, &QTimer::timeout, this, &Watch::sample);
        m_timer.start();
        sample();
    }

    void sample()
    {
        const qint64 now = road::steadyMs();
        // The channels. The client connects them as the platform's service address comes (the sound at once, the
        // picture once the session window gives its surface), and the window follows on the main thread: a
        // session is being handed over from that address until the window shows, or until the user's stop
        // abandons it. A channel that opens with no window and none being handed over serves no session; one
        // left open without a window once the client rests is judged by channelsClosedWithoutAWindow().
        // A channel is known to have opened without a window only when it opened between two looks that both
        // found none. The watch looks from the main thread, and the window goes at the end of a turn of that
        // thread which can take a second on a loaded machine (the engine told at its start, the next window
        // built before the session window lets go): a channel whose connect was under way as the turn began (a
        // reconnect, or the session's first connect) opens during it, while the window still stands, and is
        // counted only by the first look after it.
        const bool window = QVScreenWindow::current() != nullptr;
        const int services = servicesGiven();
        const int stops = m_cloud.requestCount(op::kServiceStop);
        if (window)
            m_handingOver = false;
        else if (services > m_services)
            m_handingOver = true;
        else if (stops > m_stops)
            m_handingOver = false;
        m_services = services;
        m_stops = stops;
        const int pictures = m_cloud.stream().connections(1);
        const int sounds = m_cloud.audio() ? m_cloud.audio()->connections() : 0;
        const bool noSession = !window && !m_handingOver;
        if (noSession && m_noSessionBefore && (pictures > m_pictures || sounds > m_sounds))
            fault("a sound or picture channel opened with no session window and none being handed over");
        m_noSessionBefore = noSession;
        m_pictures = pictures;
        m_sounds = sounds;

        // The screen.
        QStringList shown;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            shown << QString::fromLatin1(top->metaObject()->className());
            for (QWidget *w : top->findChildren<QWidget *>()) {
                if (!w->isVisible())
                    continue;
                if (auto *label = qobject_cast<QLabel *>(w)) {
                    QString text = label->text();
                    text.remove(QLatin1Char('\n'));
                    if (!text.isEmpty()) {
                        m_texts.insert(text);
                        // A count going down or a clock going on is not a change of what is shown.
                        shown << text.remove(QRegularExpression(QStringLiteral("[0-9]")));
                    }
                } else if (w->inherits("QVOverlayView") || w->inherits("QVSessionDialog") || w->inherits("LoginHud")
                           || w->inherits("LoginMessageBox") || w->inherits("QVActivityIndicatorView")
                           || w->inherits("QVHomeConfirmView") || w->inherits("QVLineupActivityView")
                           || w->inherits("QVPopAlertView") || w->inherits("QVNoticeShowView")
                           || w->inherits("QVDownHintView") || w->inherits("QVTimePlaneView")) {
                    shown << QString::fromLatin1(w->metaObject()->className());
                }
            }
        }
        if (QVLoginService *login = QVLoginService::share()) {
            shown << (login->reloginRunning() ? QStringLiteral("relogin") : QString())
                  << (login->loginPending() ? QStringLiteral("login pending") : QString());
        }
        const QString summary = shown.join(QLatin1Char('|'));
        if (summary != m_summary) {
            m_summary = summary;
            m_changedAt = now;
        }
    }

    // Whether the text was on the screen at some moment of the cell (wrapping ignored).
    bool seen(const QString &text) const
    {
        return std::any_of(m_texts.begin(), m_texts.end(), [&](const QString &t) { return t.contains(text); });
    }
    QStringList texts() const { return QStringList(m_texts.begin(), m_texts.end()); }
    // The texts seen so far are forgotten (the next event of a shared client starts afresh).
    void clearTexts() { m_texts.clear(); }
    // The quiet counts from now (an event just came: what it changes may take a moment to show).
    void restartQuiet() { m_changedAt = road::steadyMs(); }
    qint64 quietFor() const { return road::steadyMs() - m_changedAt; }
    QString summary() const { return m_summary; }
    const QStringList &faults() const { return m_faults; }
    // The channel watch ends (the client has gone; its ports close as the process would end).
    void stop() { m_timer.stop(); }
    // Once the client rests with no session window (none being handed over), no sound or picture channel stays
    // open: waits for their close.
    bool channelsClosedWithoutAWindow()
    {
        return road::waitFor([this] {
            sample();
            return QVScreenWindow::current() != nullptr || m_handingOver
                || !(m_cloud.stream().connected(1) || (m_cloud.audio() && m_cloud.audio()->clientConnected()));
        }, kChannelCloseMs);
    }

private:
    // The service addresses (1057) the platform wrote: in answer to a confirmation or a service request, or sent.
    int servicesGiven() const
    {
        return m_cloud.platform().answeredCount(peer::Link::Frontend, op::kServiceResult)
            + m_cloud.platform().sentCount(peer::Link::Frontend, op::kServiceResult);
    }

    void fault(const char *what)
    {
        const QString text = QString::fromUtf8(what);
        if (!m_faults.contains(text))
            m_faults << text;
    }

    cloudsim::TestCloud &m_cloud;
    QTimer m_timer;
    bool m_handingOver = false;
    // The last look found no session window and none being handed over.
    bool m_noSessionBefore = false;
    int m_services = 0;
    int m_stops = 0;
    int m_pictures = 0;
    int m_sounds = 0;
    QSet<QString> m_texts;
    QString m_summary;
    qint64 m_changedAt = 0;
    QStringList m_faults;
};

// What only the user's hand changes: the configuration and room chosen, the queue's auto-enter tick, the
// cloud-disk terms tick, the remembered configuration and the client's settings file.
struct Choices
{
    unsigned typeId = 0;
    QString room;
    QString autoEnter;
    QVariant terms;
    QVariantMap lastType;
    QByteArray configFile;

    static Choices now()
    {
        Choices c;
        c.typeId = QVSelectionModel::share() ? QVSelectionModel::share()->typeId() : 0;
        c.room = QVSelectionModel::share() ? QVSelectionModel::share()->roomId() : QString();
        c.autoEnter = UserDefaults_getString(QVConnectFlow::kAutoEnterKey);
        c.terms = UserDefaults_getValue(QString::fromLatin1(QVUserManager::kAgreeCloudProcalKey));
        c.lastType = UserDefaults_getDict(QString::fromLatin1(QVUserManager::kLastSelectTypeKey));
        QFile config(AppPaths::configDir() + QStringLiteral("/config.plist"));
        if (config.open(QIODevice::ReadOnly))
            c.configFile = config.readAll();
        return c;
    }
};

class CrossedRoad : public ::testing::TestWithParam<Cell>
{
protected:
    void SetUp() override
    {
        if (!road::g_display)
            GTEST_SKIP() << "no display for the road: " << road::g_displayNote;
    }

    void TearDown() override
    {
        watch.reset();
        road.reset();
    }

    const Cell &cell() const { return GetParam(); }
    cloudsim::TestCloud &cloud() { return road->cloud(); }

    // ---- Into the state, through the windows ----

    void launch()
    {
        cloudsim::TestCloudConfig config;
        // A small picture: many cells run side by side, each with its own cloud computer encoding.
        config.videoWidth = 320;
        config.videoHeight = 180;
        config.fps = 15;
        config.keyInterval = 30;
        config.queueLength = 1;
        config.manualQueue = true;
        if (cell().state == State::Connecting)
            config.stateEvents = {{cloudsim::CloudState::VideoConnected, 0ms, cloudsim::event::HoldPictures{120s}, 1}};
        // The countdown outlasts the case's events (its own end, the queue cancelled, is the queue's tests').
        if (cell().state == State::Countdown)
            config.reservedTime = 600s;
        if (std::count(cell().events.begin(), cell().events.end(), Event::ForcedUpdate))
            config.offerUpdate = true;
        // The stop's link faults are the line's: a line of no delay or loss, which can fail a link.
        if (std::any_of(cell().events.begin(), cell().events.end(), isStopFault))
            config.line = cloudsim::LineConditions{};
        road = std::make_unique<road::Road>(config);
        std::string why;
        ASSERT_TRUE(road->start(why)) << why;
    }

    void signIn()
    {
        ASSERT_TRUE(road->signIn(kPassword));
        ASSERT_TRUE(road->waitMainWindow(30000)) << "no main window after signing in";
        // Settled: the start-up advert came and went, the rooms were measured, the best one chosen and its
        // configurations shown with one of them marked.
        ASSERT_TRUE(road->settleMainWindow([this] {
            HWConfigView *table = home()->hwConfigView();
            return qvtest::ui::labelByText(table, QStringLiteral("免费")) && table->markedRow() >= 0
                && QVSelectionModel::share()->typeId() != 0 && !QVSelectionModel::share()->isAutomaticRoom();
        }, 60000)) << "the main window never settled";
    }

    QVConnectController *connect() const
    {
        ViewController *main = ViewController::share();
        return main ? QVConnectController::forHost(*main) : nullptr;
    }
    HomeViewController *home() const { return connect() ? connect()->homePage() : nullptr; }

    // "标准" (paid by time) on the home panel, so that ending the session brings its summary: one click on its row,
    // as a person's (the table, settled, is not laid out again under the pointer), once the notices the platform
    // sent with the sign-in have come and their pop-up is closed, and nothing lies over the row. (A notice stored
    // off the main thread pops up whenever its write is done: on a loaded machine that may be just as the click
    // goes out, and the click lands on the pop-up.)
    void choosePaidConfiguration()
    {
        const auto chosen = [this] {
            HWConfigView *table = home()->hwConfigView();
            return table->markedRow() >= 0 && table->rows().at(table->markedRow()).typeName == QStringLiteral("标准");
        };
        ASSERT_TRUE(road->waitSignInNotices(15000)) << "the notices sent with the sign-in never reached the notice store";
        QWidget *label = nullptr;
        ASSERT_TRUE(road::waitFor([&] {
            road->dismissPopUps();
            label = qvtest::ui::labelByText(home()->hwConfigView(), QStringLiteral("标准"));
            return label && underTheMiddleOf(label->parentWidget()).startsWith(QStringLiteral("itself"));
        }, 15000)) << "no \"标准\" in the configuration table, or something lies over it: "
                   << (label ? underTheMiddleOf(label->parentWidget()).toStdString() : std::string());
        QWidget *row = label->parentWidget();
        const QString under = underTheMiddleOf(row);
        const QRect at(row->mapToGlobal(QPoint(0, 0)), row->size());
        ASSERT_TRUE(road::xClickWidget(row)) << "no XTest on this display";
        const bool chose = road::waitFor(chosen, 5000);
        HWConfigView *table = home()->hwConfigView();
        QStringList rows;
        for (const auto &r : table->rows())
            rows << r.typeName;
        QWidget *now = qvtest::ui::labelByText(table, QStringLiteral("标准"));
        ASSERT_TRUE(chose) << "the click on \"标准\" chose nothing (under its middle: " << under.toStdString()
                           << "; the row at " << road::describe(at) << ", now "
                           << (now ? road::describe(QRect(now->parentWidget()->mapToGlobal(QPoint(0, 0)), now->parentWidget()->size())) : std::string("gone"))
                           << (now == label ? ", the same label" : ", another label") << "; rows "
                           << rows.join(QLatin1Char(',')).toStdString() << ", marked " << table->markedRow()
                           << ", table shown " << table->isVisible() << ", locked " << QVUserManager::share()->reconnect() << ")";
    }

    // Connect pressed and the queue's first position shown.
    void queue()
    {
        bool positionSent = false;
        std::string why;
        ASSERT_TRUE(road->connectUntil([&] {
            if (cloud().queueState() == cloudsim::QueueState::Queued && !positionSent)
                positionSent = cloud().advanceQueue() != 0;
            QVLineupActivityView *panel = connect()->queuePage();
            return visible(panel) && panel->showText().contains(QStringLiteral("排在第1名"));
        }, QStringLiteral("crossed-"), why)) << why;
    }

    // From the queue into the session window (auto-enter on).
    void enterSession(bool pictures)
    {
        queue();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(cloud().advanceQueue(), op::kLineUpSuccess);
        ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() != nullptr; }, 20000)) << "no session window";
        if (pictures) {
            ASSERT_TRUE(road->waitPictures(3, 20000)) << "no picture of the cloud computer in the session window";
        } else {
            ASSERT_TRUE(road::waitFor([] {
                QVScreenWindow *s = QVScreenWindow::current();
                return s && visible(s->controller()->activityIndicatorView());
            }, 10000)) << "no connecting overlay";
        }
    }

    SessionToolsHost *tools() const
    {
        QVScreenWindow *s = QVScreenWindow::current();
        return s ? s->window()->findChild<SessionToolsHost *>() : nullptr;
    }

    // The toolbar shown (its own button) and one of its buttons clicked.
    void clickToolbar(const std::function<QWidget *(QVScreenHelpView *)> &button)
    {
        SessionToolsHost *t = tools();
        ASSERT_NE(t, nullptr) << "no session tools";
        QWidget *target = button(t->screenHelpView());
        std::string why;
        ASSERT_TRUE(road::showToolbarFor(t, target, &why)) << why;
        ASSERT_TRUE(road::xClickWidget(target));
    }

    void enterState()
    {
        const State s = cell().state;
        launch();
        if (HasFatalFailure())
            return;
        if (s == State::UserRecord) {
            // The event follows the user record a few milliseconds after it (the frontend's answer to the
            // connect request 100 is the record), as the login succeeds on the main thread.
            m_event = cell().event();
            // (The screen, not the platform's, changes as soon as the test sees the request.)
            const auto onRecord = eventAsPacket();
            if (onRecord) {
                // Counted from now: nothing of the event's kind has been written, closed or left unanswered yet
                // (the frontend link it closes is the one that carries the connect request).
                m_recordArrival = arrivalBefore(onRecord);
                m_recordArrival.linkWasOpen = true;
                m_recordArrival.byHook = true;
                cloudsim::RequestHook after;
                after.events = {{std::chrono::milliseconds(8), *onRecord}};
                cloud().hook(op::kFrontendConnect, after);
            }
            ASSERT_TRUE(road->signIn(kPassword));
            ASSERT_TRUE(road::waitFor([this] { return cloud().requestCount(op::kFrontendConnect) >= 1; }, 20000))
                << "no connect request on the frontend";
            // The sign-in's own login link came before its connect request.
            m_loginsAtRecord = cloud().platform().accepted(peer::Link::Login);
            if (!onRecord)
                m_recordArrival = happen();
            return;
        }
        if (s == State::LoginPending) {
            // The platform holds its answer to the password's proof back.
            cloudsim::RequestHook hold;
            hold.delay = 3000ms;
            cloud().hook(op::kProof, hold);
            ASSERT_TRUE(road->signIn(kPassword));
            ASSERT_TRUE(road::waitFor([this] { return cloud().requestCount(op::kProof) >= 1; }, 20000)) << "no proof sent";
            ASSERT_TRUE(LoginViewController::share() && visible(LoginViewController::share()->loginHud()))
                << "no login under way";
            return;
        }
        signIn();
        if (HasFatalFailure())
            return;
        if (inSessionWindow(s) || s == State::Summary || s == State::Quitting) {
            choosePaidConfiguration();
            if (HasFatalFailure())
                return;
        }
        switch (s) {
        case State::LoginPending:
        case State::UserRecord:
        case State::MainIdle:
        case State::SigningOut:
            break;
        case State::Queued:
            queue();
            break;
        case State::Countdown:
            queue();
            if (HasFatalFailure())
                return;
            // A notice of the sign-in announced late would take the click meant for the tick.
            ASSERT_TRUE(road->closeSignInNotices(15000)) << "the notices sent with the sign-in never reached the notice store";
            ASSERT_TRUE(road::xClickWidget(connect()->queuePage()->chooseButton())) << "no XTest on this display";
            ASSERT_TRUE(road::waitFor([] { return UserDefaults_getString(QVConnectFlow::kAutoEnterKey) == QStringLiteral("0"); },
                                      5000)) << "the auto-enter tick stayed";
            ASSERT_EQ(cloud().advanceQueue(), op::kLineUpSuccess);
            ASSERT_TRUE(road::waitFor([this] { return visible(connect()->countdownView()); }, 10000)) << "no countdown";
            break;
        case State::Entering: {
            // The platform never answers the confirmation.
            cloudsim::RequestHook never;
            never.drop = true;
            cloud().hook(op::kConfirmConnection, never);
            queue();
            if (HasFatalFailure())
                return;
            ASSERT_EQ(cloud().advanceQueue(), op::kLineUpSuccess);
            ASSERT_TRUE(road::waitFor([this] { return cloud().requestCount(op::kConfirmConnection) >= 1; }, 10000))
                << "no confirmation sent";
            break;
        }
        case State::Connecting:
            enterSession(false);
            break;
        case State::Session:
        case State::Quitting:
            enterSession(true);
            break;
        case State::HangUpPanel:
            enterSession(true);
            if (HasFatalFailure())
                return;
            clickToolbar([](QVScreenHelpView *v) { return v->timePlaneButton(); });
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(road::waitFor([this] { return tools() && visible(tools()->timePlaneView()); }, 5000))
                << "no hang-up panel";
            break;
        case State::ReconnectOverlay:
            enterSession(true);
            if (HasFatalFailure())
                return;
            clickToolbar([](QVScreenHelpView *v) { return v->tempLeaveButton(); });
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session stayed";
            ASSERT_TRUE(road->waitMainWindow(15000));
            ASSERT_TRUE(road::waitFor([this] {
                road->dismissPopUps();
                return home() && visible(home()->reloadConnectButton()) && home()->reloadConnectButton()->isEnabled();
            }, 20000)) << "no reconnect button";
            // The cloud computer's picture is gone for now: the re-entry waits.
            cloud().stream().setRefusingConnections(1, true);
            ASSERT_TRUE(road::xClickWidget(home()->reloadConnectButton()));
            ASSERT_TRUE(road::waitFor([] {
                QVScreenWindow *w = QVScreenWindow::current();
                return w && visible(w->controller()->activityIndicatorView()) && w->controller()->reconnectWaiting();
            }, 20000)) << "no re-entry overlay";
            break;
        case State::Summary:
            enterSession(true);
            if (HasFatalFailure())
                return;
            QVScreenWindow::current()->controller()->downExit();
            ASSERT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 15000)) << "the session stayed";
            ASSERT_TRUE(road->waitMainWindow(15000));
            ASSERT_TRUE(road::waitFor([] {
                ViewController *vc = ViewController::share();
                return vc && visible(vc->downHitView());
            }, 15000)) << "no summary";
            break;
        }
    }

    // ---- The event ----

    peer::Link link() const { return cell().state == State::LoginPending ? peer::Link::Login : peer::Link::Frontend; }

    // The event under way as the platform makes it happen; none for what is not the platform's (the screen).
    std::optional<cloudsim::PlatformEvent> eventAsPacket()
    {
        namespace event = cloudsim::event;
        const peer::Link l = link();
        const State state = cell().state;
        // The event on the link the user has with the platform in that state.
        const auto onLink = [l](event::Packet e) {
            e.link = l;
            return e;
        };
        switch (m_event) {
        case Event::LineUpSuccess:
            // On the login link no place can be queued: the packet as the platform would send it.
            if (l == peer::Link::Login)
                return event::Packet{op::kLineUpSuccess, {0x30, 0x75, 0, 0}, l};
            return event::LineUpSuccess{30000ms};
        case Event::CloudReserved:
            // Reserved with 20 s to confirm, pay by time on the configuration "标准" (4).
            return event::Packet{op::kCloudComputerState, {0, 2, 2, 4, 0x20, 0x4E, 0, 0}, l};
        case Event::WrongPassword: return onLink(event::loginRefused(1));
        case Event::RefusedOther: return onLink(event::loginRefused(3));
        case Event::Maintenance: return onLink(event::serverState(1, "服务器维护中，请稍后再试"));
        case Event::WorldFull: return onLink(event::worldFull());
        case Event::OtherLogin: return onLink(event::otherLogin());
        case Event::Redirect: return event::Redirect{l};
        case Event::ServiceDisconnect: return event::ServiceDisconnect{3, l};
        case Event::HeartbeatLoss: return event::HeartbeatStop{};
        case Event::ReChallenge:
            if (l == peer::Link::Login)
                return event::SaltChallenge{};
            return event::ReChallenge{l};
        case Event::Notice:
            return onLink(event::notice(cellText("公告", state, m_event).toStdString(),
                                        cellText("公告正文", state, m_event).toStdString()));
        case Event::SystemNotice:
            return onLink(event::systemNotice((cellText("系统公告", state, m_event) + QStringLiteral("##")
                                               + cellText("系统公告正文", state, m_event)
                                               + QStringLiteral("##2025-01-01 10:00:00"))
                                                  .toStdString()));
        case Event::PointsRunOut: return event::PointsRunningOut{0, 4, l};
        case Event::ForcedUpdate: return event::ForcedUpdate{l};
        case Event::LinkClosed: return event::DropLink{l};
        case Event::Outage5: return event::Outage{5s};
        case Event::Outage15: return event::Outage{15s};
        case Event::Outage30: return event::Outage{30s};
        case Event::AnswerNever: return event::StopAnswering{};
        case Event::SecondClient: return event::SignedInElsewhere{};
        case Event::ScreenChange: return std::nullopt;
        case Event::StopUnheard:
        case Event::StopLinkClosed: return std::nullopt; // the line's, as the user's stop goes
        }
        return std::nullopt;
    }

    // What tells afterwards that the event happened, counted from the moment the state was reached: the packet
    // the event writes (among those platform events wrote whole to the client since), the link it closes
    // (seen closed since), the requests the client sent since (one of them left unanswered by a platform that
    // stopped answering), the platform gone dark, the screen's new size.
    struct Arrival
    {
        peer::Link link = peer::Link::Frontend;
        uint16_t opcode = 0;
        size_t writtenBefore = 0;
        int sentBefore = 0; // a re-challenge of the login's proof is counted among the peer's own packets
        bool bySentCount = false;
        bool closesLink = false;
        int closedBefore = 0;
        bool seenClosed = false;
        bool byHook = false; // sent by a hook of the cloud's, not by send(): seen closed by the time it is judged
        bool linkWasOpen = true;
        bool mutes = false;
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
        bool screenChanged = true;
        bool wentDark = true;
        int cutsBefore = -1; // the links the line had failed before the event (a stop's fault)
    };

    Arrival arrivalBefore(const std::optional<cloudsim::PlatformEvent> &e)
    {
        Arrival a;
        if (!e)
            return a;
        a.link = cloudsim::linkOf(*e);
        a.opcode = cloudsim::opcodeOf(*e);
        a.writtenBefore = cloud().writtenByEvents().size();
        a.bySentCount = std::holds_alternative<cloudsim::event::SaltChallenge>(*e);
        a.sentBefore = a.bySentCount ? cloud().platform().sentCount(a.link, a.opcode) : 0;
        a.closesLink = std::holds_alternative<cloudsim::event::DropLink>(*e)
                       || std::holds_alternative<cloudsim::event::SignedInElsewhere>(*e);
        a.closedBefore = cloud().platform().closed(a.link);
        if (a.closesLink)
            a.linkWasOpen = !cloud().platform().waitClosed(a.link, 0ms);
        a.mutes = std::holds_alternative<cloudsim::event::StopAnswering>(*e);
        return a;
    }

    // Sends the platform's event; a link it closes is seen closed before anything else happens (the client's own
    // close, as it signs out or quits, would close it as well).
    void send(const cloudsim::PlatformEvent &e, Arrival &a)
    {
        cloud().send(e);
        if (!a.closesLink)
            return;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!(a.seenClosed = cloud().platform().closed(a.link) > a.closedBefore) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
    }

    // Makes the event under way happen (a state's own moment aside: the user record's hook sent it already).
    Arrival happen()
    {
        const std::optional<cloudsim::PlatformEvent> e = eventAsPacket();
        Arrival a = arrivalBefore(e);
        // A signed-in client follows a redirect: it closes its link on purpose and presents itself at the frontend
        // named (719). Until then it is signed in with no link by design, and not settled.
        m_presentedBefore = m_event == Event::Redirect && QVUserManager::share()->login()
                                ? cloud().requestCount(op::kReconnectGameServer)
                                : -1;
        if (m_event == Event::ScreenChange) {
            std::string why;
            a.screenChanged = qvtest::setXScreenSize(kChangedScreen.width(), kChangedScreen.height(), why);
            EXPECT_TRUE(a.screenChanged) << why;
            a.screenChanged = a.screenChanged && road::waitFor([] {
                return QGuiApplication::primaryScreen() && QGuiApplication::primaryScreen()->size() == kChangedScreen;
            }, 10000);
            return a;
        }
        if (m_event == Event::HeartbeatLoss) {
            loseHeartbeats();
            return a;
        }
        if (isStopFault(m_event)) {
            a.cutsBefore = cloud().linksCut();
            cloud().cutLinkAt(op::kServiceStop, m_event == Event::StopUnheard ? cloudsim::Line::Cut::Stall
                                                                                : cloudsim::Line::Cut::Close);
            std::string why;
            EXPECT_TRUE(road::stopTheSession(&why)) << why;
            // The stop's end, not a quiet moment of its wait: the window goes once the platform has the stop
            // (the dead link's heartbeat watch, the relogin, the stop again).
            EXPECT_TRUE(road::waitFor([] { return QVScreenWindow::current() == nullptr; }, 60000))
                << "the session window never went after the stop";
            return a;
        }
        send(*e, a);
        if (isOutage(m_event)) {
            a.wentDark = cloud().platform().paused();
            // The client is judged once the line is back, and the heartbeat watch had its say: the first
            // heartbeat after the outage came, or the client ended the link and signed in again (an outage
            // and the heartbeat's period after it may outlast the watch's 20 s, which then ends the link a
            // few seconds after the platform is back).
            road::waitFor([this] { return !cloud().platform().paused(); }, 40000);
            const int heartbeats = cloud().platform().sentCount(peer::Link::Frontend, 601);
            const int logins = cloud().platform().accepted(peer::Link::Login);
            road::waitFor([&] {
                return cloud().platform().sentCount(peer::Link::Frontend, 601) > heartbeats
                    || cloud().platform().accepted(peer::Link::Login) > logins;
            }, 30000);
        }
        return a;
    }

    // A packet of the client's that came after the moment and went unanswered (a client at rest sends the echo of
    // the platform's heartbeat, which keeps coming); waits for one at most two heartbeat periods.
    bool packetUnansweredSince(std::chrono::steady_clock::time_point since)
    {
        return road::waitFor([&] {
            const auto requests = cloud().requests();
            return std::any_of(requests.begin(), requests.end(),
                               [&](const cloudsim::CloudRequest &r) { return r.at >= since && r.dropped; });
        }, int(2 * cloud().config().heartbeat.count()) + 2000);
    }

    // Whether the event happened (empty) or what says it did not.
    std::string arrived(const Arrival &a)
    {
        if (a.opcode && a.bySentCount && cloud().platform().sentCount(a.link, a.opcode) <= a.sentBefore)
            return "the cloud never wrote packet " + std::to_string(a.opcode) + " to the client";
        if (a.opcode && !a.bySentCount) {
            const auto written = cloud().writtenByEvents();
            if (!std::any_of(written.begin() + long(std::min(a.writtenBefore, written.size())), written.end(),
                             [&](const peer::LinkPacket &p) { return p.link == a.link && p.packet.opcode == a.opcode; }))
                return "the cloud never wrote the event's packet " + std::to_string(a.opcode) + " to the client";
        }
        if (!a.linkWasOpen)
            return "the link the event closes was not open";
        if (a.closesLink && !(a.byHook ? cloud().platform().closed(a.link) > a.closedBefore : a.seenClosed))
            return "the link the event closes was never seen closed";
        if (a.mutes && !packetUnansweredSince(a.since))
            return "no packet of the client's went unanswered after the platform stopped answering; the cloud saw: "
                + opcodesSince(a.since);
        if (!a.screenChanged)
            return "the screen never took its new size";
        if (!a.wentDark)
            return "the platform never went dark";
        if (a.cutsBefore >= 0 && cloud().linksCut() <= a.cutsBefore)
            return "the line never failed the link as the stop went";
        return {};
    }

    // Where the user stands now (kEnd's words).
    QString endNow()
    {
        if (QVScreenWindow *session = QVScreenWindow::current())
            return visible(session->controller()->activityIndicatorView()) ? QStringLiteral("overlay")
                                                                           : QStringLiteral("session");
        if (ViewController *main = ViewController::share()) {
            if (!QVUserManager::share()->login())
                return QStringLiteral("main, signed out");
            if (connect() && visible(connect()->countdownView()))
                return QStringLiteral("countdown");
            if (connect() && visible(connect()->queuePage()))
                return QStringLiteral("queue");
            if (visible(main->downHitView()))
                return QStringLiteral("summary");
            return QStringLiteral("main");
        }
        if (LoginViewController::share())
            return QVUserManager::share()->login() ? QStringLiteral("login, signed in") : QStringLiteral("login");
        return QStringLiteral("no window");
    }

    // The heartbeats stop; once the client's watch ended the link (it signs in again, or leaves for the login
    // window), they come again, as after a platform's hiccup.
    void loseHeartbeats()
    {
        const int logins = cloud().platform().accepted(peer::Link::Login);
        cloud().send(cloudsim::event::HeartbeatStop{});
        heartbeatLossNoticed(logins, true);
    }

    // The client notices that the platform's heartbeats stopped: it ends the link and signs in again (a login
    // link after the `logins` before), or, where `orLoginWindow`, is back at the login window (not while the
    // sign-in's own login window may still be up). The heartbeats then come again.
    void heartbeatLossNoticed(int logins, bool orLoginWindow)
    {
        const bool ended = road::waitFor([&] {
            return cloud().platform().accepted(peer::Link::Login) > logins
                || (orLoginWindow && LoginViewController::share() != nullptr);
        }, 40000);
        cloud().send(cloudsim::event::HeartbeatResume{});
        EXPECT_TRUE(ended) << "the client never noticed that the heartbeats stopped";
    }

    // The client settles once it stands where the cell expects it, with the event's texts shown, no wait of its
    // own under way, and what it shows has stood still for kConfirmMs since (and since the event, for longer than
    // the client's own delay before it acts on the event, where it has one); or, where it never comes there,
    // once what it shows has stood still for kQuietMs, to be judged where it stands. At most `ms`; false when
    // neither came.
    bool settle(int ms, qint64 eventAt)
    {
        const QStringList ends = expectedEnd(cell().state, m_event).split(QLatin1Char('/'));
        const QStringList texts = expectedTexts(cell().state, m_event);
        // A reserved machine's state is acted on (as a line-up success) this long after it came.
        const qint64 ownDelay = m_event == Event::CloudReserved
                                    ? qint64(PlatformPacketDispatcher::kLineUpCountdownDelay * 1000)
                                    : 0;
        qint64 linkGapSince = -1;
        return road::waitFor([&] {
            QVLoginService *login = QVLoginService::share();
            // A sign-in the event let through ends with the rooms' speed tests; the notices and pop-ups of the
            // sign-in come by then. A confirmed machine's entry waits for its answer (at most the entry's own
            // wait), and the user is not settled before it ends.
            const bool busy = (login && (login->reloginRunning() || login->loginPending()))
                || road->services().bridge.isTestSeep.load()
                || (connect() && connect()->flow()->request() == QVConnectFlow::Request::Entering)
                || (m_presentedBefore >= 0 && QVUserManager::share()->login()
                    && cloud().requestCount(op::kReconnectGameServer) <= m_presentedBefore);
            // Signed in with no link and no relogin yet: a moment between a link closed (by the platform, or on
            // purpose) and the relogin or the new link; one that lasts is judged (a dead link nothing brings back).
            const qint64 now = road::steadyMs();
            if (QVUserManager::share()->login() && cloud().platform().waitClosed(peer::Link::Frontend, 0ms)) {
                if (linkGapSince < 0)
                    linkGapSince = now;
            } else {
                linkGapSince = -1;
            }
            // What shows now counts: a change since the last sample (the end of a wait, say) starts the quiet
            // afresh rather than ending it unseen.
            watch->sample();
            if (busy || (linkGapSince >= 0 && now - linkGapSince < kLinkGapMs))
                return false;
            const bool there = ends.contains(endNow())
                && std::all_of(texts.begin(), texts.end(), [this](const QString &t) { return watch->seen(t); });
            if (there && watch->quietFor() >= kConfirmMs && road::steadyMs() - eventAt >= ownDelay + kConfirmMs)
                return true;
            return watch->quietFor() >= kQuietMs;
        }, ms);
    }

    // ---- The invariants ----

    // A spinner stays only with a text over it or while a wait of its own runs; a wait that ends brings a
    // text, and the re-entry's long wait ends when the cloud computer is back.
    void expectNoSilentSpinner()
    {
        if (LoginViewController *login = LoginViewController::share()) {
            EXPECT_FALSE(visible(login->loginHud()) && !visible(login->alertView()))
                << "the login window's spinner stays without a text";
        }
        if (ViewController *main = ViewController::share()) {
            EXPECT_FALSE(visible(main->loadingView())) << "the main window's spinner stays";
        }
        QVScreenWindow *session = QVScreenWindow::current();
        if (!session)
            return;
        QVScreenViewController *controller = session->controller();
        const auto textShown = [controller] {
            const auto alerts = controller->failureAlerts();
            return std::any_of(alerts.begin(), alerts.end(), [](QVScreenConnecFailtAlertView *a) { return visible(a); })
                || visible(controller->lostPictureAlert());
        };
        const auto spinning = [controller] { return visible(controller->activityIndicatorView()); };
        if (!spinning() || textShown())
            return;
        if (controller->firstConnectWaiting() || controller->lostPictureWaiting() || controller->stopWaiting()) {
            // The first entry's wait (or a lost picture's, as long) ends with the alert's text.
            EXPECT_TRUE(road::waitFor([&] { return QVScreenWindow::current() != session || !spinning() || textShown(); },
                                      int(QVScreenViewController::kLostPictureSeconds * 1000) + 5000))
                << "the connecting overlay outlasted its wait without a text";
            grab(QStringLiteral("-after-wait"));
            return;
        }
        if (controller->reconnectWaiting()) {
            // The re-entry waits ten minutes; the cloud computer comes back instead, and so does the picture.
            cloud().stream().setRefusingConnections(1, false);
            EXPECT_TRUE(road::waitFor([&] { return QVScreenWindow::current() != session || !spinning() || textShown(); },
                                      30000))
                << "the re-entry overlay stayed after the cloud computer came back";
            grab(QStringLiteral("-after-wait"));
            return;
        }
        ADD_FAILURE() << "the session's overlay spins with no text and no wait of its own";
    }

    // A signed-in client keeps its platform link, or is signing in again: never signed in with a dead link
    // that nothing will bring back (every request it sends goes nowhere and the user is not told).
    void expectALiveLink()
    {
        QVLoginService *login = QVLoginService::share();
        if (!QVUserManager::share()->login() || (login && (login->reloginRunning() || login->loginPending())))
            return;
        EXPECT_FALSE(cloud().platform().waitClosed(peer::Link::Frontend, 0ms))
            << "signed in with no link to the platform and no relogin";
    }

    // Where the user stands now, in a few words (printed with each cell, for its row in the table).
    std::string outcome()
    {
        QStringList where;
        if (QVScreenWindow *session = QVScreenWindow::current()) {
            QVScreenViewController *c = session->controller();
            where << (visible(c->activityIndicatorView()) ? QStringLiteral("session window, overlay")
                                                           : QStringLiteral("session window, picture"));
        } else if (ViewController::share()) {
            where << QStringLiteral("main window") << ViewController::share()->currentPage();
            if (connect() && visible(connect()->queuePage()))
                where << QStringLiteral("queued");
            if (connect() && visible(connect()->countdownView()))
                where << QStringLiteral("countdown");
        } else if (LoginViewController::share()) {
            where << QStringLiteral("login window");
        } else {
            where << QString::fromLatin1(road->currentWindow() ? road->currentWindow()->metaObject()->className() : "no window");
        }
        where << (QVUserManager::share()->login() ? QStringLiteral("signed in") : QStringLiteral("signed out"));
        where << QStringLiteral("sessions %1, queue %2").arg(cloud().sessions().size()).arg(int(cloud().queueState()));
        return where.join(QStringLiteral(", ")).toStdString();
    }

    // What lies under the middle of the widget on the screen (for a failure's message).
    static QString underTheMiddleOf(QWidget *w)
    {
        QWidget *at = QApplication::widgetAt(w->mapToGlobal(w->rect().center()));
        if (at == w)
            return QStringLiteral("itself");
        if (at && w->isAncestorOf(at))
            return QStringLiteral("itself (its %1)").arg(QString::fromLatin1(at->metaObject()->className()));
        return at ? QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(at->metaObject()->className()), at->objectName())
                  : QStringLiteral("nothing of the client");
    }

    // The first click after the event does what a click does.
    void expectFirstClickIsAClick()
    {
        // A message or pop-up over the window: the button of the one on top (the one a click at its button
        // reaches) closes it.
        std::vector<std::pair<QPointer<QWidget>, QWidget *>> boxes;
        if (LoginViewController *login = LoginViewController::share(); login && visible(login->alertView()))
            boxes.push_back({login->alertView(), login->alertView()->findChild<QPushButton *>()});
        if (ViewController *main = ViewController::share()) {
            if (visible(main->alertView()))
                boxes.push_back({main->alertView(), main->alertView()->findChild<QAbstractButton *>()});
            for (QVNoticeShowView *notice : main->findChildren<QVNoticeShowView *>()) {
                if (visible(notice))
                    boxes.push_back({notice, notice->findChild<QPushButton *>(QStringLiteral("cannelAction"))});
            }
            // The summary of the session that ended.
            if (visible(main->downHitView()))
                boxes.push_back({main->downHitView(), main->downHitView()->deleteBtn()});
            // The start-up advert of a sign-in that the event let through.
            for (QVAdvertiseView *advert : main->window()->findChildren<QVAdvertiseView *>()) {
                if (visible(advert))
                    boxes.push_back({advert, advert->closeBtn()});
            }
        }
        // The machine-assigned countdown stays on top of what comes after it: its button confirms a machine, not a
        // click to try on the user's behalf.
        if (QVConnectController *c = connect(); c && visible(c->countdownView())
                                                 && underTheMiddleOf(c->countdownView()->enterButton()) == QStringLiteral("itself"))
            return;
        if (!boxes.empty()) {
            QStringList covered;
            for (auto &[box, button] : boxes) {
                ASSERT_NE(button, nullptr) << box->metaObject()->className() << " has no button";
                const QString under = underTheMiddleOf(button);
                if (under != QStringLiteral("itself")) {
                    covered << QStringLiteral("%1 under %2").arg(QString::fromLatin1(box->metaObject()->className()), under);
                    continue;
                }
                // The box's texts: a later notice of the sign-in may take the place of the one closed (the same
                // view, shown again with the next notice), which is the click done and a new box.
                const auto contents = [&box] {
                    QStringList texts;
                    if (box)
                        for (QLabel *label : box->findChildren<QLabel *>())
                            texts << label->text();
                    return texts;
                };
                const QStringList shown = contents();
                ASSERT_TRUE(road::xClickWidget(button));
                EXPECT_TRUE(road::waitFor([&] { return !visible(box) || contents() != shown; }, 5000))
                    << "the first click on " << box->metaObject()->className() << "'s button did nothing; it shows: "
                    << shown.join(QStringLiteral(" | ")).toStdString();
                return;
            }
            ADD_FAILURE() << "every button over the window is covered: " << covered.join(QStringLiteral("; ")).toStdString();
            return;
        }
        if (QVScreenWindow *session = QVScreenWindow::current()) {
            QVScreenViewController *controller = session->controller();
            if (visible(controller->activityIndicatorView()))
                return; // the overlay's own button ends the session: the cell's quit does the rest
            auto *video = controller->videoView();
            if (!video || !visible(video))
                return;
            cloud().stream().clearMessages(0);
            ASSERT_TRUE(road::xClickWidget(video));
            EXPECT_TRUE(road::waitFor(
                [this] { return peer::hasPressAndRelease(cloud().stream().messagesOfType(0, UC::UCMsgMouse)); }, 5000)) << "the first click in the session never reached the cloud computer, press and release";
            return;
        }
        if (ViewController *main = ViewController::share()) {
            if (visible(connect()->countdownView()) || visible(connect()->popAlertView()))
                return; // their buttons confirm a machine or a question: not a click to try on the user's behalf
            QWidget *sidebar = main->page(QString::fromLatin1(MainPages::kSidebar));
            auto *rooms = sidebar ? sidebar->findChild<QAbstractButton *>(QStringLiteral("machineRoomSettingBtn")) : nullptr;
            ASSERT_TRUE(visible(rooms)) << "no room button in the sidebar";
            const QString under = underTheMiddleOf(rooms);
            ASSERT_TRUE(road::xClickWidget(rooms));
            EXPECT_TRUE(road::waitFor([main] { return main->currentPage() == QLatin1String(MainPages::kRoomList); }, 5000))
                << "the first click on the sidebar's room button did nothing (under its middle: " << under.toStdString()
                << ")";
            return;
        }
        if (LoginViewController *login = LoginViewController::share(); login && login->loginView()) {
            QLineEdit *field = login->loginView()->passwordField();
            if (!visible(field))
                return;
            ASSERT_TRUE(road::xClickWidget(field));
            EXPECT_TRUE(road::waitFor([field] { return field->hasFocus(); }, 5000))
                << "the first click on the password field did not reach it";
        }
    }

    // "退出" of the status menu, as a person's click inside the event loop; `atQuit` runs just before. The
    // milliseconds from the click to the end of the loop.
    qint64 quit(const std::function<void()> &atQuit = {})
    {
        QObject context;
        qint64 took = -1;
        QTimer::singleShot(0, &context, [&] {
            if (atQuit)
                atQuit();
            quitAt = std::chrono::steady_clock::now();
            const qint64 start = road::steadyMs();
            road->delegate().statusItem()->quitAction()->trigger();
            took = road::steadyMs() - start;
        });
        QTimer::singleShot(30000, &context, [] { QCoreApplication::exit(42); });
        const int status = QApplication::exec();
        EXPECT_EQ(status, 0) << "the quit never ended the event loop";
        return took;
    }

    // After the quit: nothing confirmed after it, no place left in the queue, the link and the cloud computer's
    // channels closed, and no session left running by a client that was signed in (one the platform's refusal
    // took the user out of stays held for the account, as a temporary leave, and is the account's to end).
    void expectNothingAfterTheQuit(bool signedIn)
    {
        const auto requests = cloud().requests();
        EXPECT_FALSE(std::any_of(requests.begin(), requests.end(), [this](const cloudsim::CloudRequest &r) {
            return r.opcode == op::kConfirmConnection && r.at > quitAt;
        })) << "a machine was confirmed after the quit";
        for (const cloudsim::CloudSession &s : signedIn ? cloud().sessions() : std::vector<cloudsim::CloudSession>()) {
            EXPECT_TRUE(s.end.has_value() || road::waitFor([&] {
                const auto now = cloud().session(s.linkId);
                return now && now->end.has_value();
            }, 5000)) << "session " << s.linkId << " runs on after the quit";
        }
        EXPECT_TRUE(!signedIn || road::waitFor([this] { return cloud().queueState() != cloudsim::QueueState::Queued; }, 5000))
            << "the account keeps its place in the queue after the quit; the cloud saw since: " << opcodesSince(quitAt);
        EXPECT_TRUE(cloud().platform().waitClosed(peer::Link::Frontend, 10s)) << "the client's link stayed open";
        EXPECT_TRUE(road::waitFor([this] {
            return !cloud().stream().connected(1) && !(cloud().audio() && cloud().audio()->clientConnected());
        }, 5000)) << "a sound or picture channel stayed open after the quit";
    }

    // A summary shows a session that ended at the platform: none runs on behind it.
    void expectNoSummaryBeforeTheStop(const QString &end)
    {
        if (end != QLatin1String("summary"))
            return;
        for (const cloudsim::CloudSession &s : cloud().sessions())
            EXPECT_TRUE(s.end.has_value()) << "the summary shows while session " << s.linkId << " runs on at the platform";
    }

    // The points the sessions so far were charged.
    int64_t chargedSoFar()
    {
        int64_t charged = 0;
        for (const auto &s : cloud().sessions())
            charged += s.pointsCharged;
        return charged;
    }

    // The opcodes the cloud received since the moment, in order (for a failure's message).
    std::string opcodesSince(std::chrono::steady_clock::time_point since)
    {
        std::string seen;
        for (const cloudsim::CloudRequest &r : cloud().requests())
            if (r.at >= since && r.opcode != 601)
                seen += std::to_string(r.opcode) + " ";
        return seen;
    }

    // The sessions at the cloud against what the user asked for, and the points taken against their charges.
    void expectNoSessionUnasked()
    {
        const auto sessions = cloud().sessions();
        size_t asked = sessionsAtEntry;
        // First in the queue with auto-enter on, a free machine is entered: the user asked for it. So is the
        // machine confirmed while entering, confirmed again when the relogin finds it still reserved.
        if (cell().state == State::Queued && (m_event == Event::LineUpSuccess || m_event == Event::CloudReserved))
            asked = std::max<size_t>(asked, 1);
        if (cell().state == State::Entering)
            asked = std::max<size_t>(asked, 1);
        EXPECT_LE(sessions.size(), asked) << "the cloud started a session the user did not wait for";
        EXPECT_EQ(int64_t(cloud().balances().points), int64_t(pointsBefore) - (chargedSoFar() - chargedAtEntry))
            << "the account was charged beyond its sessions";
    }

    void grab(const QString &suffix = {})
    {
        QWidget *window = road->currentWindow();
        if (!window)
            return;
        qvtest::grabScreen(window, QStringLiteral("crossed-%1-%2%3")
                                       .arg(QString::fromLatin1(stateName(cell().state)),
                                            QString::fromLatin1(eventName(m_event)), suffix));
    }

    std::unique_ptr<road::Road> road;
    std::unique_ptr<Watch> watch;
    std::chrono::steady_clock::time_point quitAt = std::chrono::steady_clock::time_point::max();
    size_t sessionsAtEntry = 0;
    uint32_t pointsBefore = 0;
    int64_t chargedAtEntry = 0;
    Event m_event = Event::Notice;
    Arrival m_recordArrival; // the user record's moment: what happened as it came
    int m_loginsAtRecord = 0; // the login links the platform had accepted by the user record's moment
    int m_presentedBefore = -1; // a redirect followed: the client's presentations at a frontend (719) before it
};

TEST_P(CrossedRoad, TheInvariantsHold)
{
    const State state = cell().state;
    m_event = cell().events.front();
    const qint64 cellStart = road::steadyMs();
    enterState();
    if (HasFatalFailure())
        return;
    const qint64 inState = road::steadyMs() - cellStart;
    watch = std::make_unique<Watch>(cloud());
    if (qEnvironmentVariableIsSet("CROSSED_DEBUG")) {
        for (const EngineEvents::Notification &spec : EngineEvents::catalogue())
            Notification_register(spec.name, watch.get(), [name = spec.name](const QVariantMap &info) {
                fprintf(stderr, "DEBUG %lld event %s %s\n", road::steadyMs(), qPrintable(name), qPrintable(QVariant(info).toString() + info.value(QStringLiteral("message")).toString()));
            });
        QObject::connect(QVLoginService::share(), &QVLoginService::reloginStateChanged, watch.get(), [](bool r, int a) {
            fprintf(stderr, "DEBUG %lld relogin %d %d\n", road::steadyMs(), r, a);
        });
    }
    sessionsAtEntry = cloud().sessions().size();
    pointsBefore = cloud().balances().points;
    chargedAtEntry = chargedSoFar();
    const Choices before = Choices::now();
    grab(QStringLiteral("-before"));

    if (state == State::Quitting) {
        // A refusal or a too-old verdict closes the link as the quit begins: the quit's stop cannot reach the
        // platform, and the session stays the account's, as after any lost link (the platform ends it after its
        // break time-out); so does a platform that no longer answers. Otherwise the quit ends what the account
        // holds.
        const Event event = m_event;
        const bool linkClosedByThePlatform = event == Event::WrongPassword || event == Event::RefusedOther
                                             || event == Event::Maintenance || event == Event::ForcedUpdate
                                             || event == Event::LinkClosed || event == Event::SecondClient
                                             || event == Event::AnswerNever;
        const bool signedIn = QVUserManager::share()->login() && !linkClosedByThePlatform;
        Arrival arrival;
        const qint64 took = quit([&] {
            const auto e = eventAsPacket();
            if (!e) {
                arrival = happen();
                return;
            }
            arrival = arrivalBefore(e);
            send(*e, arrival);
            if (isOutage(event))
                arrival.wentDark = cloud().platform().paused();
        });
        EXPECT_LE(took, kQuitMs) << "the quit took " << took << " ms";
        watch->stop();
        // The event crosses the quit: its packet was written whole to the client's link before the quit began (a
        // client already gone cannot be required to have taken it, nor to have sent a proof a re-challenge
        // answers), the link it closes was open and seen closed as the quit began, the screen took its size, and
        // the quit's own requests went unanswered by a platform that stopped answering.
        if (arrival.bySentCount)
            arrival.opcode = 0;
        const std::string notArrived = arrived(arrival);
        EXPECT_TRUE(notArrived.empty()) << notArrived;
        expectNothingAfterTheQuit(signedIn);
        expectNoSessionUnasked();
        const auto sessions = cloud().sessions();
        std::fprintf(stderr, "crossed outcome %s x %s: gone; quit in %lld ms, %s; sessions %zu (ended %zu), queue %d\n",
                     stateName(state), eventName(event), static_cast<long long>(took),
                     linkClosedByThePlatform ? "link closed by the platform" : "signed in at the quit", sessions.size(),
                     size_t(std::count_if(sessions.begin(), sessions.end(),
                                          [](const cloudsim::CloudSession &s) { return s.end.has_value(); })),
                     int(cloud().queueState()));
        EXPECT_TRUE(watch->faults().isEmpty()) << watch->faults().join(QStringLiteral("; ")).toStdString();
        return;
    }

    for (size_t n = 0; n < cell().events.size(); ++n) {
        m_event = cell().events[n];
        const Event event = m_event;
        SCOPED_TRACE(std::string("event ") + eventName(event));
        watch->clearTexts();
        Arrival arrival;
        if (state == State::UserRecord) {
            // Sent by the hook on the connect request, after the record.
            arrival = m_recordArrival;
            if (event == Event::HeartbeatLoss)
                heartbeatLossNoticed(m_loginsAtRecord, false);
            if (isOutage(event)) {
                arrival.wentDark = road::waitFor([this] { return cloud().platform().paused(); }, 5000);
                road::waitFor([this] { return !cloud().platform().paused(); }, 40000);
            }
        } else if (state == State::SigningOut) {
            // The event crosses the sign-out on the wire.
            arrival = happen();
            ViewController::share()->navigationToolAction(NavigationOperation::SwitchAccount);
        } else {
            arrival = happen();
        }
        watch->restartQuiet();
        const qint64 eventAt = road::steadyMs();
        // The client settles: what it shows stands still (relogin cycles take longest: four attempts 5 s apart).
        bool settled = settle(90000, eventAt);
        if (settled && state == State::SigningOut && event == Event::AnswerNever) {
            // Nothing of the sign-out waits on the platform: the one that stopped answering meets the user's next
            // sign-in.
            ASSERT_TRUE(road->signIn(kPassword));
            settled = settle(90000, road::steadyMs());
        }
        const qint64 settledIn = road::steadyMs() - eventAt;
        grab();
        EXPECT_TRUE(settled) << "the client never settled; last seen: " << watch->summary().toStdString();
        const std::string notArrived = arrived(arrival);
        EXPECT_TRUE(notArrived.empty()) << notArrived;

        const QString end = endNow();
        const QStringList expected = expectedEnd(state, event).split(QLatin1Char('/'));
        EXPECT_TRUE(expected.contains(end)) << "ended in \"" << end.toStdString() << "\", expected \""
                                            << expectedEnd(state, event).toStdString() << "\"; "
            << "the user ended elsewhere than expected; seen: " << watch->texts().join(QStringLiteral(" | ")).toStdString();
        expectNoSilentSpinner();
        expectALiveLink();
        EXPECT_TRUE(watch->channelsClosedWithoutAWindow()) << "a sound or picture channel is open without a session window";
        expectNoSummaryBeforeTheStop(end);
        for (const QString &text : expectedTexts(state, event)) {
            EXPECT_TRUE(watch->seen(text)) << "the text \"" << text.toStdString() << "\" never reached the screen; seen: "
                                           << watch->texts().join(QStringLiteral(" | ")).toStdString();
        }
        expectNoSessionUnasked();
        std::fprintf(stderr, "crossed outcome %s x %s: %s; %s; in the state after %lld ms, settled %lld ms after the event; "
                     "seen: %s\n", stateName(state), eventName(event), qPrintable(end), outcome().c_str(),
                     static_cast<long long>(inState), static_cast<long long>(settledIn),
                     watch->texts().join(QStringLiteral(" | ")).toStdString().c_str());
        if (n + 1 < cell().events.size()) {
            // The next event of the shared client comes once what this one showed was closed, as a person would.
            road->dismissPopUps();
            road::waitFor([this] { return watch->quietFor() >= 500; }, 5000);
        }
    }
    expectFirstClickIsAClick();

    // The user's choices, where the window that shows them is still the same kind.
    const Choices after = Choices::now();
    // (The configuration chosen is the main window's: compared where it was chosen and is shown again.)
    if (ViewController::share() && before.typeId != 0) {
        EXPECT_EQ(after.typeId, before.typeId) << "the configuration changed";
    }
    // (A sign-in the event let through chooses the best room and sets the tick's default.)
    if (state != State::LoginPending && state != State::UserRecord) {
        EXPECT_EQ(after.room, before.room) << "the room changed";
        EXPECT_EQ(after.autoEnter, before.autoEnter) << "the auto-enter tick changed";
    }
    EXPECT_EQ(after.terms, before.terms) << "the cloud-disk terms tick changed";
    EXPECT_EQ(after.lastType, before.lastType) << "the remembered configuration changed";
    EXPECT_EQ(after.configFile, before.configFile) << "the settings file changed";

    // A platform that no longer answers never hears the quit's stop: what the account holds stays (the
    // platform ends it after its break time-out).
    const bool signedIn = QVUserManager::share()->login() && m_event != Event::AnswerNever;
    const qint64 took = quit();
    EXPECT_LE(took, kQuitMs) << "the quit took " << took << " ms";
    watch->stop();
    std::fprintf(stderr, "crossed times %s: in the state after %lld ms, quit in %lld ms, %lld ms in all\n",
                 cellName(cell()).c_str(), static_cast<long long>(inState), static_cast<long long>(took),
                 static_cast<long long>(road::steadyMs() - cellStart));
    expectNothingAfterTheQuit(signedIn);
    EXPECT_TRUE(watch->faults().isEmpty()) << watch->faults().join(QStringLiteral("; ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cells, CrossedRoad, ::testing::ValuesIn(allCells()),
                         [](const ::testing::TestParamInfo<Cell> &info) { return cellName(info.param); });

} // namespace
