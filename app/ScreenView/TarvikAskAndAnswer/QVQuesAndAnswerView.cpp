/*
 * Draws the daily question over the session screen, takes the user's answer, and provides the
 * short result message shown afterwards. setDataArray() stores the questions and puts up the first
 * through answerWrongAndNextQuestion(), which draws a question at random and mixes its answers. A
 * click ends in examineAnswer(): a wrong answer puts up another question, while the right one
 * saves the day's answer, asks for the reward unless the questions are local, and sends the
 * notification for removing the dialog. The dialog never deletes itself; its host does that and
 * fills the result view.
 */
#include "ScreenView/TarvikAskAndAnswer/QVQuesAndAnswerView.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegion>

#include <algorithm>

#include "CommonTool/HelpMethod.h"
#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Manager/QVUserManager.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"
#include "ScreenView/SessionAccount.h"
#include "Resources/Artwork.h"
#include "UI/Design.h"

namespace {
// The platform's grey (half white) of the reward line.
const QColor kTailGrey = Design::rgb(128, 128, 128);

// The text is plain, so markup in a question or answer shows as typed. Mouse events pass through
// the label to whatever lies beneath it.
QLabel *plainLabel(QWidget *parent, qreal points, const QColor &colour, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    Design::setFont(label, points);
    Design::setTextColor(label, colour);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Bottom-left frames inside the dialog.
QRect inDialog(int x, int y, int w, int h)
{
    // y counts up from the dialog's bottom edge. The reward line's (40, 10, 270, 16) thus ends 10
    // above that edge and has its top at kDialogHeight - 26.
    return BottomLeft::toTopLeftRect(QRectF(x, y, w, h), QVQuesAndAnswerView::kDialogHeight);
}
} // namespace

QVQuesAndAnswerView::QVQuesAndAnswerView(const QRect &frame, QWidget *parent)
    : QWidget(parent)
    , m_bgButton(new QPushButton(this))
    , m_mainView(new QWidget(this))
{
    setObjectName(QStringLiteral("QVQuesAndAnswerView"));
    setCursor(Qt::ArrowCursor);
    setGeometry(frame);
    // Every click outside the dialog stops on this transparent button.
    m_bgButton->setObjectName(QStringLiteral("bgButton"));
    m_bgButton->setFlat(true);
    // Takes no focus, so a click beside the dialog leaves the keyboard where it was. The button
    // must stay beneath m_mainView, or it would cover the answers.
    m_bgButton->setFocusPolicy(Qt::NoFocus);
    Accessible::setDecorative(m_bgButton);
    m_bgButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));

    m_mainView->setObjectName(QStringLiteral("mainView"));
    m_mainView->setFixedSize(kDialogWidth, kDialogHeight);
    auto *bg = new QLabel(m_mainView);
    bg->setObjectName(QStringLiteral("bgImageView"));
    bg->setGeometry(0, 0, kDialogWidth, kDialogHeight);
    bg->setPixmap(
        Artwork::renderUncached(QStringLiteral("AnswerBg"), devicePixelRatioF(), QSize(kDialogWidth, kDialogHeight)));

    const int buttonY[3] = {171, 109, 50};
    const int labelY[3] = {175, 115, 55};
    // Siblings made later lie on top, so each row is made as picture, text, then transparent
    // button, which gets the clicks. In the first row the picture's top is at 171 + 45 = 216 and
    // the text's at 175 + 30 = 205, so the text starts 11 lower.
    for (int n = 0; n < 3; ++n) {
        auto *item = new QLabel(m_mainView);
        item->setGeometry(inDialog(30, buttonY[n], 302, 45));
        item->setPixmap(Artwork::render(QStringLiteral("item_bg"), devicePixelRatioF(), QSize(302, 45)));
        m_answerLabels[n] = plainLabel(m_mainView, 12, Qt::white, n == 0 ? "answerLabel1" : n == 1 ? "answerLabel2" : "answerLabel3");
        m_answerLabels[n]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_answerLabels[n]->setGeometry(inDialog(50, labelY[n], 302, 30));
        auto *button = new QPushButton(m_mainView);
        button->setObjectName(QStringLiteral("chooseAnswerBtn%1").arg(n + 1));
        button->setFlat(true);
        // Tab reaches the button, but a click does not move the focus to it.
        button->setFocusPolicy(Qt::TabFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
        button->setGeometry(inDialog(30, buttonY[n], 302, 45));
        m_answerButtons[n] = button;
    }
    connect(m_answerButtons[0], &QPushButton::clicked, this, [this] { chooseAnswer1Action(); });
    connect(m_answerButtons[1], &QPushButton::clicked, this, [this] { chooseAnswer2Action(); });
    connect(m_answerButtons[2], &QPushButton::clicked, this, [this] { chooseAnswer3Action(); });

    m_tailLabel = plainLabel(m_mainView, 10, kTailGrey, "tailLabel");
    m_tailLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_tailLabel->setGeometry(inDialog(40, 10, 270, 16));
    // The question comes by itself and leaves the keys with the cloud computer; the user reaches it by Tab from
    // the toolbar shown by its key. There Tab walks the answers and Return gives the one with the focus;
    // answering is the only way out, so Escape does nothing.
    Accessible::setRole(this, QAccessible::Dialog);
    Keyboard::markSidePopUp(this, nullptr, nullptr);
    // Places the children before any real resize event comes; the handler ignores its argument, so
    // null will do.
    resizeEvent(nullptr);
}

