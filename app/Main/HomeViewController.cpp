/*
 * Builds and drives the home panel: a user card with balances, a switch between paying by time and
 * by package, a stacked box with the hardware table, the package carousel or the offers, and a row
 * of connect buttons. The billing way kept in the selection model and the user's reconnect flag
 * decide what shows: setConnectView turns both into switch images and a box page, while reloadView
 * turns the flag into visible buttons. Connect, log-off, help and recharge clicks leave as
 * signals, so the listeners do the actual work. Once construction is done, signals from the user
 * manager refresh balances, packages and buttons.
 */
#include "Main/HomeViewController.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/ImageNamed.h"
#include "Controls/QVButton.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"
#include "Login/PopView/OptionPopover.h"
#include "Network/QVWebService.h"
#include "UI/Clock.h"
#include "UI/Design.h"

namespace {

QLabel *textLabel(QWidget *parent, qreal points, const QColor &color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    return Design::plainLabel(parent, points, color, align);
}

// The 22 px radius is half the 44 px height its callers give the button, which makes the ends
// fully round; another height needs another radius.
QVButton *yellowButton(const QString &title, QWidget *parent)
{
    auto *button = new QVButton(title, parent);
    Design::setFont(button, 16);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 22px; }"
                                         "QPushButton:disabled { background: %3; color: %4; }")
                              .arg(Design::cssColor(Design::rgb(255, 196, 31)), Design::cssColor(Design::rgb(31, 32, 39)),
                                   Design::cssColor(Design::rgb(110, 100, 60)), Design::cssColor(Design::rgb(190, 190, 190))));
    return button;
}

// A session without a package array yields an empty list, so callers treat "none known" and "none
// owned" alike and fall back to the offers.
QVector<Home::Package> sessionPackages(QVUserManager *user)
{
    return Home::packagesFrom(user->getCurrentPackageArray().value_or(QVariantList()));
}

} // namespace

