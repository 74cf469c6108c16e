/*
 * Puts a veil over the host window and builds two overlays on it: the session-end dialog and the
 * appeal confirmation. The host fills the dialog, sets the user time and calls showState; the
 * submit methods check the feedback and start requestApplelingWithfbtype, whose answer ends in
 * handleFeedReply. An appeal takes a longer way: deductCoinAction posts a notification, the host
 * shows the overlay, and its confirmation asks the host to start the request on the dialog.
 * m_pending keeps requests from overlapping, and m_appealingArray is the dialog's copy of the
 * stored appeals.
 */
#include "Moudule/DownHintView/QVDownHintView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "Controls/ImageNamed.h"
#include "Controls/KeyboardConventions.h"
#include "Moudule/DownHintView/QVFlatButton.h"
#include "Moudule/DownHintView/QVStarEvaluationView.h"
#include "UI/Design.h"

namespace {

const QColor kYellow = Design::rgb(255, 196, 31);
const QColor kPanel = Design::rgb(43, 46, 59);
const QColor kSoftText = Design::rgb(135, 143, 167);
const QColor kLine = QColor(Qt::gray);

// Hands the widget back so that it can be created, placed and stored in one statement. The y
// values grow upward: the dialog's panel spans 120 to 550, so its title at 520 sits near the top
// and its buttons at 140 near the bottom.
template <typename W> W *placed(W *widget, qreal x, qreal y, qreal w, qreal h)
{
    BottomLeft::pinFrame(widget, QRectF(x, y, w, h));
    return widget;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

QVVeilView::QVVeilView(QWidget *host) : QWidget(host)
{
    setAttribute(Qt::WA_StyledBackground, false);
    if (host) {
        setGeometry(0, 0, host->width(), host->height());
        // Qt does not resize a child along with its parent unless a layout does, so the veil
        // watches the host and follows it.
        host->installEventFilter(this);
    }
}

void QVVeilView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    Design::fillRepaint(painter, event, Design::veil());
}

// QWidget ignores a press by default, which would pass it on to the host; accepting it ends it
// here.
void QVVeilView::mousePressEvent(QMouseEvent *event)
{
    // Nothing under the veil reacts while it shows.
    event->accept();
}

void QVVeilView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayoutOverlay();
}

