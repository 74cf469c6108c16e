/*
 * Shows the rooms as dots over the country map and handles picking one, measuring their latency
 * and the automatic choice. getdata makes a dot for each stored room it can place, and the dot
 * keeps its own copy of the room. Clicks, the stored choice and the automatic choice meet in
 * showAsSelected, which moves the card and the pulse, updates the texts and sends the notice its
 * caller asked for. A test runs in MapLatencyRun, whose signals make dots blink, recolour them and
 * finally restore the button and the pulse. Queue lengths arrive separately as a notification and
 * are matched with the selected room.
 */
#include "Moudule/Setting/NewSetting/QVSettingOtherView.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Moudule/Setting/NewSetting/MapLatencyRun.h"
#include "Moudule/Setting/NewSetting/MapOutline.h"
#include "Moudule/Setting/RoomServices.h"
#include "Manager/QVUserManager.h"
#include "UI/Design.h"
#include "UI/Page.h"

namespace {

const QString kLineupNum = QStringLiteral("kNotificationName_lineupNum");
const QString kSingleResult = QStringLiteral("kNotificationName_singleTestSeepData");
constexpr int kDot = 10;

QColor systemGray() { return RoomRules::gray(); }

// The pulse under the chosen dot: five 10-point discs in the room's colour, each growing tenfold and fading
// out over 2 s, started 0.3 s apart, for as long as the page lives.
class WaveView final : public QWidget
{
public:
    // The timer belongs to timerContext, not to this widget, so it may still fire after the widget
    // has gone. The guarded pointer turns such a tick into nothing.
    WaveView(QObject *timerContext, QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        resize(2 * kReach, 2 * kReach);
        m_clock.start();
        auto *timer = new QTimer(timerContext);
        QPointer<WaveView> self(this);
        QObject::connect(timer, &QTimer::timeout, timer, [self] {
            if (self)
                self->update();
        });
        timer->start(40);
    }
    QColor color;
    // Half the widget's side. The largest disc has a radius of 50, so 52 leaves two points free
    // around it.
    static constexpr int kReach = 52;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double t = double(m_clock.elapsed()) / 1000.0;
        for (int i = 0; i < 5; ++i) {
            // Disc i waits 0.3 s times i, so the fifth first appears after 1.2 s; until then its
            // local time is negative and it is skipped.
            const double local = t - 0.3 * i;
            if (local < 0)
                continue;
            // The phase runs from 0 to 1 every two seconds. At 1.3 s the second disc has local
            // time 1.0 and phase 0.5, which gives a radius of 5 x 5.5 = 27.5 and an opacity of
            // 0.25.
            const double phase = std::fmod(local, 2.0) / 2.0;
            const double radius = 5.0 * (1.0 + 9.0 * phase);
            QColor c = color;
            c.setAlphaF(float(std::max(0.0, 1.0 - phase) * 0.5));
            p.setBrush(c);
            p.drawEllipse(QPointF(kReach, kReach), radius, radius);
        }
    }

private:
    QElapsedTimer m_clock;
};

QPushButton *flatButton(const QString &title, QWidget *parent)
{
    auto *b = new QPushButton(title, parent);
    b->setCursor(Qt::PointingHandCursor);
    Design::setFont(b, 14);
    return b;
}

// Changes the look alone; whether the button takes clicks is set apart from this, in
// setTestButtonReady. The 19-point radius is half the 38-point height the buttons are placed with,
// which makes their ends round.
void paintFlat(QPushButton *b, bool ready)
{
    const QColor bg = ready ? Design::rgb(255, 196, 31) : systemGray();
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 19px; }")
                         .arg(Design::cssColor(bg)));
}

} // namespace

// ---- dot ----------------------------------------------------------------------------------------

QVCodinateBtn::QVCodinateBtn(const QVSettingMapModel &room, QObject *timerContext, QWidget *parent)
    : QAbstractButton(parent), SettingMapModel(room), m_timerContext(timerContext)
{
    setObjectName(QStringLiteral("dot-%1").arg(room.mMid));
    setFixedSize(kDot, kDot);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

void QVCodinateBtn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(fill);
    // Inset by half the pen's width, so that the white outline reaches exactly from 0 to 10 and is
    // not cut at the widget's edge.
    p.drawEllipse(QRectF(0.5, 0.5, kDot - 1, kDot - 1));
}

