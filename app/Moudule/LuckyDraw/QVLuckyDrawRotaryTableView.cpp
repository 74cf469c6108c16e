#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "CommonTool/HelpMethod.h"
#include "Moudule/LuckyDraw/LuckyDrawHost.h"
#include "Resources/Artwork.h"
#include "UI/Clock.h"
#include "UI/Design.h"
#include "UI/Sight.h"

namespace {

constexpr int kSide = 300;
constexpr qreal kCellRadius = 10;
// Grid position (0..8, column-major from the bottom left) of each cell: the light runs along the bottom
// row to the right, up the right column, along the top row to the left and down the left column.
constexpr int kGridPosition[QVLuckyDrawRotaryTableView::kCellCount] = {0, 3, 6, 7, 8, 5, 2, 1};

} // namespace

QVLuckyDrawStartButton::QVLuckyDrawStartButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("startButton"));
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it (a click gives it no focus); the ring around it is round.
    setFocusPolicy(Qt::TabFocus);
    setProperty("focusRadius", 37.5);
}

void QVLuckyDrawStartButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kCellRadius, kCellRadius);
    painter.setClipPath(clip);
    if (!isEnabled())
        painter.setOpacity(0.6);
    const QPixmap image = Artwork::render(QStringLiteral("luckNor"), devicePixelRatioF(), size());
    painter.drawPixmap(rect(), image);
    if (isDown()) {
        painter.setOpacity(1.0);
        painter.fillRect(rect(), QColor(0, 0, 0, 50));
    }
}

QVLuckyDrawRotaryTableView::QVLuckyDrawRotaryTableView(const std::optional<QVLuckDrawData> &drawData,
                                                       ILuckyDrawHost *host, QWidget *parent, UI::IClock *clock)
    : QWidget(parent), m_drawData(drawData), m_host(host), m_clock(clock ? clock : &UI::mainClock())
{
    setObjectName(QStringLiteral("luckyDrawRotaryTableView"));
    setFixedSize(kSide, kSide);
    m_drawer = [](quint64 drawId, QObject *context, QVLuckDrawDataTool::CountCompletion done) {
        QVLuckDrawDataTool::getDrawResultWithId(drawId, context, std::move(done));
    };

    m_bgTimer = NXTimer::timerWithFireTime(kFlashInterval, kFlashInterval, this,
                                           [this](NXTimer &) { changeBackgroundImageView(); }, true, m_clock);
    m_backgroundName = QStringLiteral("lightBack1");
    if (m_bgTimer)
        m_bgTimer->hold(); // until the table is shown
    // The lights flash only while the table is seen: hidden (its page not current, its window minimised) or
    // wholly covered by other windows the flash timer is held, and seen again the lights are where the
    // flashes in between left them.
    UI::followSight(this, [this] { releaseFlash(); }, [this] { holdFlash(); });

    m_startButton = new QVLuckyDrawStartButton(this);
    m_startButton->setGeometry(BottomLeft::toTopLeftRect(QRectF(113, 113, 75, 75), kSide));
    connect(m_startButton, &QAbstractButton::clicked, this, &QVLuckyDrawRotaryTableView::didClickStartButton);

    // At creation every cell is lit and shows the no-prize picture.
    for (int i = 0; i < kCellCount; ++i) {
        m_cells[i] = QVLuckyDrawRotaryTableModel::nullModel();
        m_select[i] = true;
    }

}

QVLuckyDrawRotaryTableView::~QVLuckyDrawRotaryTableView()
{
    for (const auto &handle : m_delayed)
        handle->cancel();
}

QRect QVLuckyDrawRotaryTableView::cellRect(int cell)
{
    if (cell < 0 || cell >= kCellCount)
        return {};
    const int k = kGridPosition[cell];
    const QRectF frame(35 + (k / 3) * 78, 35 + (k % 3) * 78, kCellSide, kCellSide);
    return BottomLeft::toTopLeftRect(frame, kSide);
}

RotaryModelPtr QVLuckyDrawRotaryTableView::cellModel(int cell) const
{
    return cell >= 0 && cell < kCellCount ? m_cells[cell] : nullptr;
}

