/*
 * Builds the coin campaign page from server data in three chained requests: the layout, then the
 * icon, then the status that fills the balance line. Each step relies on the one before, since the
 * icon is placed from the stored layout and the balance label from the icon's frame. Frames are
 * given in design coordinates measured from the bottom left and pinned inside one box. Presses
 * leave the page as notifications or through the host, which may be null. The rules dialog at the
 * end is a separate overlay that takes its text once and closes from its button.
 */
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinView.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityHost.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinTool.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "UI/Design.h"

// Indexed like kButtonNames, the action table in buildLayout and the server's button records. A
// change of order in one must be made in all of them.
const QSize QVActivityCoinView::kButtonSizes[5] = {{205, 205}, {136, 138}, {171, 175}, {171, 175}, {239, 239}};

namespace {

// Makes a button that paints nothing of its own, to be laid over a picture that carries the
// artwork. It takes the focus by Tab only, so a mouse press does not move the focus to it.
QPushButton *makeClearButton(QWidget *parent, const QString &name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    return button;
}

const char *const kButtonNames[5] = {"payBtn", "luckyDrawBtn", "signBtn", "ExchangeBtn", "useComputerBtn"};

} // namespace

QVActivityCoinView::QVActivityCoinView(IActivityHost *host, QWidget *parent) : UI::Page(parent), m_host(host)
{
    setObjectName(QStringLiteral("activityCoinPage"));
    setMinimumSize(kWidth, kHeight);
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("activityCoinBox"));
    m_box->setAutoFillBackground(true);
    Design::setBackground(m_box, Design::rgb(31, 32, 39));
    // On a page taller than the design the backdrop and the background picture cover the page, the views
    // the server places keep their distances from the top edge (it measures them from there) and the back
    // button keeps its place at the foot.
    BottomLeft::pinFrame(m_box, QRectF(0, 0, kWidth, kHeight), kHeight, BottomLeft::Taller::Grow);
    // Replies are handled in callbacks, so the views placed by the server are made there and their
    // pointers must be checked for null until then.
    loadData();
    // A successful exchange or sign-in reads only the balance line again; the layout and the icon
    // are not requested a second time.
    observe(QString::fromLatin1(ActivityNames::kExchangeSuccess), [this](const QVariantMap &) { getCoinData(); });
    observe(QString::fromLatin1(ActivityNames::kSignSuccess), [this](const QVariantMap &) { getCoinData(); });
}

// The callbacks hold a bare this. The class's own members are destroyed before the base class
// destructor runs, so the release has to happen in this body.
QVActivityCoinView::~QVActivityCoinView()
{
    // Nothing of the page may hear an answer once its members start to go.
    releaseContext();
}

// Turns the server's percentages into a bottom-left frame. xText is the distance of the left edge
// from the left, yText that of the top edge from the top. With yText "25" and height 33 the top
// edge lies at 0.75 of kHeight above the foot, and the frame's y is 33 less, because a frame is
// named by its lower edge. Two zeros put the view in the top left corner.
QRectF QVActivityCoinView::placement(const QString &xText, const QString &yText, qreal width, qreal height)
{
    const float x = float(ActivityJson::floatValue(xText)) * 0.01f;
    const float y = 1.0f - float(ActivityJson::floatValue(yText)) * 0.01f;
    return QRectF(qreal(float(kWidth) * x), qreal(float(kHeight) * y) - height, width, height);
}

QWidget *QVActivityCoinView::iconImageView() const
{
    return m_iconImageView;
}

QWidget *QVActivityCoinView::coinPicImageView() const
{
    return m_coinPicImageView;
}

// The explicit show is needed because Qt keeps a child hidden when it is added to a parent that is
// already visible, and these views are made after replies arrive.
void QVActivityCoinView::placeView(QWidget *view, const QRectF &frame, BottomLeft::Taller taller)
{
    BottomLeft::pinFrame(view, frame, kHeight, taller);
    view->show();
}

