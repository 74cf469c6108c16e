#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityStripModel.h"
#include "Moudule/LuckyDraw/LuckyDrawRecords.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInRecords.h"
#include "UI/Clock.h"

class QVAlphaImageView;
class QVButton;

// The activity strip at the foot of the sidebar: 280 x 70, four slots of 70 x 70. Slot 0 holds the fold
// button; slots 1 to 3 the running activities (lucky draw, sign-in, campaign) while open; slot 1 the rotating
// entry while folded, which moves to the next activity every 3 s. It asks the web service once, when made,
// which activities run, writes the three activity flags, and asks the main window by notification to show
// an activity's page when its entry is clicked.
class QVActivityView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kRotationSeconds = 3.0;

    // clock: the rotation's time source (the main clock when null). Starts the refresh at once.
    explicit QVActivityView(QWidget *parent = nullptr, UI::IClock *clock = nullptr);
    ~QVActivityView() override;

    // The refresh: three requests; the view update runs once all three have answered.
    void reloadData();
    // Stops the rotation for good.
    void removeTimer();

    bool isOpen() const { return m_isOpen; }
    const ActivityStripModel &model() const { return m_model; }
    // True once all three answers are in and the strip is laid out.
    bool isLoaded() const { return m_loaded; }

    // Actions of the buttons.
    void openButtonAction();
    void LuckDrawAction();
    void SignActivityAction();
    void ActivityCoinAction();
    void ChangeAction();

signals:
    // The strip has been laid out from the three answers.
    void loaded();

private:
    struct Entry
    {
        QPointer<QVAlphaImageView> image;
        QPointer<QVButton> button;
    };
    void oneAnswered();
    void updateViews();
    Entry &entryFor(ActivityStripModel::Kind kind);
    Entry makeEntry(int slot, const QString &objectName);
    void startTimer();
    // The rotation is held while the strip is hidden (its window minimised, or behind the session) or wholly
    // covered by other windows; catchUp() makes good the ticks held.
    void catchUp();
    void changeShowActivity();

    UI::IClock *m_clock;
    // The requests' context: a plain object, gone before the widget starts its own teardown.
    QObject *m_requests;
    ActivityStripModel m_model;
    std::optional<QVLuckDrawData> m_luckModel;
    std::optional<QVSignActivityModel> m_signActivityModel;
    std::optional<QVActivityCoinStatusModel> m_activityCoinStatusModel;
    int m_pending = 0;
    bool m_loaded = false;
    bool m_isOpen = true;
    bool m_isActivityCoinView = false;
    bool m_isActivitySignView = false;
    bool m_isActivityLuckyDrawView = false;

    QVButton *m_openButton = nullptr;
    Entry m_luckyDraw;
    Entry m_signActivity;
    Entry m_activityCoin;
    Entry m_change;
    UI::RepeatingTimer m_timer; // the rotation keeps a 3 s grid however late one tick runs
};
