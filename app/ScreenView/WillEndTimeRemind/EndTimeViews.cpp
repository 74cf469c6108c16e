#include "ScreenView/WillEndTimeRemind/EndTimeViews.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>

#include "CommonTool/CommonTool.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Engine/Events/SessionInterfaces.h"
#include "Main/IMainHost.h"
#include "Moudule/AutoLogin/ConfigTool.h"
#include "ScreenView/SessionAccount.h"
#include "ScreenView/SessionHooks.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "UI/Clock.h"
#include "UI/Design.h"

namespace {

UI::IClock *g_clock = nullptr;

// The banner's text: 16 points, down to 12 for a text too long for its column; kept this far from the
// banner's top and foot.
constexpr int kDetailPoints = 16;
constexpr int kSmallestDetailPoints = 12;
constexpr int kTextMargin = 6;

QPushButton *bannerButton(QWidget *parent, const QString &title, const char *name, bool primary)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    Design::setFont(button, 14);
    button->setStyleSheet(primary ? QStringLiteral("QPushButton { color: rgb(31,32,39); background: rgb(255,196,31);"
                                                   " border: none; border-radius: 6px; }")
                                  : QStringLiteral("QPushButton { color: white; background: transparent;"
                                                   " border: 1px solid rgba(255,255,255,0.6); border-radius: 6px; }"));
    return button;
}

// Billing switches to pay-by-time points: the platform is told (packet 740), then the session state.
void switchToTimeBilling()
{
    sessionHooks().requests()->vClienSendChangeConnectStylePlatformWith(qint32(SessionCodes::kWayPoints));
    ISessionAccount::share()->setBlType(SessionCodes::kWayPoints);
}

void openRechargeLater()
{
    const int loginType = ISessionAccount::share()->loginType();
    SessionReminders::clock()->callLater(SessionReminders::kRechargeDelay,
                                         [loginType] { CommonTool::rechargeOrTell(0, loginType, QString(), &IMainHost::alertIfLive); });
}

// A banner's text is set in lines that end only between clauses: after a clause's punctuation or a space,
// or, where a clause is wider than the column, before an opening or after a closing quotation mark, bracket or
// dash (`weak`). A line never ends inside a word or a number ("15分钟", "Tarvik点", "22:00" stay whole).
bool isClosing(QChar c)
{
    return QStringLiteral("，。！？；：、,.!?;:”’）)】」』》").contains(c);
}

bool breakAfter(const QString &text, int i, bool weak)
{
    const QChar c = text.at(i);
    const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
    if (next.isNull() || isClosing(next) || next.isSpace())
        return false;
    if (c.isSpace() || QStringLiteral("，。！？；：、").contains(c))
        return true;
    // ASCII punctuation ends a clause only before something other than a letter or a digit ("22:00", "1.5").
    if (QStringLiteral(",.!?;:").contains(c) && !next.isLetterOrNumber())
        return true;
    if (!weak)
        return false;
    return QStringLiteral("”’）)】」』》-—").contains(c) || QStringLiteral("“‘（(【「『《").contains(next);
}

// The lines of `text` in `font` no wider than `width`, or none when a piece between two allowed ends is
// wider. Line breaks in the text stay.
QStringList clauseLines(const QString &text, const QFont &font, int width, bool weak)
{
    const QFontMetrics metrics(font);
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        int start = 0;
        for (int i = 0; i < paragraph.size(); ++i) {
            if (i + 1 < paragraph.size() && !breakAfter(paragraph, i, weak))
                continue;
            const QString piece = paragraph.mid(start, i + 1 - start);
            start = i + 1;
            if (metrics.horizontalAdvance(piece.trimmed()) > width)
                return {};
            if (!line.isEmpty() && metrics.horizontalAdvance((line + piece).trimmed()) > width) {
                lines << line.trimmed();
                line.clear();
            }
            line += piece;
        }
        lines << line.trimmed();
    }
    return lines;
}

qint64 integerValue(const QVariant &value)
{
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok ? number : qint64(value.toDouble());
}

} // namespace

// ----- SessionBanner