void QVActivityCoinView::loadData()
{
    // The icon request is nested so that m_model is set before the icon is placed. A failure does
    // not stop the chain: the completion still runs with empty records, so the later steps follow.
    QVActivityCoinTool::getActivityCoin(context(), [this](const std::optional<QVActivityCoinModel> &model,
                                                          const std::optional<QList<QVActivityCoinBtnModel>> &buttons,
                                                          const QString &) {
        buildLayout(model, buttons);
        QVActivityCoinTool::getActivityCoinIcon(context(), [this](const std::optional<QString> &address,
                                                                  const QString &) {
            const QVActivityCoinModel layout = m_model.value_or(QVActivityCoinModel());
            if (!m_iconImageView) {
                m_iconImageView = new PictureView(m_box);
                m_iconImageView->setObjectName(QStringLiteral("IconImageView"));
            }
            // Same anchor and height as the coin picture in buildLayout, so the 33 by 33 icon
            // covers the left end of that 253 wide strip. The frame is kept in design coordinates
            // because getCoinData derives the label's place from it.
            m_iconFrame = placement(layout.activityCoinX, layout.activityCoinY, 33, 33);
            placeView(m_iconImageView, m_iconFrame);
            RemotePicture::load(m_iconImageView, address.value_or(QString()));
            // Comes last because the balance label is placed once, from m_iconFrame.
            getCoinData();
        });
    });
}

void QVActivityCoinView::buildLayout(const std::optional<QVActivityCoinModel> &model,
                                     const std::optional<QList<QVActivityCoinBtnModel>> &buttons)
{
    // Kept beyond this call: the icon reply reads the position from it and ruleAction the rules
    // text.
    m_model = model;
    m_buttonModels = buttons.value_or(QList<QVActivityCoinBtnModel>());
    // A failed request builds the page from empty values: every position reads 0 and no picture shows.
    const QVActivityCoinModel layout = model.value_or(QVActivityCoinModel());

    // Made before the other views because Qt stacks later siblings on top; the background would
    // otherwise hide them.
    if (!m_bgImageView) {
        m_bgImageView = new PictureView(m_box);
        m_bgImageView->setObjectName(QStringLiteral("bgImageView"));
    }
    placeView(m_bgImageView, QRectF(0, 0, kWidth, kHeight), BottomLeft::Taller::Cover);
    RemotePicture::load(m_bgImageView, layout.activeBackground);

    if (!m_coinPicImageView) {
        m_coinPicImageView = new PictureView(m_box);
        m_coinPicImageView->setObjectName(QStringLiteral("coinPicImageView"));
    }
    placeView(m_coinPicImageView, placement(layout.activityCoinX, layout.activityCoinY, 253, 33));
    RemotePicture::load(m_coinPicImageView, layout.activityCoinPic);
    qDebug("[coinModel.activityCoinY floatValue]: %f", ActivityJson::floatValue(layout.activityCoinY));

    if (!m_ruleBtn) {
        m_ruleBtn = new QVButton(m_box);
        m_ruleBtn->setObjectName(QStringLiteral("ruleBtn"));
        m_ruleBtn->setFlat(true);
        m_ruleBtn->setFocusPolicy(Qt::TabFocus);
        m_ruleBtn->setText(QStringLiteral("活动规则"));
        QFont font = Design::font(12);
        font.setUnderline(true);
        m_ruleBtn->setFont(font);
        m_ruleBtn->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; color: white; padding: 0; }"));
        connect(m_ruleBtn, &QPushButton::clicked, this, [this] { ruleAction(); });
    }
    placeView(m_ruleBtn, placement(layout.activityX, layout.activityY, 65, 18));

    using Action = void (QVActivityCoinView::*)();
    // Entry i belongs to server record i, so the record's place in the list, not its content,
    // decides what a button does.
    const Action actions[5] = {&QVActivityCoinView::payAction, &QVActivityCoinView::luckyDrawAction,
                               &QVActivityCoinView::signAction, &QVActivityCoinView::ExchangeAction,
                               &QVActivityCoinView::useComputerAction};
    for (int i = 0; i < 5; ++i) {
        // Fewer than five records: the missing buttons come from empty values.
        const QVActivityCoinBtnModel record = i < m_buttonModels.size() ? m_buttonModels.at(i) : QVActivityCoinBtnModel();
        const QRectF frame = placement(record.butX, record.butY, kButtonSizes[i].width(), kButtonSizes[i].height());
        // The picture only shows the artwork; the clear button laid on the same frame takes the
        // press.
        auto *picture = new QVAlphaImageView(m_box);
        picture->setObjectName(QString::fromLatin1(kButtonNames[i]) + QStringLiteral("Image"));
        placeView(picture, frame);
        RemotePicture::load(picture, record.butPic);
        QPushButton *button = nullptr;
        if (i < m_buttons.size()) {
            button = m_buttons.at(i);
        } else {
            button = makeClearButton(m_box, QString::fromLatin1(kButtonNames[i]));
            // Copied into the lambda by value, since the table is local and gone by the time of a
            // click.
            const Action action = actions[i];
            connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
            m_buttons.append(button);
        }
        placeView(button, frame);
        // The button must lie above its picture to receive presses; one kept from an earlier build
        // would otherwise stay beneath the newer picture.
        button->raise();
    }
    // Sent before the icon and the balance are requested, so listeners can count on the layout
    // views only.
    emit layoutBuilt();
}

