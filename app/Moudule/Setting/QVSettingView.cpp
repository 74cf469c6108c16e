/*
 * Shows the rooms as a scrolling grid of tiles beside a column for the chosen room, and handles
 * picking a room, re-testing latency and automatic choice. dataSource2() reads the rooms into
 * m_content, reloadGrid() works out which tile is filled, and the cell functions draw from both. A
 * pick is stored first, then shown in the column, announced by notification and drawn on the grid.
 * Test results and queue lengths come back as notifications that the page observes. The busy
 * states and the automatic-choice switch live outside the page, so its actions ask for them afresh
 * each time.
 */
#include "Moudule/Setting/QVSettingView.h"

#include <algorithm>
#include <utility>

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/ImageNamed.h"
#include "Moudule/Setting/RoomServices.h"
#include "Manager/QVUserManager.h"
#include "UI/Design.h"
#include "UI/VisibleCells.h"

namespace {

// Observers are matched by this text, so it has to equal the sender's name character for
// character.
const QString kTestSpeedDataSuccess = QStringLiteral("kNotificationName_TestSpeedDataSuccess");
const QString kLineupNum = QStringLiteral("kNotificationName_lineupNum");
const QString kUSBOpticalMouse = QStringLiteral("kNotificationName_USBOpticalMouse");

QColor systemGray() { return RoomRules::gray(); }

// The radius of 19 is half the 38-point height both column buttons are pinned at, which makes
// their ends half circles. This sets the look alone; setTestButtonReady() pairs it with the
// enabled state.
void paintFlat(QPushButton *b, bool ready)
{
    const QColor bg = ready ? Design::rgb(255, 196, 31) : systemGray();
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 19px; }")
                         .arg(Design::cssColor(bg)));
}

QLabel *textLine(QWidget *parent, const QRectF &frame, const QColor &color)
{
    auto *label = new QLabel(parent);
    // Plain text keeps characters such as < in room or game names from being read as markup.
    // showSelection() switches its own label to rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Text fields keep their text two points off their left and right edges.
    label->setContentsMargins(2, 0, 2, 0);
    Design::setFont(label, 14);
    Design::setTextColor(label, color);
    BottomLeft::pinFrame(label, frame);
    return label;
}

} // namespace

// ---- tile ---------------------------------------------------------------------------------------

QVSettingCollectionViewItem::QVSettingCollectionViewItem(QWidget *parent) : QAbstractButton(parent)
{
    // The grid's cell pitch is worked out from these same constants, so a tile of another size
    // would overlap its neighbours or leave uneven gaps.
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
}

// The tile keeps its own copy of the room and of the selected flag, so painting never reaches back
// into the page's list. A change in either shows up once the tile is bound again.
void QVSettingCollectionViewItem::setModel(const QVSettingModel &model, bool selected)
{
    m_model = model;
    m_selected = selected;
    // The name follows the room, not the widget: a tile bound to another room is found under that
    // room's id.
    setObjectName(QStringLiteral("tile-%1").arg(model.mMid));
    // A room is one choice among the rooms; the one drawn filled is the one chosen.
    Accessible::describe(this, QAccessible::RadioButton,
                         QStringList{model.attStr.title.trimmed(), model.attStr.detail}.join(QLatin1Char(' ')).trimmed());
    Accessible::setChecked(this, selected);
    update();
}

void QVSettingCollectionViewItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1-wide pen is centred on the path, so an inset of half a point keeps the whole outline
    // inside the widget instead of clipping its outer half.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    p.setPen(QPen(m_model.tintColor, 1));
    p.setBrush(m_selected ? QBrush(m_model.tintColor) : QBrush(Qt::NoBrush));
    p.drawPath(path);

    // The room's white flag wins over the rest. Otherwise a selected tile takes near-black, since
    // text in the tint would vanish on a fill of the same tint, and an unselected one takes the
    // tint itself.
    const QColor text = m_model.attStr.white ? QColor(Qt::white) : m_selected ? Design::rgb(23, 23, 23) : m_model.tintColor;
    p.setPen(text);
    // "\n<name>\n\n": the name on the second line of the 13-point block, then the latency line.
    p.setFont(Design::font(13));
    const QString name = m_model.attStr.title.trimmed();
    p.drawText(QRectF(4, 22, width() - 8, 22), Qt::AlignHCenter | Qt::AlignVCenter, name);
    p.setFont(Design::font(11));
    p.drawText(QRectF(4, 52, width() - 8, 20), Qt::AlignHCenter | Qt::AlignVCenter, m_model.attStr.detail);
    if (m_selected)
        p.drawPixmap(QRect(width() - 22, height() - 22, 16, 16), imageNamed(QStringLiteral("check")));
}