SessionBanner::SessionBanner(bool withConfirm, QWidget *parent)
    : QWidget(parent)
    , m_clip(new QWidget(this))
    , m_detail(new QLabel(m_clip))
    , m_cancel(nullptr)
    , m_marquee(new QPropertyAnimation(m_detail, "pos", this))
{
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::ArrowCursor);
    // The text slides from 24 in up to 16 before the first button.
    m_clip->setGeometry(24, 0, (withConfirm ? kWidth - 250 : kWidth - 130) - 16 - 24, kHeight);
    m_detail->setObjectName(QStringLiteral("DetailLabel"));
    m_detail->setTextFormat(Qt::PlainText);
    Design::setFont(m_detail, kDetailPoints);
    Design::setTextColor(m_detail, Qt::white);
    m_detail->setGeometry(0, 0, m_clip->width(), kHeight);
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_detail->setWordWrap(true);

    if (withConfirm) {
        m_confirm = bannerButton(this, QString(), "ConfirmBtn", true);
        m_confirm->setGeometry(kWidth - 250, 30, 100, 40);
        m_cancel = bannerButton(this, QStringLiteral("取消"), "CancelBtn", false);
        m_cancel->setGeometry(kWidth - 130, 30, 100, 40);
    } else {
        m_cancel = bannerButton(this, QStringLiteral("关闭"), "CacelBtn", false);
        m_cancel->setGeometry(kWidth - 130, 30, 100, 40);
    }

    // The text slides 500 points to the right over 5 s and starts again from its place, for as long as the
    // banner is shown.
    m_marquee->setStartValue(QPoint(0, 0));
    m_marquee->setEndValue(QPoint(kMarqueeTravel, 0));
    m_marquee->setDuration(5000);
    m_marquee->setLoopCount(-1);
    // Reached by Tab from the toolbar shown by its key (a banner never takes the keyboard from the cloud
    // computer by itself): Return presses the focused button, Escape the banner's cancel or close button.
    Accessible::setRole(this, QAccessible::AlertMessage);
    Keyboard::markSidePopUp(this, m_confirm, m_cancel);
}

void SessionBanner::setDetail(const QString &text)
{
    m_text = text;
    Accessible::setName(this, text);
    // The marquee carries the text kMarqueeTravel to the right: set in a column that much narrower than the
    // area it slides in, the text stays whole wherever the marquee has carried it. Its lines end between
    // clauses (clauseLines), at the banner's 16 points while they fit the column's height, else at a smaller
    // size; where that needs the weaker ends around quotation marks, brackets and dashes, those too. A text
    // too long even so wraps in the whole area.
    const int column = m_clip->width() - kMarqueeTravel;
    for (const bool weak : {false, true}) {
        for (int points = kDetailPoints; points >= kSmallestDetailPoints; --points) {
            const QFont font = Design::font(points);
            const QStringList lines = clauseLines(text, font, column, weak);
            if (lines.isEmpty() || lines.size() * QFontMetrics(font).lineSpacing() > kHeight - 2 * kTextMargin)
                continue;
            m_detail->setFont(font);
            m_detail->setWordWrap(false);
            m_detail->setText(lines.join(QLatin1Char('\n')));
            m_detail->resize(column, kHeight);
            return;
        }
    }
    Design::setFont(m_detail, kDetailPoints);
    m_detail->setWordWrap(true);
    m_detail->setText(text);
    m_detail->resize(m_clip->width(), kHeight);
}

QString SessionBanner::detailText() const
{
    return m_text;
}

void SessionBanner::placeOn(QWidget *host)
{
    setParent(host);
    host->installEventFilter(this);
    show();
    raise();
    placeAll(host);
}

void SessionBanner::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    // One row for each kind of banner shown, in the order its first shown banner came.
    QList<const QMetaObject *> rows;
    for (QObject *child : host->children()) {
        auto *banner = qobject_cast<SessionBanner *>(child);
        if (banner && !banner->isHidden() && !rows.contains(banner->metaObject()))
            rows.append(banner->metaObject());
    }
    const int row = std::max<int>(0, int(rows.indexOf(metaObject())));
    move((host->width() - kWidth) / 2, kTop + row * (kHeight + kRowGap));
}

void SessionBanner::placeAll(QWidget *host)
{
    if (!host)
        return;
    for (QObject *child : host->children()) {
        if (auto *banner = qobject_cast<SessionBanner *>(child); banner && !banner->isHidden())
            banner->place();
    }
}

bool SessionBanner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void SessionBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Design::rgb(255, 196, 31), 1));
    painter.setBrush(Design::rgb(31, 32, 39, 0.9));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void SessionBanner::mousePressEvent(QMouseEvent *event)
{
    // A click on the banner's background goes no further.
    event->accept();
}