bool QVVeilView::eventFilter(QObject *watched, QEvent *event)
{
    // A widget already has its new size when its Resize event arrives, so the parent can be
    // measured here. The event is passed on, since the host must still handle it.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------

QVDownHintView::QVDownHintView(QWidget *host, IDownHintHost *hostWindow, const QVAppealStore &appeals)
    : QVVeilView(host), m_host(hostWindow), m_appeals(appeals)
{
    setObjectName(QStringLiteral("QVDownHintView"));
    // The dialog's frames are given in the main window's nominal area, kept in the middle of the host.
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    using ServiceViews::makeBox;
    using ServiceViews::makeLabel;
    const Qt::Alignment left = Qt::AlignLeft;
    const Qt::Alignment centre = Qt::AlignHCenter;

    placed(makeBox(this, QStringLiteral("box"), kPanel, 6), 390, 120, 360, 430);

    m_downtipsLabel = placed(makeLabel(this, QStringLiteral("downtipsLabel"), QStringLiteral("下机提示"), 14, Qt::white, left),
                             540, 520, 63, 20);
    // The labels, inputs and buttons start hidden until showState picks those that fit the
    // session; the panel and the two lines stay visible.
    m_downtipsLabel->hide();

    m_deleteBtn = new QPushButton(this);
    m_deleteBtn->setObjectName(QStringLiteral("deleteBtn"));
    m_deleteBtn->setFlat(true);
    {
        // The close mark is drawn dark for light buttons; on this dark panel it takes the dialog's grey text colour.
        QPixmap mark = imageNamed(QStringLiteral("Disc_close"));
        // SourceIn replaces the colour but keeps the alpha, so the mark's shape survives. A
        // painter cannot open on a null pixmap, so a missing image leaves the button without an
        // icon.
        if (!mark.isNull()) {
            QPainter painter(&mark);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(mark.rect(), QColor(135, 143, 167));
        }
        m_deleteBtn->setIcon(QIcon(mark));
    }
    m_deleteBtn->setIconSize(QSize(16, 16));
    m_deleteBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    placed(m_deleteBtn, 720, 520, 16, 16);
    m_deleteBtn->hide();
    connect(m_deleteBtn, &QPushButton::clicked, this, &QVDownHintView::deleteAction);
    Keyboard::markPopUp(this, nullptr, m_deleteBtn);

    m_star = new QVStarEvaluationView(QSize(248, 34), 5, this);
    placed(m_star, 450, 470, 248, 34);
    m_star->setActualScore(5);
    m_star->setFullScore(5);
    // Set after the initial scores, because didChangeStar uses m_feedback, which is created
    // further down.
    m_star->setOnChange([this] { didChangeStar(); });
    m_star->hide();

    m_less5Minuteslabel = placed(makeLabel(this, QStringLiteral("less5Minuteslabel"),
                                           QStringLiteral("系统检测到您本次上机时间不足3分钟"), 16, kYellow, centre),
                                 412, 475, 320, 20);
    m_less5Minuteslabel->hide();
    m_tipsLabel = placed(makeLabel(this, QStringLiteral("tipsLabel"), QStringLiteral("请您对本次体验的满意度评分"), 10,
                                   Qt::white, centre),
                         490, 452, 165, 16);
    m_tipsLabel->hide();

    placed(makeBox(this, QStringLiteral("lineHeadView"), kLine), 390, 444, 360, 1);

    m_midRoomLabel = placed(makeLabel(this, QStringLiteral("MidRoomLabel"), QString(), 12, Qt::white, left), 410, 415, 355, 15);
    m_hwConfigLabel = placed(makeLabel(this, QStringLiteral("hwConfigLabel"), QString(), 12, Qt::white, left), 410, 394, 325, 15);
    m_timeLabel = placed(makeLabel(this, QStringLiteral("timeLabel"), QString(), 12, Qt::white, left), 410, 373, 305, 15);
    m_couponLabel = placed(makeLabel(this, QStringLiteral("couponLabel"), QString(), 12, Qt::white, left), 410, 352, 325, 15);
    m_machnieCodeLabel = placed(makeLabel(this, QStringLiteral("machnieCodeLabel"), QString(), 12, Qt::white, left), 410, 330, 305, 15);
    for (QLabel *label : {m_midRoomLabel, m_hwConfigLabel, m_timeLabel, m_couponLabel, m_machnieCodeLabel})
        label->hide();

    m_feedback = new QPlainTextEdit(this);
    m_feedback->setObjectName(QStringLiteral("feedbackTextView"));
    m_feedback->setPlaceholderText(QStringLiteral("你可以在此填写本次体验评价(50字以内)"));
    m_feedback->setFont(Design::font(12));
    // The 26 px of bottom padding keep typed text clear of the word counter laid over the lower
    // right corner.
    m_feedback->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; border: 1px solid gray;"
                                             " border-radius: 6px; padding: 4px 4px 26px 4px; }")
                                  .arg(Design::cssColor(kSoftText)));
    {
        QPalette palette = m_feedback->palette();
        palette.setColor(QPalette::PlaceholderText, Qt::gray);
        m_feedback->setPalette(palette);
    }
    placed(m_feedback, 410, 223, 320, 100);
    m_feedback->hide();
    connect(m_feedback, &QPlainTextEdit::textChanged, this, &QVDownHintView::contextDidChange);

    m_wordNumLabel = placed(makeLabel(this, QStringLiteral("wordNumLabel"), QStringLiteral("0/50"), 12, Qt::gray, centre),
                            660, 223, 70, 30);
    // The counter covers x 660 to 730 and y 223 to 253 of the feedback box, so clicks there must
    // pass through to the editor.
    m_wordNumLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_wordNumLabel->hide();

    placed(makeBox(this, QStringLiteral("lineTailView"), kLine), 390, 208, 360, 1);

    m_warmTipsLabel = placed(makeLabel(this, QStringLiteral("warmTipsLabel"), QString(), 12, kSoftText, centre), 390, 188, 360, 16);
    m_warmTipsLabel->hide();

    m_submitBtn = placed(new QVFlatButton(QStringLiteral("提交"), ServiceViews::filledLook(20, 16), this), 420, 140, 300, 40);
    m_submitBtn->setObjectName(QStringLiteral("submitBtn"));
    m_submitBtn->hide();
    connect(m_submitBtn, &QPushButton::clicked, this, &QVDownHintView::submitAction);

    m_submitQuestionBtn = placed(new QVFlatButton(QStringLiteral("提交问题"), ServiceViews::filledLook(20, 16), this), 410, 140, 150, 40);
    m_submitQuestionBtn->setObjectName(QStringLiteral("submitQuestionBtn"));
    m_submitQuestionBtn->hide();
    connect(m_submitQuestionBtn, &QPushButton::clicked, this, &QVDownHintView::submitQuestionAction);

    m_deductCoinBtn = placed(new QVFlatButton(QStringLiteral("扣点申诉"), ServiceViews::outlinedLook(20, 16), this), 580, 140, 150, 40);
    m_deductCoinBtn->setObjectName(QStringLiteral("deductCoinBtn"));
    m_deductCoinBtn->setDisabledLook(Qt::gray, Qt::gray, Qt::white);
    m_deductCoinBtn->hide();
    connect(m_deductCoinBtn, &QPushButton::clicked, this, &QVDownHintView::deductCoinAction);

    // The day's appeals as they stand now: with both used the appeal button is greyed out.
    m_appealingArray = m_appeals.read();
    updateAppealButton();
}