// Fills the gaps in the dependencies first, then builds the widgets, then shows the session's
// state, and connects the user signals last. The order matters: later defaults copy earlier ones,
// and the slots touch widgets that must exist by then.
HomeViewController::HomeViewController(Deps deps, QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("HomeViewController"));
    if (!m_deps.selection)
        m_deps.selection = QVSelectionModel::share();
    if (!m_deps.user)
        m_deps.user = QVUserManager::share();
    if (!m_deps.clock)
        m_deps.clock = &UI::mainClock();
    // The default asks the user manager again on each call, so a caller gets the packages as they
    // are at that moment. The user pointer is copied into the lambda, which is why it must be
    // settled above.
    if (!m_deps.packages)
        m_deps.packages = [user = m_deps.user] { return sessionPackages(user); };
    if (!m_deps.loadOffers)
        m_deps.loadOffers = [](QObject *context, std::function<void(const QVector<Home::Offer> &)> done) {
            // The offers are read off the GUI thread: the service may send a long list.
            QVWebService::Call call;
            call.endpoint = QStringLiteral("cardChoice");
            QVWebService::share()->callJudged<QVector<Home::Offer>>(
                call, context,
                [](const ReplyEnvelope &envelope) {
                    // A failed reply becomes an empty list, which showOffers answers with the
                    // built-in offers; a failure therefore looks the same as a service that has no
                    // offers.
                    return envelope.ok ? Home::offersFrom(envelope.result.toVariant().toList())
                                       : QVector<Home::Offer>();
                },
                std::move(done));
        };
    if (!m_deps.serviceBase.isValid())
        m_deps.serviceBase = QVWebService::share()->baseUrl();
    if (!m_deps.table.selection)
        m_deps.table.selection = m_deps.selection;
    if (!m_deps.table.clock)
        m_deps.table.clock = m_deps.clock;
    // Passed as a callback rather than a value because the reconnect flag can change while the
    // table lives.
    if (!m_deps.table.locked)
        m_deps.table.locked = [user = m_deps.user] { return user->reconnect(); };
    if (!m_deps.table.user)
        m_deps.table.user = m_deps.user;

    setFixedWidth(kWidth);
    setMinimumHeight(kHeight);
    setAttribute(Qt::WA_StyledBackground);
    Design::setBackground(this, Design::rgb(31, 32, 39));
    setAutoFillBackground(true);

    // User card.
    m_avatarBtn = new QPushButton(this);
    m_avatarBtn->setObjectName(QStringLiteral("userBtn"));
    m_avatarBtn->setFlat(true);
    m_avatarBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_avatarBtn->setIcon(QIcon(imageNamed(QStringLiteral("portrait"))));
    m_avatarBtn->setIconSize(QSize(56, 56));
    m_avatarBtn->setGeometry(20, 22, 60, 60);
    Accessible::setName(m_avatarBtn, QStringLiteral("用户"));
    m_userName = textLabel(this, 16, Qt::white);
    m_userName->setGeometry(92, 24, 144, 24);
    m_vipBadge = new QLabel(this);
    m_vipBadge->setGeometry(92, 54, 36, 20);
    m_vipBadge->setAlignment(Qt::AlignCenter);
    Accessible::setDecorative(m_vipBadge); // the membership is read from the line beside it
    m_vipLabel = textLabel(this, 12, Design::rgb(170, 172, 180));
    m_vipLabel->setGeometry(132, 54, 180, 20);

    auto *couponTitle = textLabel(this, 12, Design::rgb(170, 172, 180));
    couponTitle->setText(QStringLiteral("Tarvik点"));
    couponTitle->setGeometry(24, 91, 120, 18);
    m_coupon = textLabel(this, 18, Design::rgb(255, 196, 31));
    m_coupon->setGeometry(24, 114, 160, 26);
    auto *integralTitle = textLabel(this, 12, Design::rgb(170, 172, 180));
    integralTitle->setText(QStringLiteral("积分"));
    integralTitle->setGeometry(200, 91, 64, 18);
    m_integral = textLabel(this, 18, Qt::white);
    m_integral->setGeometry(200, 114, 110, 26);
    m_helpBtn = new QPushButton(this);
    m_helpBtn->setObjectName(QStringLiteral("IntegralHelpButton"));
    m_helpBtn->setFlat(true);
    m_helpBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_helpBtn->setIcon(QIcon(imageNamed(QStringLiteral("helpCopy"))));
    m_helpBtn->setIconSize(QSize(20, 20));
    // Right of the points' title; the frame is measured from the panel's foot.
    BottomLeft::pinFrame(m_helpBtn, kHelpButtonFrame);
    m_helpBtn->setCursor(Qt::PointingHandCursor);
    Accessible::setName(m_helpBtn, QStringLiteral("积分说明"));
    connect(m_helpBtn, &QPushButton::clicked, this, &HomeViewController::IntegralHelpAction);
    m_rechargeBtn = new QVButton(QStringLiteral("充值"), this);
    m_rechargeBtn->setObjectName(QStringLiteral("RcgBtn"));
    Design::setFont(m_rechargeBtn, 14);
    m_rechargeBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1;"
                                                " border-radius: 14px; }")
                                     .arg(Design::cssColor(Design::rgb(255, 196, 31))));
    m_rechargeBtn->setGeometry(240, 22, 70, 28);
    connect(m_rechargeBtn, &QAbstractButton::clicked, this, &HomeViewController::rechargeAction);
    // Hover on these two buttons is handled in eventFilter: the avatar opens the popover, the
    // recharge button changes its text colour.
    m_avatarBtn->installEventFilter(this);
    m_rechargeBtn->installEventFilter(this);

    // Billing-way switch.
    m_blWay = new QVHomeBLWayView(this);
    m_blWay->move(0, 150);
    connect(m_blWay, &QVHomeBLWayView::homeBLWayViewSelectDelegate, this, &HomeViewController::homeBLWayViewSelectDelegate);

    // Content box.
    m_box = new QStackedWidget(this);
    // The box ends at 244 + 296 = 540, which leaves 20 px above the button row at 560.
    m_box->setGeometry(0, 244, kWidth, 296);
    m_packageView = new QVHomePackageView(m_deps.clock);
    m_noPackageView = new QVHomeNoPackageView;
    m_hwConfigView = new HWConfigView(m_deps.table);
    // The three pages are created without a parent; adding them makes the stack their parent, so
    // they are deleted with the panel.
    m_box->addWidget(m_packageView);
    m_box->addWidget(m_noPackageView);
    m_box->addWidget(m_hwConfigView);
    connect(m_packageView, &QVHomePackageView::packageSelected, this, &HomeViewController::packageSelected);
    connect(m_noPackageView, &QVHomeNoPackageView::offerChosen, this, &HomeViewController::offerChosen);
    m_packageView->setDataSource(m_deps.packages());

    // The room-mismatch hint over the content box; its text starts three lines down.
    m_homePopView = new QLabel(kMismatchText, this);
    m_homePopView->setObjectName(QStringLiteral("homePopView"));
    m_homePopView->setTextFormat(Qt::PlainText);
    m_homePopView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Design::setFont(m_homePopView, 14);
    m_homePopView->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; }")
                                     .arg(Design::cssColor(Design::rgb(30, 30, 30, 0.8))));
    BottomLeft::pinFrame(m_homePopView, kMismatchFrame);
    m_homePopView->hide();

    // Buttons.
    m_connectBtn = yellowButton(kStartTitle, this);
    m_connectBtn->setObjectName(QStringLiteral("ConnectBtn"));
    m_connectBtn->setGeometry(55, 560, 220, 44);
    connect(m_connectBtn, &QAbstractButton::clicked, this, &HomeViewController::startConnect);
    m_reloadBtn = yellowButton(QStringLiteral("重新连接"), this);
    m_reloadBtn->setObjectName(QStringLiteral("ReloadConnectBtn"));
    m_reloadBtn->setGeometry(20, 560, 140, 44);
    connect(m_reloadBtn, &QAbstractButton::clicked, this, &HomeViewController::ReloadConnect);
    m_downBtn = yellowButton(QStringLiteral("下机"), this);
    m_downBtn->setObjectName(QStringLiteral("DownConnectBtn"));
    m_downBtn->setGeometry(170, 560, 140, 44);
    connect(m_downBtn, &QAbstractButton::clicked, this, &HomeViewController::DownConnect);

    // The switch starts from the session's billing way.
    m_deps.selection->setBillingWay(Home::chosenBillingWay(Home::billingWaysFor(m_deps.user->blType())));

    // Membership and name are read once; balances follow the user record.
    const QVariantMap user = record();
    // A missing or non-numeric level converts to 0 and so counts as no membership, while "2" gives
    // the lit badge and the text "VIP2".
    const qint64 vip = user.value(QStringLiteral("vipLevel")).toString().trimmed().toLongLong();
    m_vipImage = vip < 1 ? QStringLiteral("VIP_gray") : QStringLiteral("VIP_light");
    m_vipBadge->setPixmap(imageNamed(m_vipImage));
    m_vipLabel->setText(vip < 1 ? QStringLiteral("您还未激活会员资格")
                                : QStringLiteral("VIP%1").arg(user.value(QStringLiteral("vipLevel")).toString()));
    m_userName->setText(user.value(QStringLiteral("userName")).toString());
    Accessible::setName(m_avatarBtn, m_userName->text());
    updateUserData();
    reloadView();
    setConnectView();

    connect(m_deps.user, &QVUserManager::userChanged, this, &HomeViewController::updateUserData);
    connect(m_deps.user, &QVUserManager::packagesChanged, this,
            [this] { updatePackageData(m_deps.packages()); });
    // Just the buttons follow this signal; the switch's disabled half, the arrows and the box page
    // change when setConnectView runs again.
    connect(m_deps.user, &QVUserManager::reconnectChanged, this, [this] { reloadView(); });
}

