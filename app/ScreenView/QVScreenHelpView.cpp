/*
 * Builds the toolbar over the session video, keeps its settings in step with the config file and
 * the running session, and shows how long the computer has been in use. The factory constructs the
 * view, which lays out the controls, and then loads it: observers first, then account texts, saved
 * settings and the timers. A click on a picture setting passes its value to QVPCSetConfig and then
 * rewrites the file. Used time travels in a loop: a timer sends a request, the answer returns as a
 * notification, and that answer moves the stored start time from which the label's text is worked
 * out. The session buttons do their own preparation and then hand over to the delegate.
 */
#include "ScreenView/QVScreenHelpView.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QEnterEvent>
#include <QJsonValue>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <iterator>
#include <limits>

#include "Controls/Accessible.h"
#include "Controls/ImageNamed.h"
#include "Controls/QVButton.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Events/SessionInterfaces.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinTool.h"
#include "Moudule/AutoLogin/ConfigTool.h"
#include "ScreenView/PCSet/QVPCSetConfig.h"
#include "ScreenView/SessionAccount.h"
#include "ScreenView/SessionHooks.h"
#include "Network/QVImageLoader.h"
#include "Platform/PropertyList.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "UI/Clock.h"
#include "UI/Design.h"

namespace {

const QString kImageQualityKey = QStringLiteral("ImageQuality");
const QString kFpsKey = QStringLiteral("Fps");
const QString kInternetSpeedKey = QStringLiteral("InternetSpeed");
const QString kMouseModeKey = QStringLiteral("MouseMode");
// Index 0 is high, 1 medium and 2 low, the same order as m_fps and m_speed, while QVPCSetConfig
// counts the other way: level = 3 - index. These strings are also the values stored in the config
// file, so changing one would make files already saved stop matching.
const char *const kFpsNames[3] = {"fps_high", "fps_medium", "fps_low"};
const char *const kSpeedNames[3] = {"internetSpeed_high", "internetSpeed_medium", "internetSpeed_low"};
const QColor kPanelColour = Design::rgb(31, 32, 39, 0.7);

// Plain text is forced because some labels show account data, which Qt would otherwise render as
// rich text if it looked like markup.
QLabel *makeLabel(QWidget *parent, const QString &text, qreal points, const QColor &colour, const char *name = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    Design::setFont(label, points);
    Design::setTextColor(label, colour);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A radio choice of a setting group (`group` its title): a checkable flat button that shows whether it is on.
QPushButton *makeChoice(QWidget *parent, const QString &title, const char *name, const QString &group,
                        QAccessible::Role role = QAccessible::RadioButton)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::TabFocus);
    Accessible::describe(button, role, group + QLatin1Char(' ') + title);
    button->setCursor(Qt::PointingHandCursor);
    Design::setFont(button, 12);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgba(255,255,255,0.08); border: 1px solid rgba(255,255,255,0.25);"
        " border-radius: 4px; padding: 0 6px; }"
        "QPushButton:checked { color: rgb(31,32,39); background: rgb(255,196,31); border-color: rgb(255,196,31); }"));
    return button;
}

// The current time as whole seconds since 1970 on the main clock; the test clock's own seconds otherwise.
double nowSeconds(UI::IClock *clock)
{
    // This branch keeps the milliseconds as a fraction; callers cut the result to qint64 where
    // they need whole seconds. Readings of the two clocks must not be mixed, since the other clock
    // may count from a different zero.
    if (clock == &UI::mainClock())
        return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    return clock->now();
}

} // namespace

// ----- QVBoxStateTool

QVBoxStateTool::QVBoxStateTool(QWidget *parent)
    : QFrame(parent)
{
    // WA_Hover makes Qt repaint the box when the pointer enters or leaves; the enter and leave
    // events used below arrive without it.
    setAttribute(Qt::WA_Hover);
}

// The base class handles the event first, then the delegate is told. A box without a delegate
// stays silent; build() sets both delegate and type.
void QVBoxStateTool::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    if (delegate)
        delegate->BoxStateToolDelegate(true, type);
}

void QVBoxStateTool::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    if (delegate)
        delegate->BoxStateToolDelegate(false, type);
}

// ----- QVHelpViewButton

