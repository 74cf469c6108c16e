/*
 * Ends idle use in free mode with two tick counters, one for time inside a session and one for
 * time away from it. Each counter warns at kWarningAt and acts at kEndAt: the inner one leaves the
 * session, the outer one asks for the disconnect. Both check again at those points that the
 * session state and the billing mode still fit, and stop without acting if not. Messages go
 * through the session hooks, mostly after a delay on the tool's clock.
 */
#include "ScreenView/FreeModeTiming/QVIdleTimeTool.h"

#include <QVariantMap>

#include "CommonTool/HelpMethod.h"
#include "ScreenView/SessionAccount.h"
#include "ScreenView/SessionHooks.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "UI/Clock.h"

namespace {
bool sessionExists()
{
    return QVScreenViewController::share() != nullptr;
}

// The main window's message box shows `text` `delay` seconds from now (at once when that is not ahead).
void showMainAlertLater(UI::IClock *clock, const QString &text, double delay = QVIdleTimeTool::kMessageDelay)
{
    if (delay <= 0) {
        sessionHooks().showMainAlertText(text);
        return;
    }
    clock->callLater(delay, [text] { sessionHooks().showMainAlertText(text); });
}
} // namespace

QVIdleTimeTool &QVIdleTimeTool::sharedInstance()
{
    static QVIdleTimeTool tool;
    return tool;
}

void QVIdleTimeTool::setClock(UI::IClock *clock)
{
    // Running timers are stopped on the old clock before it is exchanged, and they are not
    // restarted on the new one.
    stopInComputerTimer();
    stopOutComputerTimer();
    m_clock = clock;
    m_inTimer.setClock(clock);
    m_outTimer.setClock(clock);
}

UI::IClock *QVIdleTimeTool::clock() const
{
    return m_clock ? m_clock : &UI::mainClock();
}

bool QVIdleTimeTool::isFreeMode()
{
    ISessionAccount *account = ISessionAccount::share();
    return account->hwConfig() == SessionCodes::kFreeConfig && account->blType() != SessionCodes::kWayPackage;
}

void QVIdleTimeTool::startInComputerTimer()
{
    // Stopping first makes a second start a restart from zero, and it also ends an old count when
    // the mode is no longer free.
    stopInComputerTimer();
    if (!isFreeMode())
        return;
    m_inInterval = 0;
    m_inTimer.start(kTick, [this] { inTick(); });
}

void QVIdleTimeTool::stopInComputerTimer()
{
    m_inTimer.stop();
    m_inInterval = 0;
}

void QVIdleTimeTool::resetInComputerTimer()
{
    // The timer keeps running, so the warning comes again once the count climbs back to
    // kWarningAt.
    m_inInterval = 0;
}

void QVIdleTimeTool::startOutComputerTimer()
{
    stopOutComputerTimer();
    if (!isFreeMode())
        return;
    m_outInterval = 0;
    m_outTimer.start(kTick, [this] { outTick(); });
}

void QVIdleTimeTool::stopOutComputerTimer()
{
    m_outTimer.stop();
    m_outInterval = 0;
}

void QVIdleTimeTool::inTick()
{
    m_inInterval += 1;
    if (m_inInterval >= kEndAt) {
        if (sessionExists() && isFreeMode()) {
            if (sessionHooks().exitSession)
                sessionHooks().exitSession();
            showMainAlertLater(clock(), kInEnd);
        }
        stopInComputerTimer();
        return;
    }
    // Tested for equality so that the warning is given once per count and not on each later tick.
    if (m_inInterval == kWarningAt) {
        if (sessionExists() && isFreeMode())
            Notification_send(kShowHETView, QVariantMap{{QStringLiteral("info"), kInWarning}});
        else
            stopInComputerTimer();
    }
}

void QVIdleTimeTool::outTick()
{
    m_outInterval += 1;
    if (m_outInterval >= kEndAt) {
        if (!sessionExists() && isFreeMode()) {
            // The away end says the cloud computer was logged off: it is said once the platform has the stop
            // (its message time, a second after the log-off, at the earliest). A log-off that fails says so
            // itself, in the main window.
            const double asked = clock()->now();
            // The delay runs from the request, not from the reply: a reply after 0.3 seconds
            // leaves kMessageDelay - 0.3 to wait, and one later than kMessageDelay shows the
            // message at once. The clock is fetched again on reply because setClock() may have
            // changed it.
            sessionHooks().downConnectNow([asked] {
                UI::IClock *idleClock = sharedInstance().clock();
                showMainAlertLater(idleClock, kAwayEnd, asked + kMessageDelay - idleClock->now());
            });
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