void QVCodinateBtn::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    if (hover)
        hover(true, this);
}

void QVCodinateBtn::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (hover)
        hover(false, this);
}

// Starts the blinking that marks the room under test. A second call while the timer exists changes
// nothing, and without a context the dot does not blink.
void QVCodinateBtn::createTimer()
{
    if (m_timer || !m_timerContext)
        return;
    // Owned by the context so that the blinking ends with it; the guarded pointer covers a dot
    // that is deleted first.
    m_timer = new QTimer(m_timerContext);
    QPointer<QVCodinateBtn> self(this);
    connect(m_timer, &QTimer::timeout, m_timer, [self] {
        if (self)
            self->hideAction();
    });
    m_timer->start(300);
}

void QVCodinateBtn::deleteTimer()
{
    // Comes first and without a condition, because the blinking may have been stopped in its
    // hidden half.
    setVisible(true);
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

void QVCodinateBtn::hideAction()
{
    // Runs every 300 ms, so a full cycle of hidden and shown takes 600 ms.
    m_isChange = !m_isChange;
    setVisible(!m_isChange);
}

// ---- hover card ---------------------------------------------------------------------------------

QVCodinateView::QVCodinateView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QVCodinateView"));
    // The card covers the dot it describes. If it took mouse events, the dot beneath could no
    // longer be hovered or clicked.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // 70 points wide rather than 50: the room's name (65 points) is not cut at the card's edge.
    resize(70, 75);
    speedLabel = new QLabel(this);
    speedLabel->setAlignment(Qt::AlignCenter);
    speedLabel->setTextFormat(Qt::PlainText);
    Design::setFont(speedLabel, 12);
    Design::setTextColor(speedLabel, Qt::white);
    // (0, 30, 46, 43) and (0, 0, 65, 15) from the foot of the 75-point card.
    speedLabel->setGeometry(0, 75 - 30 - 43, 46, 43);
    positionLabel = new QLabel(this);
    positionLabel->setTextFormat(Qt::PlainText);
    Design::setFont(positionLabel, 9);
    Design::setTextColor(positionLabel, Qt::white);
    positionLabel->setGeometry(0, 75 - 15, 65, 15);
}

void QVCodinateView::setStateString(const QString &state)
{
    // The tests run in order and the first match decides. A text that matches none of them leaves
    // the previous picture in place.
    if (state.contains(QStringLiteral("维护")))
        m_oval = QStringLiteral("oval_purple");
    else if (state.contains(QStringLiteral("连接畅通")))
        m_oval = QStringLiteral("oval_green");
    else if (state.contains(QStringLiteral("连接延迟")))
        m_oval = QStringLiteral("oval_yellow");
    else if (state.contains(QStringLiteral("连接卡顿")) || state.contains(QStringLiteral("不通")))
        m_oval = QStringLiteral("oval_red");
    update();
}

void QVCodinateView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRect(0, 0, 46, 43), imageNamed(m_oval));
}

// ---- panel --------------------------------------------------------------------------------------