// Cancels a pending unlock of the connect button. The popover pointer is guarded: it is null when
// no hover ever created one or the window has already deleted it, and deleting null does nothing.
HomeViewController::~HomeViewController()
{
    if (m_connectUnlock)
        m_connectUnlock->cancel();
    delete m_popOver.data(); // it lies on the window, not on the panel
}

OptionPopover *HomeViewController::popOver() const
{
    return m_popOver;
}

// The popover is created on the first hover and reused afterwards. Events are passed on to the
// base class instead of being swallowed, so the buttons still get their own enter and leave
// handling.
bool HomeViewController::eventFilter(QObject *watched, QEvent *event)
{
    const bool enter = event->type() == QEvent::Enter;
    const bool leave = event->type() == QEvent::Leave;
    if (watched == m_avatarBtn && (enter || leave)) {
        if (enter) {
            if (!m_popOver)
                m_popOver = new OptionPopover(m_deps.user, window());
            m_popOver->showPopup(m_avatarBtn);
        } else if (m_popOver) {
            m_popOver->dismissPopup();
        }
    } else if (watched == m_rechargeBtn && (enter || leave)) {
        const QColor color = enter ? QColor(Qt::white) : Design::rgb(255, 196, 31);
        m_rechargeBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1;"
                                                    " border: 1px solid %2; border-radius: 14px; }")
                                         .arg(Design::cssColor(color), Design::cssColor(Design::rgb(255, 196, 31))));
    }
    return QWidget::eventFilter(watched, event);
}

