#include "Main/HWConfigView/HWConfigView.h"

#include <utility>

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/ImageNamed.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/Events/EngineEvents.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"
#include "UI/Clock.h"
#include "UI/Design.h"
#include "UI/VisibleCells.h"

namespace {

const QString kNoConfig = QStringLiteral("您选择的机房没有任何相关配置，\n请尝试切换机房");
const QString kMeasuring = QStringLiteral("正在测速中,请稍后");

// One clickable row: the mark picture and the configuration's name.
class ConfigRow : public QWidget
{
public:
    ConfigRow(std::function<void(ConfigRow *)> clicked, QWidget *parent) : QWidget(parent), m_clicked(std::move(clicked))
    {
        setObjectName(QStringLiteral("configRow"));
        setFixedHeight(HWConfigView::kRowHeight);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches a row, Space or Return chooses it, as a click does.
        setFocusPolicy(Qt::TabFocus);
        m_image = new QLabel(this);
        m_image->setGeometry(40, 13, 24, 24);
        m_image->setAlignment(Qt::AlignCenter);
        m_name = new QLabel(this);
        m_name->setTextFormat(Qt::PlainText);
        Design::setFont(m_name, 15);
        Design::setTextColor(m_name, Qt::white);
        m_name->setGeometry(80, 0, 200, HWConfigView::kRowHeight);
        Accessible::setRole(this, QAccessible::RadioButton);
        Accessible::setDecorative(m_image);
        setMarked(false);
    }
    void setConfig(const Home::HwConfig &config, bool marked)
    {
        m_name->setText(config.typeName);
        Accessible::setName(this, config.typeName);
        setMarked(marked);
    }
    void setMarked(bool marked)
    {
        m_marked = marked;
        const QPixmap pixmap = imageNamed(marked ? QStringLiteral("confSel") : QStringLiteral("confNon"));
        m_image->setPixmap(pixmap);
        setProperty("marked", marked);
        Accessible::setChecked(this, marked);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_clicked)
            m_clicked(this);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
            if (!event->isAutoRepeat() && m_clicked)
                m_clicked(this);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void(ConfigRow *)> m_clicked;
    QLabel *m_image;
    QLabel *m_name;
    bool m_marked = false;
};

QVector<RoomCandidate> candidatesOf(const QVariantList &rooms)
{
    QVector<RoomCandidate> out;
    for (const QVariant &entry : rooms) {
        const QVariantMap room = entry.toMap();
        out.append({room.value(QStringLiteral("mMid")).toString(), room.value(QStringLiteral("mIdcState")).toInt(),
                    room.value(QStringLiteral("mPing")).toString().toInt()});
    }
    return out;
}

} // namespace