// ---- notice -------------------------------------------------------------------------------------

QVSettingAlertView::QVSettingAlertView(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QVSettingAlertView"));
    // The notice spans its parent so that it covers the controls there; the parent must not be
    // null.
    setGeometry(parent->rect());
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("noticeBox"));
    box->setStyleSheet(QStringLiteral("#noticeBox { background: %1; border-radius: 8px; }").arg(Design::cssColor(Design::rgb(31, 32, 39))));
    // On the page's 810-point width this centres the box: 255 + 300 + 255 = 810.
    BottomLeft::setFrame(box, QRectF(255, 260, 300, 60));
    m_label = new QLabel(text, box);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    Design::setFont(m_label, 14);
    Design::setTextColor(m_label, Qt::white);
    m_label->setGeometry(0, 0, 300, 60);
}

QString QVSettingAlertView::text() const { return m_label->text(); }

// The notice lies over the tiles and buttons and so receives their presses. Accepting the event
// also stops it from travelling on to the parent page.
void QVSettingAlertView::mousePressEvent(QMouseEvent *event) { event->accept(); }

// ---- page ---------------------------------------------------------------------------------------

QPushButton *addRoomPageBackControl(QWidget *page)
{
    auto *backImage = new QLabel(page);
    backImage->setPixmap(imageNamed(QStringLiteral("returnBtn")));
    Accessible::setDecorative(backImage); // the button over it is "返回"
    backImage->setScaledContents(true);
    BottomLeft::pinFrame(backImage, QRectF(-10, -10, 70, 70));
    // Made after the image so that it stacks above it where the two overlap, from x 18 to 60. It
    // is returned unconnected, and the caller decides what a click does.
    auto *back = new QPushButton(QStringLiteral("返回"), page);
    back->setObjectName(QStringLiteral("backBtn"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: white; }"));
    Design::setFont(back, 16);
    BottomLeft::pinFrame(back, QRectF(18, -10, 70, 70));
    return back;
}

// Builds every control first and reads the rooms last, because reading fills the labels and the
// grid. A held page loads its tiles but neither shows nor announces a chosen room until
// viewWillAppear().
QVSettingView::QVSettingView(Actions actions, UI::IClock *clock, QWidget *parent, bool held)
    : UI::Page(parent), m_actions(std::move(actions)), m_held(held)
{
    setObjectName(QStringLiteral("QVSettingView"));
    if (clock)
        setClock(clock);
    resize(810, kDesignHeight);
    setAutoFillBackground(true);
    Design::setBackground(this, Design::rgb(31, 32, 39));

    // A result notice re-reads the list with testing off, so it refreshes the tiles without asking
    // for another test.
    observe(kTestSpeedDataSuccess, [this](const QVariantMap &) { dataSource2(false); });
    observe(kLineupNum, [this](const QVariantMap &info) { showLineup(info); });

    auto *high = new QWidget(this);
    m_gridBox = high;
    high->setAutoFillBackground(true);
    Design::setBackground(high, Design::rgb(43, 46, 59));

    m_scroll = new QScrollArea(high);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    Accessible::setName(m_scroll, QStringLiteral("机房"));
    Design::setBackground(m_scroll->viewport(), Design::rgb(43, 46, 59));
    // Three tiles a row, 10 apart, 20 in from the edges.
    auto *margin = new QWidget;
    Design::setBackground(margin, Design::rgb(43, 46, 59));
    auto *marginLayout = new QVBoxLayout(margin);
    marginLayout->setContentsMargins(20, 20, 20, 20);
    m_grid = new QWidget(margin);
    m_grid->setObjectName(QStringLiteral("tileGrid"));
    Design::setBackground(m_grid, Design::rgb(43, 46, 59));
    // Three tiles need two gaps between them. Three full cell pitches would be 10 wider, as each
    // pitch includes a gap on its right.
    m_grid->setFixedWidth(3 * QVSettingCollectionViewItem::kWidth + 2 * 10);
    marginLayout->addWidget(m_grid, 0, Qt::AlignTop | Qt::AlignLeft);
    marginLayout->addStretch(1);
    m_scroll->setWidget(margin);
    // The cell size is a tile plus its 10-point gap, three to a row. The first function makes a
    // tile; the second binds one to the room at an index.
    m_cells = new UI::VisibleCells(
        m_scroll, m_grid, QSize(QVSettingCollectionViewItem::kWidth + 10, QVSettingCollectionViewItem::kHeight + 10), 3,
        [this](QWidget *parent) -> QWidget * {
            auto *tile = new QVSettingCollectionViewItem(parent);
            // The index is looked up at the moment of the click, because a tile can be bound to a
            // different room after it is made.
            connect(tile, &QAbstractButton::clicked, this, [this, tile] { clickTile(m_cells->indexOf(tile)); });
            return tile;
        },
        [this](QWidget *cell, int index) {
            // at() needs an index inside m_content, so the list must be replaced before the cell
            // count is set, as dataSource2() does.
            const QVSettingModel &room = m_content.at(index);
            static_cast<QVSettingCollectionViewItem *>(cell)->setModel(room, room.mMid == m_tileChoice);
        });

    // The second re-test button, above the tiles: its title left of the gauge, blue under the pointer.
    m_stateTestTitle = new QLabel(QStringLiteral("重新测速"), this);
    m_stateTestTitle->setObjectName(QStringLiteral("testSpeedTitle"));
    m_stateTestTitle->setTextFormat(Qt::PlainText);
    m_stateTestTitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Design::setFont(m_stateTestTitle, 14);
    Design::setTextColor(m_stateTestTitle, Qt::white);
    m_stateTestTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_stateTestBtn = new WFStateButton(this);
    m_stateTestBtn->setObjectName(QStringLiteral("testSpeedBtn"));
    m_stateTestBtn->setButtonImageForNormal(QStringLiteral("testNormal"), QStringLiteral("testNormal"),
                                            QStringLiteral("testNormal"), QStringLiteral("testNormal"));
    m_stateTestBtn->setCursor(Qt::PointingHandCursor);
    // The gauge reports the pointer through mouseEnteredDelegate(), which colours the separate
    // title label.
    m_stateTestBtn->setDelegate(this);
    m_stateTestBtn->setActive(true);
    Accessible::setName(m_stateTestBtn, m_stateTestTitle->text());
    connect(m_stateTestBtn, &QAbstractButton::clicked, this, &QVSettingView::TestSpeedAction);

    auto *column = new QWidget(this);
    m_column = column;
    column->setObjectName(QStringLiteral("DescriptionBox"));
    column->setAutoFillBackground(true);
    Design::setBackground(column, Design::rgb(43, 46, 59));
    // The column's controls stand at their places from its foot, as its frame grows upwards.
    column->resize(185, kDesignHeight);

    m_testBtn = new QPushButton(QStringLiteral("重新测速"), column);
    m_testBtn->setObjectName(QStringLiteral("TestSpedBtn"));
    Design::setFont(m_testBtn, 14);
    BottomLeft::pinFrame(m_testBtn, QRectF(10, 10, 80, 38));
    paintFlat(m_testBtn, true);
    connect(m_testBtn, &QPushButton::clicked, this, &QVSettingView::TestSpeedAction);
    m_switchBtn = new QPushButton(QStringLiteral("地图模式"), column);
    m_switchBtn->setObjectName(QStringLiteral("switchBtn"));
    Design::setFont(m_switchBtn, 14);
    BottomLeft::pinFrame(m_switchBtn, QRectF(100, 10, 80, 38));
    paintFlat(m_switchBtn, true);
    connect(m_switchBtn, &QPushButton::clicked, this, &QVSettingView::switchAction);

    auto *gameBox = new QWidget(column);
    gameBox->setObjectName(QStringLiteral("gameBox"));
    gameBox->setStyleSheet(QStringLiteral("#gameBox { background: %1; border: 2px solid %2; border-radius: 8px; }")
                               .arg(Design::cssColor(Design::rgb(57, 65, 93)), Design::cssColor(Design::rgb(116, 121, 139))));
    BottomLeft::pinFrame(gameBox, QRectF(0, 80, 185, 220));
    m_gameLabel = textLine(column, QRectF(10, 90, 165, 200), Design::rgb(167, 174, 199));
    m_gameLabel->setObjectName(QStringLiteral("GameDescriptionLabel"));
    m_lineupLabel = textLine(column, QRectF(0, 310, 185, 140), Design::rgb(167, 174, 199));
    m_lineupLabel->setObjectName(QStringLiteral("showLineupNumLabel"));
    m_selectRoomLabel = textLine(column, QRectF(0, 460, 185, 60), Qt::white);
    m_selectRoomLabel->setObjectName(QStringLiteral("SelectRoomLabel"));
    m_selectRoomLabel->setText(QStringLiteral("已选机房"));
    // Replaces the margins textLine() gave these two labels. The inset also narrows the contents
    // width that showSelection() hands to the room text.
    for (QLabel *line : {m_lineupLabel, m_selectRoomLabel})
        line->setContentsMargins(RoomRules::kSideColumnTextInset, 0, 4, 0);

    connect(addRoomPageBackControl(this), &QPushButton::clicked, this, &QVSettingView::backToMain);
    // The resize near the top came before these parts existed, so they get their first places
    // here.
    placeTallParts();

    observe(kUSBOpticalMouse, [this](const QVariantMap &) {
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        reloadGrid();
    });
    if (m_held)
        dataSource2(false);
    else
        readRooms();
}

// Shows the stored room at once and leaves the automatic choice for later. dataSource2() runs
// first so that the tiles are there whether or not a stored room is found.
void QVSettingView::readRooms()
{
    dataSource2(false);
    showGame();

    if (QVUserManager::share()->getUserAutoSelectMidState()) {
        after(kAutoChoiceDelay, [this] {
            // Tested when the delay ends, not when it starts, since a reconnect may have begun in
            // between. In either case the stored room stays chosen.
            if (UserDefaults_getInteger(RoomKeys::kJumpFromScreen) != 0 || IRoomServices::current().reconnect())
                return;
            chooseBestRoom();
        });
    }
}

void QVSettingView::viewWillAppear()
{
    // The flag is cleared as it is read, so a held page reads its rooms on its first appearance
    // and later ones leave the choice alone.
    if (std::exchange(m_held, false))
        readRooms();
}

void QVSettingView::resizeEvent(QResizeEvent *event)
{
    UI::Page::resizeEvent(event);
    placeTallParts();
}

void QVSettingView::placeTallParts()
{
    // A resize can arrive while the page is still being built. m_column is made after the grid,
    // the scroll area, the title and the gauge, so once it is set all of them exist.
    if (!m_gridBox || !m_column)
        return;
    // Height beyond the design goes to the grid and the column. With 100 points extra, the grid
    // grows from 460 to 560 and the re-test row moves up from 527 to 627 above the foot. A shorter
    // page gives 0, never a negative height.
    const qreal extra = std::max(0, height() - kDesignHeight);
    BottomLeft::pinFrame(m_gridBox, QRectF(0, 60, 620, 460 + extra));
    m_scroll->setGeometry(0, 0, 620, int(460 + extra));
    BottomLeft::pinFrame(m_stateTestTitle, QRectF(470, 527 + extra, 110, 30));
    BottomLeft::pinFrame(m_stateTestBtn, QRectF(585, 530 + extra, 24, 24));
    BottomLeft::pinFrame(m_column, QRectF(625, 0, 185, kDesignHeight + extra));
}

void QVSettingView::mouseEnteredDelegate(bool entered, quint64 type)
{
    if (type != kRetestButtonType)
        return;
    Design::setTextColor(m_stateTestTitle, entered ? Design::rgb(67, 142, 219) : QColor(Qt::white));
}

// Drops rooms in state "2" and moves those in state "0" behind the others, keeping the source
// order within each group. States 1, 0, 2, 1 come out as 1, 1, 0. `testing` is passed on to the
// model's read.
void QVSettingView::dataSource2(bool testing)
{
    QList<QVSettingModel> open;
    QList<QVSettingModel> maintenance;
    for (const QVSettingModel &room : QVSettingModel::dataSource2(testing)) {
        if (room.mIdcState == QLatin1String("2"))
            continue;
        (room.mIdcState == QLatin1String("0") ? maintenance : open).append(room);
    }
    m_content = open + maintenance;
    reloadGrid();
}

// With automatic choice on, the automatic entry is the filled tile, even though a real room is
// stored and shown in the column.
void QVSettingView::reloadGrid()
{
    m_tileChoice = QVUserManager::share()->getUserAutoSelectMidState() ? RoomKeys::kAutomatic
                                                                       : QVSettingModel::getSelectMid();
    // This call is also relied on to redraw the tiles after a pick, when the number of rooms has
    // not changed.
    m_cells->setCount(int(m_content.size()));
}

QList<QVSettingCollectionViewItem *> QVSettingView::tiles() const
{
    return m_cells->cellsAs<QVSettingCollectionViewItem>();
}

// Refuses in a fixed order (queueing, testing, in use, maintenance) and shows the first reason
// that applies. Nothing is stored until all four are passed.
void QVSettingView::clickTile(int index)
{
    // indexOf() may find no place for the tile, and the list may have become shorter since it was
    // bound.
    if (index < 0 || index >= m_content.size())
        return;
    IRoomServices &s = IRoomServices::current();
    // A copy, so the room stays valid even if a handler of the notification sent by setModel()
    // causes m_content to be replaced.
    const QVSettingModel room = m_content.at(index);
    if (s.lineUp())
        return showSettingAlert(QStringLiteral("正在排队"));
    if (s.isTesting())
        return showSettingAlert(QStringLiteral("正在测速"));
    if (s.reconnect())
        return showSettingAlert(QStringLiteral("云电脑正在使用"));
    // This also applies to the automatic entry, which therefore needs a non-zero state to be
    // clickable.
    if (RoomRules::intValue(room.mIdcState) == 0)
        return showSettingAlert(QStringLiteral("机房维护"));
    if (room.mMid == RoomKeys::kAutomatic) {
        // Saved before setModel(), whose reloadGrid() reads the switch: the automatic tile is
        // filled while the column shows the room it led to. If no best room is found, the stored
        // room stays and just the tiles are redrawn.
        QVUserManager::share()->saveUserAutoSelectMidState(true);
        if (const std::optional<QVSettingModel> best = QVSettingModel::getBestSettingWithArray(m_content))
            setModel(*best);
        else
            reloadGrid();
        return;
    }
    // Switched off before setModel(), or reloadGrid() would go on filling the automatic tile
    // instead of the one clicked.
    QVUserManager::share()->saveUserAutoSelectMidState(false);
    setModel(room);
}

void QVSettingView::showSelection(const QVSettingModel &room)
{
    // Set before the queue lengths are requested, because showLineup() takes the configurations
    // from m_selected when the answer arrives.
    m_selected = room;
    // The automatic entry stands for no room of its own: its queue lengths are asked once a room is chosen.
    if (room.mMid != RoomKeys::kAutomatic)
        IRoomServices::current().requestQueueLengths(room.mMid);
    m_selectRoomLabel->setTextFormat(Qt::RichText);
    m_selectRoomLabel->setText(
        RoomRules::selectedRoomText(room.mName, room.mPing, room.state, room.tintColor, m_selectRoomLabel->fontMetrics(),
                                    m_selectRoomLabel->contentsRect().width()));
    m_gameLabel->setText(RoomRules::gamesLine(room.mIDC_details));
}

// Stores the id before redrawing, since reloadGrid() reads the stored id back. The notification
// carries the room without a configuration, unlike the one from chooseBestRoom().
void QVSettingView::setModel(const QVSettingModel &room)
{
    QVSettingModel::selectWithMid(room.mMid);
    showSelection(room);
    Notification_send(RoomNames::kSettingMapModel, QVariantMap{{QStringLiteral("SettingMapModel"), room.toMap()}});
    reloadGrid();
}

// Looks the stored id up in a fresh read, not in m_content, so a stored room in state "2" can
// still be shown although it has no tile. Without a match, or if the room has no game details, the
// column stays as it was and nothing is announced.
void QVSettingView::showGame()
{
    const QString chosen = QVSettingModel::getSelectMid();
    for (const QVSettingModel &room : QVSettingModel::dataSource2(false)) {
        if (room.mIDC_details.isEmpty() || room.mMid != chosen)
            continue;
        showSelection(room);
        // Shown, not picked: the configuration chosen on the home panel stays chosen.
        const IRoomServices &services = IRoomServices::current();
        Notification_send(RoomNames::kSettingMapModel,
                          RoomRules::shownRoomNotice(room.toMap(), services.hardwareTypeId(), services.webPlates()));
        return;
    }
}

// Picks the best room for the current hardware plate and sends that plate along as hwConfig, which
// is why it does not go through setModel(). If no room fits, the stored choice and the display
// stay untouched.
void QVSettingView::chooseBestRoom()
{
    const QString plate = RoomRules::plateName(IRoomServices::current().hardwareTypeId());
    const std::optional<QVSettingModel> best = RoomRules::bestRoomForPlate(QVSettingModel::dataSource2(false), plate);
    if (!best)
        return;
    QVSettingModel::selectWithMid(best->mMid);
    showSelection(*best);
    Notification_send(RoomNames::kSettingMapModel,
                      QVariantMap{{QStringLiteral("SettingMapModel"), best->toMap()}, {QStringLiteral("hwConfig"), plate}});
    reloadGrid();
}

void QVSettingView::showLineup(const QVariantMap &userInfo)
{
    // Until a room has been shown there are no configurations to pair with the queue numbers, so
    // an empty list is passed.
    const QVariantList configs = m_selected ? RoomRules::handleData(m_selected->mIDC_config) : QVariantList();
    m_lineupLabel->setText(RoomRules::queueLine(configs, IRoomServices::current().webPlates(),
                                                userInfo.value(QStringLiteral("lineupNumArray")).toList()));
}

void QVSettingView::setTestButtonReady(bool ready)
{
    m_testBtn->setEnabled(ready);
    paintFlat(m_testBtn, ready);
}

// Starts a latency test from either re-test button. The alert action is called without a check, so
// whoever makes the page has to supply it; switchToMap and back may be left empty.
void QVSettingView::TestSpeedAction()
{
    IRoomServices &s = IRoomServices::current();
    if (s.lineUp())
        return m_actions.alert(QStringLiteral("正在排队"));
    // The gauge button is not disabled along with the column's button, so for the gauge this is
    // what keeps a second test from starting over a running one.
    if (s.isTesting())
        return m_actions.alert(QStringLiteral("正在测速"));
    if (s.reconnect())
        return m_actions.alert(QStringLiteral("云电脑正在使用"));
    setTestButtonReady(false);
    dataSource2(true);
    // Testing was ruled out above, so if it is on now it began during dataSource2(true), and a
    // second start is skipped. Both flags are reset before the test begins.
    if (!s.isTesting()) {
        UserDefaults_save(QStringLiteral("0"), RoomKeys::kIsPing);
        UserDefaults_save(QStringLiteral("0"), RoomKeys::kIsHWTestSpeed);
        s.startListTest();
    }
    // The button is released after a fixed time, not by the end of the test. The automatic choice
    // then works from the latencies known at that moment, and the switch is read here, so a change
    // made during the wait counts.
    after(kRetestLock, [this] {
        setTestButtonReady(true);
        if (QVUserManager::share()->getUserAutoSelectMidState())
            chooseBestRoom();
    });
}

void QVSettingView::switchAction()
{
    if (IRoomServices::current().isTesting())
        return m_actions.alert(QStringLiteral("正在测速"));
    after(0.3, [this] {
        // Looked at when the delay has passed; with no action set, the page simply stays.
        if (m_actions.switchToMap)
            m_actions.switchToMap();
    });
}

void QVSettingView::backToMain()
{
    if (m_actions.back)
        m_actions.back();
}

void QVSettingView::showSettingAlert(const QString &text)
{
    // One notice at a time: a new message removes the one before it instead of stacking on top.
    if (m_notice)
        m_notice->deleteLater();
    m_notice = new QVSettingAlertView(text, this);
    m_notice->show();
    m_notice->raise();
    // Each timer holds its own notice, not m_notice. If a second message replaces the first, the
    // first timer finds its pointer null and leaves the newer notice its full time.
    QPointer<QVSettingAlertView> notice = m_notice;
    after(kNoticeSeconds, [notice] {
        if (notice)
            notice->deleteLater();
    });
}
