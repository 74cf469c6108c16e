#include "Moudule/NavigationToolView/NavigationToolView.h"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include <QFile>
#include <QPainter>
#include <QResizeEvent>
#include <QSvgRenderer>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/QVButton.h"
#include "Controls/ViewHelpers.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Manager/QVUserManager.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/QVActivityView/QVActivityView.h"
#include "Moudule/NavigationToolView/RoomCheck.h"
#include "Resources/Artwork.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"
#include "UI/Clock.h"
#include "UI/Design.h"
#include "UI/Sight.h"

#include <QDebug>

namespace {

constexpr int kButtonSize = 32;
constexpr int kButtonPitch = 40;
constexpr int kTopMargin = 16;
constexpr int kStripHeight = 70;
constexpr int kPictureWidth = 200;
constexpr int kPictureHeight = 90;
// The column: the home entry and the ten picture buttons.
constexpr int kColumnRows = 11;
constexpr int kPictureGap = 6;

// The animated lucky-draw picture: our own artwork, whose one group is the wheel, turned here while the
// picture is shown. What lies under the wheel and what lies over it (the hub, the pointer and the two lines
// of text) stay as they are; the square the wheel turns in is drawn once for each angle the turn goes through
// and kept while the picture is shown, so that a frame is one picture copied.
// The frames are asked for by a timer that runs only while the picture is shown: hidden behind the session,
// minimised or wholly covered by other windows, it wakes the process for nothing and keeps no frames. The
// angle follows the clock.
// A frame repaints only the square the wheel turns in, through an opaque child of that square: neither the
// rest of the picture, nor the sidebar beneath it, nor a veil over the window is drawn again but there.
class LuckDrawPicture : public QWidget
{
public:
    // A small prize wheel that spins and comes to rest, as a draw does: each spin turns it a third of a turn
    // in 1.3 s, fast at first and slowing to a stop, in six frames; then it rests until the next spin, which
    // begins 6 s after the last began. The spins keep the moments of the home banner's steps (every 2 s,
    // UI::animationPhase): the first three frames of a spin come at a banner's step and its slide's two
    // frames (35 ms apart), and the process wakes once for both and draws both in one pass.
    // The wheel's positions are steps of 6 degrees.
    static constexpr int kStepsPerTurn = 60;
    static constexpr int kStepsPerSpin = 20;
    static constexpr int kCycleMs = 6000;
    struct SpinFrame
    {
        int atMs;  // into the spin
        int steps; // of the spin done by then
    };
    static constexpr SpinFrame kSpin[] = {{0, 4}, {35, 7}, {70, 10}, {300, 15}, {700, 18}, {1300, kStepsPerSpin}};
    // Where the wheel turns, in the picture's own units (luckDraw.svg: the wheel's centre (45, 45), radius 38),
    // with the edge's antialiasing; the picture is opaque all over this square.
    static constexpr QRectF kWheelSquare{6, 6, 78, 78};
    static constexpr QPointF kWheelCentre{45, 45};