QVSettingOtherView::QVSettingOtherView(UI::Page &page, UI::IClock &clock, std::function<void(const QString &)> alert,
                                       std::function<void()> switchToList, QWidget *parent, bool held)
    : QWidget(parent), m_page(page), m_clock(clock), m_alert(std::move(alert)), m_switchToList(std::move(switchToList))
{
    setObjectName(QStringLiteral("QVSettingOtherView"));
    setAttribute(Qt::WA_NoSystemBackground);
    resize(kWidth, kHeight);

    auto *positionImage = new QLabel(this);
    positionImage->setPixmap(imageNamed(QStringLiteral("user")));
    positionImage->setScaledContents(true);
    BottomLeft::pinFrame(positionImage, QRectF(210, 650, 20, 20));
    m_positionLabel = makeLabel(QRectF(250, 625, 150, 40), Qt::white);
    m_positionLabel->setObjectName(QStringLiteral("PositionLabel"));
    m_positionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_hintLabel = makeLabel(QRectF(430, 525, 300, 40), Design::rgb(255, 196, 31));
    m_hintLabel->setText(QStringLiteral("点击地图上圆点选择机房"));

    auto *gameBox = new QWidget(this);
    gameBox->setObjectName(QStringLiteral("gameBox"));
    gameBox->setStyleSheet(QStringLiteral("#gameBox { background: %1; border: 2px solid %2; border-radius: 8px; }")
                               .arg(Design::cssColor(Design::rgb(57, 65, 93)), Design::cssColor(Design::rgb(116, 121, 139))));
    BottomLeft::pinFrame(gameBox, QRectF(820, 250, 185, 220));
    m_gameLabel = makeLabel(QRectF(830, 260, 165, 200), Design::rgb(167, 174, 199));
    m_gameLabel->setObjectName(QStringLiteral("GameDescriptionLabel"));

    auto *southSea = new QLabel(this);
    southSea->setPixmap(imageNamed(QStringLiteral("SouthSea")));
    southSea->setScaledContents(true);
    BottomLeft::pinFrame(southSea, QRectF(718, 185, 42, 69));

    m_lineupLabel = makeLabel(QRectF(820, 450, 185, 140), Design::rgb(167, 174, 199));
    m_lineupLabel->setObjectName(QStringLiteral("showLineupNumLabel"));
    m_selectRoomLabel = makeLabel(QRectF(820, 600, 185, 60), Qt::white);
    m_selectRoomLabel->setObjectName(QStringLiteral("SelectRoomLabel"));
    // These two labels replace the inset that makeLabel gave them. showAsSelected measures the
    // selected room's text against the width that remains, so the inset affects how that text
    // fits.
    for (QLabel *line : {m_lineupLabel, m_selectRoomLabel})
        line->setContentsMargins(RoomRules::kSideColumnTextInset, 0, 4, 0);
    m_selectRoomLabel->setTextFormat(Qt::RichText);

    // Legend.
    struct Entry
    {
        int y;
        QColor color;
        const char *text;
    };
    // The heights count from the bottom, so the entry at 280 stands at the top of the legend and
    // the one at 190 at its foot.
    const Entry legend[] = {{190, RoomRules::systemGreen(), "连接畅通(体验极佳)"},
                            {220, RoomRules::systemOrange(), "连接延迟(偶尔卡顿)"},
                            {250, RoomRules::systemRed(), "连接卡顿(不推荐)"},
                            {280, systemGray(), "维护中"}};
    for (const Entry &e : legend) {
        auto *swatch = new QWidget(this);
        swatch->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %1; border-radius: 7px;").arg(Design::cssColor(e.color)));
        BottomLeft::pinFrame(swatch, QRectF(220, e.y, 14, 14));
        // The text starts three points lower than the swatch and is six points taller, so both
        // centres fall on e.y + 7.
        QLabel *text = makeLabel(QRectF(240, e.y - 3, 150, 20), systemGray(), 12);
        text->setText(QString::fromUtf8(e.text));
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

    m_testBtn = flatButton(QStringLiteral("重新测速"), this);
    m_testBtn->setObjectName(QStringLiteral("TestSpeedBtn"));
    BottomLeft::pinFrame(m_testBtn, QRectF(830, 170, 80, 38));
    paintFlat(m_testBtn, true);
    connect(m_testBtn, &QPushButton::clicked, this, &QVSettingOtherView::TestSpeedAction);
    m_switchBtn = flatButton(QStringLiteral("列表模式"), this);
    m_switchBtn->setObjectName(QStringLiteral("switchBtn"));
    BottomLeft::pinFrame(m_switchBtn, QRectF(920, 170, 80, 38));
    paintFlat(m_switchBtn, true);
    connect(m_switchBtn, &QPushButton::clicked, this, &QVSettingOtherView::switchAction);

    auto *line = new QWidget(this);
    Design::setBackground(line, Qt::white);
    BottomLeft::pinFrame(line, QRectF(0, 39, 810, 1));

    m_checkImage = new QLabel(this);
    m_checkImage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    BottomLeft::pinFrame(m_checkImage, QRectF(400, 645, 80, 20));
    // An invisible button with the same frame as the check image. It is created after the image,
    // so it lies on top and receives the click.
    auto *autoBtn = new QPushButton(this);
    autoBtn->setObjectName(QStringLiteral("autoSelectAreaBtn"));
    autoBtn->setFlat(true);
    autoBtn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    autoBtn->setCursor(Qt::PointingHandCursor);
    BottomLeft::pinFrame(autoBtn, QRectF(400, 645, 80, 20));
    connect(autoBtn, &QPushButton::clicked, this, &QVSettingOtherView::autoSelectAction);
    m_autoBtn = autoBtn;

    // Has to exist before readRooms runs: preselecting the stored room reaches movePulse, which
    // asks the run whether it is active.
    m_run = new MapLatencyRun(IRoomServices::current(), m_clock, this);
    connect(m_run, &MapLatencyRun::roomStarted, this, &QVSettingOtherView::onRoomStarted);
    connect(m_run, &MapLatencyRun::roomFinished, this, &QVSettingOtherView::onRoomFinished);
    connect(m_run, &MapLatencyRun::finished, this, &QVSettingOtherView::onRunFinished);
    // A page that goes stops its run at once (the widget itself is deleted later).
    if (QObject *context = m_page.context())
        connect(context, &QObject::destroyed, m_run, &MapLatencyRun::cancel);

    // Observed before the rooms are read, because selecting the stored room already requests the
    // queue lengths that are reported through this notification.
    m_page.observe(kLineupNum, [this](const QVariantMap &info) { showLineup(info); });
    m_page.observe(kSingleResult, [this](const QVariantMap &info) { TestSingleSpeedDataSuccessAction(info); });

    if (!held)
        readRooms();
}

// Run once for a panel, either at the end of the constructor or when a held page first appears.
// getdata adds dots without removing earlier ones, so a second call would double them.
void QVSettingOtherView::readRooms()
{
    m_isChecked = QVUserManager::share()->getUserAutoSelectMidState();
    setCheckImage();
    getdata();
}

QVSettingOtherView::~QVSettingOtherView() = default;

QLabel *QVSettingOtherView::makeLabel(const QRectF &frame, const QColor &color, qreal points)
{
    auto *label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Text fields keep their text two points off their left and right edges.
    label->setContentsMargins(2, 0, 2, 0);
    Design::setFont(label, points);
    Design::setTextColor(label, color);
    BottomLeft::pinFrame(label, frame);
    return label;
}

void QVSettingOtherView::setPositionStr(const QString &text) { m_positionLabel->setText(text); }

void QVSettingOtherView::setCheckImage()
{
    m_checkName = m_isChecked ? QStringLiteral("auto_check_yes") : QStringLiteral("auto_check_no");
    m_checkImage->setPixmap(imageNamed(m_checkName));
}

void QVSettingOtherView::setTestButtonReady(bool ready)
{
    // The disabled state blocks a second click during a test; the gray fill makes that visible, as
    // the style sheet has no look of its own for disabled buttons.
    m_testBtn->setEnabled(ready);
    paintFlat(m_testBtn, ready);
}

// ---- dots ---------------------------------------------------------------------------------------

void QVSettingOtherView::getdata()
{
    const QString chosen = QVSettingModel::getSelectMid();
    for (const QVSettingMapModel &room : QVSettingMapModel::dataSource2(false)) {
        // A room without details or with state "2" gets no dot, and neither does one whose
        // province or city cannot be placed. A room in the stored list may therefore have no dot,
        // which callers of dotFor have to expect.
        if (room.mIDC_details.isEmpty() || room.mIdcState == QLatin1String("2"))
            continue;
        const QString province = RoomRules::provinceOf(room.mIDC_details);
        if (!MapOutline::regionTable().contains(province))
            continue;
        const std::optional<QPointF> centre = MapOutline::cityCenter(province, RoomRules::cityOf(room.mIDC_details));
        if (!centre)
            continue;
        auto *dot = new QVCodinateBtn(room, m_page.context(), this);
        dot->resourcePoint = *centre;
        // Maintenance and unreachable rooms have fixed colours that take precedence over the tint
        // kept in the room; the state text has to match in full.
        dot->fill = room.state == QStringLiteral("维护") ? systemGray()
                    : room.state == QStringLiteral("不通") ? RoomRules::systemRed()
                                                           : room.tintColor;
        // Leaving a dot does nothing here, so the card stays at the last dot entered until another
        // one, a selection or a test result moves it.
        dot->hover = [this](bool entered, QVCodinateBtn *d) {
            if (entered) {
                moveCard(d);
                m_card->show();
            }
        };
        connect(dot, &QAbstractButton::clicked, this, [this, dot] { clickBtnAction(dot); });
        placeDot(dot);
        dot->show();
        // Appended before the selection below, since movePulse puts the pulse under the first dot
        // of this list.
        m_allDots.append(dot);
        // Open rooms are kept apart because they are the ones a test covers; TestSpeedAction grays
        // just these.
        if (room.mIdcState == QLatin1String("1"))
            m_btnArray.append(dot);
        // This room is already the stored choice, so it is displayed without being stored again,
        // and the notice goes out as shown rather than picked.
        if (room.mMid == chosen)
            showAsSelected(dot, false, Post::Shown);
    }
    // If a room was selected in the loop, moveCard has already made the card and it stays visible.
    // Otherwise a hidden one is made here, ready for the first hover.
    if (!m_card) {
        m_card = new QVCodinateView(this);
        BottomLeft::setFrame(m_card, QRectF(0, 0, 70, 75));
        m_card->hide();
    }
    // Dots created after the card lie above it, so it is brought back to the front.
    m_card->raise();
}

void QVSettingOtherView::placeDot(QVCodinateBtn *dot)
{
    // The same transform the map draws with, on the area both share.
    const QPointF corner = MapOutline::toWidget(dot->resourcePoint, height(), height());
    // The city's point is the lower left corner of the dot, not its centre: a resource point (100,
    // 200) maps to (120, 240), and the dot is moved to (120, 230).
    dot->move(int(std::lround(corner.x())), int(std::lround(corner.y())) - kDot);
}

void QVSettingOtherView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (QVCodinateBtn *dot : std::as_const(m_allDots))
        placeDot(dot);
    // Comes after the dots, because the pulse takes its place from its dot's new geometry.
    if (m_waveDot)
        movePulse(m_waveDot, m_waveColor);
}

