/*
 * Gathers three activity records, lays out an entry for each running activity and rotates a single
 * entry while the strip is folded. reloadData() sends the requests, each answer is stored in its
 * own member, and oneAnswered() counts them until the last one runs updateViews(). That method
 * passes the records to m_model, creates or moves the widgets and starts the timer. From then on
 * m_isOpen decides between the laid-out slots with the timer held and the rotating entry with the
 * timer running. Clicks leave the strip only as notifications.
 */
#include "Moudule/NavigationToolView/QVActivityView/QVActivityView.h"

#include <algorithm>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/ImageNamed.h"
#include "Controls/QVButton.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityTool.h"
#include "UI/Clock.h"
#include "UI/Sight.h"

namespace {

constexpr int kSlot = 70;

// Slots run left to right from x = 0, so slot 2 covers x 140 to 209.
QRect slotRect(int slot)
{
    return QRect(kSlot * slot, 0, kSlot, kSlot);
}

// A borderless button with no title, lying over a picture of the same frame.
void makeClear(QVButton *button)
{
    button->setFlat(true);
    button->setText(QString());
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
}

} // namespace

// m_timer is built from m_clock, so the null fallback has to be settled first. The header declares
// m_clock before m_timer, which fixes that order.
QVActivityView::QVActivityView(QWidget *parent, UI::IClock *clock)
    : QWidget(parent), m_clock(clock ? clock : &UI::mainClock()), m_requests(new QObject(this)), m_timer(m_clock)
{
    setObjectName(QStringLiteral("activityStrip"));
    setFixedSize(4 * kSlot, kSlot);
    m_isOpen = true;
    // The rotation turns only the entry shown while the strip is folded: open, hidden, minimised or covered, its
    // timer is held, and the entry shows where the ticks in between would have left it once it is seen again.
    UI::followSight(
        this,
        [this] {
            // Coming into sight does not resume the timer of an open strip, because its rotating
            // entry is hidden. openButtonAction() resumes it when the strip is folded.
            if (!m_isOpen)
                catchUp();
        },
        [this] { m_timer.hold(); });

    m_openButton = new QVButton(this);
    m_openButton->setObjectName(QStringLiteral("activityFoldButton"));
    makeClear(m_openButton);
    m_openButton->setGeometry(slotRect(0));
    m_openButton->setIcon(QIcon(imageNamed(QStringLiteral("left_arrow"))));
    m_openButton->setIconSize(QSize(kSlot / 2, kSlot / 2));
    Accessible::setName(m_openButton, QStringLiteral("收起活动"));
    connect(m_openButton, &QPushButton::clicked, this, [this] { openButtonAction(); });
    // Stays last: a call may answer before it returns, as ActivityWeb does when it has no client,
    // and updateViews() already needs m_openButton.
    reloadData();
}

QVActivityView::~QVActivityView()
{
    // Ticks end first, since a tick uses m_model and the rotating picture.
    removeTimer();
    // Answers still on their way are dropped with their context, before any member goes.
    delete m_requests;
}

void QVActivityView::reloadData()
{
    // The full count is set before the first request goes out. An answer given on the spot would
    // otherwise be counted against the old value, and the total would never come down to zero.
    m_pending = 3;
    m_loaded = false;
    QVActivityCoinStatusModel::getIActivityCoinStatus(
        m_requests, [this](const std::optional<QVActivityCoinStatusModel> &record, const QString &) {
            // An answer without a record is stored as none and still counts, so one failed request
            // does not keep the other activities from being laid out.
            m_activityCoinStatusModel = record;
            oneAnswered();
        });
    QVSignActivityTool::getSignStatusCompletion(m_requests, [this](const std::optional<QVSignActivityModel> &record,
                                                             const QString &) {
        m_signActivityModel = record;
        oneAnswered();
    });
    QVLuckDrawDataTool::getDrawDataCompletion(m_requests, [this](const std::optional<QVLuckDrawData> &record,
                                                           const QString &) {
        m_luckModel = record;
        oneAnswered();
    });
}

void QVActivityView::oneAnswered()
{
    // The count goes 3, 2, 1 without effect, and the third answer brings it to 0 and lays out the
    // strip. A count already at zero is left as it is.
    if (m_pending <= 0 || --m_pending > 0)
        return;
    updateViews();
}