void QVDownHintView::setToday(std::function<QDate()> today)
{
    m_today = std::move(today);
    // The constructor counted by the local date, so the button has to be worked out again for the
    // new one.
    updateAppealButton();
}

// Without an account the button stays enabled and nothing is counted. The count uses the cached
// m_appealingArray, not the store, so the array must be up to date before the call.
void QVDownHintView::updateAppealButton()
{
    const QString account = m_host ? m_host->currentAccount() : QString();
    m_deductCoinBtn->setEnabled(account.isEmpty()
                                || QVAppealStore::countIn(m_appealingArray, account, today()) != QVAppealStore::kAppealsPerDay);
}

// May be called again to switch states, as each element that differs is set both ways. The
// argument has to agree with the user time: submitAction judges the length again from m_userTime.
void QVDownHintView::showState(bool longSession)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_downtipsLabel, m_deleteBtn, m_midRoomLabel, m_hwConfigLabel,
                                                       m_timeLabel, m_couponLabel, m_machnieCodeLabel, m_warmTipsLabel})
        w->show();
    m_star->setVisible(longSession);
    m_tipsLabel->setVisible(longSession);
    m_less5Minuteslabel->setVisible(!longSession);
    // In a long session 5 stars hide the box and 4 show it; a short session has no visible stars,
    // so the box is shown regardless.
    m_feedback->setVisible(!longSession || m_star->actualScore() != 5);
    m_wordNumLabel->setVisible(!longSession);
    m_submitBtn->setVisible(longSession);
    m_submitQuestionBtn->setVisible(!longSession);
    m_deductCoinBtn->setVisible(!longSession);
    m_warmTipsLabel->setText(longSession ? QStringLiteral("温馨提示：上机时间不足15分钟，按照15分钟计算")
                                         : QStringLiteral("温馨提示：每人每天有2次扣点申诉机会，需写明问题反馈"));
    m_wordNumLabel->raise();
}

