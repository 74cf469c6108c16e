#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInRecords.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/SignInState.h"
#include "UI/Page.h"

class IActivityHost;
class PictureView;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QVAlphaImageView;
class WFStateButton;
namespace UI {
class VisibleCells;
}

// One day card of the sign-in row: the day's picture, signed or not, filling the 148 x 194 card.
class QVSignActivityViewItem : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 148;
    static constexpr int kHeight = 194;

    explicit QVSignActivityViewItem(QWidget *parent = nullptr);
    void setModel(const QVSignInToRewardModel &model);
    const QVSignInToRewardModel &model() const { return m_model; }
    PictureView *imageView() const { return m_imageView; }

private:
    QVSignInToRewardModel m_model;
    PictureView *m_imageView;
};

// The controls of the sign-in page on the 810 x 570 design: background, time line, signed-days line, the
// day row with its arrows, the rules tab, the sign button and the back button.
class QVSignActivityCollectionView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 810;
    static constexpr int kHeight = 570;

    QVSignActivityCollectionView(IActivityHost *host, QWidget *parent = nullptr);
    ~QVSignActivityCollectionView() override;

    void setSignPicModel(const std::optional<QVSignPicModel> &pictures);
    void setDataSource(const std::optional<QList<QVSignInToRewardModel>> &rewards);
    void setSignInNDaysModel(const std::optional<QVSignInNDaysModel> &progress);
    void setActivityCoinStatusModel(const std::optional<QVActivityCoinStatusModel> &status);
    void setSignActivityModel(const std::optional<QVSignActivityModel> &activity);

    const SignInState &state() const { return m_state; }
    // The day cards that exist (those in view and one either side), in day order.
    QList<QVSignActivityViewItem *> items() const;
    QScrollArea *collectionScrollView() const { return m_scroll; }
    QPushButton *signBtn() const { return m_signBtn; }
    // True while a sign-in request is on its way.

    // Actions.
    void signInAction();
    void ruleAction();
    void nextItem();
    void previousItem();
    void backAction();

private:
    void reloadData();
    void applyLines();
    void applySignButton();
    void buildPictureControls();
    void scrollToXPosition(qint64 coordinate);

    IActivityHost *m_host;
    // The sign-in request's context: a plain object, gone before the widget starts its own teardown.
    QObject *m_requests;
    SignInState m_state;
    PictureView *m_bgImageView = nullptr;
    QLabel *m_activityTimeLabel = nullptr;
    QLabel *m_signDaysLabel = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_collectionView = nullptr;
    UI::VisibleCells *m_cards = nullptr;
    WFStateButton *m_nextBtn = nullptr;
    WFStateButton *m_previousBtn = nullptr;
    QVAlphaImageView *m_ruleImageView = nullptr;
    QPushButton *m_ruleBtn = nullptr;
    QVAlphaImageView *m_signBtnImageView = nullptr;
    QPushButton *m_signBtn = nullptr;
    QPointer<QPropertyAnimation> m_scrollAnimation;
};

// The sign-in page of the main window's content area: loads the activity, its pictures, the rewards, the
// user's progress and the campaign's state, all at once and applied as each arrives; reloads the progress
// and rewards after a successful sign-in.
class QVSignActivityView : public UI::Page
{
    Q_OBJECT
public:
    // activity: the running activity the main window already fetched, or none (the page then asks itself).
    QVSignActivityView(IActivityHost *host, const std::optional<QVSignActivityModel> &activity,
                       QWidget *parent = nullptr);
    // A page made ahead, hidden: it asks for nothing until it first appears, and then takes the activity
    // `activityThen` gives at that moment, as a page made then would.
    using ActivityReader = std::function<std::optional<QVSignActivityModel>()>;
    static QVSignActivityView *held(IActivityHost *host, ActivityReader activityThen);
    ~QVSignActivityView() override;

    void viewWillAppear() override;

    QVSignActivityCollectionView *collectionView() const { return m_collection; }
    const std::optional<QVSignActivityModel> &activityModel() const { return m_activityModel; }
    const std::optional<QVActivityCoinStatusModel> &activityCoinStatusModel() const { return m_coinStatus; }
    const QList<QVSignInToRewardModel> &signInToRewardModels() const { return m_rewards; }

    // Observer of the reload notification: reloads the progress, activity and rewards on returnCode 0.
    void reloadCollectionData(const QVariantMap &userInfo);

private:
    void loadData();
    void loadActivityAndRewards();
    void loadRewards(const QString &activityId);
    void loadProgress();

    QVSignActivityView(IActivityHost *host, const std::optional<QVSignActivityModel> &activity, QWidget *parent,
                       ActivityReader activityThen);

    IActivityHost *m_host;
    ActivityReader m_activityThen; // set while the page is held
    QVSignActivityCollectionView *m_collection;
    std::optional<QVSignActivityModel> m_activityModel;
    std::optional<QVActivityCoinStatusModel> m_coinStatus;
    QList<QVSignInToRewardModel> m_rewards;
};