// Keeps the click-stopping button over the whole view and the dialog in its centre. In a view
// smaller than the dialog the offsets turn negative and the dialog overhangs the edges.
void QVQuesAndAnswerView::resizeEvent(QResizeEvent *)
{
    m_bgButton->setGeometry(rect());
    const QRectF frame((width() - kDialogWidth) / 2, (height() - kDialogHeight) / 2, kDialogWidth, kDialogHeight);
    m_mainView->setGeometry(BottomLeft::toTopLeftRect(frame, height()));
}

// The view paints the dim itself; the button over it is transparent and lets it show.
void QVQuesAndAnswerView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    Design::fillRepaint(painter, event, Design::veil());
}

// An ignored press would go on to the parent widget, so it is accepted here.
void QVQuesAndAnswerView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

// setIsLocal() must come before this call, since the reward line is chosen here: local questions
// earn no reward and leave it empty.
void QVQuesAndAnswerView::setDataArray(const QList<QVQuesModel> &questions)
{
    m_tailLabel->setText(m_isLocal ? QString() : kRewardLine);
    m_dataArray = getRandomArrFrome(questions);
    if (!m_dataArray.isEmpty())
        answerWrongAndNextQuestion();
}

void QVQuesAndAnswerView::answerWrongAndNextQuestion()
{
    if (m_dataArray.isEmpty())
        return;
    // Draws an index from 0 to size - 1. Nothing is taken off the list, so the question just
    // missed can come up again.
    m_selectIndex = qsizetype(QRandomGenerator::global()->bounded(quint64(m_dataArray.size())));
    const QVQuesModel &question = m_dataArray.at(m_selectIndex);
    const QString texts[3] = {question.c_answer, question.w_answer1, question.w_answer2};
    const QList<int> order = getRandomArrFrome(QList<int>{0, 1, 2});
    const QString letters[3] = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    QString rightLetter;
    for (int n = 0; n < 3; ++n) {
        // order.at(n) is the index in texts of the answer at place n, and index 0 is the right
        // one. With order {2, 0, 1}, A shows w_answer2, B shows c_answer and C shows w_answer1, so
        // rightLetter is B.
        if (order.at(n) == 0)
            rightLetter = letters[n];
    }
    if (!m_questionLabel) {
        // Made with the first question, so it lies over the dialog's picture.
        m_questionLabel = plainLabel(m_mainView, 14, Design::rgb(151, 4, 227), "questionLabel");
        m_questionLabel->setWordWrap(true);
        // Its text starts at the top of its frame, as every text field's does.
        m_questionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_questionLabel->setGeometry(inDialog(40, 230, kDialogWidth - 80, 50));
        // At most two lines show: a longer question is cut after its second line.
        const int twoLines = 2 * QFontMetrics(m_questionLabel->font()).lineSpacing();
        // With a line spacing of 20, the top 40 of the 50 rows stay visible; with 30, the frame's
        // height of 50 is the limit.
        m_questionLabel->setMask(QRegion(0, 0, m_questionLabel->width(), std::min(twoLines, m_questionLabel->height())));
        // A child added to a parent already on screen stays hidden until shown, and the host shows
        // the dialog before it hands over the questions.
        m_questionLabel->show();
    }
    m_questionLabel->setText(QStringLiteral("%1(正确答案是%2)").arg(question.ask, rightLetter));
    Accessible::setName(this, m_questionLabel->text());
    for (int n = 0; n < 3; ++n) {
        // Kept without the letter, because examineAnswer() compares with the bare c_answer.
        m_answers[n] = texts[order.at(n)];
        m_answerLabels[n]->setText(letters[n] + QLatin1Char('.') + m_answers[n]);
        Accessible::setName(m_answerButtons[n], m_answerLabels[n]->text());
    }
}