// Reads the status and refreshes the balance line. The label and the back button are made on the
// first reply, whether it succeeded or not; later replies change only the label's text.
void QVActivityCoinView::getCoinData()
{
    QVActivityCoinStatusModel::getIActivityCoinStatus(context(), [this](const std::optional<QVActivityCoinStatusModel> &status,
                                                                        const QString &) {
        if (!m_activityCoinLabel) {
            m_activityCoinLabel = new QLabel(m_box);
            m_activityCoinLabel->setObjectName(QStringLiteral("ActivityCoinLabel"));
            m_activityCoinLabel->setTextFormat(Qt::PlainText);
            Design::setFont(m_activityCoinLabel, 14);
            Design::setTextColor(m_activityCoinLabel, Qt::white);
            // Beside the icon, level with its lower edge; placed once.
            const QRectF icon = m_iconImageView ? m_iconFrame : QRectF();
            // An icon at x 100 gives a label at 100 + 33 + 5 = 138. Both share the same y,
            // measured from the bottom, so their lower edges align although the label is 20 high
            // and the icon 33.
            placeView(m_activityCoinLabel, QRectF(icon.x() + icon.width() + 5, icon.y(), 150, 20));
        }
        if (!m_backBtn) {
            auto *picture = new QLabel(m_box);
            picture->setObjectName(QStringLiteral("returnBtnImage"));
            picture->setPixmap(imageNamed(QStringLiteral("returnBtn")));
            picture->setScaledContents(true);
            placeView(picture, QRectF(30, 10, 40, 20), BottomLeft::Taller::Foot);
            m_backBtn = makeClearButton(m_box, QStringLiteral("backBtn"));
            m_backBtn->setText(QStringLiteral("返回"));
            Design::setFont(m_backBtn, 14);
            // Replaces the sheet set by makeClearButton instead of adding to it, so the
            // transparent background and the missing border are stated again.
            m_backBtn->setStyleSheet(
                QStringLiteral("QPushButton { background: transparent; border: none; color: white; padding: 0; }"));
            placeView(m_backBtn, QRectF(60, 10, 40, 20), BottomLeft::Taller::Foot);
            connect(m_backBtn, &QPushButton::clicked, this, [this] { backAction(); });
        }
        // The number comes from the host and only the coin's name from the reply. With a count of
        // 120 and a failed status the label still reads "120 " with an empty name; without a host
        // the count is 0.
        const quint32 count = m_host ? m_host->coinCount() : 0;
        // Both values go into one arg call, which fills the markers in a single pass, so a name
        // that contains "%1" is shown as it is.
        m_activityCoinLabel->setText(
            QStringLiteral("%1 %2").arg(QString::number(count), status ? status->activeCname : QString()));
        // Sent after failed replies too, so it marks a refreshed label, not a successful read.
        emit balanceUpdated();
    });
}

void QVActivityCoinView::payAction()
{
    // The text handed to the callback is shown by the host's message box; without a host it is
    // dropped and the login type counts as 0.
    CommonTool::rechargeOrTell(0, m_host ? m_host->loginType() : 0, QString(QLatin1String("")), [this](const QString &text) {
        if (m_host)
            m_host->showAlertView(text);
    });
}

void QVActivityCoinView::luckyDrawAction()
{
    // The stored flag is read at each press, so a change takes effect without rebuilding the page.
    // The page opens nothing itself: it only sends the notification.
    if (UserDefaults_getBool(QString::fromLatin1(ActivityNames::kIsLuckModel))) {
        Notification_send(QString::fromLatin1(ActivityNames::kLuckyDraw));
        return;
    }
    if (m_host)
        m_host->showAlertView(QStringLiteral("抽奖活动未开"));
}

void QVActivityCoinView::signAction()
{
    // Has its own flag, independent of the lucky draw's.
    if (UserDefaults_getBool(QString::fromLatin1(ActivityNames::kIsSignActivityModel))) {
        Notification_send(QString::fromLatin1(ActivityNames::kActivitySign));
        return;
    }
    if (m_host)
        m_host->showAlertView(QStringLiteral("签到活动未开"));
}

void QVActivityCoinView::ExchangeAction()
{
    Notification_send(QString::fromLatin1(ActivityNames::kActivityExchangeView));
}

void QVActivityCoinView::useComputerAction()
{
    // Sends the same notification as backAction, so both buttons leave the page in the same way.
    Notification_send(QString::fromLatin1(ActivityNames::kBackToMain));
}

