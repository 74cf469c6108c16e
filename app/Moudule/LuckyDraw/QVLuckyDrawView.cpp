#include "Moudule/LuckyDraw/QVLuckyDrawView.h"

#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include <algorithm>
#include <utility>

#include <limits>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/QVButton.h"
#include "Controls/WFStateButton.h"
#include "Moudule/LuckyDraw/LuckyDrawHost.h"
#include "Moudule/LuckyDraw/QVLuckDrawDataTool.h"
#include "Moudule/LuckyDraw/QVLuckyDrawPayView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableView.h"
#include "Network/QVWebService.h"
#include "Resources/Artwork.h"
#include "UI/Clock.h"
#include "UI/Design.h"

namespace {
constexpr qreal kPageWidth = 810;
constexpr qreal kPageHeight = 572;
// The wheel, the tiers and the rules appear this long after both loads have answered.
constexpr double kHandOverDelay = 0.1;
// The design's 20-point-high field around an 18-point font cuts the glyphs of the interface font (22
// high); the field keeps its place and centre and grows to fit them.
const QRectF kCounterFrame(260, 347, 40, 26);
// A failure text spans the counter's backdrop from right of its coin to its right end.
const QRectF kCounterFailureFrame(188, 347, 132, 26);

// The page's own pictures and their frames.
struct PagePicture
{
    const char *name;
    QRectF frame;
};
const PagePicture kBackPicture{"duckPageBack", QRectF(0, 0, kPageWidth, kPageHeight)};
const PagePicture kCountPicture{"duckCount", QRectF(155, 330, 187, 53)};
const PagePicture kDetailPicture{"detailBack", QRectF(450, 250, 335, 340)};
const PagePicture kRulesPicture{"ruleBack", QRectF(0, 0, 260, 215)};

// The page's box and background in a page of the given height: the full width, at least the page's own height.
QRectF backgroundFrame(int pageHeight)
{
    return QRectF(0, 0, kPageWidth, std::max<qreal>(kPageHeight, pageHeight));
}

// The page's background, drawn at the size it has when it is first painted: the page is built at its own
// height and placed taller in the main window, and only the drawing shown is made and held.
class PageBackground : public QWidget
{
public:
    explicit PageBackground(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("imageView")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal ratio = devicePixelRatioF();
        if (m_drawnSize != size() || m_drawnRatio != ratio) {
            m_picture = Artwork::render(QString::fromLatin1(kBackPicture.name), ratio, size());
            m_drawnSize = size();
            m_drawnRatio = ratio;
        }
        QPainter(this).drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    QSize m_drawnSize;
    qreal m_drawnRatio = 0;
};
} // namespace

namespace LuckyDrawLook {

QVButton *textLink(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *button = new QVButton(title, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    QFont font = Design::font(12);
    font.setUnderline(true);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: white;"
                                         " padding: 0px; margin: 0px; text-decoration: underline; }"));
    return button;
}

QLabel *artwork(const QString &name, const QRectF &frame, QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Drawn at the frame's size: shown as it is, with no scaled copy made on the first paint.
    label->setPixmap(Artwork::render(name, parent ? parent->devicePixelRatioF() : 1.0, frame.size().toSize()));
    BottomLeft::pinFrame(label, frame);
    return label;
}

} // namespace LuckyDrawLook

QVLuckyDrawRulesView::QVLuckyDrawRulesView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("luckyDrawRulesView"));
}

void QVLuckyDrawRulesView::setRulesStr(const QString &rules)
{
    if (!m_imageView) {
        m_imageView = LuckyDrawLook::artwork(QString::fromLatin1(kRulesPicture.name), kRulesPicture.frame, this,
                                             QStringLiteral("ruleImageView"));
        m_imageView->show();
    }
    if (!m_rulesLabel) {
        m_rulesLabel = new QLabel(this);
        m_rulesLabel->setObjectName(QStringLiteral("rulesLabel"));
        m_rulesLabel->setTextFormat(Qt::PlainText); // the service's text, never markup
        m_rulesLabel->setWordWrap(true);
        m_rulesLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_rulesLabel->setFont(Design::font(12));
        Design::setTextColor(m_rulesLabel, Qt::white);
        m_rulesLabel->setAttribute(Qt::WA_TranslucentBackground);
        BottomLeft::pinFrame(m_rulesLabel, QRectF(10, 20, 240, 150));
        m_rulesLabel->show();
    }
    m_rulesLabel->setText(rules);
}

QString QVLuckyDrawRulesView::rulesStr() const
{
    return m_rulesLabel ? m_rulesLabel->text() : QString();
}

QVLuckyDrawView::QVLuckyDrawView(const std::optional<QVLuckDrawData> &drawData, ILuckyDrawHost *host, QWidget *parent,
                                 UI::IClock *clock)
    : QVLuckyDrawView(drawData, host, parent, clock, {})
{
}