void SessionBanner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_marquee->state() != QAbstractAnimation::Running)
        m_marquee->start();
}

void SessionBanner::closeBanner()
{
    m_marquee->stop();
    hide();
    placeAll(parentWidget());
    deleteLater();
}

void SessionBanner::releaseRemoteButton()
{
    if (QVScreenViewController *screen = QVScreenViewController::share())
        screen->releaseMouseup();
}

// ----- EndTimeView

EndTimeView::EndTimeView(QWidget *parent)
    : SessionBanner(true, parent)
{
    setObjectName(QStringLiteral("EndTimeView"));
    connect(confirmButton(), &QPushButton::clicked, this, [this] { ConfirmAction(); });
    connect(cancelButton(), &QPushButton::clicked, this, [this] { CancelAction(); });
}

EndTimeView *EndTimeView::loadEndTimeView(QWidget *parent)
{
    return new EndTimeView(parent);
}

void EndTimeView::setPackageType(qint64 type, const QVariantMap &dic)
{
    m_packageType = type;
    m_dic = dic;
    if (type == 738) {
        setDetail(SessionReminders::kPointsText);
        confirmButton()->setText(QStringLiteral("充值"));
    } else {
        setDetail(SessionReminders::kFreeText);
        confirmButton()->setText(QStringLiteral("自动切换"));
    }
}

void EndTimeView::setPackageType1(qint64 type, const QVariantMap &dic)
{
    m_packageType = type;
    m_dic = dic;
    setDetail(SessionReminders::kPackageText);
    confirmButton()->setText(QStringLiteral("自动切换"));
}

void EndTimeView::ConfirmAction()
{
    releaseRemoteButton();
    if (m_packageType == 738) {
        ISessionAccount::share()->setBlType(SessionCodes::kWayPoints);
        sessionHooks().requests()->vClienSendChangeConnectStylePlatformWith(qint32(SessionCodes::kWayPoints));
        if (QVScreenViewController::share() && sessionHooks().leaveAndReturn)
            sessionHooks().leaveAndReturn();
        openRechargeLater();
    } else {
        switchToTimeBilling();
    }
    closeBanner();
}

void EndTimeView::CancelAction()
{
    releaseRemoteButton();
    closeBanner();
}

// ----- QVActiveEndTimeView

QVActiveEndTimeView::QVActiveEndTimeView(QWidget *parent)
    : SessionBanner(true, parent)
{
    setObjectName(QStringLiteral("QVActiveEndTimeView"));
    connect(confirmButton(), &QPushButton::clicked, this, [this] { ConfirmAction(); });
    connect(cancelButton(), &QPushButton::clicked, this, [this] { CancelAction(); });
}

QVActiveEndTimeView *QVActiveEndTimeView::loadActiveEndTimeView(QWidget *parent)
{
    return new QVActiveEndTimeView(parent);
}

void QVActiveEndTimeView::setPackageType(qint64 type, const QVariantMap &dic)
{
    m_packageType = type;
    m_dic = dic;
    ISessionAccount *account = ISessionAccount::share();
    if (type != 738 || account->blType() != SessionCodes::kWayCoins)
        return;
    // Time billing at once; the fee per 15 minutes of the selected configuration (0 when none is selected)
    // against the points balance, both signed: a negative balance never covers the fee. Every outcome but a
    // member's short balance switches again, and the caller switches once more: the platform hears the same
    // switch two or three times for one event.
    switchToTimeBilling();
    const auto fees = account->selectedConfigFees();
    const bool vip = account->hasVipLevel();
    const qint64 fee = !fees ? 0 : vip ? fees->vipFee : fees->guestFee;
    const qint64 balance = account->coupon();
    if (balance < fee) {
        setDetail(SessionReminders::kPointsText);
        confirmButton()->setText(QStringLiteral("充值"));
        confirmButton()->show();
        if (!vip)
            switchToTimeBilling();
    } else {
        confirmButton()->hide();
        setDetail(SessionReminders::kCoinsText);
        switchToTimeBilling();
    }
}