HWConfigView::HWConfigView(Deps deps, QWidget *parent)
    : QWidget(parent), m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("HWConfigView"));
    if (!m_deps.selection)
        m_deps.selection = QVSelectionModel::share();
    if (!m_deps.rooms)
        m_deps.rooms = [] { return UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData); };
    if (!m_deps.configs)
        m_deps.configs = [] { return Home::storedHwConfigs(); };
    if (!m_deps.webPlates)
        m_deps.webPlates = [] { return QVUserManager::share()->webHwConfigArr(); };
    if (!m_deps.speedTestRunning)
        m_deps.speedTestRunning = [] { return QVEngineManager::share()->isTestSeep.load(); };
    if (!m_deps.startSpeedTest)
        m_deps.startSpeedTest = [] {
            // The bridge measures every room itself and announces the end with allTestSpeedData.
            UserDefaults_save(QStringLiteral("0"), EngineNames::kUserDefaultsKey_IsPing);
            UserDefaults_save(QStringLiteral("1"), QStringLiteral("kUserDefaultsKey_isHWTestSpeed"));
            QVSpeedTest::share()->startTestSpeedInMap();
        };
    if (!m_deps.clock)
        m_deps.clock = &UI::mainClock();
    if (!m_deps.user)
        m_deps.user = QVUserManager::share();

    m_noHwLabel = new QLabel(kNoConfig, this);
    m_noHwLabel->setTextFormat(Qt::PlainText);
    m_noHwLabel->setAlignment(Qt::AlignCenter);
    Design::setFont(m_noHwLabel, 14);
    Design::setTextColor(m_noHwLabel, Qt::white);

    auto *scroll = new QScrollArea(this);
    Accessible::setName(scroll, QStringLiteral("配置"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    Design::setThinScrollBar(scroll->verticalScrollBar(), Design::rgb(0x55, 0x58, 0x5f));
    scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget;
    m_list->setAutoFillBackground(false);
    scroll->setWidget(m_list);
    m_cells = new UI::VisibleCells(
        scroll, m_list, QSize(0, kRowHeight), 1,
        [this](QWidget *parent) -> QWidget * {
            return new ConfigRow([this](ConfigRow *row) { singleChooseConfig(m_cells->indexOf(row)); }, parent);
        },
        [this](QWidget *cell, int index) {
            static_cast<ConfigRow *>(cell)->setConfig(m_rows[index], index == markedRow());
        });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll, 1);
    // The text lies over the table's place, 20 above the box's foot.
    BottomLeft::pinFrame(m_noHwLabel, QRectF(10, 20, 330, 150));
    scroll->hide();

    connect(m_deps.selection, &QVSelectionModel::roomChanged, this, [this] { loadData(); });
    connect(m_deps.selection, &QVSelectionModel::typeIdChanged, this, [this] { markFromSelection(); });
    // A room picked by hand in a room picker marks the cheapest row. A room the picker chose as the best for
    // the account's hardware type, and the stored room a picker opens on, keep that type marked (its plate
    // name comes as "hwConfig").
    Notification_register(QStringLiteral("kNotificationName_SettingMapModel"), this,
                          [this](const QVariantMap &userInfo) { roomPicked(userInfo); });
    if (EngineEvents *events = EngineEvents::share()) {
        connect(events, &EngineEvents::allTestSpeedData, this, &HWConfigView::allTested);
        connect(events, &EngineEvents::hwConfigReceived, this, [this] { loadData(); });
        // The room list comes after signing in, often after this table was made (the chosen room is kept
        // across log-outs, the list is not): its rows come with it.
        connect(events, &EngineEvents::userUid, this, [this] { loadData(); });
    }
    loadData();
}

HWConfigView::~HWConfigView()
{
    if (m_pendingTest)
        m_pendingTest->cancel();
}

void HWConfigView::loadData()
{
    // Only the table's first filling restores the account's row; the automatic room's result does not.
    const bool firstFilling = std::exchange(m_firstFilling, false);
    const QString room = m_deps.selection->roomId();
    if (room == QVSelectionModel::kAutomaticRoom) {
        m_rows.clear();
        m_noHwLabel->setText(kMeasuring);
        showRows();
        if (m_waiting && m_measuring)
            return;
        m_waiting = true;
        // Without the room list there is nothing to measure yet; its arrival fills this table again.
        if (m_deps.rooms().isEmpty())
            return;
        m_measuring = true;
        if (m_deps.speedTestRunning()) {
            // A test already running (the one signing in starts) announces its end to this table too;
            // when it ended meanwhile, a test of its own follows below.
            UserDefaults_save(QStringLiteral("1"), QStringLiteral("kUserDefaultsKey_isHWTestSpeed"));
            if (m_deps.speedTestRunning())
                return; // the running test's end is awaited
        }
        QPointer<HWConfigView> self(this);
        m_pendingTest = m_deps.clock->callLater(kSpeedTestDelaySeconds, [self] {
            if (self && self->m_waiting)
                self->m_deps.startSpeedTest();
        });
        return;
    }
    m_waiting = false;
    m_measuring = false;
    if (m_pendingTest)
        m_pendingTest->cancel();
    m_noHwLabel->setText(kNoConfig);
    m_rows.clear();
    const QVariantList rooms = m_deps.rooms();
    for (const QVariant &entry : rooms) {
        const QVariantMap stored = entry.toMap();
        if (stored.value(QStringLiteral("mMid")).toString() == room) {
            m_rows = Home::rowsByTypeId(stored.value(QStringLiteral("mIDC_config")), m_deps.configs(),
                                        Home::platesOrBuiltIn(m_deps.webPlates()));
            break;
        }
    }
    if (firstFilling && rooms.isEmpty()) {
        // No room list yet: the filling it brings is the first.
        m_firstFilling = true;
    } else if (firstFilling) {
        // The row this account clicked last (0 when none). An index the rows no longer reach marks
        // nothing here: the usual rule below then marks the cheapest, so a request always has a type.
        const quint64 last = m_deps.user->getLastSelectConfigType();
        if (last < quint64(m_rows.size()))
            markRow(int(last));
    }
    showRows();
}

