#include "Main/ViewController/ConfirmEnterScreen/QVPopConfirmView.h"

#include <QTextDocumentFragment>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include "Controls/Accessible.h"
#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinTool.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "Main/ViewController/ConnectStyle.h"
#include "Main/QVSelectionModel.h"
#include "Network/QVImageLoader.h"
#include "UI/Design.h"

namespace {

const QColor kChosen = Design::rgb(255, 195, 13);
const QColor kOther = Design::rgb(139, 143, 153);

QPushButton *imageButton(QWidget *parent, const QString &image, int size)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    button->setIconSize(QSize(size, size));
    button->setIcon(QIcon(imageNamed(image)));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *imageLabel(QWidget *parent, const QString &image, int size)
{
    auto *label = new QLabel(parent);
    const QPixmap pixmap = imageNamed(image);
    if (!pixmap.isNull())
        label->setPixmap(pixmap.scaled(size * pixmap.devicePixelRatio(), size * pixmap.devicePixelRatio(),
                                       Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setAlignment(Qt::AlignCenter);
    Accessible::setDecorative(label); // the price beside it says what it shows
    return label;
}

// A price begins inside the place of its picture (the frames overlap by a few points): its text is set in
// from the frame's edge, as a text field draws its own, so that it stands clear of the picture.
constexpr int kPriceInset = 8;

// Bottom-left frames of the dialog's parts. Over the whole dialog, in the main window's nominal 1140 x 640:
const QRectF kBoxFrame(370, 188, 400, 288);
const QRectF kTitleFrame(535, 440, 171, 17);
const QRectF kCouponImageFrame(410, 385, 27, 27);
const QRectF kCouponLabelFrame(436, 390, 271, 17);
const QRectF kCouponBtnFrame(700, 385, 27, 27);
const QRectF kCoinImageFrame(410, 356, 30, 30);
const QRectF kBangerLabelFrame(436, 356, 271, 17);
const QRectF kBangerBtnFrame(700, 350, 27, 27);
const QRectF kCancelFrame(397, 201, 140, 40);
const QRectF kConfirmFrame(605, 201, 140, 40);
// Inside the panel (400 x 288):
const QRectF kLineFrame(0, 95, 400, 1);
const QRectF kMyCoinFrame(140, 119, 400, 20);
const QRectF kTipsFrame(20, 95, 400, 20);
const QRectF kCheckFrame(97, 66, 30, 30);
const QRectF kProcolFrame(125, 66, 200, 30);

// A place of the activity coin's picture: empty until the remote icon arrives, and empty when none comes.
QLabel *coinPlace(QWidget *parent, int size)
{
    auto *place = new QLabel(parent);
    place->setAttribute(Qt::WA_TranslucentBackground);
    place->setAlignment(Qt::AlignCenter);
    place->resize(size, size);
    return place;
}

// Centres an icon on the blank run that follows `before` in a left-aligned one-line label, so that the
// picture stands where the text leaves room for it.
void placeInGap(QLabel *label, const QString &before, const QString &gap, QWidget *icon)
{
    const QFontMetrics metrics(label->font());
    const int start = metrics.horizontalAdvance(before);
    const int room = metrics.horizontalAdvance(gap);
    const QRect line = label->geometry();
    icon->move(line.x() + start + (room - icon->width()) / 2, line.y() + (line.height() - icon->height()) / 2);
    icon->raise();
}

} // namespace

QString QVPopConfirmView::priceText(quint64 perHour, bool member)
{
    return member ? QStringLiteral("%1/小时（VIP）").arg(perHour) : QStringLiteral("%1/小时（您未激活会员资格）").arg(perHour);
}

QVPopConfirmView::QVPopConfirmView(QWidget *host, const Home::HwConfig &config, const Account &account,
                                   QVSelectionModel *selection)
    : QVOverlayView(host), m_config(config), m_account(account), m_selection(selection)
{
    setObjectName(QStringLiteral("QVPopConfirmView"));
    // The panel and the parts placed over the whole dialog are measured in the main window's nominal area;
    // the balance, the tip, the line and the terms controls inside the panel.
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    m_panel = ConnectStyle::panel(this, Design::rgb(43, 46, 59), 3);
    BottomLeft::pinFrame(m_panel, kBoxFrame);

    auto *title = ConnectStyle::plainLabel(this, 16, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    title->setObjectName(QStringLiteral("TitleLabel"));
    title->setText(QStringLiteral("计费方式"));
    ConnectStyle::pinLine(title, kTitleFrame);

    // Points row.
    QLabel *couponIcon = imageLabel(this, QStringLiteral("coin"), 24);
    couponIcon->setObjectName(QStringLiteral("CouponImageView"));
    BottomLeft::pinFrame(couponIcon, kCouponImageFrame);
    m_couponLabel = ConnectStyle::plainLabel(this, 14, kChosen, Qt::AlignLeft | Qt::AlignVCenter);
    m_couponLabel->setObjectName(QStringLiteral("CouponLabel"));
    m_couponLabel->setContentsMargins(kPriceInset, 0, 0, 0);
    ConnectStyle::pinLine(m_couponLabel, kCouponLabelFrame);
    m_couponBtn = imageButton(this, QStringLiteral("selectCycle"), 22);
    m_couponBtn->setObjectName(QStringLiteral("CouponBtn"));
    BottomLeft::pinFrame(m_couponBtn, kCouponBtnFrame);
    connect(m_couponBtn, &QPushButton::clicked, this, &QVPopConfirmView::SelectCoupon);

    // Activity-coin row. The coin's picture is as large as the points icon, in the middle of its place, clear
    // of the price that begins inside that place.
    m_bangerIcon = coinPlace(this, 24);
    m_bangerIcon->setObjectName(QStringLiteral("ActivityCoinImageView"));
    BottomLeft::pinFrame(m_bangerIcon, kCoinImageFrame.adjusted(3, 3, -3, -3));
    m_bangerLabel = ConnectStyle::plainLabel(this, 14, kOther, Qt::AlignLeft | Qt::AlignVCenter);
    m_bangerLabel->setObjectName(QStringLiteral("BangerLabel"));
    m_bangerLabel->setContentsMargins(kPriceInset, 0, 0, 0);
    ConnectStyle::pinLine(m_bangerLabel, kBangerLabelFrame);
    m_bangerBtn = imageButton(this, QStringLiteral("noSelectCycle"), 22);
    m_bangerBtn->setObjectName(QStringLiteral("BangerBtn"));
    BottomLeft::pinFrame(m_bangerBtn, kBangerBtnFrame);
    connect(m_bangerBtn, &QPushButton::clicked, this, &QVPopConfirmView::SelectActivityCoin);

    // The balance and the tip leave blanks where the coin and points icons stand. The icons are centred
    // on those blanks as this font draws them (its blanks are narrower than the design's).
    const QString nineBlanks(9, QLatin1Char(' '));
    const QString fiveBlanks(5, QLatin1Char(' '));
    const QString sevenBlanks(7, QLatin1Char(' '));
    m_myCoinLabel = ConnectStyle::plainLabel(m_panel, 13, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    m_myCoinLabel->setObjectName(QStringLiteral("myCoinLabel"));
    m_myCoinLabel->setText(QStringLiteral("(我的%1%2)").arg(nineBlanks).arg(account.chestTimes));
    ConnectStyle::pinLine(m_myCoinLabel, kMyCoinFrame);
    m_tipsLabel = ConnectStyle::plainLabel(m_panel, 10, kOther, Qt::AlignLeft | Qt::AlignVCenter);
    m_tipsLabel->setObjectName(QStringLiteral("TipsLabel"));
    const QString tipBeforeCoin = QStringLiteral("温馨提示，当选择");
    const QString tipBeforePoints = tipBeforeCoin + fiveBlanks + QStringLiteral("计算费用时，不够15分钟扣点时，将自动转为");
    m_tipsLabel->setText(tipBeforePoints + sevenBlanks + QStringLiteral("计费"));
    ConnectStyle::pinLine(m_tipsLabel, kTipsFrame);
    m_balanceCoinIcon = coinPlace(m_panel, 18);
    placeInGap(m_myCoinLabel, QStringLiteral("(我的"), nineBlanks, m_balanceCoinIcon);
    m_tipCoinIcon = coinPlace(m_panel, 12);
    placeInGap(m_tipsLabel, tipBeforeCoin, fiveBlanks, m_tipCoinIcon);
    QLabel *tipPointsIcon = imageLabel(m_panel, QStringLiteral("coin"), 12);
    tipPointsIcon->resize(12, 12);
    placeInGap(m_tipsLabel, tipBeforePoints, sevenBlanks, tipPointsIcon);

    auto *line = new QWidget(m_panel);
    line->setObjectName(QStringLiteral("lineView"));
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: #55585f;"));
    BottomLeft::pinFrame(line, kLineFrame);

    m_checkBtn = ConnectStyle::termsTickBox(m_panel);
    m_checkBtn->setIcon(QIcon(imageNamed(CloudTerms::accepted() ? QStringLiteral("check") : QStringLiteral("uncheck"))));
    BottomLeft::pinFrame(m_checkBtn, kCheckFrame);
    connect(m_checkBtn, &QPushButton::clicked, this, &QVPopConfirmView::checkAction);
    QLabel *procol = ConnectStyle::termsLink(m_panel, [this] { procolAction(); });
    BottomLeft::pinFrame(procol, kProcolFrame);
    Accessible::describe(m_checkBtn, QAccessible::CheckBox, QTextDocumentFragment::fromHtml(procol->text()).toPlainText());
    Accessible::setChecked(m_checkBtn, CloudTerms::accepted());
    m_checkBtn->raise();

    m_cancelBtn = ConnectStyle::roundButton(QStringLiteral("取消"), this, Design::rgb(43, 46, 59), Qt::white,
                                            Design::rgb(255, 203, 41));
    m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    BottomLeft::pinFrame(m_cancelBtn, kCancelFrame);
    connect(m_cancelBtn, &QAbstractButton::clicked, this, &QVPopConfirmView::CancelAction);
    m_confirmBtn = ConnectStyle::roundButton(QStringLiteral("确定"), this, Design::rgb(255, 203, 41),
                                             Design::rgb(31, 32, 39));
    m_confirmBtn->setObjectName(QStringLiteral("ConfirmBtn"));
    BottomLeft::pinFrame(m_confirmBtn, kConfirmFrame);
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &QVPopConfirmView::ConfirmAction);
    Keyboard::markPopUp(this, m_confirmBtn, m_cancelBtn);
    Accessible::setName(this, QStringLiteral("计费方式"));

    // Prices.
    m_couponLabel->setText(priceText(config.pointsPerHour(account.member), account.member));
    const quint64 coinsPerHour = config.coinsPerHour(account.member);
    m_bangerLabel->setText(priceText(coinsPerHour, account.member));
    m_activityEnable = account.chestTimes >= 0 && quint64(account.chestTimes) >= coinsPerHour;
    if (!account.activityOpen) {
        for (QWidget *w : {static_cast<QWidget *>(m_bangerLabel), static_cast<QWidget *>(m_bangerBtn),
                           static_cast<QWidget *>(m_bangerIcon), static_cast<QWidget *>(m_myCoinLabel),
                           static_cast<QWidget *>(m_tipsLabel), static_cast<QWidget *>(m_balanceCoinIcon),
                           static_cast<QWidget *>(m_tipCoinIcon), static_cast<QWidget *>(tipPointsIcon)})
            w->hide();
    }
    tellChoice(false); // the points, as the pictures show at first
}

QVPopConfirmView::~QVPopConfirmView()
{
    // An answer that arrives from now on finds its context gone.
    delete m_requests;
    m_requests = nullptr;
}

void QVPopConfirmView::loadRemoteCoinIcon(QObject *context, std::function<void(const QImage &)> done)
{
    QPointer<QObject> guard(context);
    QVActivityCoinTool::getActivityCoinIcon(context, [guard, done](const std::optional<QString> &address, const QString &) {
        const QUrl url(address.value_or(QString()).trimmed());
        if (!guard || !url.isValid() || url.isRelative()) {
            done(QImage());
            return;
        }
        // Decoded to cover its largest place (the coin row's) on the sharpest screen.
        const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        RemotePicture::loader()->load(
            url, guard.data(),
            [done](const QImage &image, const QString &failure) {
                if (!failure.isNull())
                    qDebug("activity coin icon not loaded: %s", qPrintable(failure));
                done(image);
            },
            (kCoinImageFrame.adjusted(3, 3, -3, -3).size() * ratio).toSize());
    });
}

void QVPopConfirmView::loadCoinIcon(const IconLoader &loader)
{
    if (!loader || !m_account.activityOpen)
        return;
    if (!m_requests)
        m_requests = new QObject(this);
    QPointer<QVPopConfirmView> self(this);
    loader(m_requests, [self](const QImage &icon) {
        if (!self || icon.isNull())
            return; // the places stay empty
        // The same picture in the coin row and in the two gaps.
        const qreal ratio = self->devicePixelRatioF();
        for (QLabel *place : {self->m_bangerIcon, self->m_balanceCoinIcon, self->m_tipCoinIcon}) {
            QPixmap pixmap = QPixmap::fromImage(icon.scaled(place->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(ratio);
            place->setPixmap(pixmap);
        }
        self->m_remoteIcon = true;
    });
}

QString QVPopConfirmView::couponText() const
{
    return m_couponLabel->text();
}

QString QVPopConfirmView::bangerText() const
{
    return m_bangerLabel->text();
}

// The two ways of paying are radio choices: a screen reader hears which one pays.
void QVPopConfirmView::tellChoice(bool coins)
{
    Accessible::describe(m_couponBtn, QAccessible::RadioButton, QStringLiteral("Tarvik点 ") + m_couponLabel->text());
    Accessible::describe(m_bangerBtn, QAccessible::RadioButton, QStringLiteral("活动币 ") + m_bangerLabel->text());
    Accessible::setChecked(m_couponBtn, !coins);
    Accessible::setChecked(m_bangerBtn, coins);
}

void QVPopConfirmView::showChoice(bool coins)
{
    m_couponBtn->setIcon(QIcon(imageNamed(coins ? QStringLiteral("noSelectCycle") : QStringLiteral("selectCycle"))));
    m_bangerBtn->setIcon(QIcon(imageNamed(coins ? QStringLiteral("selectCycle") : QStringLiteral("noSelectCycle"))));
    Design::setTextColor(m_couponLabel, coins ? kOther : kChosen);
    Design::setTextColor(m_bangerLabel, coins ? kChosen : kOther);
    tellChoice(coins);
    m_monyType = coins ? QStringLiteral("ActivityCoin") : QStringLiteral("CloudSpot");
}

void QVPopConfirmView::SelectCoupon()
{
    if (m_selection)
        m_selection->setBillingWay(QVSelectionModel::kWayPoints);
    showChoice(false);
}

void QVPopConfirmView::SelectActivityCoin()
{
    if (!m_activityEnable)
        return; // the coins do not cover one hour
    if (m_selection)
        m_selection->setBillingWay(QVSelectionModel::kWayCoins);
    showChoice(true);
}

void QVPopConfirmView::ConfirmAction()
{
    if (m_answered)
        return;
    m_answered = true;
    close();
    if (!CloudTerms::accepted()) {
        emit termsRequested();
        return;
    }
    emit answered(m_monyType == QLatin1String("ActivityCoin") ? MoneyType::ActivityCoin : MoneyType::CloudSpot);
}

void QVPopConfirmView::CancelAction()
{
    if (m_answered)
        return;
    m_answered = true;
    emit answered(MoneyType::Cancel);
    close();
}

void QVPopConfirmView::procolAction()
{
    if (m_answered)
        return;
    m_answered = true;
    close();
    emit termsRequested();
}

void QVPopConfirmView::refreshCheck()
{
    m_checkBtn->setIcon(QIcon(imageNamed(CloudTerms::accepted() ? QStringLiteral("check") : QStringLiteral("uncheck"))));
    Accessible::setChecked(m_checkBtn, CloudTerms::accepted());
}

void QVPopConfirmView::checkAction()
{
    CloudTerms::setAccepted(!CloudTerms::accepted(), true);
    refreshCheck();
}