// Returns the message to show, or nothing when the text may be sent. The text is tested as typed,
// without trimming.
std::optional<QString> QVDownHintView::feedbackProblem(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("请填写反馈内容");
    if (CommonTool::judgeTheillegalCharacter(text))
        return QStringLiteral("填入内容不能带有特殊字符");
    return std::nullopt;
}

void QVDownHintView::didChangeStar()
{
    // Hiding the box keeps its text, so going from 4 stars to 5 and back loses nothing.
    m_feedback->setVisible(m_star->actualScore() != 5);
}

// Runs on typing, pasting and changes made by code. A paste of 53 characters is cut to 50, the
// counter reads "50/50" and the alert appears; it also appears at exactly 50, where nothing is
// cut. Sizes are in UTF-16 units, so a rare character outside the basic plane counts as two.
void QVDownHintView::contextDidChange()
{
    // setPlainText below emits textChanged and enters this method again; the flag ends that inner
    // call, so the counter and the alert are handled once.
    if (m_trimming)
        return;
    QString text = m_feedback->toPlainText();
    if (text.size() > kMaxFeedbackLength) {
        // Keep the first 50 characters and leave the cursor at the end.
        m_trimming = true;
        text.truncate(kMaxFeedbackLength);
        m_feedback->setPlainText(text);
        m_feedback->moveCursor(QTextCursor::End);
        m_trimming = false;
    }
    m_wordNumLabel->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxFeedbackLength));
    if (text.size() >= kMaxFeedbackLength && m_host)
        m_host->showAlertView(QStringLiteral("亲!最多只能输入50个字!请您合理安排内容!"));
}

void QVDownHintView::submitAction()
{
    QString fbtype;
    // A user time of "12分30秒" reads as 12 and gives fbtype "0"; " 2分40秒" reads as 2 and gives "1".
    if (SessionEnd::isLongSession(m_userTime)) {
        fbtype = QStringLiteral("0");
        // Full marks need no explanation. With 4 stars and an empty box the user gets a message
        // and nothing is sent.
        if (m_star->actualScore() < 5) {
            if (const auto problem = feedbackProblem(m_feedback->toPlainText())) {
                if (m_host)
                    m_host->showAlertView(*problem);
                return;
            }
        }
    } else {
        fbtype = QStringLiteral("1");
        if (const auto problem = feedbackProblem(m_feedback->toPlainText())) {
            if (m_host)
                m_host->showAlertView(*problem);
            return;
        }
    }
    requestApplelingWithfbtype(fbtype, QStringLiteral("0"));
}

// Unlike submitAction, this demands acceptable feedback whatever the score and the length of the
// session.
void QVDownHintView::submitQuestionAction()
{
    if (const auto problem = feedbackProblem(m_feedback->toPlainText())) {
        if (m_host)
            m_host->showAlertView(*problem);
        return;
    }
    requestApplelingWithfbtype(SessionEnd::isLongSession(m_userTime) ? QStringLiteral("0") : QStringLiteral("1"),
                               QStringLiteral("0"));
}

// Only checks and announces; the request goes out after the user confirms in the overlay. The
// feedback is checked first, so a text that cannot be sent does not reach the confirmation.
void QVDownHintView::deductCoinAction()
{
    if (const auto problem = feedbackProblem(m_feedback->toPlainText())) {
        if (m_host)
            m_host->showAlertView(*problem);
        return;
    }
    const QString account = m_host ? m_host->currentAccount() : QString();
    // Counted for the account and date of this click, because the button's enabled state dates
    // from its last update.
    if (QVAppealStore::countIn(m_appealingArray, account, today()) >= QVAppealStore::kAppealsPerDay) {
        if (m_host)
            m_host->showAlertView(QStringLiteral("申诉次数已满2次，请明天再来"));
        removeFromScreen();
        return;
    }
    Notification_send(QString::fromLatin1(DownHintNotifications::kShowAppealingView));
}

void QVDownHintView::deleteAction()
{
    removeFromScreen();
}

