/*
 * Shows the daily sign-in page: a row of day cards, the sign button, a rules tab and two lines of
 * text. QVSignActivityView sends the requests and passes each answer to
 * QVSignActivityCollectionView, whose setters store it in m_state and refresh the controls that
 * depend on it, so the answers may come in different orders. Rewards alone wait for another
 * answer, as they need the activity's id. A press on the sign button runs from a decision in
 * m_state to the request, and a reply with a retcode is announced by notification, on which the
 * container fetches progress and rewards again.
 */
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <limits>
#include <utility>

#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Controls/QVButton.h"
#include "Controls/WFStateButton.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityHost.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityTool.h"
#include "UI/Design.h"
#include "UI/VisibleCells.h"

namespace {

// The row spans x 92 to 579. Both arrow buttons lie within that span, over the cards, and
// therefore have to be created after the scroll area.
constexpr int kRowX = 92;
constexpr int kRowWidth = 487;
constexpr int kRowHeight = 204;

// Places a control by its frame in the 810 x 570 design (origin at the bottom-left corner). On a taller page
// the control keeps its place from the foot, or as `taller` says.
void place(QWidget *widget, const QRectF &frame, BottomLeft::Taller taller = BottomLeft::Taller::Foot)
{
    // Frames count y upwards from the foot. The row's frame with y 57 and height 204 has its top
    // edge 570 - 57 - 204 = 309 below the top of a page of design height.
    BottomLeft::pinFrame(widget, frame, QVSignActivityCollectionView::kHeight, taller);
}

QLabel *makeLine(QWidget *parent, const QString &name, qreal points, const QRectF &frame)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps Qt from interpreting markup in a line; it is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    Design::setFont(label, points);
    Design::setTextColor(label, Qt::white);
    label->setAttribute(Qt::WA_TranslucentBackground);
    place(label, frame);
    return label;
}

// A borderless button with no title over a picture of the same frame.
QPushButton *makeClearButton(QWidget *parent, const QString &name, const QRectF &frame,
                             BottomLeft::Taller taller = BottomLeft::Taller::Foot)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    place(button, frame, taller);
    return button;
}

} // namespace

// --- Day card ---------------------------------------------------------------------------------------------

QVSignActivityViewItem::QVSignActivityViewItem(QWidget *parent) : QWidget(parent), m_imageView(new PictureView(this))
{
    setFixedSize(kWidth, kHeight);
    m_imageView->setGeometry(0, 0, kWidth, kHeight);
}

// Cards are reused for other days while the row scrolls and are filled again on every reload, so
// this has to cope with both a new day and an unchanged one.
void QVSignActivityViewItem::setModel(const QVSignInToRewardModel &model)
{
    // Loading clears the picture before the new one arrives, so an unchanged card is left alone to
    // keep it from going blank. The property is null until the first load, which lets a new card
    // load even when its model equals the default one.
    const bool sameSource = m_model.isSignStatus == model.isSignStatus && m_model.pic == model.pic
                            && m_model.getRewardPic == model.getRewardPic
                            && !m_imageView->property("pictureAddress").isNull();
    m_model = model;
    // A signed day shows the picture of the collected reward, other days the plain one.
    if (!sameSource)
        RemotePicture::load(m_imageView, model.isSignStatus ? model.getRewardPic : model.pic);
}

// --- Controls ---------------------------------------------------------------------------------------------