// The button is created after the picture and so lies above it and receives the clicks. Qt keeps a
// child added to an already visible parent hidden until it is shown, hence the explicit show()
// calls.
QVActivityView::Entry QVActivityView::makeEntry(int slot, const QString &objectName)
{
    Entry entry;
    entry.image = new QVAlphaImageView(this);
    entry.image->setObjectName(objectName + QStringLiteral("Image"));
    entry.image->setGeometry(slotRect(slot));
    entry.button = new QVButton(this);
    entry.button->setObjectName(objectName);
    makeClear(entry.button);
    entry.button->setGeometry(slotRect(slot));
    entry.image->show();
    entry.button->show();
    return entry;
}

// Returns a reference so that updateViews() can fill the member in place. Coin leaves the switch
// and is served by the final return, which also gives every path a value.
QVActivityView::Entry &QVActivityView::entryFor(ActivityStripModel::Kind kind)
{
    switch (kind) {
    case ActivityStripModel::Kind::LuckyDraw:
        return m_luckyDraw;
    case ActivityStripModel::Kind::SignIn:
        return m_signActivity;
    case ActivityStripModel::Kind::Coin:
        break;
    }
    return m_activityCoin;
}

void QVActivityView::updateViews()
{
    m_model.setRecords(m_luckModel, m_signActivityModel, m_activityCoinStatusModel);
    m_model.writeFlags();

    for (const ActivityStripModel::Entry &shown : m_model.entries()) {
        Entry &entry = entryFor(shown.kind);
        // The pointer is null until this kind is first laid out. Later refreshes reuse the widgets
        // and just move them, so each click is connected once.
        if (!entry.button) {
            switch (shown.kind) {
            case ActivityStripModel::Kind::LuckyDraw:
                entry = makeEntry(shown.slot, QStringLiteral("luckyDrawEntry"));
                Accessible::setName(entry.button, QStringLiteral("抽奖"));
                connect(entry.button, &QPushButton::clicked, this, [this] { LuckDrawAction(); });
                break;
            case ActivityStripModel::Kind::SignIn:
                entry = makeEntry(shown.slot, QStringLiteral("signActivityEntry"));
                Accessible::setName(entry.button, QStringLiteral("签到"));
                connect(entry.button, &QPushButton::clicked, this, [this] { SignActivityAction(); });
                break;
            case ActivityStripModel::Kind::Coin:
                entry = makeEntry(shown.slot, QStringLiteral("activityCoinEntry"));
                Accessible::setName(entry.button, QStringLiteral("活动币"));
                connect(entry.button, &QPushButton::clicked, this, [this] { ActivityCoinAction(); });
                break;
            }
        } else {
            entry.image->setGeometry(slotRect(shown.slot));
            entry.button->setGeometry(slotRect(shown.slot));
        }
        // The geometry has to be set before this call, because RemotePicture picks the decoding
        // size from the view's size: a 70 x 70 view at a device pixel ratio of 2 asks for 140 x
        // 140.
        RemotePicture::load(entry.image, shown.ico);
    }
    m_openButton->setVisible(m_model.foldButtonVisible());

    // The rotating entry in slot 1, hidden while the strip is open.
    if (const std::optional<QString> first = m_model.firstRotatingIcon(); first && !m_change.image) {
        // The picture is made only when there is a first icon, while the button below is made
        // regardless. m_change.image can therefore be null beside a valid button, which is why the
        // two are tested separately.
        m_change.image = new QVAlphaImageView(this);
        m_change.image->setObjectName(QStringLiteral("changeEntryImage"));
        m_change.image->setGeometry(slotRect(1));
        RemotePicture::load(m_change.image, *first);
    }
    if (!m_change.button) {
        m_change.button = new QVButton(this);
        m_change.button->setObjectName(QStringLiteral("changeEntry"));
        makeClear(m_change.button);
        m_change.button->setGeometry(slotRect(1));
        connect(m_change.button, &QPushButton::clicked, this, [this] { ChangeAction(); });
    }
    if (m_change.image)
        m_change.image->setVisible(!m_isOpen);
    m_change.button->setVisible(!m_isOpen);
    // Slot 1 is also used by an activity's own entry, so the rotating pair is raised above it,
    // picture first and button last to keep the button on top for clicks.
    if (m_change.image)
        m_change.image->raise();
    m_change.button->raise();

    // Set before the signal, so that a listener calling isLoaded() gets true.
    m_loaded = true;
    startTimer();
    emit loaded();
}