void QVLuckyDrawRotaryTableView::setDataSource(const QList<RotaryModelPtr> &models)
{
    m_dataSource = models;
    for (int i = 0; i < kCellCount; ++i) {
        RotaryModelPtr model = i < models.size() ? models.at(i) : nullptr;
        m_cells[i] = model ? model : QVLuckyDrawRotaryTableModel::nullModel();
    }
    update();

    // A prize of the activity-coin kind cannot be paid out while that activity is closed.
    if (!LuckyDrawJson::boolValue(UserDefaults_getString(QStringLiteral("isActivityCoinStatusModel")))) {
        for (const RotaryModelPtr &model : models) {
            if (model && model->prize && model->prize->rewardType.contains(QLatin1Char('3')) && m_host)
                m_host->showAlertView(QStringLiteral("活动币活动未开启，但设置了奖励"));
        }
    }
}

void QVLuckyDrawRotaryTableView::didClickStartButton()
{
    if (m_state != State::Idle)
        return;
    if (m_dataSource.isEmpty()) {
        if (m_host)
            m_host->showAlertView(QStringLiteral("亲，不要点太快哦，奖品准备中"));
        return;
    }
    if (m_drawCount <= 0) {
        if (m_host)
            m_host->showAlertView(QStringLiteral("亲，已经没有抽奖次数了哦"));
        return;
    }
    m_state = State::Waiting;
    m_startButton->setEnabled(false);
    const quint64 drawId = m_drawData ? m_drawData->drawId : 0;
    const QPointer<QVLuckyDrawRotaryTableView> self(this);
    m_drawer(drawId, this, [self](quint64 prizeId, const QString &failureText) {
        if (self)
            self->answer(prizeId, failureText);
    });
}

void QVLuckyDrawRotaryTableView::answer(quint64 prizeId, const QString &failureText)
{
    if (m_state != State::Waiting)
        return;
    // A draw the service refused or never answered is no draw: say why, count nothing, spin nothing.
    if (!failureText.isNull()) {
        m_state = State::Idle;
        m_startButton->setEnabled(true);
        if (m_host)
            m_host->showAlertView(failureText.isEmpty() ? QStringLiteral("网络异常") : failureText);
        return;
    }
    RotaryModelPtr won;
    for (const RotaryModelPtr &model : std::as_const(m_prizeModels)) {
        if (model && model->rewardId() == prizeId)
            won = model;
    }
    Notification_send(QString::fromLatin1(LuckyDrawNotifications::kLuckyDraw));
    if (!won) {
        m_state = State::Idle;
        m_startButton->setEnabled(true);
        return;
    }
    startLuckyDraw();
    later(kFastDuration, [this, won] { showLuckyDrawResult(won); });
}

void QVLuckyDrawRotaryTableView::startLuckyDraw()
{
    m_state = State::FastSpin;
    m_selectModel.reset();
    stopBgAnimation();
    m_rotaryTimer = NXTimer::timerWithFireTime(kFastStep, kFastStep, this, [this](NXTimer &) { stepLight(); }, true,
                                               m_clock);
}

void QVLuckyDrawRotaryTableView::showLuckyDrawResult(const RotaryModelPtr &won)
{
    m_rotaryTimer.reset();
    m_state = State::SlowRunOut;
    m_selectModel = won;
    m_resultIndex = 0;
    bool found = false;
    for (int i = 0; won && i < kCellCount; ++i) {
        if (m_cells[i] && m_cells[i]->rewardId() == won->rewardId()) {
            m_resultIndex = i;
            found = true;
            break;
        }
    }
    if (!found)
        m_selectModel.reset();
    m_runOutSteps = runOutSteps(m_selectIndex, m_resultIndex);
    m_rotaryTimer = NXTimer::timerWithFireTime(kSlowStep, kSlowStep, this, [this](NXTimer &) { stepLight(); }, true,
                                               m_clock);
    later(m_runOutSteps * kSlowStep, [this] { stopLuckyDraw(); });
}

void QVLuckyDrawRotaryTableView::stopLuckyDraw()
{
    m_rotaryTimer.reset();
    m_state = State::Idle;
    m_startButton->setEnabled(true);
    // Whatever number of steps the timer made, the light ends on the won cell.
    selectViewWithIndex(m_resultIndex);
    startBgAnimation();
}

void QVLuckyDrawRotaryTableView::stepLight()
{
    int next = m_selectIndex + 1;
    if (next >= kCellCount)
        next = 0;
    selectViewWithIndex(next);
}

void QVLuckyDrawRotaryTableView::selectViewWithIndex(int index)
{
    m_selectIndex = index;
    for (int i = 0; i < kCellCount; ++i)
        m_select[i] = i == index;
    update();
}

