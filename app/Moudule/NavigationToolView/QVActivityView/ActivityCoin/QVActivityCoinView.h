#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>

#include <optional>

#include "Moudule/NavigationToolView/QVActivityView/ActivityOverlay.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityRecords.h"
#include "UI/Design.h"
#include "UI/Page.h"

class IActivityHost;
class PictureView;
class QLabel;
class QPushButton;
class QTextEdit;
class QVAlphaImageView;
class QVButton;

// The activity-coin campaign's page on the 810 x 570 design, laid out from the server's percentages: a
// background, the coin strip with the coin icon and the balance, the rules link, five picture buttons
// (recharge, lucky draw, sign-in, points exchange, use the cloud computer) and a back button. The balance is
// refreshed after the icon has loaded and on every points exchange and sign-in.
class QVActivityCoinView : public UI::Page
{
    Q_OBJECT
public:
    static constexpr int kWidth = 810;
    static constexpr int kHeight = 570;

    // The sizes of the five picture buttons, in the order of the button list.
    static const QSize kButtonSizes[5];

    explicit QVActivityCoinView(IActivityHost *host, QWidget *parent = nullptr);
    ~QVActivityCoinView() override;

    // Frame (bottom-left origin, in the 810 x 570 design) of a view of the given size placed by the
    // percentages X (from the left edge) and Y (from the top edge to the view's top edge).
    static QRectF placement(const QString &x, const QString &y, qreal width, qreal height);

    // The balance update: the campaign's state, then the label (made and placed once) and its text.
    void getCoinData();

    const std::optional<QVActivityCoinModel> &activityCoinModel() const { return m_model; }
    QLabel *activityCoinLabel() const { return m_activityCoinLabel; }
    // The five click areas in button order (empty before the layout arrived).
    QList<QPushButton *> pictureButtons() const { return m_buttons; }
    QVButton *ruleBtn() const { return m_ruleBtn; }
    QWidget *iconImageView() const;
    QWidget *coinPicImageView() const;

    // Actions.
    void payAction();
    void luckyDrawAction();
    void signAction();
    void ExchangeAction();
    void useComputerAction();
    void ruleAction();
    void backAction();

signals:
    // The layout has been built (after the layout request answered).
    void layoutBuilt();
    // A balance update has been applied.
    void balanceUpdated();

private:
    void loadData();
    void buildLayout(const std::optional<QVActivityCoinModel> &model,
                     const std::optional<QList<QVActivityCoinBtnModel>> &buttons);
    // Shows a view at its frame in the design; on a taller page it keeps its distance from the top edge
    // unless `taller` says otherwise.
    void placeView(QWidget *view, const QRectF &frame, BottomLeft::Taller taller = BottomLeft::Taller::Top);

    IActivityHost *m_host;
    std::optional<QVActivityCoinModel> m_model;
    QList<QVActivityCoinBtnModel> m_buttonModels;
    QWidget *m_box = nullptr;
    PictureView *m_bgImageView = nullptr;
    PictureView *m_coinPicImageView = nullptr;
    PictureView *m_iconImageView = nullptr;
    QRectF m_iconFrame; // the icon's frame in the design
    QLabel *m_activityCoinLabel = nullptr;
    QVButton *m_ruleBtn = nullptr;
    QList<QPushButton *> m_buttons;
    QPushButton *m_backBtn = nullptr;
};

// The rules dialog of the campaign: a panel with the title "活动说明", the rules text (read-only, scrolling
// vertically) and the button "确定", over its host on a backdrop of RGB (31, 32, 39) at 70 %.
class QVActivityCoinRuleView : public ActivityOverlay
{
    Q_OBJECT
public:
    explicit QVActivityCoinRuleView(QWidget *host);

    // Puts the rules text in; the first call decides, later calls change nothing.
    void setRuleStr(const QString &text);
    QTextEdit *ruleMsgTextView() const { return m_ruleMsgTextView; }
    QPushButton *confirmBtn() const { return m_confirmBtn; }
    void ConfirmAction();

private:
    QTextEdit *m_ruleMsgTextView = nullptr;
    QPushButton *m_confirmBtn = nullptr;
};
