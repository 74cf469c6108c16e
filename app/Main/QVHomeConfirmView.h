#pragma once

#include "Main/AlertView/QVAlert.h"
#include "UI/Clock.h"

class QLabel;
class QVButton;

// The machine-assigned countdown: the seconds left to enter the cloud computer and the enter button.
// Closes by itself when the count runs out (and says so), on enter, or when the engine reports the
// service gone.
class QVHomeConfirmView : public QVOverlayView
{
    Q_OBJECT
public:
    explicit QVHomeConfirmView(QWidget *host, UI::IClock *clock = nullptr);
    ~QVHomeConfirmView() override;

    // Starts the count at `seconds` and shows the view; true while it counts. For 0 or less the count
    // expires at once and the view shows the expiry text.
    bool showWithTimer(qint64 seconds);
    void enterAction();
    void closeView();

    qint64 interval() const { return m_interval; }
    bool isCounting() const { return m_timer.isActive(); }
    QString text() const;
    QVButton *enterButton() const { return m_enterBtn; }

    static constexpr int kPanelWidth = 420;
    static constexpr int kPanelHeight = 200;

signals:
    void enterRequested();
    void expired();

protected:
    void layoutPanel() override;

private:
    void setAtt();

    UI::IClock *m_clock;
    qint64 m_interval = 0;
    UI::RepeatingTimer m_timer; // a second a tick on its own grid: late ticks do not stretch the count
    QWidget *m_panel = nullptr;
    QLabel *m_textLabel = nullptr;
    QVButton *m_enterBtn = nullptr;
};