void QVActiveEndTimeView::ConfirmAction()
{
    releaseRemoteButton();
    if (confirmButton()->text() == QStringLiteral("充值")) {
        // The session's billing way becomes the event's configuration value; the platform is told
        // pay-by-time points while the user recharges.
        ISessionAccount::share()->setBlType(quint64(m_dic.value(QStringLiteral("configID")).toLongLong()));
        sessionHooks().requests()->vClienSendChangeConnectStylePlatformWith(qint32(SessionCodes::kWayPoints));
        if (QVScreenViewController::share() && sessionHooks().leaveAndReturn)
            sessionHooks().leaveAndReturn();
        openRechargeLater();
    }
    closeBanner();
}

void QVActiveEndTimeView::CancelAction()
{
    releaseRemoteButton();
    closeBanner();
}

// ----- HeadEndTimeView and QVEndTimeActivationView

HeadEndTimeView::HeadEndTimeView(QWidget *parent)
    : SessionBanner(false, parent)
{
    setObjectName(QStringLiteral("HeadEndTimeView"));
    connect(cancelButton(), &QPushButton::clicked, this, [this] { closeView(); });
}

void HeadEndTimeView::showTitle(const QString &text)
{
    setDetail(text);
}

void HeadEndTimeView::closeView()
{
    releaseRemoteButton();
    closeBanner();
}

QVEndTimeActivationView::QVEndTimeActivationView(QWidget *parent)
    : SessionBanner(false, parent)
{
    setObjectName(QStringLiteral("QVEndTimeActivationView"));
    connect(cancelButton(), &QPushButton::clicked, this, [this] { closeView(); });
}

QVEndTimeActivationView *QVEndTimeActivationView::loadEndTimeActivationView(QWidget *parent)
{
    return new QVEndTimeActivationView(parent);
}

void QVEndTimeActivationView::setText(const QString &text)
{
    setDetail(text);
}

void QVEndTimeActivationView::closeView()
{
    releaseRemoteButton();
    closeBanner();
}

// ----- SessionReminders

void SessionReminders::setClock(UI::IClock *clock)
{
    g_clock = clock;
}

UI::IClock *SessionReminders::clock()
{
    return g_clock ? g_clock : &UI::mainClock();
}

void SessionReminders::showPackageHeadTimeView(const QVariantMap &package)
{
    if (!m_host)
        return;
    const qint64 type = integerValue(package.value(QStringLiteral("packageType")));
    const bool willExpire = ConfigTool::boolValue(package.value(QStringLiteral("packageHourWillExpired")));
    bool show = false;
    if (type == 0)
        show = willExpire;
    else if (type == 1)
        show = willExpire || integerValue(package.value(QStringLiteral("packageMinutes"))) == 0;
    if (!show)
        return;
    auto *view = EndTimeView::loadEndTimeView();
    view->setPackageType1(type, package);
    view->placeOn(m_host);
    m_endTimeView = view;
}

void SessionReminders::showETView(qint64 event, const QVariantMap &dic)
{
    if (!m_host)
        return;
    ISessionAccount *account = ISessionAccount::share();
    if (event == 738 && account->hwConfig() == SessionCodes::kFreeConfig) {
        auto *view = new HeadEndTimeView();
        view->showTitle(kFreeShortText);
        view->placeOn(m_host);
        m_headEndTimeView = view;
        return;
    }
    if (event == 738 && account->blType() == SessionCodes::kWayCoins) {
        auto *view = QVActiveEndTimeView::loadActiveEndTimeView();
        view->setPackageType(event, dic);
        view->placeOn(m_host);
        m_activeEndTimeView = view;
        switchToTimeBilling();
        return;
    }
    auto *view = EndTimeView::loadEndTimeView();
    view->setPackageType(event, dic);
    view->placeOn(m_host);
    m_endTimeView = view;
}

void SessionReminders::showHETView(const QString &info)
{
    if (!m_host)
        return;
    auto *view = QVEndTimeActivationView::loadEndTimeActivationView();
    view->setText(info);
    view->placeOn(m_host);
    m_endTimeActivationView = view;
}

void SessionReminders::deallocView()
{
    for (SessionBanner *banner : {static_cast<SessionBanner *>(m_endTimeActivationView.data()),
                                  static_cast<SessionBanner *>(m_headEndTimeView.data()),
                                  static_cast<SessionBanner *>(m_endTimeView.data()),
                                  static_cast<SessionBanner *>(m_activeEndTimeView.data())}) {
        if (banner)
            banner->closeBanner();
    }
    m_endTimeActivationView.clear();
    m_headEndTimeView.clear();
    m_endTimeView.clear();
    m_activeEndTimeView.clear();
}