QVLuckyDrawView *QVLuckyDrawView::held(ILuckyDrawHost *host, UI::IClock *clock, DrawDataReader drawDataThen)
{
    return new QVLuckyDrawView(std::nullopt, host, nullptr, clock, std::move(drawDataThen));
}

QVLuckyDrawView::QVLuckyDrawView(const std::optional<QVLuckDrawData> &drawData, ILuckyDrawHost *host, QWidget *parent,
                                 UI::IClock *clock, DrawDataReader drawDataThen)
    : UI::Page(parent), m_drawData(drawData), m_drawDataThen(std::move(drawDataThen)), m_host(host),
      m_clock(clock ? clock : &UI::mainClock())
{
    setObjectName(QStringLiteral("QVLuckyDrawView"));
    setClock(m_clock);
    resize(int(kPageWidth), int(kPageHeight));
    setMinimumSize(int(kPageWidth), int(kPageHeight));
    buildElements();

    m_payView = QVLuckyDrawPayView::loadLuckyDrawPayView(m_payBox);
    m_payView->setGeometry(0, 0, 250, 220);
    connect(m_payView, &QVLuckyDrawPayView::payMarked, this, [this](const QString &amount) { m_payNum = amount; });
    m_rotaryTable = new QVLuckyDrawRotaryTableView(m_drawData, m_host, m_rotaryBox, m_clock);
    m_rotaryTable->move(0, 0);
    m_rulesView = new QVLuckyDrawRulesView(m_rulesBox);
    BottomLeft::pinFrame(m_rulesView, QRectF(0, 0, 260, 215));
    if (!m_drawDataThen) {
        loadDrawNumber();
        loadData();
    }
}

QVLuckyDrawView::~QVLuckyDrawView() = default;

void QVLuckyDrawView::prepareArtwork(qreal devicePixelRatio, QSize pageSize)
{
    for (const PagePicture &picture : {kCountPicture, kDetailPicture, kRulesPicture})
        Artwork::render(QString::fromLatin1(picture.name), devicePixelRatio, picture.frame.size().toSize());
    // The background only at the height the page gets.
    Artwork::render(QString::fromLatin1(kBackPicture.name), devicePixelRatio,
                    backgroundFrame(pageSize.height()).size().toSize());
    QVLuckyDrawRotaryTableView::prepareArtwork(devicePixelRatio);
    QVLuckyDrawPayView::prepareArtwork(devicePixelRatio);
}

void QVLuckyDrawView::resizeEvent(QResizeEvent *event)
{
    UI::Page::resizeEvent(event);
    placeBox();
}

void QVLuckyDrawView::placeBox()
{
    if (!m_box)
        return;
    const QRectF frame = backgroundFrame(height());
    BottomLeft::pinFrame(m_box, frame);
    // The background fills the panel (pinned to its four edges).
    if (m_background)
        BottomLeft::pinFrame(m_background, frame);
}