QVHelpViewButton::QVHelpViewButton(QWidget *parent)
    : QPushButton(parent)
{
    // Without a focus policy, a click on this button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    Design::setFont(this, 16);
}

void QVHelpViewButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    // Only the opacity is stored here; paintEvent() applies it, so the change needs update() to
    // become visible.
    m_alpha = 1.0;
    update();
}

void QVHelpViewButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    m_alpha = 0.5;
    update();
}

// Draws the whole button itself and never calls the base class, so no style or style sheet
// background appears. The opacity is set before anything is drawn and therefore fades border, fill
// and text together.
void QVHelpViewButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_alpha);
    painter.setPen(QPen(QColor(255, 255, 255, 120), 1));
    painter.setBrush(isDown() ? Design::rgb(60, 62, 72) : Design::rgb(31, 32, 39));
    // The half-pixel inset puts the centre of the 1-wide pen on pixel centres, which keeps the
    // straight edges sharp and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ----- QVScreenHelpView

QVScreenHelpView::QVScreenHelpView(QWidget *parent, const QString &configPath, UI::IClock *clock)
    : QFrame(parent)
    , m_configPath(configPath.isEmpty() ? ConfigTool::defaultPath() : configPath)
    , m_clock(clock ? clock : &UI::mainClock())
    , m_context(new QObject(this))
{
    // m_context, made in the initializer list, is the receiver for the notifications and the icon
    // callbacks, so that deleting this one object detaches them together. Construction alone sends
    // no request and reads no settings; that is left to load().
    setObjectName(QStringLiteral("QVScreenHelpView"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_Hover);
    build();
}

// Ends everything that could still call back into the view while its labels and members exist.
// Both timers may be null: neither is made before load(), and logoutMachineAction() drops the
// repeating one.
QVScreenHelpView::~QVScreenHelpView()
{
    if (m_firstRequest)
        m_firstRequest->cancel();
    if (m_constTimer)
        m_constTimer->stop();
    // The context is a child and would be deleted by the QObject base anyway, but only after this
    // class's members are gone. Deleting it here closes that gap; it takes itself off the child
    // list, so it is not deleted twice.
    delete m_context.data();
}

// The only place that calls load(). A view made directly with the constructor has its controls but
// no observers, restored settings or timers.
QVScreenHelpView *QVScreenHelpView::loadScreenHelpView(QWidget *parent, const QString &configPath, UI::IClock *clock)
{
    auto *view = new QVScreenHelpView(parent, configPath, clock);
    view->load();
    return view;
}

// Places every control at fixed coordinates inside the 560 x 180 frame, without layouts, so a
// change of size or text length means adjusting the numbers by hand.
void QVScreenHelpView::build()
{
    // Top strip: used time, points, activity coins, close.
    auto *timeTitle = makeLabel(this, QStringLiteral("已使用时长:"), 13, Qt::white);
    timeTitle->setGeometry(16, 4, 90, 24);
    m_showUseTimeLabel = makeLabel(this, m_timeText, 13, Design::rgb(255, 196, 31), "showUseTimeLabel");
    m_showUseTimeLabel->setGeometry(106, 4, 90, 24);
    m_couponImage = new QVAlphaImageView(this);
    m_couponImage->setGeometry(236, 6, 20, 20);
    m_coupon = makeLabel(this, QString(), 13, Qt::white, "Coupon");
    m_coupon->setGeometry(260, 4, 110, 24);
    m_bangerImage = new QVAlphaImageView(this);
    m_bangerImage->setGeometry(372, 6, 20, 20);
    m_banger = makeLabel(this, QString(), 13, Qt::white, "banger");
    m_banger->setGeometry(396, 4, 110, 24);
    m_deleteBtn = new QPushButton(this);
    m_deleteBtn->setObjectName(QStringLiteral("deleteBtn"));
    m_deleteBtn->setFocusPolicy(Qt::TabFocus);
    m_deleteBtn->setToolTip(QStringLiteral("关闭"));
    Accessible::setName(m_deleteBtn, QStringLiteral("关闭"));
    m_deleteBtn->setFlat(true);
    m_deleteBtn->setIcon(QIcon(imageNamed(QStringLiteral("aCloseNor"))));
    m_deleteBtn->setIconSize(QSize(18, 18));
    m_deleteBtn->setGeometry(kWidth - 30, 4, 24, 24);
    m_deleteBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(m_deleteBtn, &QPushButton::clicked, this, [this] { removeSelf(); });

    // Separator lines at bottom-left y 150 and 30.
    m_highline = new QWidget(this);
    m_highline->setGeometry(0, kHeight - 150 - 1, 558, 1);
    m_lowline = new QWidget(this);
    m_lowline->setGeometry(0, kHeight - 30 - 1, 558, 1);
    for (QWidget *line : {m_highline, m_lowline}) {
        line->setAutoFillBackground(true);
        Design::setBackground(line, QColor(Qt::gray));
    }

    // Setting groups, one box each.
    const char *const titles[3] = {"画质", "帧率", "网速"};
    const char *const boxNames[3] = {"imageQuality_box", "fps_box", "internertSpeed_box"};
    for (int type = 0; type < 3; ++type) {
        auto *box = new QVBoxStateTool(this);
        box->setObjectName(QString::fromLatin1(boxNames[type]));
        // The rows start at y 36, 66 and 96; each is 28 high, which leaves a gap of 2 between
        // them.
        box->setGeometry(10, 36 + type * 30, 260, 28);
        // The index doubles as the hint key in BoxStateToolDelegate() and as the argument of
        // box(), so the order of the titles, the hints and m_boxes must stay the same.
        box->type = quint64(type);
        box->delegate = this;
        m_boxes[type] = box;
        auto *title = makeLabel(box, QString::fromUtf8(titles[type]), 13, Qt::white);
        title->setGeometry(6, 2, 40, 24);
    }
    m_qualityHigh = makeChoice(m_boxes[0], QStringLiteral("高清"), "imageQualite_high", QStringLiteral("画质"));
    m_qualityLow = makeChoice(m_boxes[0], QStringLiteral("流畅"), "imageQuality_low", QStringLiteral("画质"));
    m_qualityHigh->setGeometry(50, 2, 60, 24);
    m_qualityLow->setGeometry(116, 2, 60, 24);
    // A QButtonGroup is exclusive by default, so checking one choice unchecks the other, and a
    // click on the checked choice cannot clear it.
    auto *qualityGroup = new QButtonGroup(this);
    qualityGroup->addButton(m_qualityHigh);
    qualityGroup->addButton(m_qualityLow);
    // buttonClicked follows a user's click but not setChecked(), so readImageConfig() can restore
    // the choices without triggering an action that writes the file again.
    connect(qualityGroup, &QButtonGroup::buttonClicked, this, [this] { ImageQualityAction(); });

    const char *const levels[3] = {"高", "中", "低"};
    const char *const fpsNames[3] = {"fps_high", "fps_medium", "fps_low"};
    const char *const speedNames[3] = {"internetSpeed_high", "internetSpeed_medium", "internetSpeed_low"};
    auto *fpsGroup = new QButtonGroup(this);
    auto *speedGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        // The loop index is the array index, so i = 0 must remain the highest choice: fpsText(),
        // speedText() and the level lookups depend on it.
        m_fps[i] = makeChoice(m_boxes[1], QString::fromUtf8(levels[i]), fpsNames[i], QStringLiteral("帧率"));
        m_fps[i]->setGeometry(50 + i * 66, 2, 60, 24);
        fpsGroup->addButton(m_fps[i]);
        m_speed[i] = makeChoice(m_boxes[2], QString::fromUtf8(levels[i]), speedNames[i], QStringLiteral("网速"));
        m_speed[i]->setGeometry(50 + i * 66, 2, 60, 24);
        speedGroup->addButton(m_speed[i]);
    }
    // Until config.plist names a frame rate and a bandwidth, each group starts on its highest choice.
    m_fps[0]->setChecked(true);
    // Checking one button at the start also guarantees that the group has a checked button from
    // then on, so speedText() finds a name to save.
    m_speed[0]->setChecked(true);
    connect(fpsGroup, &QButtonGroup::buttonClicked, this, [this] { FpsAction(); });
    connect(speedGroup, &QButtonGroup::buttonClicked, this, [this] { InternetSpeedAction(); });

    // Mouse compatibility switch.
    auto *mouseTitle = makeLabel(this, QStringLiteral("鼠标兼容模式"), 13, Qt::white);
    mouseTitle->setGeometry(290, 38, 100, 24);
    m_mouseBtn = makeChoice(this, QStringLiteral("开"), "MouseBtn", QString(), QAccessible::CheckBox);
    // The switch has no group title, so the name composed in makeChoice() would be little more
    // than the button's text, which changes with the state. This fixed name says what is being
    // switched.
    Accessible::setName(m_mouseBtn, QStringLiteral("鼠标兼容模式"));
    m_mouseBtn->setGeometry(392, 38, 44, 24);
    m_isMouseLabel = makeLabel(this, QStringLiteral("开"), 13, Qt::white, "IsMouseLabel");
    m_isMouseLabel->setGeometry(442, 38, 30, 24);
    connect(m_mouseBtn, &QPushButton::clicked, this, [this] { MouseModeAction(); });

    // The four session buttons, with their focus rings, lie below the first 80 points of the toolbar, where a
    // reminder banner (its bottom 150 below the session view's top) overlaps the toolbar.
    constexpr int buttonTop = 84;
    // Only the position and name differ between the four buttons; their images, active state and
    // delegate are set in load().
    auto makeState = [this](const char *name, int x) {
        auto *button = new WFStateButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(x, buttonTop, 40, 40);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    m_tempLeave = makeState("TempLeaveBtn", 290);
    m_timePlane = makeState("TimeplaneBtn", 355);
    m_logout = makeState("logoutBtn", 420);
    m_help = makeState("helpBtn", 485);
    const char *const captions[4] = {"暂离", "挂机", "下机", "帮助"};
    WFStateButton *const buttons[4] = {m_tempLeave, m_timePlane, m_logout, m_help};
    for (int i = 0; i < 4; ++i) {
        auto *caption = makeLabel(this, QString::fromUtf8(captions[i]), 11, QColor(220, 220, 220));
        caption->setAlignment(Qt::AlignCenter);
        // Each caption is centred under its button: the second starts at 280 + 65 = 345 and is 60
        // wide, so its middle is 375, the same as the button at 355 with width 40. Captions span y
        // 126 to 146, just above the lower line at 149.
        caption->setGeometry(280 + i * 65, buttonTop + 42, 60, 20);
        Accessible::setName(buttons[i], caption->text());
    }
    // Tab in reading order: the settings, the switch, the four buttons, the close button.
    QWidget *const order[] = {m_qualityHigh, m_qualityLow, m_fps[0], m_fps[1], m_fps[2], m_speed[0], m_speed[1],
                              m_speed[2], m_mouseBtn, m_tempLeave, m_timePlane, m_logout, m_help, m_deleteBtn};
    // setTabOrder() links one pair at a time, so the chain comes out right only when the pairs are
    // set from first to last.
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    connect(m_tempLeave, &QAbstractButton::clicked, this, [this] { temporaryLeaveAction(); });
    connect(m_timePlane, &QAbstractButton::clicked, this, [this] { timeplaneAction(); });
    connect(m_logout, &QAbstractButton::clicked, this, [this] { logoutMachineAction(); });
    connect(m_help, &QAbstractButton::clicked, this, [this] { helpAction(); });

    // Hint line under the lower separator.
    m_showHelpMsg = makeLabel(this, kDefaultHint, 12, QColor(200, 200, 200), "showHelpMsg");
    m_showHelpMsg->setGeometry(12, kHeight - 28, kWidth - 24, 26);
}

// Runs once, after build(), since it fills controls that must already exist.
void QVScreenHelpView::load()
{
    // Observers first, so that nothing posted while the rest loads is missed.
    Notification_register(EngineNames::kNotificationName_UseComputerTime, m_context.data(), [this](const QVariantMap &info) {
        handleUseComputerTime(info.value(QStringLiteral("time")).toString());
    });
    // The handler ignores the notification's content and reads the current values again.
    Notification_register(EngineNames::kNotificationName_UserInfoUpdate, m_context.data(),
                          [this](const QVariantMap &) { handleUserInfoUpdate(); });

    // The activity-coin icon; a failure leaves the icon empty.
    QVActivityCoinTool::getActivityCoinIcon(m_context.data(), [this](const std::optional<QString> &address, const QString &) {
        if (!address)
            return;
        const QUrl url(*address);
        if (!url.isValid() || url.isRelative())
            return;
        // The size is given in device pixels so that the icon stays sharp on dense screens: 20 x
        // 20 at a ratio of 2 becomes 40 x 40. A null image leaves the icon as it was.
        QVImageLoader::share()->load(
            url, m_context.data(),
            [this](const QImage &image, const QString &) {
                if (!image.isNull())
                    m_bangerImage->setImage(QPixmap::fromImage(image));
            },
            (QSizeF(m_bangerImage->size()) * m_bangerImage->devicePixelRatioF()).toSize());
    });

    m_couponImage->setImage(imageNamed(QStringLiteral("coin")));
    ISessionAccount *account = ISessionAccount::share();
    m_coupon->setText(account->couponText());
    m_banger->setText(account->chestTimes());

    // Comes after build() has checked the highest choices, because a name the file does not match
    // leaves those defaults standing.
    readImageConfig();

    m_tempLeave->setActive(true);
    m_tempLeave->setButtonImageForNormal(QStringLiteral("susNormal"), QStringLiteral("susFocus"),
                                         QStringLiteral("susNormal"), QStringLiteral("susNormal"));
    m_timePlane->setActive(true);
    m_timePlane->setButtonImageForNormal(QStringLiteral("shutNormal"), QStringLiteral("shutFocus"),
                                         QStringLiteral("shutNormal"), QStringLiteral("shutNormal"));
    m_logout->setActive(true);
    m_logout->setButtonImageForNormal(QStringLiteral("quitNormal"), QStringLiteral("quitFocus"),
                                      QStringLiteral("quitNormal"), QStringLiteral("quitNormal"));
    m_help->setActive(true);
    m_help->setButtonImageForNormal(QStringLiteral("helpCopy"), QStringLiteral("helpCopy"), QStringLiteral("helpCopy"),
                                    QStringLiteral("helpCopy"));
    // The help button gets no delegate, as mouseEnteredDelegate() has no hint about help.
    for (WFStateButton *button : {m_tempLeave, m_timePlane, m_logout})
        button->setDelegate(this);

    // Taking the present as the start of use makes the elapsed time 0, so the label reads 00时00分
    // until the first answer corrects it.
    m_beginUseInterval = qint64(nowSeconds(m_clock));
    updateUseTimerText();
    m_timeText = QStringLiteral("00时00分");

    // One request a second after loading, and independently of it one every 59 s from loading (at 1, 59,
    // 118 s ...) until the toolbar goes or leaving stops the repeating one.
    QPointer<QVScreenHelpView> self(this);
    // The handle is kept so that the destructor can cancel the call; the QPointer covers a call
    // that still arrives after the view is gone.
    m_firstRequest = m_clock->callLater(kFirstUseTimeDelay, [self] {
        if (self)
            self->showTime();
    });
    m_constTimer = std::make_unique<UI::RepeatingTimer>(m_clock);
    // Capturing the bare pointer is enough here, because the view owns this timer and stops it in
    // its destructor.
    m_constTimer->start(kUseTimeInterval, [this] { showTime(); });
}

// False before load() and again after logoutMachineAction() has dropped the timer.
bool QVScreenHelpView::useTimeRunning() const
{
    return m_constTimer && m_constTimer->isActive();
}

// Sends the request without waiting for a result; the answer comes through the observer set in
// load() and ends in handleUseComputerTime(). Two seconds later the label is set once more from
// m_timeText, whether or not an answer came.
void QVScreenHelpView::showTime()
{
    sessionHooks().requests()->vClienRequestUseTime();
    // The delayed call's handle is not kept, so the destructor cannot cancel it. The guarded
    // pointer turns it into a no-op if the view has been deleted meanwhile.
    QPointer<QVScreenHelpView> self(this);
    m_clock->callLater(kRedisplayDelay, [self] {
        if (self)
            self->m_showUseTimeLabel->setText(self->m_timeText);
    });
}

// "3600000" gives 3600 + 1 = 3601. The result can be negative: "-5000" gives -5 + 1 = -4, which
// useTimeText() shows as zero time.
qint64 QVScreenHelpView::secondsFromReply(const QString &milliseconds)
{
    // The text as a signed 32-bit integer, as a C conversion reads it: leading digits, clamped.
    bool ok = false;
    qint64 value = milliseconds.trimmed().toLongLong(&ok);
    if (!ok) {
        QString digits;
        // Reached only when the whole text is not a number. Keeps an optional leading sign and the
        // digits after it, stopping at the first other character: "90500ms" becomes 90500 and so
        // 91 seconds. Text with no leading digits counts as 0 milliseconds, which gives 1 second.
        const QString text = milliseconds.trimmed();
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isDigit() || (i == 0 && (c == u'-' || c == u'+')))
                digits.append(c);
            else
                break;
        }
        value = digits.toLongLong(&ok);
        if (!ok)
            value = digits.startsWith(u'-') && digits.size() > 1 ? std::numeric_limits<qint64>::min() : 0;
    }
    // A value such as 3000000000 fits 64 bits but not 32; it becomes 2147483647, which the limit
    // below then turns into 0 seconds.
    const qint64 ms = std::clamp<qint64>(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    qint64 seconds = ms / 1000 + 1;
    // The limit is checked after the added second: 99999000 ms gives exactly 100000 and is kept,
    // 100000000 ms gives 100001 and becomes 0.
    if (seconds > 100000)
        seconds = 0;
    return seconds;
}

