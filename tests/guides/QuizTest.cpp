// The daily quiz: the reply table of "cloud_qa" (against the live test web service and as a pure table),
// the letter of the right answer, the day recorded, and the reward claimed only for the service's questions.

#include <QJsonArray>
#include <QFontMetrics>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "Manager/QVUserManager.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesAndAnswerView.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesModel.h"
#include "ScreenView/SessionToolsHost.h"
#include "Network/QVWebService.h"
#include "WebServicePeer.h"
#include "../session-tools/SessionToolsSupport.h"
#include "UI/Design.h"
#include "support/qtloop.h"
#include "support/ui/ManualClock.h"

using namespace toolstest;
using namespace GuideNames;

namespace {

// Text that is not a JSON object yields an empty object and no error, so a typing slip in a test's
// JSON shows up only as an unexpected decision.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The type of retcode counts as much as its value. Number 0 with a filled content array gives the
// service's questions and number 3 the built-in ones. The same codes as text, "0" or "3", give
// nothing, even when questions come with them, and so does a result or content of the wrong type.
TEST(QuizReply, DecisionTable)
{
    struct Row
    {
        const char *json; // null: no reply
        QVQuesModel::Decision decision;
        int questions;
    };
    using D = QVQuesModel::Decision;
    const Row rows[] = {
        {R"({"retcode":0,"result":{"content":[{"ask":"a","c_answer":"b","w_answer1":"c","w_answer2":"d","type":"1"}]}})", D::ServerQuestions, 1},
        {R"({"retcode":0,"result":{"content":[]}})", D::Nothing, 0},
        {R"({"retcode":3,"message":"忙"})", D::LocalQuestions, 0},
        {R"({"retcode":"0","result":{"content":[{"ask":"a"}]}})", D::Nothing, 0},
        {R"({"retcode":"3"})", D::Nothing, 0},
        {R"({"retcode":0,"result":"数据"})", D::Nothing, 0},
        {R"({"retcode":0,"result":{"content":"x"}})", D::Nothing, 0},
        {R"({"retcode":1,"message":"没有题目"})", D::Nothing, 0},
        {nullptr, D::Nothing, 0},
    };
    for (const Row &row : rows) {
        QList<QVQuesModel> questions;
        // No reply at all is an empty optional, which is a different input from a reply that
        // parsed to an empty object.
        const auto reply = row.json ? std::optional<QJsonObject>(parse(row.json)) : std::nullopt;
        EXPECT_EQ(QVQuesModel::decide(reply, &questions), row.decision) << (row.json ? row.json : "none");
        EXPECT_EQ(questions.size(), row.questions);
    }
}

TEST(QuizShuffle, EveryElementOnceWhateverTheElements)
{
    // Repeated elements would never end the original draw-until-new loop.
    const QList<int> input{7, 7, 7, 1, 1};
    // The order is random, so one pass proves little; fifty make a lost or doubled element likely
    // to show. Sorting removes the order before the comparison, which means the test checks the
    // elements and not how well they are mixed.
    for (int round = 0; round < 50; ++round) {
        QList<int> shuffled = QVQuesAndAnswerView::getRandomArrFrome(input);
        std::sort(shuffled.begin(), shuffled.end());
        EXPECT_EQ(shuffled, (QList<int>{1, 1, 7, 7, 7}));
    }
    EXPECT_TRUE(QVQuesAndAnswerView::getRandomArrFrome(QList<int>{}).isEmpty());
}

class QuizDialog : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        // A failed assertion here skips the test body, but TearDown still runs. The peer has to be
        // started first, because its base URL is handed to the client next.
        ASSERT_TRUE(peer.start());
        client.setBaseUrl(peer.baseUrl());
        client.setCredentialsProvider([this] { return user; });
        // The service is a static pointer shared by all quiz code, and it points at a member of
        // this fixture. TearDown resets it so that it does not outlive the client.
        QVQuesModel::setService(&client);
        // With this value the host offers the quiz; the test further down sets 2 and gets the
        // guide instead.
        account.hw = 5;
        window.resize(1440, 900);
    }
    void TearDown() override
    {
        QVQuesModel::setService(nullptr);
        ToolsFixture::TearDown();
    }
    int requestsTo(const QString &endpoint) const
    {
        int count = 0;
        for (const auto &request : peer.requestLog())
            count += request.endpoint == endpoint;
        return count;
    }
    // The letter the question names and the answer shown under it.
    static QString namedLetter(const QVQuesAndAnswerView *view)
    {
        const QString text = view->questionLabel()->text();
        // The search runs from the end because the question's own text could contain the same
        // words. The marker is 6 characters long, so with a match at 20 the letter is at 26.
        // Without a match the result is empty, which equals no letter.
        const int at = text.lastIndexOf(QStringLiteral("(正确答案是"));
        return at < 0 ? QString() : text.mid(at + 6, 1);
    }
    // Finds the right answer by comparing the shown texts with the current question, as the
    // answers change places. It returns 1 to 3, or 0 when no button carries the right answer, so
    // callers check for 0 before using it as a button number. The three answers must differ for
    // the result to be unique.
    static int rightButton(const QVQuesAndAnswerView *view)
    {
        const QVQuesModel &question = view->dataArray().at(view->selectIndex());
        for (int n = 1; n <= 3; ++n) {
            if (view->answer(n) == question.c_answer)
                return n;
        }
        return 0;
    }

    // Members are destroyed in reverse order, so the client goes before the peer it talks to.
    peers::WebServicePeer peer;
    QVWebService client;
    QVWebCredentials user{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
    QWidget window;
};