void QVLuckyDrawView::buildElements()
{
    m_box = new QFrame(this);
    m_box->setObjectName(QStringLiteral("box"));
    m_box->setFrameShape(QFrame::NoFrame);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setAutoFillBackground(true);
    Design::setBackground(m_box, Design::rgb(31, 32, 39));
    m_background = new PageBackground(m_box);
    placeBox();

    auto holder = [this](const QRectF &frame, const char *name) {
        auto *box = new QWidget(m_box);
        box->setObjectName(QString::fromLatin1(name));
        BottomLeft::pinFrame(box, frame);
        return box;
    };
    m_rotaryBox = holder(QRectF(90, 40, 300, 300), "luckyDrawRotaryTableViewBox");
    LuckyDrawLook::artwork(QString::fromLatin1(kCountPicture.name), kCountPicture.frame, m_box, QStringLiteral("imageView1"));
    LuckyDrawLook::artwork(QString::fromLatin1(kDetailPicture.name), kDetailPicture.frame, m_box,
                           QStringLiteral("imageView2"));

    m_drawCountLabel = new QLabel(m_box);
    m_drawCountLabel->setObjectName(QStringLiteral("drawCountlabel"));
    m_drawCountLabel->setTextFormat(Qt::PlainText);
    m_drawCountLabel->setAlignment(Qt::AlignCenter);
    m_drawCountLabel->setFont(Design::font(18));
    Design::setTextColor(m_drawCountLabel, Qt::white);
    m_drawCountLabel->setAttribute(Qt::WA_TranslucentBackground);
    BottomLeft::pinFrame(m_drawCountLabel, kCounterFrame);

    m_payBox = holder(QRectF(495, 305, 250, 220), "luckyDrawPayViewBox");
    m_rulesBox = holder(QRectF(488, 30, 270, 230), "luckyDrawRulesViewBox");

    m_tierNotice = new QLabel(m_payBox);
    m_tierNotice->setObjectName(QStringLiteral("payFailureLabel"));
    m_tierNotice->setTextFormat(Qt::PlainText);
    m_tierNotice->setAlignment(Qt::AlignCenter);
    m_tierNotice->setWordWrap(true);
    m_tierNotice->setFont(Design::font(14));
    // The tiers' own brown on the light backdrop of the list.
    Design::setTextColor(m_tierNotice, Design::rgb(84, 42, 12));
    m_tierNotice->setAttribute(Qt::WA_TranslucentBackground);
    m_tierNotice->setGeometry(10, 0, 230, 220);
    m_tierNotice->hide();

    m_refreshBtn = LuckyDrawLook::textLink(QStringLiteral("刷新"), QStringLiteral("refreshBtn"), m_box);
    BottomLeft::pinFrame(m_refreshBtn, QRectF(330, 350, 40, 20));
    connect(m_refreshBtn, &QPushButton::clicked, this, &QVLuckyDrawView::refreshAction);
    m_helpBtn = LuckyDrawLook::textLink(QStringLiteral("帮助与反馈>"), QStringLiteral("helpBtn"), m_box);
    BottomLeft::pinFrame(m_helpBtn, QRectF(300, 20, 80, 20));
    connect(m_helpBtn, &QPushButton::clicked, this, &QVLuckyDrawView::helpAction);
    m_luckyRecordBtn = LuckyDrawLook::textLink(QStringLiteral("获奖记录>"), QStringLiteral("luckyRecordBtn"), m_box);
    BottomLeft::pinFrame(m_luckyRecordBtn, QRectF(120, 20, 60, 20));
    connect(m_luckyRecordBtn, &QPushButton::clicked, this, &QVLuckyDrawView::luckyRecordAction);

    m_reChargeBtn = new WFStateButton(m_box);
    m_reChargeBtn->setObjectName(QStringLiteral("reChargeBtn"));
    m_reChargeBtn->setButtonImageForNormal(QStringLiteral("dRechNor"), QStringLiteral("dRechFocus"),
                                           QStringLiteral("dRechNor"), QStringLiteral("dRechNor"));
    m_reChargeBtn->setActive(true);
    BottomLeft::pinFrame(m_reChargeBtn, QRectF(570, 290, 97, 30));
    connect(m_reChargeBtn, &QAbstractButton::clicked, this, &QVLuckyDrawView::reChargeAction);
}

QString QVLuckyDrawView::counterText() const
{
    return m_drawCountLabel->text();
}

void QVLuckyDrawView::loadDrawNumber()
{
    const QPointer<QVLuckyDrawView> self(this);
    QVLuckDrawDataTool::getDrawNumberCompletion(context(), [self](quint64 count, const QString &failureText) {
        if (!self)
            return;
        self->m_luckyDrawNumber = count;
        self->showCount(failureText);
        if (self->m_rotaryTable)
            self->m_rotaryTable->setDrawCount(qint64(std::min<quint64>(count, quint64(std::numeric_limits<qint64>::max()))));
    });
}

void QVLuckyDrawView::showCount(const QString &failureText)
{
    m_countFailure = failureText;
    if (failureText.isNull()) {
        m_drawCountLabel->setFont(Design::font(18));
        BottomLeft::pinText(m_drawCountLabel, QString::number(m_luckyDrawNumber), kCounterFrame);
    } else {
        // Why the count is unknown, in a smaller font across the counter's backdrop right of its coin.
        m_drawCountLabel->setFont(Design::font(11));
        BottomLeft::pinText(m_drawCountLabel, failureText, kCounterFailureFrame);
    }
}

void QVLuckyDrawView::loadTiers()
{
    const QPointer<QVLuckyDrawView> self(this);
    QVLuckDrawDataTool::getDrawPayModelCompletion(
        context(), [self](const std::optional<QList<QVLuckyDrawPayModel>> &tiers, const QString &failureText) {
            if (!self || !tiers) {
                if (self)
                    self->showTierFailure(failureText);
                return;
            }
            self->m_payModels = tiers;
            self->showTierFailure(QString());
            // Tiers loaded again after a failure go to the list at once, whether or not the prizes came.
            self->m_payView->setDataSource(*tiers);
        });
}

void QVLuckyDrawView::showTierFailure(const QString &failureText)
{
    m_tierFailure = failureText;
    m_tierNotice->setText(failureText);
    m_tierNotice->setVisible(!failureText.isNull());
    m_tierNotice->raise();
}

void QVLuckyDrawView::viewWillAppear()
{
    if (m_drawDataThen) {
        m_drawData = std::exchange(m_drawDataThen, {})();
        m_rotaryTable->setDrawData(m_drawData);
        loadDrawNumber();
        loadData();
        return;
    }
    // What failed to load is asked for again when the page is opened again.
    if (!m_countFailure.isNull())
        loadDrawNumber();
    if (!m_tierFailure.isNull())
        loadTiers();
}

