/*
 * Limits idle time for accounts in free mode with two separate timers: one acts only while a
 * session screen exists, the other only while none does. Each tick raises an interval counter,
 * which triggers a warning at kWarningAt and the end of the session or connection at kEndAt. The
 * start time and tick number serve scheduling alone, so the counter can be reset without moving
 * the ticks.
 */
#include "Moudule/SessionTools/QVIdleTimeTool.h"

#include <QVariantMap>

#include <algorithm>

#include "CommonTool/HelpMethod.h"
#include "Moudule/SessionTools/SessionAccount.h"
#include "Moudule/SessionTools/SessionHooks.h"
#include "ScreenView/QVScreenViewController.h"
#include "UI/Clock.h"

namespace {
bool sessionExists()
{
    return QVScreenViewController::share() != nullptr;
}

void showMainAlertLater(UI::IClock *clock, const QString &text)
{
    // The callback holds its own copy of the text, and the handle isn't stored, so stopping a
    // timer doesn't withdraw a pending message.
    clock->callLater(QVIdleTimeTool::kMessageDelay, [text] { sessionHooks().showMainAlertText(text); });
}
} // namespace

QVIdleTimeTool &QVIdleTimeTool::sharedInstance()
{
    static QVIdleTimeTool tool;
    return tool;
}

void QVIdleTimeTool::setClock(UI::IClock *clock)
{
    // Pending ticks and start times belong to the old clock, so both timers stop before the
    // change; neither is restarted here.
    stopInComputerTimer();
    stopOutComputerTimer();
    m_clock = clock;
}

UI::IClock *QVIdleTimeTool::clock() const
{
    return m_clock ? m_clock : &UI::mainClock();
}

bool QVIdleTimeTool::isFreeMode()
{
    ISessionAccount *account = ISessionAccount::share();
    // Both conditions must hold: an account with the free configuration that is on a package gets
    // no idle limit.
    return account->hwConfig() == SessionCodes::kFreeConfig && account->blType() != SessionCodes::kWayPackage;
}

void QVIdleTimeTool::startInComputerTimer()
{
    stopInComputerTimer();
    if (!isFreeMode())
        return;
    m_inInterval = 0;
    m_inStart = clock()->now();
    m_inTicks = 0;
    scheduleIn();
}

void QVIdleTimeTool::stopInComputerTimer()
{
    if (m_inTimer)
        m_inTimer->cancel();
    m_inTimer.reset();
    m_inInterval = 0;
}

void QVIdleTimeTool::resetInComputerTimer()
{
    // The running timer keeps its grid, so the first tick after a reset may come sooner than a
    // full tick later.
    m_inInterval = 0;
}

void QVIdleTimeTool::startOutComputerTimer()
{
    stopOutComputerTimer();
    if (!isFreeMode())
        return;
    m_outInterval = 0;
    m_outStart = clock()->now();
    m_outTicks = 0;
    scheduleOut();
}

void QVIdleTimeTool::stopOutComputerTimer()
{
    if (m_outTimer)
        m_outTimer->cancel();
    m_outTimer.reset();
    m_outInterval = 0;
}

// A repeating timer: tick n is due n seconds after the start, so a tick that runs late does not put
// the later ones off (a late tick is run once, as soon as possible).
double QVIdleTimeTool::delayToTick(double start, int tick) const
{
    // With one-second ticks and a start at 100, tick 3 asked for at 102.4 gives 0.6; asked for at
    // 103.5 it gives 0, not a negative delay.
    return std::max(0.0, start + tick * kTick - clock()->now());
}

void QVIdleTimeTool::scheduleIn()
{
    m_inTimer = clock()->callLater(delayToTick(m_inStart, m_inTicks + 1), [this] { inTick(); });
}

void QVIdleTimeTool::scheduleOut()
{
    m_outTimer = clock()->callLater(delayToTick(m_outStart, m_outTicks + 1), [this] { outTick(); });
}

void QVIdleTimeTool::inTick()
{
    // Ticks missed while the main thread was busy are skipped, as a repeating timer does.
    m_inTicks = std::max(m_inTicks + 1, int((clock()->now() - m_inStart) / kTick));
    // Adds one however many ticks were skipped: if tick 4 ran last and the next runs at 7.5
    // seconds, the tick number becomes 7 but the interval grows only by 1.
    m_inInterval += 1;
    // Booked before the checks, so that a stop further down cancels this tick too; booking it
    // afterwards would revive a stopped timer.
    scheduleIn();
    if (m_inInterval >= kEndAt) {
        if (sessionExists() && isFreeMode()) {
            if (sessionHooks().exitSession)
                sessionHooks().exitSession();
            showMainAlertLater(clock(), kInEnd);
        }
        stopInComputerTimer();
        return;
    }
    if (m_inInterval == kWarningAt) {
        if (sessionExists() && isFreeMode())
            Notification_send(kShowHETView, QVariantMap{{QStringLiteral("info"), kInWarning}});
        else
            stopInComputerTimer();
    }
}

void QVIdleTimeTool::outTick()
{
    m_outTicks = std::max(m_outTicks + 1, int((clock()->now() - m_outStart) / kTick));
    m_outInterval += 1;
    scheduleOut();
    if (m_outInterval >= kEndAt) {
        // The mirror of inTick(): a session that has opened meanwhile means the user is back, so
        // the timer just stops.
        if (!sessionExists() && isFreeMode()) {
            sessionHooks().downConnectNow();
            showMainAlertLater(clock(), kAwayEnd);
        }
        stopOutComputerTimer();
        return;
    }
    if (m_outInterval == kWarningAt) {
        if (!sessionExists() && isFreeMode())
            showMainAlertLater(clock(), kAwayWarning);
        else
            stopOutComputerTimer();
    }
}