// Hiding keeps the object and the typed text, and a request under way can still complete on it.
void QVDownHintView::removeFromScreen()
{
    hide();
}

// Brackets each request. At its end the submit buttons come back unconditionally, the appeal
// button only while the count is below the day's limit.
void QVDownHintView::setSending(bool sending)
{
    m_pending = sending;
    m_submitBtn->setEnabled(!sending);
    m_submitQuestionBtn->setEnabled(!sending);
    if (sending)
        m_deductCoinBtn->setEnabled(false);
    else
        m_deductCoinBtn->setEnabled(
            QVAppealStore::countIn(m_appealingArray, m_host ? m_host->currentAccount() : QString(), today()) <
            QVAppealStore::kAppealsPerDay);
}

void QVDownHintView::requestApplelingWithfbtype(const QString &fbtype, const QString &ealtype)
{
    // The host calls this directly for a confirmed appeal, where disabled buttons are no barrier,
    // so the flag is tested here.
    if (m_pending)
        return;
    SessionEnd::FeedInput input;
    input.linkId = UserDefaults_getString(QString::fromLatin1(QVDownHintTool::kLinkIdKey));
    input.feedback = m_feedback->toPlainText();
    input.mhNum = m_mhNum;
    input.ealtype = ealtype;
    input.fbtype = fbtype;
    input.ping = m_ping;
    // The stars are hidden in a short session, so their initial 5 goes along unless the score was
    // set otherwise.
    input.score = m_star->actualScore();
    // Set before the call, so that even a completion running at once would clear the flag after it
    // was set.
    setSending(true);
    // The dialog waits for the answer: it leaves the screen once the service has replied, and stays (with
    // "网络异常") when no reply came, so nothing the user wrote is lost.
    QVDownHintTool::getFeedWithDic(SessionEnd::feedParams(input), this,
                                   [this, ealtype](const std::optional<QVFeedReply> &reply, const QString &failure) {
                                       // The dialog is the context object and completions are
                                       // dropped once it has gone, so the captured this is valid
                                       // here. ealtype is copied because the reference may not
                                       // outlive the caller.
                                       setSending(false);
                                       handleFeedReply(reply, failure, ealtype);
                                   });
}

// Turns the outcome into what the user sees. Appeals report through kFeedbackFail, success
// included, because the host shows that message in the overlay; failures and successes of other
// requests use the message box.
void QVDownHintView::handleFeedReply(const std::optional<QVFeedReply> &reply, const QString &failure,
                                     const QString &ealtype)
{
    const bool appeal = ealtype == QLatin1String("1");
    if (!reply) {
        if (appeal)
            Notification_send(QString::fromLatin1(DownHintNotifications::kFeedbackFail), {{QStringLiteral("message"), failure}});
        else if (m_host)
            m_host->showAlertView(failure);
        return;
    }
    // A reply of either kind hides the dialog, accepted or refused; only the missing reply above
    // leaves it open.
    removeFromScreen();
    const QString &message = reply->message;
    // Success is read from the wording, and for an appeal the retcode decides as well. "提交成功" with
    // retcode 0 is recorded and thanked for; with another retcode those words are shown and
    // nothing is recorded.
    if (message.contains(QStringLiteral("成功")) && appeal) {
        if (reply->accepted) {
            const QString account = m_host ? m_host->currentAccount() : QString();
            m_appeals.recordSuccess(account, today());
            // The store has just changed; without reading it again the next count would miss this
            // appeal.
            m_appealingArray = m_appeals.read();
            Notification_send(QString::fromLatin1(DownHintNotifications::kFeedbackFail),
                              {{QStringLiteral("message"),
                                QStringLiteral("您反馈和评价已收到，如有问题，我们将尽快处理，感谢您对我们的支持！")}});
        } else {
            // The service refused it: not counted, and its own words are shown.
            Notification_send(QString::fromLatin1(DownHintNotifications::kFeedbackFail), {{QStringLiteral("message"), message}});
        }
    } else if (message.contains(QStringLiteral("成功"))) {
        if (m_host)
            m_host->showAlertView(QStringLiteral("提交成功"));
    } else if (message.contains(QStringLiteral("三次"))) {
        // This wording goes to the overlay for ratings and questions too.
        Notification_send(QString::fromLatin1(DownHintNotifications::kFeedbackFail), {{QStringLiteral("message"), message}});
    }
}