void QVLuckyDrawView::loadData()
{
    observe(QString::fromLatin1(LuckyDrawNotifications::kLuckyDraw), [this](const QVariantMap &) { drawCountAction(); });
    observe(QString::fromLatin1(LuckyDrawNotifications::kExchangeSuccess),
            [this](const QVariantMap &) { loadDrawNumber(); });
    m_rotaryTable->setDataSource(m_prizeModels);

    // Two loads side by side, met by a join; the hand-over waits for both.
    struct Join
    {
        int waiting = 2;
    };
    auto join = std::make_shared<Join>();
    const QPointer<QVLuckyDrawView> self(this);
    auto done = [self, join] {
        if (--join->waiting > 0 || !self)
            return;
        if (!self->m_drawData || self->m_prizeModels.isEmpty())
            return; // nothing to show: no draw, no prizes or a failed load
        const QList<RotaryModelPtr> prizes = self->m_prizeModels;
        const QList<QVLuckyDrawPayModel> tiers = self->m_payModels.value_or(QList<QVLuckyDrawPayModel>());
        const QString rules = self->m_drawData->drawContent;
        self->after(kHandOverDelay, [self, prizes, tiers, rules] {
            if (self)
                self->handOver(prizes, tiers, rules);
        });
    };

    const quint64 drawId = m_drawData ? m_drawData->drawId : 0;
    QObject *ctx = context();
    QVLuckDrawDataTool::getDrawPrizeDataWithId(
        drawId, ctx, [self, done, ctx](const std::optional<QList<QVLuckDrawPrize>> &prizes, const QString &) {
            if (!self || !prizes || prizes->isEmpty()) {
                done();
                return;
            }
            qDebug("peizeModels.count: %lld", static_cast<long long>(prizes->size()));
            // Each prize picture is decoded to cover the wheel's cell it is shown in.
            const QSize cell = (QSizeF(QVLuckyDrawRotaryTableView::kCellSide, QVLuckyDrawRotaryTableView::kCellSide) *
                                self->devicePixelRatioF()).toSize();
            QVLuckyDrawRotaryTableModel::getRotaryTableModel(
                *prizes, ctx,
                [self, done](const QList<RotaryModelPtr> &models) {
                    if (self)
                        self->m_prizeModels = models;
                    done();
                },
                {}, cell);
        });
    QVLuckDrawDataTool::getDrawPayModelCompletion(ctx, [self, done](const std::optional<QList<QVLuckyDrawPayModel>> &tiers,
                                                                    const QString &failureText) {
        if (self) {
            self->m_payModels = tiers;
            self->showTierFailure(tiers ? QString() : failureText);
        }
        done();
    });
}

void QVLuckyDrawView::handOver(const QList<RotaryModelPtr> &prizes, const QList<QVLuckyDrawPayModel> &tiers,
                               const QString &rules)
{
    // Tiers that arrived again since the join are newer than the ones it took.
    m_payView->setDataSource(m_payModels.value_or(tiers));
    // The list marks its first tier without telling the page: the amount stays "0" until the user clicks a tier.
    m_rotaryTable->setDataSource(prizes);
    m_rulesView->setRulesStr(rules);
    m_rotaryTable->setPrizeModels(m_prizeModels);
}

void QVLuckyDrawView::drawCountAction()
{
    // While the count is unknown, a draw answered asks for it again rather than claiming none are left.
    if (!m_countFailure.isNull()) {
        loadDrawNumber();
        return;
    }
    if (m_luckyDrawNumber == 0) {
        if (m_host)
            m_host->showAlertView(QStringLiteral("您已经没有抽奖次数了，请先领取抽奖次数"));
        return;
    }
    --m_luckyDrawNumber;
    qDebug("_luckyDrawNumber: %llu", static_cast<unsigned long long>(m_luckyDrawNumber));
    m_drawCountLabel->setText(QString::number(m_luckyDrawNumber));
    loadDrawNumber();
}

void QVLuckyDrawView::refreshAction()
{
    loadDrawNumber();
    if (!m_tierFailure.isNull())
        loadTiers();
}

void QVLuckyDrawView::reChargeAction()
{
    QVWebService *client = QVLuckDrawDataTool::service();
    const int loginType = client ? client->credentials().type.toInt() : 0;
    CommonTool::rechargeOrTell(0, loginType, m_payNum, [this](const QString &text) {
        if (m_host)
            m_host->showAlertView(text);
    });
}

void QVLuckyDrawView::luckyRecordAction()
{
    if (m_host)
        m_host->showLuckyRecordView();
}

void QVLuckyDrawView::helpAction()
{
    CommonTool::OpenUrl(CommonTool::customerServiceAddress());
}