QString QVScreenHelpView::useTimeText(qint64 elapsedSeconds)
{
    // Covers negative values too. Exactly 60 s still reads 00时00分, and 61 s is the first value to
    // show 00时01分.
    if (elapsedSeconds <= 60)
        return QStringLiteral("00时00分");
    // Leftover seconds are dropped: 3725 s is 1 hour and 125 s, shown as 01时02分. Both fields are
    // padded with zeros to at least two digits.
    return QStringLiteral("%1时%2分")
        .arg(elapsedSeconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((elapsedSeconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

void QVScreenHelpView::handleUseComputerTime(const QString &milliseconds)
{
    const qint64 seconds = secondsFromReply(milliseconds);
    // Stores the moment use began, not the duration, so the elapsed time can be worked out at any
    // later moment. With the clock at 1000.5 and the answer "120000", seconds is 121 and the start
    // 879; the elapsed time is then 121 and the label reads 00时02分.
    m_beginUseInterval = qint64(nowSeconds(m_clock) - double(seconds));
    updateUseTimerText();
}

// Within this class only load() and an arriving answer call this, so the label moves on with the
// answers and does not count by itself between them.
void QVScreenHelpView::updateUseTimerText()
{
    const qint64 elapsed = qint64(nowSeconds(m_clock) - double(m_beginUseInterval));
    m_timeText = useTimeText(elapsed);
    m_showUseTimeLabel->setText(m_timeText);
}

void QVScreenHelpView::handleUserInfoUpdate()
{
    // On an update the points come from the stored "coupon" setting, while load() takes them from
    // the account; the coins come from the account in both places.
    m_coupon->setText(UserDefaults_getString(QStringLiteral("coupon")));
    m_banger->setText(ISessionAccount::share()->chestTimes());
}

// ----- settings

QPushButton *QVScreenHelpView::fpsButton(int level) const
{
    // Turns a level into an array index: 3 (high) becomes 0 and 1 (low) becomes 2. Any other level
    // gives null, which the caller has to check.
    return level >= 1 && level <= 3 ? m_fps[3 - level] : nullptr;
}

QPushButton *QVScreenHelpView::internetSpeedButton(int level) const
{
    return level >= 1 && level <= 3 ? m_speed[3 - level] : nullptr;
}

QVBoxStateTool *QVScreenHelpView::box(int type) const
{
    // Accepts 0 quality, 1 frame rate and 2 bandwidth, and gives null for anything else.
    return type >= 0 && type < 3 ? m_boxes[type] : nullptr;
}

// Restores the choices from the file and passes them on to QVPCSetConfig, so that the buttons and
// the session start from the same values. It can be called again after the file has changed.
void QVScreenHelpView::readImageConfig()
{
    ConfigTool config;
    config.ConfigRead(m_configPath);
    // Both calls are needed. In an exclusive group Qt ignores unchecking the checked button, so
    // when quality switches from high to low the first call does nothing, and checking the low
    // button in the second is what clears the high one.
    m_qualityHigh->setChecked(config.ImageQuality);
    m_qualityLow->setChecked(!config.ImageQuality);
    QVPCSetConfig::setQuality(config.ImageQuality ? 1 : 0);
    for (int i = 0; i < 3; ++i) {
        // A stored name that matches none of the three leaves the checked button alone and passes
        // no frame rate on; the bandwidth below follows the same rule.
        if (config.Fps == QLatin1String(kFpsNames[i])) {
            for (int j = 0; j < 3; ++j)
                m_fps[j]->setChecked(i == j);
            // Index to level: fps_high at index 0 gives 3, fps_low at index 2 gives 1.
            QVPCSetConfig::setFPS(quint64(3 - i));
        }
        if (config.InternetSpeed == QLatin1String(kSpeedNames[i])) {
            for (int j = 0; j < 3; ++j)
                m_speed[j]->setChecked(i == j);
            QVPCSetConfig::setBandwidth(quint64(3 - i));
        }
    }
}

// Returns the name as stored in the file, not the caption on the button. The group is exclusive,
// so the first checked button found is the only one.
QString QVScreenHelpView::fpsText() const
{
    for (int i = 0; i < 3; ++i) {
        if (m_fps[i]->isChecked())
            return QString::fromLatin1(kFpsNames[i]);
    }
    return QString();
}

QString QVScreenHelpView::speedText() const
{
    for (int i = 0; i < 3; ++i) {
        if (m_speed[i]->isChecked())
            return QString::fromLatin1(kSpeedNames[i]);
    }
    return QString();
}

// Reads the file, replaces the keys and writes it back. If what was read is not a dictionary, the
// map starts empty and the file is written with these four keys alone.
void QVScreenHelpView::setImageConfig()
{
    // Only the four picture and mouse keys change; everything else in the file stays as it is.
    QVariantMap file = PropertyList::readFile(m_configPath).toMap();
    file.insert(kImageQualityKey, m_qualityHigh->isChecked());
    file.insert(kFpsKey, fpsText());
    file.insert(kInternetSpeedKey, speedText());
    file.insert(kMouseModeKey, m_mouseBtn->isChecked());
    QString error;
    // A failed write is only logged; the choice has already been passed to QVPCSetConfig and stays
    // in effect there.
    if (!PropertyList::writeFile(m_configPath, file, &error))
        qWarning("toolbar: settings not saved: %s", qPrintable(error));
}

// The three picture actions share one order: release the remote button, pass on the new value,
// then save. By the time buttonClicked arrives the group has already switched, so isChecked()
// gives the new choice.
void QVScreenHelpView::ImageQualityAction()
{
    releaseRemoteButton();
    QVPCSetConfig::setQuality(m_qualityHigh->isChecked() ? 1 : 0);
    setImageConfig();
}

void QVScreenHelpView::FpsAction()
{
    releaseRemoteButton();
    // Checks high, then medium, and takes whatever remains as low, so the level passed on is
    // always 3, 2 or 1.
    QVPCSetConfig::setFPS(m_fps[0]->isChecked() ? 3 : m_fps[1]->isChecked() ? 2 : 1);
    setImageConfig();
}

void QVScreenHelpView::InternetSpeedAction()
{
    releaseRemoteButton();
    QVPCSetConfig::setBandwidth(m_speed[0]->isChecked() ? 3 : m_speed[1]->isChecked() ? 2 : 1);
    setImageConfig();
}

void QVScreenHelpView::MouseModeAction()
{
    releaseRemoteButton();
    // clicked arrives after the checkable button has toggled, so this reads the new state. Both
    // texts below show 关 while the mode is on and 开 while it is off.
    m_isMouseMode = m_mouseBtn->isChecked();
    const QString title = m_isMouseMode ? QStringLiteral("关") : QStringLiteral("开");
    m_mouseBtn->setText(title);
    m_isMouseLabel->setText(title);
    // In compatibility mode the remote pointer is not drawn over the toolbar: the local arrow shows there.
    if (m_isMouseMode)
        setCursor(Qt::ArrowCursor);
    else
        unsetCursor();
    QVPCSetConfig::setCompatibilityMode(m_isMouseMode);
}

// ----- buttons

void QVScreenHelpView::releaseRemoteButton()
{
    // Without a session screen there is nothing to release and the call does nothing, so the
    // actions also work on a toolbar standing alone.
    if (QVScreenViewController *screen = QVScreenViewController::share())
        screen->releaseMouseup();
}

// Compatibility mode is turned off and the local pointer shown before the delegate is asked to
// leave. As in the other button actions, the delegate is called last and nothing touches the view
// afterwards.
void QVScreenHelpView::temporaryLeaveAction()
{
    QVPCSetConfig::setCompatibilityMode(false);
    sessionHooks().showLocalCursor(true);
    releaseRemoteButton();
    if (m_delegate)
        m_delegate->temporaryLeaveDelegate(this);
}

void QVScreenHelpView::timeplaneAction()
{
    // With the free configuration the button does nothing at all: the pointer, the notification
    // and the delegate are left alone.
    if (ISessionAccount::share()->hwConfig() == SessionCodes::kFreeConfig)
        return;
    sessionHooks().showLocalCursor(true);
    // Sent in addition to the delegate call below, and also when no delegate is set.
    Notification_send(QStringLiteral("kNotificationName_SettingTimePlane"));
    releaseRemoteButton();
    if (m_delegate)
        m_delegate->TimePlaneDelegate(this);
}

void QVScreenHelpView::logoutMachineAction()
{
    sessionHooks().showLocalCursor(true);
    releaseRemoteButton();
    if (m_delegate) {
        // The repeating request is dropped before the delegate takes over, so it sends nothing
        // while the session ends. Without a delegate no exit follows, and the timer keeps running.
        m_constTimer.reset();
        m_delegate->logoutMachineDelegate(this);
    }
}

void QVScreenHelpView::helpAction()
{
    releaseRemoteButton();
    if (m_delegate)
        m_delegate->addHelpGuideMainViewDelegate(this);
}

// Hides the toolbar without deleting it: its observers and timers go on, so the used time is still
// updated when it is shown again. The handler runs after hide() and may be unset.
void QVScreenHelpView::removeSelf()
{
    releaseRemoteButton();
    hide();
    if (m_closed)
        m_closed();
}

// ----- hints

void QVScreenHelpView::mouseEnteredDelegate(bool entered, quint64 type)
{
    static const QHash<quint64, QString> hints = {
        {8, QStringLiteral("暂时离开并保持云电脑运行,可在稍后重连,离开期间让然计费")},
        {9, QStringLiteral("掉线挂机设置和离线挂机")},
        {10, QStringLiteral("退出云电脑,停止计费")},
    };
    // An unknown type is ignored on entering and on leaving, so it cannot wipe a hint that another
    // control is showing.
    if (!hints.contains(type))
        return;
    m_showHelpMsg->setText(entered ? hints.value(type) : kDefaultHint);
}

void QVScreenHelpView::BoxStateToolDelegate(bool entered, quint64 type)
{
    // The keys are the type values build() gives the boxes; a leaving pointer brings back the
    // default hint.
    static const QHash<quint64, QString> hints = {
        {0, QStringLiteral("点击此项关闭高清画质")},
        {1, QStringLiteral("点击此项设置中帧率(帧率越高越流畅,但是对本地配置要求越高)")},
        {2, QStringLiteral("点击此项设置低网速(网速好则画质质量高)")},
    };
    if (!hints.contains(type))
        return;
    m_showHelpMsg->setText(entered ? hints.value(type) : kDefaultHint);
}

QString QVScreenHelpView::hint() const
{
    return m_showHelpMsg->text();
}

void QVScreenHelpView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colour is partly transparent, so the video shows through the panel; the child controls
    // are painted on top of it.
    painter.fillRect(rect(), kPanelColour);
}

void QVScreenHelpView::mousePressEvent(QMouseEvent *event)
{
    // Clicks on empty parts of the toolbar stop here instead of reaching the remote screen.
    event->accept();
}

void QVScreenHelpView::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    // Only compatibility mode changes the pointer here; otherwise the toolbar leaves its
    // visibility as it was.
    if (m_isMouseMode)
        sessionHooks().showLocalCursor(true);
}

void QVScreenHelpView::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    // Undoes what enterEvent() did. Qt sends no leave event when the pointer moves from the
    // toolbar onto one of its own controls, so the local pointer stays visible over the buttons.
    if (m_isMouseMode)
        sessionHooks().showLocalCursor(false);
}