// Judges by the answer's text, not its place, so the mixing needs no undoing. The index is checked
// first, as at() needs a valid one.
void QVQuesAndAnswerView::examineAnswer(const QString &text)
{
    QVHelpGuideOverlay::releaseRemoteButton();
    if (m_selectIndex >= 0 && m_selectIndex < m_dataArray.size() && text == m_dataArray.at(m_selectIndex).c_answer) {
        ISessionAccount::share()->saveEverydayAnswer();
        if (!m_isLocal)
            getReward();
        // The host removes the dialog with deleteLater(), so this method can still finish after
        // the notification.
        Notification_send(GuideNames::kRemoveQuesAndAnswerView, QVariantMap{{GuideNames::kAnswerResult, kRightAnswer}});
    } else {
        answerWrongAndNextQuestion();
    }
    qDebug("chooseAnswer1Action: %s", qPrintable(text));
}

void QVQuesAndAnswerView::getReward()
{
    // Counts the requests made, whether or not they succeed.
    ++m_rewardRequests;
    const auto user = QVUserManager::share()->user();
    // Delivered to the service even when the dialog has gone by the time it answers.
    QVQuesModel::getQuestionRewardCompletion(user ? user->uid : QString(), nullptr, [](const QString &message) {
        if (message.contains(QStringLiteral("成功")))
            qDebug("领取成功");
    });
}

// ----- QVQuesResultView

QVQuesResultView::QVQuesResultView(QWidget *view)
    : QWidget(view)
    , m_box(new QWidget(this))
    , m_alertLabel(new QLabel(m_box))
{
    setObjectName(QStringLiteral("QVQuesResultView"));
    setGeometry(0, 0, view->width(), view->height());
    m_box->setObjectName(QStringLiteral("resultBox"));
    m_box->setFixedSize(300, 60);
    m_box->setAttribute(Qt::WA_StyledBackground);
    // The #resultBox selector keeps the background and rounded corners off the label inside the
    // box.
    m_box->setStyleSheet(QStringLiteral("#resultBox { background: rgb(31,32,39); border-radius: 8px; }"));
    m_alertLabel->setObjectName(QStringLiteral("AlertLabel"));
    m_alertLabel->setTextFormat(Qt::PlainText);
    m_alertLabel->setAlignment(Qt::AlignCenter);
    Design::setFont(m_alertLabel, 14);
    Design::setTextColor(m_alertLabel, Qt::white);
    m_alertLabel->setGeometry(0, 0, 300, 60);
    resizeEvent(nullptr);
}

void QVQuesResultView::resizeEvent(QResizeEvent *)
{
    // Centres the 300 x 60 box with its lower edge 100 above the view's bottom. In a 1280 x 720
    // view it goes to (490, 560) and ends at 620.
    m_box->move((width() - 300) / 2, height() - 100 - 60);
}

// The view covers its whole parent, not just the box, so a press beside the message stops here
// too.
void QVQuesResultView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}
