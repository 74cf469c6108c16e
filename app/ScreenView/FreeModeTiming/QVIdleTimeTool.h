#pragma once

#include <QString>

#include "UI/Clock.h"

// Free-mode idle timing: inside the session window, no input for 5 minutes ends the session (a banner
// warns after 4); after a temporary leave, 5 minutes away log the cloud computer off (a message reminds
// after 4). Free mode is the free configuration (5) on any billing way but the discount package (1); it is
// read again at each start, warning and end. Main thread.
class QVIdleTimeTool
{
public:
    static inline const QString kInWarning = QStringLiteral("您已太久没有在云电脑上进行操作，1分钟后将自动关闭云电脑");
    static inline const QString kInEnd = QStringLiteral("由于您5分钟内未在云电脑上进行操作,系统已为您自动下机");
    static inline const QString kAwayWarning =
        QStringLiteral("您已经离开了云电脑4分钟，如果1分钟内不再返回云电脑，则将自动下机哦~");
    static inline const QString kAwayEnd = QStringLiteral("由于您5分钟未在云电脑上进行操作，系统已自动为您下机");
    static inline const QString kShowHETView = QStringLiteral("kNotificationName_showHETView");
    static constexpr double kTick = 1.0;
    static constexpr int kWarningAt = 240;
    static constexpr int kEndAt = 300;
    static constexpr double kMessageDelay = 1.0;

    static QVIdleTimeTool &sharedInstance();

    // The clock of the ticks and delayed messages (null: the main clock). Stops both timers.
    void setClock(UI::IClock *clock);

    void startInComputerTimer();
    void stopInComputerTimer();
    void resetInComputerTimer();
    void startOutComputerTimer();
    void stopOutComputerTimer();

    double inInterval() const { return m_inInterval; }
    double outInterval() const { return m_outInterval; }
    bool inRunning() const { return m_inTimer.isActive(); }
    bool outRunning() const { return m_outTimer.isActive(); }

    static bool isFreeMode();

private:
    QVIdleTimeTool() = default;
    UI::IClock *clock() const;
    void inTick();
    void outTick();

    UI::IClock *m_clock = nullptr;
    // Both tick every second on their own grid: a tick that runs late does not put the end off.
    UI::RepeatingTimer m_inTimer;
    UI::RepeatingTimer m_outTimer;
    double m_inInterval = 0;
    double m_outInterval = 0;
};