// Without a record supplier the map is empty, which leaves name and balances blank and the badge
// grey.
QVariantMap HomeViewController::record() const
{
    return m_deps.userRecord ? m_deps.userRecord() : QVariantMap();
}

void HomeViewController::reloadView()
{
    const bool resumable = m_deps.user->reconnect();
    m_connectBtn->setVisible(!resumable);
    m_reloadBtn->setVisible(resumable);
    m_downBtn->setVisible(resumable);
}

QVButton *HomeViewController::defaultAction() const
{
    // isVisibleTo ignores whether the panel itself is on screen, so the answer is right even
    // before it is first shown.
    return m_reloadBtn->isVisibleTo(this) ? m_reloadBtn : m_connectBtn;
}

// Cases are tried in order of strength: a resumable session fixes the way it runs on, then the
// jump flag keeps a package choice, and otherwise the panel falls back to paying by time.
void HomeViewController::setConnectView()
{
    const unsigned way = m_deps.selection->billingWay();
    const bool packages = !m_deps.packages().isEmpty();
    // With no packages this also sends a new offers request, so each call of setConnectView that
    // ends here asks the service again.
    const auto packageContent = [&] { showContent(packages ? Content::Carousel : Content::Offers); if (!packages) showOffers(); };
    // The branches below only disable things, so whatever an earlier call locked has to be
    // released first.
    m_blWay->BillingBtn()->setEnabled(true);
    m_blWay->PackageBtn()->setEnabled(true);
    m_packageView->setArrowsEnabled(true);
    // The half of the switch that does not match the session is disabled. For a package session
    // the arrows are locked too, so the carousel cannot be paged away with them.
    if (m_deps.user->reconnect()) {
        if (way == QVSelectionModel::kWayPackage) {
            m_blWay->setImages(QStringLiteral("Discount_Package"), QStringLiteral("Billingtime_NOUse"));
            m_blWay->BillingBtn()->setEnabled(false);
            m_packageView->setArrowsEnabled(false);
            packageContent();
        } else {
            m_blWay->setImages(QStringLiteral("Discount_Package_UnUse"), QStringLiteral("Billingtime"));
            m_blWay->PackageBtn()->setEnabled(false);
            showContent(Content::Table);
        }
        return;
    }
    if (UserDefaults_getInteger(QStringLiteral("isJumpFromScreen")) != 0 && way == QVSelectionModel::kWayPackage) {
        m_blWay->setImages(QStringLiteral("Discount_Package"), QStringLiteral("Billingtime_def"));
        packageContent();
        return;
    }
    // Pay by time is what the panel shows, so it is what a connect uses.
    if (way != QVSelectionModel::kWayPoints && way != QVSelectionModel::kWayCoins)
        m_deps.selection->setBillingWay(QVSelectionModel::kWayPoints);
    m_blWay->setImages(QStringLiteral("Discount_Package_def"), QStringLiteral("Billingtime"));
    showContent(Content::Table);
}

// Keeps m_content and the visible page in step; switching the stack directly would leave m_content
// stale.
void HomeViewController::showContent(Content content)
{
    m_content = content;
    m_box->setCurrentWidget(content == Content::Carousel ? static_cast<QWidget *>(m_packageView)
                            : content == Content::Offers ? static_cast<QWidget *>(m_noPackageView)
                                                         : static_cast<QWidget *>(m_hwConfigView));
}

void HomeViewController::showOffers()
{
    // The offers come with the service's answer (or the built-in two when it has none); until then the
    // list keeps what it had.
    showContent(Content::Offers);
    QPointer<HomeViewController> self(this);
    // The answer may arrive after the panel is gone, hence the guarded pointer. It fills the
    // offers page without bringing it to the front, so a late reply does not disturb a user who
    // has switched to the table meanwhile.
    m_deps.loadOffers(this, [self](const QVector<Home::Offer> &offers) {
        if (self)
            self->m_noPackageView->setDataSource(offers.isEmpty() ? Home::builtInOffers(self->m_deps.serviceBase)
                                                                  : offers);
    });
}