void QVActivityView::openButtonAction()
{
    m_isOpen = !m_isOpen;
    // Folding brings the rotating entry up to date before it is made visible below. Opening holds
    // the timer, since nothing rotates on an open strip.
    if (m_isOpen)
        m_timer.hold();
    else
        catchUp();
    m_openButton->setIcon(QIcon(imageNamed(m_isOpen ? QStringLiteral("left_arrow") : QStringLiteral("right_arrow"))));
    Accessible::setName(m_openButton, m_isOpen ? QStringLiteral("收起活动") : QStringLiteral("展开活动"));
    // Kinds that were never laid out still have null pointers here and are skipped.
    for (Entry *entry : {&m_luckyDraw, &m_signActivity, &m_activityCoin}) {
        if (entry->image)
            entry->image->setVisible(m_isOpen);
        if (entry->button)
            entry->button->setVisible(m_isOpen);
    }
    if (m_change.image)
        m_change.image->setVisible(!m_isOpen);
    if (m_change.button)
        m_change.button->setVisible(!m_isOpen);
}

// The timer is started even when it must be held at once, so that resume() can later report the
// ticks missed since the layout.
void QVActivityView::startTimer()
{
    m_timer.start(kRotationSeconds, [this] { changeShowActivity(); });
    if (m_isOpen || !isVisible() || window()->isMinimized())
        m_timer.hold(); // until the rotating entry is seen
}

void QVActivityView::catchUp()
{
    // The ticks held turn the rotation as they would have; the strip shows where they left it.
    const int missed = m_timer.resume();
    const qsizetype entries = m_model.entries().size();
    // Besides saving work, the test for zero entries keeps the modulo below from dividing by zero.
    if (missed <= 0 || entries == 0)
        return;
    std::optional<ActivityStripModel::Entry> shown;
    // Whole rounds end where they began, so only the remainder is ticked. With 3 entries and 10
    // missed ticks, 10 % 3 = 1 tick is made; with 12 none is, and the picture stays. Only the last
    // entry's picture is loaded, not those passed on the way.
    for (qsizetype i = 0; i < missed % entries; ++i)
        shown = m_model.tick();
    if (shown && m_change.image)
        RemotePicture::load(m_change.image, shown->ico);
}

void QVActivityView::removeTimer()
{
    m_timer.stop();
}

void QVActivityView::changeShowActivity()
{
    // tick() also moves the model on, so ChangeAction() acts on the activity whose picture is
    // loaded here.
    const std::optional<ActivityStripModel::Entry> next = m_model.tick();
    if (!next || !m_change.image)
        return;
    RemotePicture::load(m_change.image, next->ico);
}

void QVActivityView::LuckDrawAction()
{
    // The first click sends true, the next false, and so on. Each of the three entries has its own
    // flag, and a click on one leaves the others alone.
    m_isActivityLuckyDrawView = !m_isActivityLuckyDrawView;
    Notification_send(QString::fromLatin1(ActivityNames::kActivityLuckyDrawView),
                      {{QString::fromLatin1(ActivityNames::kIsActivityLuckyDrawView), m_isActivityLuckyDrawView}});
}

void QVActivityView::SignActivityAction()
{
    m_isActivitySignView = !m_isActivitySignView;
    Notification_send(QString::fromLatin1(ActivityNames::kActivitySign),
                      {{QString::fromLatin1(ActivityNames::kIsActivitySignView), m_isActivitySignView}});
}

void QVActivityView::ActivityCoinAction()
{
    m_isActivityCoinView = !m_isActivityCoinView;
    Notification_send(QString::fromLatin1(ActivityNames::kActivityCoin),
                      {{QString::fromLatin1(ActivityNames::kIsActivityCoinView), m_isActivityCoinView}});
}

void QVActivityView::ChangeAction()
{
    // Nothing to show while no activity runs.
    const std::optional<ActivityStripModel::Entry> shown = m_model.rotatingEntry();
    if (!shown)
        return;
    // Unlike the entries' own actions, these notifications carry no flag and leave the toggles
    // untouched. The lucky draw also goes out under another name here, kLuckyDraw instead of
    // kActivityLuckyDrawView.
    switch (shown->kind) {
    case ActivityStripModel::Kind::Coin:
        Notification_send(QString::fromLatin1(ActivityNames::kActivityCoin));
        break;
    case ActivityStripModel::Kind::SignIn:
        Notification_send(QString::fromLatin1(ActivityNames::kActivitySign));
        break;
    case ActivityStripModel::Kind::LuckyDraw:
        Notification_send(QString::fromLatin1(ActivityNames::kLuckyDraw));
        break;
    }
}