QVCodinateBtn *QVSettingOtherView::dotFor(const QString &mid) const
{
    // The later dot of two on the same room lies on top.
    for (auto it = m_allDots.crbegin(); it != m_allDots.crend(); ++it)
        if ((*it)->SettingMapModel.mMid == mid)
            return *it;
    // Reached for a room that getdata gave no dot, and for an unknown id.
    return nullptr;
}

void QVSettingOtherView::moveCard(QVCodinateBtn *dot)
{
    // Needed when the first selection happens inside getdata, before the card is made there.
    if (!m_card) {
        m_card = new QVCodinateView(this);
    }
    const QVSettingMapModel &r = dot->SettingMapModel;
    const QRectF d = BottomLeft::frame(dot);
    // Puts the 10-point dot inside the card, 18 points in from its left and bottom edges.
    BottomLeft::setFrame(m_card, QRectF(d.x() - 18, d.y() - 18, 70, 75));
    m_card->speedLabel->setText(QStringLiteral("%1\nms").arg(r.mPing));
    m_card->setStateString(r.state);
    m_card->positionLabel->setText(r.mName);
    m_card->raise();
}

void QVSettingOtherView::movePulse(QVCodinateBtn *dot, const QColor &color)
{
    m_waveColor = color;
    m_waveDot = dot;
    if (!m_wave) {
        m_wave = new WaveView(m_page.context(), this);
        m_wave->setObjectName(QStringLiteral("waveView"));
    }
    // The cast holds because m_wave is assigned in this function alone, and with a WaveView.
    static_cast<WaveView *>(m_wave)->color = color;
    // QRect's centre rounds down: a dot from 120 to 130 reports 124. The added 1 below moves the
    // widget to 73, and 73 + 52 is 125, the true middle.
    const QPoint centre = dot->geometry().center();
    m_wave->move(centre.x() - WaveView::kReach + 1, centre.y() - WaveView::kReach + 1);
    // The first dot is the lowest of the dots, so going under it puts the pulse beneath all of
    // them and leaves them visible.
    if (!m_allDots.isEmpty())
        m_wave->stackUnder(m_allDots.first());
    // During a test the pulse stays hidden even if a room is selected meanwhile; onRunFinished
    // shows it again.
    if (!m_run->active())
        m_wave->show();
    m_wave->update();
}