void QVLuckyDrawRotaryTableView::changeBackgroundImageView()
{
    m_backgroundName = m_isFirstImage ? QStringLiteral("lightBack1") : QStringLiteral("lightBack2");
    m_isFirstImage = !m_isFirstImage;
    update();
}

void QVLuckyDrawRotaryTableView::holdFlash()
{
    if (m_bgTimer)
        m_bgTimer->hold();
}

void QVLuckyDrawRotaryTableView::releaseFlash()
{
    // Each flash turns the lights over: only whether the flashes left out were odd in number shows.
    if (m_bgTimer && m_bgTimer->release() % 2 != 0)
        changeBackgroundImageView();
}

void QVLuckyDrawRotaryTableView::stopBgAnimation()
{
    m_backgroundName = QStringLiteral("lightBack1");
    if (m_bgTimer)
        m_bgTimer->pauseTimer();
    update();
}

void QVLuckyDrawRotaryTableView::startBgAnimation()
{
    m_backgroundName = QStringLiteral("lightBack1");
    if (m_bgTimer)
        m_bgTimer->resumeTimer();
    update();
}

void QVLuckyDrawRotaryTableView::later(double seconds, std::function<void()> task)
{
    const QPointer<QVLuckyDrawRotaryTableView> self(this);
    std::erase_if(m_delayed, [](const std::shared_ptr<dispatchAfter> &handle) { return handle->state() != 0; });
    m_delayed.push_back(m_clock->callLater(seconds, [self, task = std::move(task)] {
        if (self)
            task();
    }));
}

QSize QVLuckyDrawRotaryTableView::pictureSize(const QString &name)
{
    return name.startsWith(QLatin1String("lightBack")) ? QSize(kSide, kSide) : QSize(kCellSide, kCellSide);
}

const QPixmap &QVLuckyDrawRotaryTableView::picture(const QString &name)
{
    auto it = m_pictures.find(name);
    if (it == m_pictures.end())
        it = m_pictures.insert(name, Artwork::render(name, devicePixelRatioF(), pictureSize(name)));
    return *it;
}

void QVLuckyDrawRotaryTableView::prepareArtwork(qreal devicePixelRatio)
{
    for (const char *name : {"lightBack1", "lightBack2", "luckyDraw_prize_null"}) {
        const QString picture = QString::fromLatin1(name);
        Artwork::render(picture, devicePixelRatio, pictureSize(picture));
    }
    Artwork::render(QStringLiteral("luckNor"), devicePixelRatio, QSize(kCellSide, kCellSide));
}

const QPixmap &QVLuckyDrawRotaryTableView::cellPicture(int i)
{
    const RotaryModelPtr &model = m_cells[std::size_t(i)];
    const bool hasImage = model && !model->image.isNull();
    const qint64 image = hasImage ? model->image.cacheKey() : 0;
    const bool lit = m_select[std::size_t(i)];
    const qreal ratio = devicePixelRatioF();
    CellPicture &drawn = m_cellPictures[std::size_t(i)];
    if (!drawn.pixmap.isNull() && drawn.image == image && drawn.lit == lit && drawn.ratio == ratio)
        return drawn.pixmap;
    const QRectF cell(QPointF(0, 0), QSizeF(cellRect(i).size()));
    QPixmap pixmap((cell.size() * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(cell, kCellRadius, kCellRadius);
        painter.setClipPath(shape);
        if (hasImage) {
            // A picture larger than the cell is scaled down to fit; a smaller one keeps its size, centred.
            // Where it leaves room or is transparent, the table's background shows through.
            QSizeF fitted = QSizeF(model->image.size());
            if (fitted.width() > cell.width() || fitted.height() > cell.height())
                fitted = fitted.scaled(cell.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(0, 0), fitted);
            target.moveCenter(cell.center());
            painter.drawImage(target, model->image);
        } else {
            painter.drawPixmap(cell.toRect(), picture(QStringLiteral("luckyDraw_prize_null")));
        }
        // An unlit cell lies under a gray veil (alpha 0.5); the lit one shows its picture plainly.
        if (!lit)
            painter.fillRect(cell, QColor(128, 128, 128, 128));
    }
    drawn = {image, lit, ratio, pixmap};
    return drawn.pixmap;
}

void QVLuckyDrawRotaryTableView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), picture(m_backgroundName));
    // The cells over the background, each drawn once as it looks now: a paint (the flashing background, the
    // light's steps, the page shown again) copies them.
    for (int i = 0; i < kCellCount; ++i)
        painter.drawPixmap(cellRect(i).topLeft(), cellPicture(i));
}