// Any way other than the package one is stored as points, coins included. The mismatch hint
// concerns packages, so it is withdrawn on the way to the table.
void HomeViewController::homeBLWayViewSelectDelegate(unsigned way)
{
    if (way != QVSelectionModel::kWayPackage) {
        recoverPopView();
        m_deps.selection->setBillingWay(QVSelectionModel::kWayPoints);
        showContent(Content::Table);
        return;
    }
    m_deps.selection->setBillingWay(QVSelectionModel::kWayPackage);
    if (!m_deps.packages().isEmpty()) {
        // Emitted after the way is stored, so a directly connected listener already sees the
        // package way. With no packages there is nothing to match, and the offers are shown
        // without this check.
        emit roomMatchCheckRequested();
        showContent(Content::Carousel);
        return;
    }
    showOffers();
}

void HomeViewController::updatePackageData(const QVector<Home::Package> &packages)
{
    // Done even while the table is showing, so the carousel is up to date when the user switches
    // to it.
    m_packageView->setDataSource(packages);
    // The box follows the way the switch shows: packages shown under "按时计费" would be connected by time
    // with a configuration the box no longer shows.
    if (m_deps.selection->billingWay() != QVSelectionModel::kWayPackage) {
        showContent(Content::Table);
        return;
    }
    if (!packages.isEmpty()) {
        showContent(Content::Carousel);
        return;
    }
    // The offers shown before stay; no new request goes out for them.
    showContent(Content::Offers);
}

void HomeViewController::updateUserData()
{
    const QVariantMap user = record();
    // The balances as the record gives them: one the record does not carry stays empty, never a made-up 0.
    m_coupon->setText(user.value(QStringLiteral("coupon")).toString());
    m_integral->setText(user.value(QStringLiteral("integral")).toString());
}

// The button title doubles as state: startConnect compares it with kSwitchRoomTitle to decide
// where a click goes. Title and hint must change together, and recoverPopView undoes both.
void HomeViewController::setIfPackageNotMatch()
{
    m_connectBtn->setText(kSwitchRoomTitle);
    m_homePopView->show();
    m_homePopView->raise();
}

void HomeViewController::recoverPopView()
{
    m_connectBtn->setText(kStartTitle);
    m_homePopView->hide();
}

void HomeViewController::deleteHomePackageTimer()
{
    m_packageView->removeHomePackageViewTimer();
}

// Blocks both buttons while a log-off is under way, so neither a resume nor a second log-off can
// be clicked; passing false restores them and the title.
void HomeViewController::setLogOffPending(bool pending)
{
    m_downBtn->setEnabled(!pending);
    m_reloadBtn->setEnabled(!pending);
    m_downBtn->setText(pending ? QStringLiteral("正在下机…") : QStringLiteral("下机"));
}

QString HomeViewController::connectTitle() const
{
    return m_connectBtn->text();
}

bool HomeViewController::mismatchShown() const
{
    // isHidden reflects the label's own show and hide calls, so the answer holds even when the
    // panel is not on screen.
    return !m_homePopView->isHidden();
}

void HomeViewController::startConnect()
{
    // A disabled button sends no clicks, but a direct call can still get here; this keeps the lock
    // valid for that route too.
    if (!m_connectBtn->isEnabled())
        return;
    // Locked before any signal goes out, so a listener that calls back in is turned away. The lock
    // ends after kConnectLockSeconds whatever became of the connect, and it covers the switch-room
    // route as well.
    m_connectBtn->setEnabled(false);
    QPointer<HomeViewController> self(this);
    m_connectUnlock = m_deps.clock->callLater(kConnectLockSeconds, [self] {
        if (self)
            self->m_connectBtn->setEnabled(true);
    });
    if (m_connectBtn->text() == kSwitchRoomTitle) {
        emit chooseRoomRequested();
        return;
    }
    emit startConnnectDelegate();
}

void HomeViewController::ReloadConnect()
{
    emit reloadConnectDelegate();
}

// Undoes the locks set by setConnectView for a resumable session before listeners hear of the
// log-off; it does not wait for the log-off to succeed.
void HomeViewController::DownConnect()
{
    m_blWay->BillingBtn()->setEnabled(true);
    m_blWay->PackageBtn()->setEnabled(true);
    m_packageView->setArrowsEnabled(true);
    emit downConnectDelegate();
}

void HomeViewController::IntegralHelpAction()
{
    emit showIntergralDelegate();
}

void HomeViewController::rechargeAction()
{
    emit rechargeRequested();
}

QString HomeViewController::vipText() const
{
    return m_vipLabel->text();
}

QString HomeViewController::couponText() const
{
    return m_coupon->text();
}

QString HomeViewController::integralText() const
{
    return m_integral->text();
}

QString HomeViewController::userNameText() const
{
    return m_userName->text();
}