void HWConfigView::allTested()
{
    if (!m_waiting)
        return;
    m_measuring = false;
    // Of open rooms measured equally fast, the last in stored order.
    const QString best = bestOpenRoom(candidatesOf(m_deps.rooms()), EqualLatency::Last);
    if (best.isEmpty()) {
        m_waiting = false;
        m_noHwLabel->setText(kNoConfig);
        showRows();
        return;
    }
    m_waiting = false;
    m_deps.selection->setRoomId(best); // refills through roomChanged
    // The best room's table starts from its cheapest row.
    if (!m_rows.isEmpty())
        markRow(0);
}

void HWConfigView::roomPicked(const QVariantMap &userInfo)
{
    if (m_waiting)
        return;
    // A room shown or picked in a room page offers the configurations its plates name.
    const QVariantMap room = userInfo.value(QStringLiteral("SettingMapModel")).toMap();
    m_noHwLabel->setText(kNoConfig);
    m_rows = Home::rowsByPlateName(room.value(QStringLiteral("mIDC_config")), m_deps.configs(),
                                   Home::platesOrBuiltIn(m_deps.webPlates()));
    showRows();
    if (m_rows.isEmpty())
        return;
    const QString plate = userInfo.value(QStringLiteral("hwConfig")).toString();
    int row = 0;
    if (!plate.isEmpty()) {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].typeName == plate)
                row = i;
        }
    }
    markRow(row);
}

void HWConfigView::showRows()
{
    m_cells->setCount(int(m_rows.size()));
    const bool any = !m_rows.isEmpty();
    m_noHwLabel->setVisible(!any);
    m_list->parentWidget()->parentWidget()->setVisible(any);
    if (!m_waiting) {
        // The selection follows the rows: keep the marked type when offered, else the cheapest.
        const quint64 current = m_deps.selection->typeId();
        if (!any)
            m_deps.selection->setTypeId(QVSelectionModel::kNone);
        else if (Home::rowOfType(m_rows, current) < 0)
            m_deps.selection->setTypeId(unsigned(m_rows.first().typeId));
    }
    markFromSelection();
}

void HWConfigView::markFromSelection()
{
    const int marked = markedRow();
    for (QWidget *cell : m_cells->cells())
        static_cast<ConfigRow *>(cell)->setMarked(m_cells->indexOf(cell) == marked);
}

void HWConfigView::singleChooseConfig(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    if (m_deps.locked && m_deps.locked())
        return;
    markRow(row);
    m_deps.user->saveLastSelectTypeId(quint64(row));
}

void HWConfigView::markRow(int row)
{
    m_deps.selection->setTypeId(unsigned(m_rows[row].typeId));
}

int HWConfigView::markedRow() const
{
    return Home::rowOfType(m_rows, m_deps.selection->typeId());
}

QString HWConfigView::noConfigText() const
{
    return m_noHwLabel->text();
}

bool HWConfigView::noConfigShown() const
{
    return !m_noHwLabel->isHidden();
}

QWidget *HWConfigView::rowWidget(int row) const
{
    return m_cells->cellAt(row);
}