TEST_F(QuizDialog, ServiceQuestionsAreAskedAndARightAnswerIsRewarded)
{
    CountingScreen screen;
    Posts removed(kRemoveQuesAndAnswerView);
    Posts guide(kHelpGuideFirst);
    SessionToolsHost host(&window, {});
    host.quesAndAnswer();
    // The question request is answered asynchronously, and the dialog exists only after events
    // have been processed.
    ASSERT_TRUE(qvtest::pumpUntil([&] { return host.heldQuesAndAnswerView() != nullptr; }));
    QVQuesAndAnswerView *view = host.heldQuesAndAnswerView();
    EXPECT_EQ(view->dataArray().size(), 3);
    EXPECT_FALSE(view->isLocal());
    EXPECT_EQ(view->tailLabel()->text(), QVQuesAndAnswerView::kRewardLine);
    EXPECT_EQ(guide.count(), 0); // no guide before the quiz is answered
    const auto qa = peer.requestLog();
    ASSERT_GE(qa.size(), 1);

    // A wrong answer brings a question again, records nothing.
    const int right = rightButton(view);
    ASSERT_NE(right, 0);
    // Picks a button that is certainly wrong: the second when the first is right, otherwise the
    // first.
    QTest::mouseClick(view->chooseAnswerBtn(right == 1 ? 2 : 1), Qt::LeftButton);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(account.answerSaves, 0);

    // The wrong answer brought up a question again, so the right button is looked up anew; the
    // earlier number may now point at a wrong answer.
    QTest::mouseClick(view->chooseAnswerBtn(rightButton(view)), Qt::LeftButton);
    EXPECT_EQ(account.answerSaves, 1);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.infos.first().value(kAnswerResult).toString(), QStringLiteral("回答正确"));
    EXPECT_EQ(view->rewardRequests(), 1);
    // rewardRequests() counts what the dialog asked for, while this waits until the request has
    // really arrived at the service.
    EXPECT_TRUE(qvtest::pumpUntil([&] { return requestsTo(QStringLiteral("cloud_reward")) == 1; }));
    EXPECT_EQ(screen.releases, 2);
}

TEST_F(QuizDialog, BuiltInQuestionsOnRetcode3ClaimNoReward)
{
    peer.setFault(QStringLiteral("cloud_qa"), peers::WebServicePeer::Fault::RetcodeNonZero);
    Posts removed(kRemoveQuesAndAnswerView);
    SessionToolsHost host(&window, {});
    host.quesAndAnswer();
    ASSERT_TRUE(qvtest::pumpUntil([&] { return host.heldQuesAndAnswerView() != nullptr; }));
    QVQuesAndAnswerView *view = host.heldQuesAndAnswerView();
    EXPECT_TRUE(view->isLocal());
    EXPECT_TRUE(view->tailLabel()->text().isEmpty());
    ASSERT_EQ(view->dataArray().size(), 3);
    QStringList asks;
    for (const QVQuesModel &question : view->dataArray())
        asks.append(question.ask);
    // Looks for one known question anywhere in the list, so the check does not depend on the order
    // in which they come.
    EXPECT_TRUE(asks.contains(QStringLiteral("鼠标兼容模式在什么时候开最合适？")));

    QTest::mouseClick(view->chooseAnswerBtn(rightButton(view)), Qt::LeftButton);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(account.answerSaves, 1); // the day counts for built-in questions too
    EXPECT_EQ(view->rewardRequests(), 0);
    // Gives a wrongly sent reward request time to arrive; checking the log at once would pass even
    // if one were on its way.
    qvtest::pumpFor(100);
    EXPECT_EQ(requestsTo(QStringLiteral("cloud_reward")), 0);
}