void QVActivityCoinView::ruleAction()
{
    // The rules text travels inside the notification. It is empty while no layout has arrived or
    // when the layout request failed.
    Notification_send(QString::fromLatin1(ActivityNames::kLoadRuleView),
                      {{QString::fromLatin1(ActivityNames::kRuleStr),
                        m_model ? m_model->activityCentent : QString(QLatin1String(""))}});
}

void QVActivityCoinView::backAction()
{
    Notification_send(QString::fromLatin1(ActivityNames::kBackToMain));
}

// --- Rules dialog -----------------------------------------------------------------------------------------

QVActivityCoinRuleView::QVActivityCoinRuleView(QWidget *host)
    : ActivityOverlay(host, Design::veil())
{
    setObjectName(QStringLiteral("activityCoinRuleView"));
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("ruleBox"));
    box->setStyleSheet(QStringLiteral("#ruleBox { background: %1; border: none; border-radius: 3px; }")
                           .arg(Design::cssColor(Design::rgb(43, 46, 59))));
    box->setAttribute(Qt::WA_StyledBackground);
    // The box spans x 350 to 790 and y 72 to 546, so its centre is at x 570. The title (520 + 50)
    // and the button (510 + 60) are children of the overlay, not of the box, and are centred on
    // that same line; moving the box means moving them as well.
    place(box, QRectF(350, 72, 440, 474));

    auto *line = new QWidget(box);
    line->setObjectName(QStringLiteral("lineView"));
    line->setAutoFillBackground(true);
    // The platform's grey: half white.
    Design::setBackground(line, Design::rgb(128, 128, 128));
    // Converted within the box's height of 474: the line's top is at 474 - 80 - 1 = 393. Seen from
    // the overlay's foot it lies at 72 + 80 = 152, just below the text area, which starts at 155.
    line->setGeometry(BottomLeft::toTopLeftRect(QRectF(0, 80, 440, 1), 474));

    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("ConfirmLabel"));
    title->setTextFormat(Qt::PlainText);
    title->setText(QStringLiteral("活动说明"));
    title->setAlignment(Qt::AlignCenter);
    Design::setFont(title, 16);
    Design::setTextColor(title, Qt::white);
    place(title, QRectF(520, 509, 100, 20));

    m_confirmBtn = new QPushButton(QStringLiteral("确定"), this);
    m_confirmBtn->setObjectName(QStringLiteral("ConfirmBtn"));
    m_confirmBtn->setFocusPolicy(Qt::TabFocus);
    Design::setFont(m_confirmBtn, 14);
    const QString yellow = Design::cssColor(Design::rgb(255, 196, 31));
    // The radius of 20 is half the button's height of 40, which gives round ends. The single arg
    // fills both %1 markers, so the colour stays the same while pressed.
    m_confirmBtn->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 20px; }"
                                               "QPushButton:pressed { background: %1; }")
                                    .arg(yellow));
    place(m_confirmBtn, QRectF(510, 98, 120, 40));
    connect(m_confirmBtn, &QPushButton::clicked, this, [this] { ConfirmAction(); });
    Keyboard::markPopUp(this, m_confirmBtn, m_confirmBtn);
}

// The text view is created here and not in the constructor, and its pointer doubles as the mark
// that a text was already set.
void QVActivityCoinRuleView::setRuleStr(const QString &text)
{
    // The dialog shows the text of its first call only.
    if (m_ruleMsgTextView)
        return;
    m_ruleMsgTextView = new QTextEdit(this);
    m_ruleMsgTextView->setObjectName(QStringLiteral("ruleMsgTextView"));
    m_ruleMsgTextView->setReadOnly(true);
    m_ruleMsgTextView->setAcceptRichText(false);
    m_ruleMsgTextView->setFrameShape(QFrame::NoFrame);
    m_ruleMsgTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_ruleMsgTextView->setLineWrapMode(QTextEdit::WidgetWidth);
    Design::setFont(m_ruleMsgTextView, 14);
    m_ruleMsgTextView->setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: white; border: none; }")
                                         .arg(Design::cssColor(Design::rgb(43, 46, 59))));
    // Set as plain text, so markup in the server's rules appears literally.
    m_ruleMsgTextView->setPlainText(text.isNull() ? QString(QLatin1String("")) : text);
    // The top edge is at 155 + 344 = 499, ten below the title's lower edge at 509.
    place(m_ruleMsgTextView, QRectF(360, 155, 430, 344));
    // Needed when the dialog is already visible as the text arrives.
    m_ruleMsgTextView->show();
}

void QVActivityCoinRuleView::ConfirmAction()
{
    removeFromSuperview();
}