// The common end of every way to select a room. store tells whether the choice still has to be
// saved, and post which notice is sent: the plain room for a pick, a fuller notice for a room
// merely shown, or none when the caller sends its own.
void QVSettingOtherView::showAsSelected(QVCodinateBtn *dot, bool store, Post post)
{
    const QVSettingMapModel &r = dot->SettingMapModel;
    moveCard(dot);
    m_card->show();
    movePulse(dot, r.tintColor);
    // Set before the queue lengths are requested, because showLineup takes the room's
    // configurations from m_selected when the answer comes.
    m_selected = r;
    // The automatic entry is not a single room, so there is no queue to ask about.
    if (r.mMid != RoomKeys::kAutomatic)
        IRoomServices::current().requestQueueLengths(r.mMid);
    if (store)
        QVSettingModel::selectWithMid(r.mMid);
    // The label's font and inner width are passed along so that the text can be fitted to the
    // space it has.
    m_selectRoomLabel->setText(
        RoomRules::selectedRoomText(r.mName, r.mPing, r.state, r.tintColor, m_selectRoomLabel->fontMetrics(),
                                    m_selectRoomLabel->contentsRect().width()));
    m_gameLabel->setText(RoomRules::gamesLine(r.mIDC_details));
    if (post == Post::Picked) {
        Notification_send(RoomNames::kSettingMapModel, QVariantMap{{QStringLiteral("SettingMapModel"), r.toMap()}});
    } else if (post == Post::Shown) {
        // Shown, not picked: the configuration chosen on the home panel stays chosen.
        const IRoomServices &services = IRoomServices::current();
        Notification_send(RoomNames::kSettingMapModel,
                          RoomRules::shownRoomNotice(r.toMap(), services.hardwareTypeId(), services.webPlates()));
    }
}