// ---------------------------------------------------------------------------------------------------------

QString QVAppealTipsView::warningText()
{
    return QStringLiteral("您做的本次申诉将会让您在今天失去一次申诉机会，\n如果您已确定申诉反馈内容，请点击继续，否则请点\n击“取消”来修改申诉反馈内容");
}

QVAppealTipsView::QVAppealTipsView(QWidget *host) : QVVeilView(host)
{
    setObjectName(QStringLiteral("QVAppealTipsView"));
    BottomLeft::setNominalArea(this, BottomLeft::kMainWindowNominal);
    placed(ServiceViews::makeBox(this, QStringLiteral("box"), kPanel, 6), 390, 230, 360, 230);
    m_appealTipsLabel = placed(ServiceViews::makeLabel(this, QStringLiteral("appealTipsLabel"), warningText(), 12, kSoftText,
                                                       Qt::AlignLeft),
                               410, 350, 320, 70);
    // The warning brings its own line breaks, but an outcome message may be one long line and has
    // to wrap within the 320 wide label.
    m_appealTipsLabel->setWordWrap(true);
    placed(ServiceViews::makeBox(this, QStringLiteral("line"), kLine), 390, 300, 360, 1);
    m_confirmAppealBtn = placed(new QVFlatButton(QStringLiteral("确定"), ServiceViews::filledLook(20, 16), this), 410, 245, 150, 40);
    m_confirmAppealBtn->setObjectName(QStringLiteral("ConfirmAppealBtn"));
    m_cancelBtn = placed(new QVFlatButton(QStringLiteral("取消"), ServiceViews::outlinedLook(20, 16), this), 580, 245, 150, 40);
    m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // Takes the place of the two buttons above after confirming. Its middle, 494 + 75 = 569, lies
    // next to the panel's middle, 390 + 180 = 570.
    m_confirmAlreadySentBtn = placed(new QVFlatButton(QStringLiteral("确定"), ServiceViews::filledLook(20, 16), this), 494, 245, 150, 40);
    m_confirmAlreadySentBtn->setObjectName(QStringLiteral("ConfirmAlreadySentBtn"));
    m_confirmAlreadySentBtn->hide();
    // Cancelling only hides the overlay: nothing is sent, and the dialog keeps its text for
    // editing.
    connect(m_cancelBtn, &QPushButton::clicked, this, &QWidget::hide);
    connect(m_confirmAlreadySentBtn, &QPushButton::clicked, this, &QWidget::hide);
    connect(m_confirmAppealBtn, &QPushButton::clicked, this, &QVAppealTipsView::confirmAction);
    Keyboard::markPopUp(this, m_confirmAppealBtn, m_cancelBtn);
}

// A one-way step: nothing here resets m_sent or brings the first two buttons back, so an overlay
// confirms one appeal.
void QVAppealTipsView::confirmAction()
{
    m_sent = true;
    m_appealTipsLabel->setText(QString());
    m_confirmAppealBtn->hide();
    m_cancelBtn->hide();
    m_confirmAlreadySentBtn->show();
    // Posted last: were the text cleared afterwards, an outcome that arrived at once would be
    // wiped.
    Notification_send(QString::fromLatin1(DownHintNotifications::kHideDownHintView));
}

// Changes the text only and leaves the buttons as they are. raise() puts the overlay above
// siblings such as the dialog.
void QVAppealTipsView::showMessage(const QString &message)
{
    m_appealTipsLabel->setText(message);
    show();
    raise();
}