    explicit LuckDrawPicture(QWidget *parent) : QWidget(parent), m_wheel(new Wheel(this))
    {
        setObjectName(QStringLiteral("imageView"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_frames->setObjectName(QStringLiteral("luckDrawFrames"));
        QFile file(Artwork::resourcePath(QStringLiteral("luckDraw")));
        const QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // The wheel is the document's one group; without it the picture stands still.
        const qsizetype head = svg.indexOf('>', svg.indexOf("<svg")) + 1;
        const qsizetype open = svg.indexOf("<g>", head);
        const qsizetype close = open < 0 ? -1 : svg.indexOf("</g>", open);
        const qsizetype end = svg.lastIndexOf("</svg>");
        if (head > 0 && open > 0 && close > open && end > close) {
            const QByteArray top = svg.left(head);
            const qsizetype afterWheel = close + qsizetype(qstrlen("</g>"));
            m_under.load(top + svg.mid(head, open - head) + "</svg>");
            m_renderer.load(top + svg.mid(open, afterWheel - open) + "</svg>");
            m_over.load(top + svg.mid(afterWheel, end - afterWheel) + "</svg>");
        } else {
            m_renderer.load(svg);
        }
        connect(m_frames, &UI::FrameTimer::timeout, this, &LuckDrawPicture::nextFrame);
        m_wheel->setVisible(layered());
        // Hidden, minimised or wholly covered by other windows it stands still, and turns again once seen.
        UI::followSight(this, [this] { turn(); }, [this] { m_frames->stop(); });
    }

protected:
    // Hidden, its drawn angles go too (covered, they are kept for when it is seen again).
    void hideEvent(QHideEvent *) override { m_turn.clear(); }
    void resizeEvent(QResizeEvent *) override
    {
        const QRectF target = pictureRect();
        const qreal scale = pictureScale();
        // Whole pixels inside the square, so that the child never covers a pixel the picture leaves clear.
        const QRectF square(target.topLeft() + kWheelSquare.topLeft() * scale, kWheelSquare.size() * scale);
        m_wheel->setGeometry(QRect(QPoint(int(std::ceil(square.left())), int(std::ceil(square.top()))),
                                   QPoint(int(std::floor(square.right())) - 1, int(std::floor(square.bottom())) - 1)));
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintPicture(painter, turnFrame());
    }

private:
    // The square the wheel turns in: opaque, painted by itself on each frame.
    class Wheel : public QWidget
    {
    public:
        explicit Wheel(LuckDrawPicture *picture) : QWidget(picture), m_picture(picture)
        {
            setObjectName(QStringLiteral("luckDrawWheel"));
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setAttribute(Qt::WA_OpaquePaintEvent);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.drawPixmap(0, 0, m_picture->squareAt(m_picture->turnFrame()));
        }

    private:
        LuckDrawPicture *m_picture;
    };

    bool layered() const { return m_under.isValid() && m_over.isValid() && m_renderer.isValid(); }

    QRectF pictureRect() const
    {
        QSizeF size = m_renderer.defaultSize();
        size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
        return QRectF((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
    }
    qreal pictureScale() const
    {
        return m_renderer.defaultSize().isEmpty() ? 0 : pictureRect().width() / m_renderer.defaultSize().width();
    }

    // The main clock's time in whole milliseconds from the animations' phase (rounded: a frame's task runs no
    // earlier than its moment), and a time of the clock from such milliseconds.
    qint64 nowMs() const { return std::llround((m_frames->clock().now() - UI::animationPhase()) * 1000.0); }
    static double clockTime(qint64 ms) { return UI::animationPhase() + double(ms) / 1000.0; }
    // The wheel's step (of the turn) at the clock's time: the steps of the spins before, and of this one.
    int turnFrame() const { return turnFrameAt(nowMs()); }
    static qint64 intoCycle(qint64 ms) { return (ms % kCycleMs + kCycleMs) % kCycleMs; }
    static int turnFrameAt(qint64 ms)
    {
        const qint64 into = intoCycle(ms);
        int steps = 0;
        for (const SpinFrame &frame : kSpin)
            if (frame.atMs <= into)
                steps = frame.steps;
        const qint64 spins = (ms - into) / kCycleMs;
        return int(((spins * kStepsPerSpin + steps) % kStepsPerTurn + kStepsPerTurn) % kStepsPerTurn);
    }
    // The clock's time of the next frame after `ms`: the next of this spin's, or the next spin's first.
    static qint64 nextMoveAfter(qint64 ms)
    {
        const qint64 spinStart = ms - intoCycle(ms);
        for (const SpinFrame &frame : kSpin)
            if (spinStart + frame.atMs > ms)
                return spinStart + frame.atMs;
        return spinStart + kCycleMs + kSpin[0].atMs;
    }
    // Asks for a frame at the clock's time `ms`, to the moment, so that it shares the wake of whatever else is
    // due then.
    void frameAt(qint64 ms) { m_frames->start(std::max(0.0, clockTime(ms) - m_frames->clock().now())); }

    // Seen: the wheel turns from where the clock has it.
    void turn()
    {
        if (!layered())
            return;
        m_frames->start(0);
    }

    // A frame: the wheel is repainted when it has moved a step; the next frame comes when it moves again.
    // Beneath a pop-up's veil or otherwise out of sight it stays where it is and looks again when the next
    // spin is due (its window uncovered turns it at once).
    void nextFrame()
    {
        const qint64 now = nowMs();
        if (!UI::isInSight(m_wheel)) {
            frameAt(now - intoCycle(now) + kCycleMs);
            return;
        }
        const int frame = turnFrame();
        if (frame != m_shownFrame) {
            m_shownFrame = frame;
            m_wheel->update();
        }
        frameAt(nextMoveAfter(now));
    }

    // The picture with the wheel turned to the given frame, in this widget's coordinates.
    void paintPicture(QPainter &painter, int frame)
    {
        if (!m_renderer.isValid())
            return;
        const QRectF target = pictureRect();
        if (!layered()) {
            m_renderer.render(&painter, target);
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        m_under.render(&painter, target);
        painter.save();
        const QPointF centre = target.topLeft() + kWheelCentre * pictureScale();
        painter.translate(centre);
        painter.rotate(360.0 * frame / kStepsPerTurn);
        painter.translate(-centre);
        m_renderer.render(&painter, target);
        painter.restore();
        m_over.render(&painter, target);
    }

    // The wheel's square at the given step, drawn the first time the turn reaches it at this size.
    const QPixmap &squareAt(int frame)
    {
        const qreal ratio = m_wheel->devicePixelRatioF();
        const QSize pixels = (QSizeF(m_wheel->size()) * ratio).toSize();
        if (m_turn.size() != kStepsPerTurn || m_turnPixels != pixels || m_turnRatio != ratio) {
            m_turn = std::vector<QPixmap>(kStepsPerTurn);
            m_turnPixels = pixels;
            m_turnRatio = ratio;
        }
        QPixmap &square = m_turn[std::size_t(frame)];
        if (square.isNull()) {
            square = QPixmap(pixels);
            square.setDevicePixelRatio(ratio);
            square.fill(Qt::transparent);
            QPainter painter(&square);
            painter.translate(-m_wheel->pos());
            paintPicture(painter, frame);
        }
        return square;
    }

    Wheel *m_wheel;
    UI::FrameTimer *m_frames = new UI::FrameTimer(this);
    QSvgRenderer m_under;
    QSvgRenderer m_renderer; // the wheel (or the whole picture)
    QSvgRenderer m_over;
    int m_shownFrame = -1;
    std::vector<QPixmap> m_turn; // the square at each step of the turn, while shown
    QSize m_turnPixels;
    qreal m_turnRatio = 0;
};

// The lucky-draw button lies over the turning picture, which is its face: it draws nothing of its own, so
// that a frame of the picture is not followed by a repaint of the button through its style sheet.
class PictureFaceButton : public QVButton
{
public:
    explicit PictureFaceButton(QWidget *parent) : QVButton(parent)
    {
        // It draws nothing: the wheel's frames beneath it need not be handed to it to paint.
        setUpdatesEnabled(false);
    }

protected:
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

// --- Pop-over ---------------------------------------------------------------------------------------------

NavigationPopover::NavigationPopover(QObject *parent) : QObject(parent) {}

NavigationPopover::~NavigationPopover()
{
    delete m_popover.data();
}

void NavigationPopover::showNavigationPopup(QWidget *view, const QString &title)
{
    if (!view)
        return;
    QWidget *window = view->window();
    if (!m_popover || m_popover->parentWidget() != window) {
        delete m_popover.data();
        m_popover = new QWidget(window);
        m_popover->setObjectName(QStringLiteral("navigationPopover"));
        m_popover->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_popover->setAttribute(Qt::WA_StyledBackground);
        m_popover->setStyleSheet(QStringLiteral("#navigationPopover { background: %1; border-radius: 4px; }")
                                     .arg(Design::cssColor(Design::rgb(43, 46, 59))));
        m_userName2 = new QLabel(m_popover);
        m_userName2->setObjectName(QStringLiteral("user_name2"));
        m_userName2->setTextFormat(Qt::PlainText);
        m_userName2->setAlignment(Qt::AlignCenter);
        Design::setFont(m_userName2, 13);
        Design::setTextColor(m_userName2, Qt::white);
    }
    m_userName2->setText(title);
    const QSize text = m_userName2->sizeHint();
    const QSize size(std::max(text.width() + 20, 64), text.height() + 10);
    m_popover->resize(size);
    m_userName2->setGeometry(0, 0, size.width(), size.height());
    // Just under the button, centred on it, kept inside the window.
    const QPoint below = view->mapTo(window, QPoint(view->width() / 2, view->height() + 4));
    int x = below.x() - size.width() / 2;
    x = std::clamp(x, 0, std::max(0, window->width() - size.width()));
    m_popover->move(x, below.y());
    m_popover->raise();
    m_popover->show();
}

void NavigationPopover::dismissNavigationPopup()
{
    if (m_popover && m_popover->isVisible())
        m_popover->hide();
}

bool NavigationPopover::isShown() const
{
    return m_popover && m_popover->isVisible();
}

QString NavigationPopover::title() const
{
    return m_userName2 ? m_userName2->text() : QString();
}

// --- Sidebar ----------------------------------------------------------------------------------------------

NavigationToolView *NavigationToolView::loadNavigationToolView(NavigationToolEnvironment environment, QWidget *parent)
{
    return new NavigationToolView(std::move(environment), parent);
}

NavigationToolView::NavigationToolView(NavigationToolEnvironment environment, QWidget *parent)
    : QWidget(parent), m_env(std::move(environment))
{
    setObjectName(QStringLiteral("navigationToolView"));
    if (!m_env.reconnect)
        m_env.reconnect = [] { return QVUserManager::share()->reconnect(); };
    if (!m_env.isAgreeCloudProcal)
        m_env.isAgreeCloudProcal = [] { return UserDefaults_getBool(QStringLiteral("isAgreeCloudProcal")); };
    if (!m_env.loginType)
        m_env.loginType = [] {
            const std::optional<QVUser> user = QVUserManager::share()->user();
            return user ? user->loginType : 0;
        };
    if (!m_env.storedRooms)
        m_env.storedRooms = [] { return UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData); };
    if (!m_env.isPing)
        m_env.isPing = [] { return UserDefaults_getValue(EngineNames::kUserDefaultsKey_IsPing); };
    if (!m_env.listModeRooms)
        m_env.listModeRooms = [] { return RoomCheck::listModeRooms(); };
    if (!m_env.startTestSpeedInMap)
        m_env.startTestSpeedInMap = [] { QVSpeedTest::share()->startTestSpeedInMap(); };
    if (!m_env.statistics)
        m_env.statistics = [](quint64 eventId) { QVPVStatisticsTool::share()->statisticsWithEventId(eventId); };
    if (!m_env.clock)
        m_env.clock = &UI::mainClock();

    // The sidebar is black as the strip's box at its end is: the strip stands in it, not on a block of
    // its own.
    setAutoFillBackground(true);
    Design::setBackground(this, QColor(Qt::black));

    // 1. The strip's box, black.
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("box"));
    m_box->setAutoFillBackground(true);
    Design::setBackground(m_box, QColor(Qt::black));
    // 2. The strip; it asks for the running activities at once.
    m_activityView = new QVActivityView(m_box, m_env.clock);
    m_activityView->move(0, 0);
    // 3. The animated lucky-draw picture, with its button over it.
    m_imageView = new LuckDrawPicture(this);
    m_luckyDrawBtn = new PictureFaceButton(this);
    m_luckyDrawBtn->setObjectName(QStringLiteral("luckyDrawBtn"));
    m_luckyDrawBtn->setFlat(true);
    m_luckyDrawBtn->setFocusPolicy(Qt::TabFocus);
    connect(m_luckyDrawBtn, &QPushButton::clicked, this, [this] { LuckyDrawAction(); });

    // The home entry at the head of the column.
    m_homeBtn = new QVButton(QStringLiteral("首页"), this);
    m_homeBtn->setObjectName(QStringLiteral("homeBtn"));
    m_homeBtn->setFlat(true);
    m_homeBtn->setFocusPolicy(Qt::TabFocus);
    Design::setFont(m_homeBtn, 14, true);
    m_homeBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: white; }"));
    connect(m_homeBtn, &QPushButton::clicked, this, [this] { HomePage(); });

    // 4. The picture buttons, in this order.
    m_aboutUsBtn = addPictureButton(QStringLiteral("AboutUsBtn"), QStringLiteral("aboutNormal"),
                                    QStringLiteral("aboutFocus"), &NavigationToolView::AboutUs);
    m_machineRoomSettingBtn = addPictureButton(QStringLiteral("machineRoomSettingBtn"), QStringLiteral("setrNormal"),
                                               QStringLiteral("setrFocus"), &NavigationToolView::ChooseRoom);
    m_modifyBtn = addPictureButton(QStringLiteral("modifyBtn"), QStringLiteral("modifyNomal"),
                                   QStringLiteral("modifyFocus"), &NavigationToolView::IndividualCenter);
    m_noticeBtn = addPictureButton(QStringLiteral("NoticeBtn"), QStringLiteral("noticeNormal"),
                                   QStringLiteral("noticeFocus"), &NavigationToolView::postInfo);
    m_rechargeBtn = addPictureButton(QStringLiteral("RechargeBtn"), QStringLiteral("findNormal"),
                                     QStringLiteral("findFocus"), &NavigationToolView::rechargeAction);
    m_switchAccountBtn = addPictureButton(QStringLiteral("SwitchAccountBtn"), QStringLiteral("swtchNormal"),
                                          QStringLiteral("swtchFocus"), &NavigationToolView::SwitchAccountAction);
    m_customerBtn = addPictureButton(QStringLiteral("CustomerBtn"), QStringLiteral("Customer"),
                                     QStringLiteral("Customer"), &NavigationToolView::serviceAction);
    m_feeBtn = addPictureButton(QStringLiteral("FeeBtn"), QStringLiteral("Fee"), QStringLiteral("Fee"),
                                &NavigationToolView::chargeNoteBtn);
    m_integrationBtn = addPictureButton(QStringLiteral("IntegrationBtn"), QStringLiteral("IntegralExchange_Nor"),
                                        QStringLiteral("IntegralExchange_For"),
                                        &NavigationToolView::IntergralExchangeAction);
    m_cloudPanBtn = addPictureButton(QStringLiteral("CloudPanBtn"), QStringLiteral("cloudPan_normal"),
                                     QStringLiteral("cloudPan_focus"), &NavigationToolView::CloundPanAction);

    // The titles of the customer-service and price-list buttons: part of their buttons, which span the title
    // and the picture, so that the words take a click as the picture does.
    auto makeTitle = [this](const QString &name, const QString &text, WFStateButton *button) {
        auto *label = new QLabel(text, button);
        label->setObjectName(name);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Verdana where it is installed; the design family for the Chinese titles and where it is not.
        QFont font = Design::font(14);
        font.setFamilies({QStringLiteral("Verdana"), font.family()});
        label->setFont(font);
        setTitleColor(label, false);
        return label;
    };
    m_customerTitle = makeTitle(QStringLiteral("CustomerTitle"), QStringLiteral("客服"), m_customerBtn);
    m_feeTitle = makeTitle(QStringLiteral("FeeTitle"), QStringLiteral("收费"), m_feeBtn);

    // What a screen reader says of each picture button: its title (the words shown beside it, or under the
    // pointer and with the focus).
    for (WFStateButton *button : {m_aboutUsBtn, m_machineRoomSettingBtn, m_modifyBtn, m_noticeBtn, m_rechargeBtn,
                                  m_switchAccountBtn, m_integrationBtn, m_cloudPanBtn}) {
        if (const auto type = WFStateButton::typeForNormalName(button->normalName()))
            Accessible::setName(button, hoverTitle(*type, nullptr));
    }
    Accessible::setName(m_customerBtn, m_customerTitle->text());
    Accessible::setName(m_feeBtn, m_feeTitle->text());
    Accessible::setName(m_luckyDrawBtn, QStringLiteral("抽奖"));

    // 5. The pop-over for the hover titles.
    m_navigationPopover = new NavigationPopover(this);
    // The column, the lucky-draw picture and the strip at the foot; it fits the main window's 640.
    resize(kWidth, kTopMargin + kColumnRows * kButtonPitch + kPictureGap + kPictureHeight + kStripHeight);
}

NavigationToolView::~NavigationToolView()
{
    if (m_cloudPanUnlock)
        m_cloudPanUnlock->cancel();
}

WFStateButton *NavigationToolView::addPictureButton(const QString &name, const QString &normal,
                                                    const QString &highlighted, void (NavigationToolView::*action)())
{
    auto *button = new WFStateButton(this);
    button->setObjectName(name);
    button->setButtonImageForNormal(normal, highlighted, normal, normal);
    // Only a button with a pair of pictures is made active; the customer-service and price-list buttons keep
    // their one picture and still tell the sidebar when the pointer comes and goes.
    button->setActive(normal != highlighted);
    button->setDelegate(this);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
    return button;
}

void NavigationToolView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (width() > height())
        layoutBand();
    else
        layoutColumn();
}

QList<WFStateButton *> NavigationToolView::pictureButtons() const
{
    return {m_aboutUsBtn, m_machineRoomSettingBtn, m_modifyBtn, m_noticeBtn, m_rechargeBtn,
            m_switchAccountBtn, m_customerBtn, m_feeBtn, m_integrationBtn, m_cloudPanBtn};
}

void NavigationToolView::layoutColumn()
{
    const int w = width();
    const int h = height();
    const int x = (w - kButtonSize) / 2;
    // The titles of the customer-service and price-list buttons stand left of them; in a column too narrow
    // for that they go under their buttons.
    constexpr int kTitleWidth = 92;
    constexpr int kTitleUnder = 20;
    const bool titlesBeside = x >= kTitleWidth + 8;
    int y = kTopMargin;
    // The column's entries stand centred on it.
    QVAdd::setSize(m_homeBtn, QSizeF(std::min(w, 80), kButtonSize));
    QVAdd::setTop(m_homeBtn, y);
    QVAdd::setCenterX(m_homeBtn, w / 2.0);
    y += kButtonPitch;
    for (WFStateButton *button : pictureButtons()) {
        QLabel *title = titleOf(button);
        if (!title) {
            button->setGeometry(x, y, kButtonSize, kButtonSize);
        } else if (titlesBeside) {
            // The title right-aligned before the picture, both in the button.
            button->setGeometry(x - kTitleWidth - 8, y, kTitleWidth + 8 + kButtonSize, kButtonSize);
            button->setImageRect(QRect(kTitleWidth + 8, 0, kButtonSize, kButtonSize));
            title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            title->setGeometry(0, 0, kTitleWidth, kButtonSize);
        } else {
            // The title centred under the picture, both in the button.
            button->setGeometry(0, y, w, kButtonSize + kTitleUnder);
            button->setImageRect(QRect(x, 0, kButtonSize, kButtonSize));
            title->setAlignment(Qt::AlignCenter);
            title->setGeometry(0, kButtonSize, w, kTitleUnder);
        }
        y += kButtonPitch;
        if (title && !titlesBeside)
            y += kTitleUnder - (kButtonPitch - kButtonSize);
    }
    m_box->setGeometry(0, h - kStripHeight, w, kStripHeight);
    // The lucky-draw picture keeps its proportions in a narrow column.
    const int pictureWidth = std::min(kPictureWidth, w - 8);
    const int pictureHeight = pictureWidth * kPictureHeight / kPictureWidth;
    const QRect picture((w - pictureWidth) / 2, h - kStripHeight - pictureHeight - kPictureGap, pictureWidth,
                        pictureHeight);
    m_imageView->setGeometry(picture);
    m_luckyDrawBtn->setGeometry(picture);
}

// A band across the top of the window: the home entry and the picture buttons in a row from the left (clear
// of the window's close button in the corner), the strip at the right end and the lucky-draw picture before
// it, as tall as the band allows.
void NavigationToolView::layoutBand()
{
    constexpr int kCornerClear = 44;
    constexpr int kGap = 16;
    constexpr int kTitleWidth = 36;
    const int w = width();
    const int h = height();
    const int top = (h - kButtonSize) / 2;
    int x = kCornerClear;
    m_homeBtn->setGeometry(x, top, 56, kButtonSize);
    x += m_homeBtn->width() + kGap;
    for (WFStateButton *button : pictureButtons()) {
        // The titles of the customer-service and price-list buttons stand right-aligned before their pictures,
        // as in the column.
        if (QLabel *title = titleOf(button)) {
            button->setGeometry(x, top, kTitleWidth + 4 + kButtonSize, kButtonSize);
            button->setImageRect(QRect(kTitleWidth + 4, 0, kButtonSize, kButtonSize));
            title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            title->setGeometry(0, 0, kTitleWidth, kButtonSize);
        } else {
            button->setGeometry(x, top, kButtonSize, kButtonSize);
        }
        x += button->width() + kGap;
    }
    const QSize strip = m_activityView->size();
    m_box->setGeometry(std::max(x, w - strip.width()), (h - strip.height()) / 2, strip.width(), strip.height());
    const int pictureHeight = std::max(0, std::min(kPictureHeight, h - 8));
    const int pictureWidth = pictureHeight * kPictureWidth / kPictureHeight;
    const QRect picture(m_box->x() - kGap - pictureWidth, (h - pictureHeight) / 2, pictureWidth, pictureHeight);
    m_imageView->setGeometry(picture);
    m_luckyDrawBtn->setGeometry(picture);
}

QLabel *NavigationToolView::titleOf(const WFStateButton *button) const
{
    return button == m_customerBtn ? m_customerTitle : button == m_feeBtn ? m_feeTitle : nullptr;
}

void NavigationToolView::removeActivityViewTimer()
{
    if (m_activityView)
        m_activityView->removeTimer();
}

void NavigationToolView::setTitleColor(QLabel *label, bool red)
{
    Design::setTextColor(label, red ? QColor(Qt::red) : QColor(Qt::white));
    label->setProperty("titleRed", red);
}

QString NavigationToolView::hoverTitle(quint64 type, QWidget **button) const
{
    QWidget *on = nullptr;
    QString title;
    switch (type) {
    case 2:
        on = m_aboutUsBtn;
        title = QStringLiteral("关于我们");
        break;
    case 3:
        on = m_machineRoomSettingBtn;
        title = QStringLiteral("机房设置");
        break;
    case 4: {
        on = m_modifyBtn;
        const int login = m_env.loginType();
        title = login == 0 ? QStringLiteral("修改密码")
                           : (login == 1 || login == 2) ? QStringLiteral("重置密码") : QString(QLatin1String(""));
        break;
    }
    case 5:
        on = m_rechargeBtn;
        title = QStringLiteral("充值查询");
        break;
    case 6:
        on = m_noticeBtn;
        title = QStringLiteral("公告消息");
        break;
    case 7:
        on = m_switchAccountBtn;
        title = QStringLiteral("切换账号");
        break;
    case 14:
        on = m_integrationBtn;
        title = QStringLiteral("积分兑换");
        break;
    case 15:
        on = m_cloudPanBtn;
        title = QStringLiteral("云盘");
        break;
    default:
        break;
    }
    if (button)
        *button = on;
    return title;
}

void NavigationToolView::mouseEnteredDelegate(bool entered, quint64 type)
{
    if (type == 12 || type == 13) {
        setTitleColor(type == 12 ? m_customerTitle : m_feeTitle, entered);
        return;
    }
    QWidget *button = nullptr;
    const QString title = hoverTitle(type, &button);
    if (!button)
        return;
    if (entered)
        m_navigationPopover->showNavigationPopup(button, title);
    else
        m_navigationPopover->dismissNavigationPopup();
}

void NavigationToolView::send(bool (NavigationToolViewDelegate::*message)(NavigationToolView *), quint64 eventId)
{
    if (!m_delegate || !(m_delegate->*message)(this))
        return;
    if (eventId != 0)
        m_env.statistics(eventId);
}

void NavigationToolView::showAlert(const QString &text)
{
    if (m_env.showAlertView)
        m_env.showAlertView(text);
}

void NavigationToolView::HomePage()
{
    send(&NavigationToolViewDelegate::HomePageViewDelegate, 0);
}

void NavigationToolView::AboutUs()
{
    send(&NavigationToolViewDelegate::AboutUsViewDelegate, 1013);
}

bool NavigationToolView::isTestSpeed()
{
    if (!RoomCheck::shouldStartSpeedTest(m_env.storedRooms(), m_env.isPing()))
        return false;
    qDebug("test speed....");
    m_env.startTestSpeedInMap();
    return true;
}

void NavigationToolView::jurgeRoomConfig()
{
    const QString message = RoomCheck::unconfiguredRoomsMessage(m_env.listModeRooms());
    if (!message.isEmpty())
        showAlert(message);
}

void NavigationToolView::ChooseRoom()
{
    if (m_env.reconnect()) {
        showAlert(RoomCheck::inUseText());
        return;
    }
    isTestSpeed();
    jurgeRoomConfig();
    send(&NavigationToolViewDelegate::ChooseRoomViewDelegate, 1012);
}

void NavigationToolView::IndividualCenter()
{
    // The window records its own statistics for this one.
    send(&NavigationToolViewDelegate::IndividualCenterViewDelegate, 0);
}

void NavigationToolView::rechargeAction()
{
    send(&NavigationToolViewDelegate::RechargeActionViewDelegate, 1009);
}

void NavigationToolView::postInfo()
{
    send(&NavigationToolViewDelegate::postInfoViewDelegate, 1010);
}

void NavigationToolView::serviceAction()
{
    send(&NavigationToolViewDelegate::serviceActionViewDelegate, 1011);
}

void NavigationToolView::chargeNoteBtn()
{
    send(&NavigationToolViewDelegate::ChargeNoteViewDelegate, 0);
}

void NavigationToolView::SwitchAccountAction()
{
    send(&NavigationToolViewDelegate::SwitchAccounViewDelegate, 0);
}

void NavigationToolView::LuckyDrawAction()
{
    send(&NavigationToolViewDelegate::showLuckyDrawViewDelegate, 0);
}

void NavigationToolView::IntergralExchangeAction()
{
    send(&NavigationToolViewDelegate::showIntegrationViewDelegate, 1014);
}

void NavigationToolView::CloundPanAction()
{
    // A short lock against double presses.
    m_cloudPanBtn->setEnabled(false);
    if (m_cloudPanUnlock)
        m_cloudPanUnlock->cancel();
    QPointer<NavigationToolView> self(this);
    m_cloudPanUnlock = m_env.clock->callLater(kCloudPanLockSeconds, [self] {
        if (self)
            self->enableCloudPanBtn();
    });
    send(&NavigationToolViewDelegate::showCloudPanViewDelegate, 1015);
    if (!m_env.isAgreeCloudProcal())
        Notification_send(QString::fromLatin1(ActivityNames::kCloudPanProcol));
}

void NavigationToolView::enableCloudPanBtn()
{
    m_cloudPanBtn->setEnabled(true);
}