// Checks run from the room's own state to the state of the whole application, and the first
// obstacle is the one the user is told about. A selection happens when none applies.
void QVSettingOtherView::clickBtnAction(QVCodinateBtn *dot)
{
    IRoomServices &s = IRoomServices::current();
    const QVSettingMapModel &r = dot->SettingMapModel;
    if (r.state == QStringLiteral("维护"))
        return m_alert(QStringLiteral("机房维护"));
    if (r.state == QStringLiteral("不通"))
        return m_alert(QStringLiteral("机房不通"));
    if (s.isTesting())
        return m_alert(QStringLiteral("正在测速"));
    if (s.lineUp())
        return m_alert(QStringLiteral("正在排队"));
    // A latency of 0 or below means there is no usable measurement, such as the -1 a time-out
    // leaves. The click is then ignored without a message.
    if (RoomRules::intValue(r.mPing) <= 0)
        return;
    if (s.reconnect())
        return m_alert(QStringLiteral("云电脑正在使用"));
    // Reads the saved setting rather than m_isChecked, so a change saved elsewhere counts as well.
    if (QVUserManager::share()->getUserAutoSelectMidState())
        return m_alert(QStringLiteral("您当前处于自动选区模式，无法切换机房"));
    showAsSelected(dot, true, Post::Picked);
}

// Selects like a click but without its checks; the caller has to know that the room may be chosen.
void QVSettingOtherView::setModel(QVCodinateBtn *dot) { showAsSelected(dot, true, Post::Picked); }

// ---- latency test -------------------------------------------------------------------------------

void QVSettingOtherView::TestSpeedAction()
{
    IRoomServices &s = IRoomServices::current();
    if (s.lineUp())
        return m_alert(QStringLiteral("正在排队"));
    if (s.isTesting())
        return m_alert(QStringLiteral("正在测速"));
    if (s.reconnect())
        return m_alert(QStringLiteral("云电脑正在使用"));
    // The button and the pulse are changed before the run starts. A run with nothing to test ends
    // at once, and its finished signal would otherwise be undone by these lines.
    setTestButtonReady(false);
    UserDefaults_save(QStringLiteral("0"), RoomKeys::kIsPing);
    // Gray stands for not yet measured; onRoomFinished gives each dot its new colour when the
    // room's outcome arrives.
    for (QVCodinateBtn *dot : std::as_const(m_btnArray)) {
        dot->fill = systemGray();
        dot->update();
    }
    if (m_wave)
        m_wave->hide();
    // A refused start brings no finished signal, so the button and the pulse are restored by
    // calling the end handler directly.
    if (!m_run->start())
        onRunFinished();
}

// Passed on unfiltered: the run decides whether the result belongs to the room it is testing.
void QVSettingOtherView::TestSingleSpeedDataSuccessAction(const QVariantMap &userInfo) { m_run->onResult(userInfo); }

void QVSettingOtherView::onRoomStarted(qint32 id)
{
    // The run works with numeric ids and the dots with text, so 12 is looked up as "12". A room
    // without a dot is tested with nothing blinking.
    if (QVCodinateBtn *dot = dotFor(QString::number(id)))
        dot->createTimer();
}