QVSignActivityCollectionView::QVSignActivityCollectionView(IActivityHost *host, QWidget *parent)
    : QWidget(parent), m_host(host), m_requests(new QObject(this))
{
    setObjectName(QStringLiteral("signActivityCollection"));
    // The design is 810 x 570; on a taller page the background covers the page, the rules tab hangs from
    // the top edge and everything else keeps its place from the foot.
    resize(kWidth, kHeight);
    // Equal minimum and maximum pin the width at 810, while the height has only a lower bound and
    // can follow a taller page.
    setMinimumSize(kWidth, kHeight);
    setMaximumWidth(kWidth);

    // Created first so that the controls made after it are stacked above it.
    m_bgImageView = new PictureView(this);
    m_bgImageView->setObjectName(QStringLiteral("signBackground"));
    place(m_bgImageView, QRectF(0, 0, kWidth, kHeight), BottomLeft::Taller::Cover);

    m_activityTimeLabel = makeLine(this, QStringLiteral("ActivityTimeLabel"), 12, QRectF(151, 32, 350, 16));
    m_activityTimeLabel->setText(m_state.timeLine());
    m_signDaysLabel = makeLine(this, QStringLiteral("signDaysLabel"), 14, QRectF(151, 285, 350, 20));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("collectionScrollView"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still hold the position: scrollToXPosition() moves the row by
    // animating the horizontal bar's value.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content keeps the width reloadData() gives it; a resizable widget would be fitted to the
    // viewport instead.
    m_scroll->setWidgetResizable(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    place(m_scroll, QRectF(kRowX, 57, kRowWidth, kRowHeight));
    m_collectionView = new QWidget;
    m_collectionView->setObjectName(QStringLiteral("collectionView"));
    m_collectionView->setAutoFillBackground(false);
    m_collectionView->resize(kRowWidth, kRowHeight);
    // The scroll area takes ownership of the content widget, which was created without a parent.
    m_scroll->setWidget(m_collectionView);
    // Cards only for the days in view: a reply may hold any number of days.
    m_cards = new UI::VisibleCells(
        m_scroll, m_collectionView, QSize(int(SignInState::kCardStep), kRowHeight), 1,
        [](QWidget *parent) { return new QVSignActivityViewItem(parent); },
        [this](QWidget *cell, int index) {
            // Names count from 1, so index 0 becomes signDay1. The index is used on the list in
            // m_state unchecked, so the count given to m_cards has to match that list. This is why
            // setDataSource() calls reloadData() right after storing new rewards.
            cell->setObjectName(QStringLiteral("signDay%1").arg(index + 1));
            static_cast<QVSignActivityViewItem *>(cell)->setModel(m_state.dataSource().at(index));
        },
        Qt::Horizontal);

    auto *backPicture = new QLabel(this);
    backPicture->setPixmap(imageNamed(QStringLiteral("returnBtn")));
    backPicture->setScaledContents(true);
    place(backPicture, QRectF(30, 10, 40, 20));
    auto *backBtn = makeClearButton(this, QStringLiteral("backBtn"), QRectF(60, 10, 40, 20));
    backBtn->setText(QStringLiteral("返回"));
    Design::setFont(backBtn, 14);
    // setStyleSheet() replaces the sheet set by makeClearButton(), so the transparent background
    // is repeated here along with the white text.
    backBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: white; }"));
    connect(backBtn, &QPushButton::clicked, this, [this] { backAction(); });

    m_nextBtn = new WFStateButton(this);
    m_nextBtn->setObjectName(QStringLiteral("NextBtn"));
    m_nextBtn->setButtonImageForNormal(QStringLiteral("rightNormal"), QStringLiteral("rightFocus"),
                                       QStringLiteral("rightNormal"), QStringLiteral("rightNormal"));
    m_nextBtn->setActive(true);
    place(m_nextBtn, QRectF(539, 159, 32, 32));
    connect(m_nextBtn, &QAbstractButton::clicked, this, [this] { nextItem(); });

    m_previousBtn = new WFStateButton(this);
    m_previousBtn->setObjectName(QStringLiteral("PreviousBtn"));
    m_previousBtn->setButtonImageForNormal(QStringLiteral("leftNormal"), QStringLiteral("leftFocus"),
                                           QStringLiteral("leftNormal"), QStringLiteral("leftNormal"));
    m_previousBtn->setActive(true);
    place(m_previousBtn, QRectF(100, 159, 32, 32));
    connect(m_previousBtn, &QAbstractButton::clicked, this, [this] { previousItem(); });
}

QVSignActivityCollectionView::~QVSignActivityCollectionView()
{
    // The sign-in answer uses m_state and the controls. Left to the widget's own teardown, the
    // context would go only after those members were destroyed; deleting it here drops a late
    // answer in time.
    delete m_requests;
}

void QVSignActivityCollectionView::buildPictureControls()
{
    // m_signBtn doubles as the mark that these controls exist, so repeated picture answers do not
    // build them twice.
    if (m_signBtn)
        return;
    m_ruleImageView = new QVAlphaImageView(this);
    m_ruleImageView->setObjectName(QStringLiteral("ruleImageView"));
    place(m_ruleImageView, QRectF(730, 522, 42, 48), BottomLeft::Taller::Top);
    m_ruleBtn = makeClearButton(this, QStringLiteral("ruleBtn"), QRectF(730, 522, 42, 48), BottomLeft::Taller::Top);
    connect(m_ruleBtn, &QPushButton::clicked, this, [this] { ruleAction(); });

    m_signBtnImageView = new QVAlphaImageView(this);
    m_signBtnImageView->setObjectName(QStringLiteral("signBtnImageView"));
    place(m_signBtnImageView, QRectF(634, 80, 100, 100));
    m_signBtn = makeClearButton(this, QStringLiteral("signBtn"), QRectF(634, 80, 100, 100));
    connect(m_signBtn, &QPushButton::clicked, this, [this] { signInAction(); });
    // The page may already be on screen when the pictures are answered, and Qt leaves children
    // added then hidden until they are shown.
    for (QWidget *w : {static_cast<QWidget *>(m_ruleImageView), static_cast<QWidget *>(m_ruleBtn),
                       static_cast<QWidget *>(m_signBtnImageView), static_cast<QWidget *>(m_signBtn)})
        w->show();
}

// The rules tab and the sign button come into being with the first answer here, even one without a
// record. Until then neither can be pressed.
void QVSignActivityCollectionView::setSignPicModel(const std::optional<QVSignPicModel> &pictures)
{
    m_state.setSignPicModel(pictures);
    RemotePicture::load(m_bgImageView, pictures ? pictures->awardPic : QString());
    // Has to be read before buildPictureControls(), which sets m_signBtn.
    const bool firstTime = !m_signBtn;
    buildPictureControls();
    // A later answer without a record leaves the rules picture standing, though the background
    // above is cleared. The first answer loads in either case, if only with an empty address.
    if (firstTime || pictures)
        RemotePicture::load(m_ruleImageView, pictures ? pictures->rulePic : QString());
    // Progress may have been answered before the button existed; this call picks up what m_state
    // has held since then.
    applySignButton();
}

// The state is stored first because both the cards and the lines are drawn from it. The optional
// is passed on as it is, leaving m_state to deal with a missing list.
void QVSignActivityCollectionView::setDataSource(const std::optional<QList<QVSignInToRewardModel>> &rewards)
{
    m_state.setDataSource(rewards);
    reloadData();
    applyLines();
}

// Progress bears on the button, the cards and the lines, so all are refreshed, whether the rewards
// are already in or not.
void QVSignActivityCollectionView::setSignInNDaysModel(const std::optional<QVSignInNDaysModel> &progress)
{
    m_state.setSignInNDaysModel(progress);
    applySignButton();
    reloadData();
    applyLines();
}

void QVSignActivityCollectionView::setActivityCoinStatusModel(const std::optional<QVActivityCoinStatusModel> &status)
{
    m_state.setActivityCoinStatusModel(status);
    applyLines();
}

void QVSignActivityCollectionView::setSignActivityModel(const std::optional<QVSignActivityModel> &activity)
{
    m_state.setSignActivityModel(activity);
    applyLines();
}

void QVSignActivityCollectionView::applyLines()
{
    m_activityTimeLabel->setText(m_state.timeLine());
    m_signDaysLabel->setText(m_state.signDaysLine());
}

void QVSignActivityCollectionView::applySignButton()
{
    // The button's picture view does not exist until the pictures are answered; setSignPicModel()
    // calls this again after building it.
    if (!m_signBtnImageView)
        return;
    const QString address = m_state.signButtonPicture();
    // Loading blanks the view, so it is done only for a changed address. The null test covers the
    // very first call: an unset property reads as an empty string and would pass for an empty
    // address already loaded.
    if (m_signBtnImageView->property("pictureAddress").toString() != address
        || m_signBtnImageView->property("pictureAddress").isNull())
        RemotePicture::load(m_signBtnImageView, address);
}

QList<QVSignActivityViewItem *> QVSignActivityCollectionView::items() const
{
    return m_cards->cellsAs<QVSignActivityViewItem>();
}

void QVSignActivityCollectionView::reloadData()
{
    const QList<QVSignInToRewardModel> &rewards = m_state.dataSource();
    // The cell count is an int while the list's size is wider, so it is capped rather than allowed
    // to wrap.
    m_cards->setCount(int(qMin<qsizetype>(rewards.size(), std::numeric_limits<int>::max())));
    // Room for the last three cards to fill the row at the furthest position.
    const qint64 natural = rewards.isEmpty() ? 0 : qint64(rewards.size()) * SignInState::kCardStep - 10;
    // The bar can travel the content's width less the row's width. If the furthest coordinate lies
    // 400 past the start, the content must be 400 + 487 = 887 wide for the bar to reach 400; any
    // narrower and the last step would stop short.
    const qint64 furthest = m_state.maxCoordinate() - SignInState::kStartCoordinate + kRowWidth;
    // The content is at least as wide as the row, also without rewards. The sums are made in 64
    // bits and capped at Qt's largest widget size before the conversion to int, so a very long
    // list cannot overflow.
    m_collectionView->setFixedSize(int(qMin<qint64>(std::max({natural, furthest, qint64(kRowWidth)}), QWIDGETSIZE_MAX)),
                                   kRowHeight);
}

// m_state decides first, without asking the service: do nothing, show an alert, or send. Only the
// last goes on to the request, whose answer ends as a failure, a refusal or a success.
void QVSignActivityCollectionView::signInAction()
{
    const SignInState::SignDecision decision = m_state.signDecision();
    switch (decision.kind) {
    case SignInState::SignDecision::Kind::Nothing:
        return;
    case SignInState::SignDecision::Kind::Alert:
        if (m_host)
            m_host->showAlertView(decision.alertText);
        return;
    case SignInState::SignDecision::Kind::Send:
        break;
    }
    // The button stays usable while the request runs: a second press asks again and the service answers it.
    const QString rewardText = decision.rewardText;
    QVSignActivityTool::getSignInCompletion(m_requests, [this, rewardText](const QString &retcode, const QString &message,
                                                                     const QString &failure) {
        // A null retcode means there was no usable reply. The failure text is shown and nothing is
        // announced, so the page keeps its state.
        if (retcode.isNull()) {
            if (m_host)
                m_host->showAlertView(failure);
            return;
        }
        const QVariantMap reload{{QString::fromLatin1(ActivityNames::kReturnCode), retcode}};
        // Any other code than 0 is a refusal, shown with the reply's message or, when that is
        // empty, the failure text. The announcement still goes out with the code, but this page's
        // own observer returns on a non-zero one.
        if (ActivityJson::integerValue(retcode) != 0) {
            if (m_host)
                m_host->showAlertView(message.isEmpty() ? failure : message);
            Notification_send(QString::fromLatin1(ActivityNames::kReloadCollectionData), reload);
            return;
        }
        // The state is changed before the button and the cards are refreshed, as both read it. The
        // page thus shows the sign-in at once, without waiting for the fetch that the last
        // notification sets off.
        m_state.signSucceeded();
        applySignButton();
        const std::optional<QVSignPicModel> &pictures = m_state.signPicModel();
        // The success notification precedes the reload one and carries the reward text saved at
        // the press. Without a pictures record its cpm is an empty string.
        Notification_send(QString::fromLatin1(ActivityNames::kSignSuccess),
                          {{QString::fromLatin1(ActivityNames::kCpm), pictures ? pictures->cpm : QString()},
                           {QString::fromLatin1(ActivityNames::kResultTitle), rewardText}});
        reloadData();
        Notification_send(QString::fromLatin1(ActivityNames::kReloadCollectionData), reload);
    });
}

void QVSignActivityCollectionView::ruleAction()
{
    // The tab also exists when the pictures were answered without a record; the notification then
    // carries empty strings.
    const std::optional<QVSignPicModel> &pictures = m_state.signPicModel();
    Notification_send(QString::fromLatin1(ActivityNames::kPopRuleView),
                      {{QString::fromLatin1(ActivityNames::kRulePic), pictures ? pictures->rulePic : QString()},
                       {QString::fromLatin1(ActivityNames::kResultTitle), pictures ? pictures->aRule : QString()}});
}

void QVSignActivityCollectionView::nextItem()
{
    // The target comes from m_state and not from the bar, so a press during a running animation
    // counts from the place last asked for, not from wherever the row happens to be.
    scrollToXPosition(m_state.nextItem());
}

void QVSignActivityCollectionView::previousItem()
{
    scrollToXPosition(m_state.previousItem());
}

void QVSignActivityCollectionView::scrollToXPosition(qint64 coordinate)
{
    QScrollBar *bar = m_scroll->horizontalScrollBar();
    // Coordinates are offset by kStartCoordinate, which corresponds to bar value 0; a coordinate
    // 200 beyond it scrolls to 200.
    const int target = int(coordinate - SignInState::kStartCoordinate);
    // Only one animation may drive the bar. Stopping the old one also disposes of it, since it was
    // started with DeleteWhenStopped.
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    m_scrollAnimation = new QPropertyAnimation(bar, "value", this);
    m_scrollAnimation->setDuration(500);
    // Starting from the bar's present value lets an interrupted scroll carry on without a jump.
    // The bar limits the end value to its own range, which is why reloadData() has to leave enough
    // width.
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QVSignActivityCollectionView::backAction()
{
    Notification_send(QString::fromLatin1(ActivityNames::kBackToMain));
}

// --- Container --------------------------------------------------------------------------------------------

QVSignActivityView::QVSignActivityView(IActivityHost *host, const std::optional<QVSignActivityModel> &activity,
                                       QWidget *parent)
    : QVSignActivityView(host, activity, parent, {})
{
}

// Makes a page that does not load yet: the reader is kept until viewWillAppear() and asked for the
// activity then. The page has no parent, so the caller has to take charge of it.
QVSignActivityView *QVSignActivityView::held(IActivityHost *host, ActivityReader activityThen)
{
    return new QVSignActivityView(host, std::nullopt, nullptr, std::move(activityThen));
}

QVSignActivityView::QVSignActivityView(IActivityHost *host, const std::optional<QVSignActivityModel> &activity,
                                       QWidget *parent, ActivityReader activityThen)
    : UI::Page(parent), m_host(host), m_activityThen(std::move(activityThen)), m_activityModel(activity)
{
    setObjectName(QStringLiteral("signActivityPage"));
    m_collection = new QVSignActivityCollectionView(host, this);
    // The design's (0, 0, 810, 570), taking the height of a taller content box.
    BottomLeft::pinFrame(m_collection,
                         QRectF(0, 0, QVSignActivityCollectionView::kWidth, QVSignActivityCollectionView::kHeight),
                         QVSignActivityCollectionView::kHeight, BottomLeft::Taller::Grow);
    setMinimumSize(QVSignActivityCollectionView::kWidth, QVSignActivityCollectionView::kHeight);
    Design::setBackground(this, Design::rgb(31, 32, 39));
    // A page given its activity directly loads here; one with a reader waits until it is about to
    // appear. The collection must exist by now, because the answers are handed to it.
    if (!m_activityThen)
        loadData();
}

void QVSignActivityView::viewWillAppear()
{
    if (!m_activityThen)
        return;
    // The exchange empties the member before the reader runs, so later appearances find none and
    // return above. Together with the test in the constructor this makes loadData() run once for a
    // page, and its observer is registered once.
    m_activityModel = std::exchange(m_activityThen, {})();
    loadData();
}

QVSignActivityView::~QVSignActivityView()
{
    // Nothing of the page may hear an answer once its members start to go.
    releaseContext();
}

void QVSignActivityView::loadData()
{
    // Registered ahead of the requests. A successful sign-in in the collection comes back to the
    // container this way, without the collection knowing its parent.
    observe(QString::fromLatin1(ActivityNames::kReloadCollectionData),
            [this](const QVariantMap &userInfo) { reloadCollectionData(userInfo); });
    QObject *ctx = context();
    QVSignActivityTool::getSignPicDataCompletion(ctx, [this](const std::optional<QVSignPicModel> &record,
                                                             const QString &) {
        m_collection->setSignPicModel(record);
    });
    QVActivityCoinStatusModel::getIActivityCoinStatus(ctx, [this](const std::optional<QVActivityCoinStatusModel> &record,
                                                                  const QString &) {
        m_coinStatus = record;
        m_collection->setActivityCoinStatusModel(record);
    });
    loadActivityAndRewards();
    loadProgress();
}

void QVSignActivityView::loadActivityAndRewards()
{
    // An activity handed in is used as it stands and saves a request, also on later reloads.
    if (m_activityModel) {
        m_collection->setSignActivityModel(m_activityModel);
        loadRewards(m_activityModel->id);
        return;
    }
    QVSignActivityTool::getSignStatusCompletion(context(), [this](const std::optional<QVSignActivityModel> &record,
                                                                  const QString &) {
        // The answer is passed on without filling m_activityModel, so a reload asks for the
        // activity again. With no record the id is empty, and the rewards are still requested.
        m_collection->setSignActivityModel(record);
        loadRewards(record ? record->id : QString());
    });
}

void QVSignActivityView::loadRewards(const QString &activityId)
{
    QVSignActivityTool::getSignToRewardWithActivityId(
        activityId.isEmpty() ? QStringLiteral("0") : activityId, context(),
        [this](const std::optional<QList<QVSignInToRewardModel>> &records, const QString &) {
            // m_rewards turns a missing list into an empty one, while the collection gets the
            // optional itself and can tell the two apart.
            m_rewards = records.value_or(QList<QVSignInToRewardModel>());
            m_collection->setDataSource(records);
        });
}

void QVSignActivityView::loadProgress()
{
    QVSignActivityTool::getSignInNDaysCompletion(context(), [this](const std::optional<QVSignInNDaysModel> &record,
                                                                   const QString &) {
        m_collection->setSignInNDaysModel(record);
    });
}

void QVSignActivityView::reloadCollectionData(const QVariantMap &userInfo)
{
    const QVariant code = userInfo.value(QString::fromLatin1(ActivityNames::kReturnCode));
    // Only a code that is present and reads as 0 leads to a reload: "0" fetches again, while "1"
    // or a notification without a code changes nothing.
    if (!code.isValid() || ActivityJson::integerValue(code.toString()) != 0)
        return;
    // Progress and rewards are what a sign-in changes on this page, so the pictures and the coin
    // status are not requested again.
    loadProgress();
    loadActivityAndRewards();
}