TEST_F(QuizDialog, OtherRepliesShowNeitherQuizNorGuide)
{
    using Fault = peers::WebServicePeer::Fault;
    for (Fault fault : {Fault::RetcodeAsText, Fault::NotJson, Fault::ConnectionReset, Fault::MissingResult}) {
        peer.setFault(QStringLiteral("cloud_qa"), fault);
        Posts guide(kHelpGuideFirst);
        // The peer's log keeps growing through the rounds, so each round waits for a count above
        // its own starting value instead of a fixed number.
        const int before = requestsTo(QStringLiteral("cloud_qa"));
        QWidget view;
        view.resize(1440, 900);
        SessionToolsHost host(&view, {});
        host.quesAndAnswer();
        EXPECT_TRUE(qvtest::pumpUntil([&] { return requestsTo(QStringLiteral("cloud_qa")) > before; }));
        // The request has arrived, but its reply may still be under way. The pause lets the client
        // handle it before the test concludes that nothing was shown.
        qvtest::pumpFor(300);
        EXPECT_EQ(host.heldQuesAndAnswerView(), nullptr) << peers::WebServicePeer::faultName(fault).toStdString();
        EXPECT_EQ(guide.count(), 0);
    }
}

TEST_F(QuizDialog, NoQuizOutsideTheFreeConfigurationOrOnceAnswered)
{
    // Either condition alone is enough to skip the quiz: another configuration with no answer yet,
    // or the right one already answered. The guide is then posted within the call itself, before
    // any events are pumped, and the service is never asked.
    for (const auto &[hw, answered] : {std::pair<quint64, bool>{2, false}, std::pair<quint64, bool>{5, true}}) {
        account.hw = hw;
        account.answered = answered;
        Posts guide(kHelpGuideFirst);
        SessionToolsHost host(&window, {});
        host.quesAndAnswer();
        EXPECT_EQ(guide.count(), 1);
        qvtest::pumpFor(50);
        EXPECT_EQ(host.heldQuesAndAnswerView(), nullptr);
    }
    EXPECT_EQ(requestsTo(QStringLiteral("cloud_qa")), 0);
}