void QVSettingOtherView::onRoomFinished(qint32 id, int delay, int speed)
{
    QVCodinateBtn *dot = dotFor(QString::number(id));
    if (!dot)
        return;
    // Stops the blinking and makes the dot visible again before it is recoloured.
    dot->deleteTimer();
    const RoomRules::RoomClass c = RoomRules::liveClass(delay);
    // A reference into the dot, so the new values show in later hovers and clicks. The stored room
    // list is not written here.
    QVSettingMapModel &r = dot->SettingMapModel;
    r.state = c.state;
    r.tintColor = c.tint;
    // A room that timed out arrives with -1 for both values and keeps "-1" as its latency text,
    // which clickBtnAction does not accept for a selection.
    r.mPing = QString::number(delay);
    r.mBidwidth = QString::number(speed);
    dot->fill = c.tint;
    dot->update();
    m_waveColor = c.tint;
    // m_selected is a copy, so it has to be refreshed when the selected room is the one just
    // measured.
    if (m_selected && m_selected->mMid == r.mMid)
        m_selected = r;
    // The card moves along with the test and ends at the last room that has a dot.
    moveCard(dot);
    m_card->show();
}

// Ends a test, whether the run finished or refused to start. It gives back the pulse and the
// button, and with the automatic choice on it selects again.
void QVSettingOtherView::onRunFinished()
{
    // Without a selected room there is no dot for the pulse, so it stays hidden.
    if (m_wave && m_waveDot)
        m_wave->show();
    setTestButtonReady(true);
    QVUserManager::share()->saveUserAutoSelectMidState(m_isChecked);
    setCheckImage();
    if (m_isChecked)
        chooseBestRoom();
}

void QVSettingOtherView::autoSelectAction()
{
    IRoomServices &s = IRoomServices::current();
    // Toggling is refused during a test because its end uses m_isChecked and may change the room
    // by itself.
    if (s.isTesting())
        return m_alert(QStringLiteral("正在测速"));
    if (s.lineUp())
        return m_alert(QStringLiteral("正在排队"));
    // Switching the setting off leaves the current room selected; switching it on picks a room at
    // once from the stored latencies.
    m_isChecked = !m_isChecked;
    QVUserManager::share()->saveUserAutoSelectMidState(m_isChecked);
    setCheckImage();
    if (m_isChecked)
        chooseBestRoom();
}

void QVSettingOtherView::chooseBestRoom()
{
    // The rooms as stored, with the latencies stored for them: a room whose dot failed in the last test keeps
    // the latency it has in the stored list.
    const QString plate = RoomRules::plateName(IRoomServices::current().hardwareTypeId());
    const QList<QVSettingMapModel> stored = QVSettingMapModel::dataSource2(false);
    const std::optional<QVSettingModel> best =
        RoomRules::bestRoomForPlate(QList<QVSettingModel>(stored.cbegin(), stored.cend()), plate);
    // With no suitable room for the plate, the previous choice stays as it is.
    if (!best)
        return;
    // Saved before the dot is looked up, so the choice holds even for a room that has no dot. The
    // display and the notice below need the dot.
    QVSettingModel::selectWithMid(best->mMid);
    if (QVCodinateBtn *dot = dotFor(best->mMid)) {
        // Nothing is posted from here because the notice that follows also carries the plate; a
        // second one without it would go out first.
        showAsSelected(dot, false, Post::Nothing);
        QVariantMap info{{QStringLiteral("SettingMapModel"), best->toMap()}, {QStringLiteral("hwConfig"), plate}};
        Notification_send(RoomNames::kSettingMapModel, info);
    }
}

void QVSettingOtherView::showLineup(const QVariantMap &userInfo)
{
    // With no room selected the list of configurations is empty, and the line is still rebuilt
    // from the numbers received.
    const QVariantList configs = m_selected ? RoomRules::handleData(m_selected->mIDC_config) : QVariantList();
    m_lineupLabel->setText(RoomRules::queueLine(configs, IRoomServices::current().webPlates(),
                                                userInfo.value(QStringLiteral("lineupNumArray")).toList()));
}

void QVSettingOtherView::switchAction()
{
    if (IRoomServices::current().isTesting())
        return m_alert(QStringLiteral("正在测速"));
    // The callback is optional, so it is tested when the delay of 0.3 s has passed; without one
    // the button does nothing.
    m_page.after(0.3, [this] {
        if (m_switchToList)
            m_switchToList();
    });
}