TEST_F(QuizDialog, QuestionNamesTheLetterOfTheRightAnswerAsPlainText)
{
    QVQuesAndAnswerView view(QRect(0, 0, 1440, 900));
    const QVQuesModel question{QStringLiteral("<img src=\"http://127.0.0.1:1/x.png\">哪个对？"), QStringLiteral("对的"),
                               QStringLiteral("错的一"), QStringLiteral("错的二"), QString()};
    view.setDataArray({question});
    const QString letters = QStringLiteral("ABC");
    // With a single question in the list, each wrong answer can only bring the same one back.
    // Repeating this gives the right answer the chance to land under different letters, and the
    // named letter has to follow it: button 2 means "B" and the label "B.对的".
    for (int round = 0; round < 12; ++round) {
        const int right = rightButton(&view);
        ASSERT_NE(right, 0);
        EXPECT_EQ(namedLetter(&view), letters.mid(right - 1, 1));
        EXPECT_EQ(view.answerLabel(right)->text(), letters.mid(right - 1, 1) + QStringLiteral(".对的"));
        // A QLabel left to detect the format itself would treat the img tag in this question as
        // rich text instead of showing its characters.
        EXPECT_EQ(view.questionLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(view.questionLabel()->text().startsWith(question.ask));
        view.answerWrongAndNextQuestion();
    }
}

// The dialog's texts at their frames (bottom-left in the 363 x 387 dialog), the reward line in the platform's
// grey, and a question too long for the label showing its first two lines only.
TEST_F(QuizDialog, TextsSitAtTheirFramesAndALongQuestionShowsTwoLines)
{
    QVQuesAndAnswerView view(QRect(0, 0, 1440, 900));
    const QString longAsk = QStringLiteral("这是一道很长的题目，").repeated(12);
    view.setDataArray({QVQuesModel{longAsk, QStringLiteral("对的"), QStringLiteral("错的一"), QStringLiteral("错的二"), {}}});
    // Turns a bottom-left frame into the top-left one that Qt reports. In the 387 high dialog the
    // reward line at y 10 and 16 high has its top at 387 - 10 - 16 = 361.
    auto frameOf = [](int x, int y, int w, int h) {
        return BottomLeft::toTopLeftRect(QRectF(x, y, w, h), QVQuesAndAnswerView::kDialogHeight);
    };
    EXPECT_EQ(view.tailLabel()->geometry(), frameOf(40, 10, 270, 16));
    EXPECT_EQ(view.tailLabel()->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    EXPECT_EQ(view.tailLabel()->text(), QVQuesAndAnswerView::kRewardLine);
    // Measured from the bottom, so the first answer has the largest value and stands highest, with
    // 60 between one answer and the next.
    const int labelY[3] = {175, 115, 55};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(view.answerLabel(n)->geometry(), frameOf(50, labelY[n - 1], 302, 30));
        EXPECT_TRUE(view.answerLabel(n)->alignment() & Qt::AlignTop);
    }
    QLabel *question = view.questionLabel();
    EXPECT_EQ(question->geometry(), frameOf(40, 230, 363 - 80, 50));
    // The text is whole (the right letter at its end) but only two lines of it are drawn, from the top.
    EXPECT_TRUE(question->text().startsWith(longAsk));
    view.show();
    const QImage picture = view.mainView()->grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    const int lineSpacing = QFontMetrics(question->font()).lineSpacing();
    // Counts the pixel rows that contain at least one pixel in the question's purple; the break
    // keeps a row from counting twice. Positions are logical and are multiplied by the ratio to
    // reach the image's pixels.
    auto purpleRows = [&](int fromY, int toY) {
        int rows = 0;
        for (int y = fromY; y < toY; ++y) {
            for (int x = question->x(); x < question->x() + question->width(); ++x) {
                const QColor c = picture.pixelColor(int(x * ratio), int(y * ratio));
                if (c.red() > 110 && c.blue() > 170 && c.green() < 90) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    EXPECT_GT(purpleRows(question->y(), question->y() + 4), 0) << "the text does not start at the top";
    EXPECT_GT(purpleRows(question->y() + lineSpacing, question->y() + 2 * lineSpacing), 0) << "no second line";
    // Looks from the end of the second line to the bottom of the 50 high label. With a line
    // spacing of 20 these are its rows 40 to 49, where the top of a third line would appear.
    EXPECT_EQ(purpleRows(question->y() + 2 * lineSpacing, question->y() + question->height()), 0)
        << "a third line shows";
}

TEST_F(QuizDialog, RightAnswerShowsTheToastThenTheGuide)
{
    qvtest::ManualClock clock;
    Posts guide(kHelpGuideFirst);
    SessionToolsHost::Options options;
    // The host keeps to this clock, so the toast's time passes only when the test advances it. The
    // clock is declared before the host and therefore outlives it.
    options.clock = &clock;
    SessionToolsHost host(&window, options);
    // The reply is handed over directly, so the dialog with the built-in questions is there at
    // once, without the peer or any pumping.
    host.handleQuestionReply(parse(R"({"retcode":3})"));
    QPointer<QVQuesAndAnswerView> view = host.heldQuesAndAnswerView();
    ASSERT_TRUE(view);
    host.addQuesResultView(QStringLiteral("回答正确"));
    ASSERT_NE(host.heldQuesResultView(), nullptr);
    EXPECT_EQ(host.heldQuesResultView()->AlertLabel()->text(), QStringLiteral("回答正确"));
    EXPECT_EQ(host.heldQuesAndAnswerView(), nullptr);
    // The guide is posted together with the toast and does not wait for it to disappear.
    EXPECT_EQ(guide.count(), 1);
    clock.advance(1.4);
    EXPECT_NE(host.heldQuesResultView(), nullptr);
    // Brings the total to 1.5, the point at which the toast goes; at 1.4 it was still held.
    clock.advance(0.1);
    EXPECT_EQ(host.heldQuesResultView(), nullptr);
    // A second result (the answer pressed twice) finds no quiz: no second toast, no second guide.
    host.addQuesResultView(QStringLiteral("回答正确"));
    EXPECT_EQ(host.heldQuesResultView(), nullptr);
    EXPECT_EQ(guide.count(), 1);
}

} // namespace
