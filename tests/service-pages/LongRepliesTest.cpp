// Replies of the web service that are lists of 100,000 entries, or longer than the client's size limit, for
// the start-up advert, the points help, the session quiz, the terms, the session record and the session
// feedback: each is read while the window keeps answering, and what the user is shown is the whole list, or
// the failure ("数据异常") past the limit.
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "CommonTool/HelpMethod.h"
#include "Moudule/AdView/QVAdvertiseModel.h"
#include "Moudule/DownHintView/QVDownHintTool.h"
#include "ScreenView/TarvikAskAndAnswer/QVQuesModel.h"
#include "Main/IntergralHelp/QVIntegralHelpView.h"
#include "Login/QVProcolRuleView.h"
#include "support/ui/LongListFixture.h"

namespace {

using qvtest::LoopLatency;
using Fault = peers::WebServicePeer::Fault;

// The code under test gets its client in two ways, and SetUp prepares both: adverts, quiz and
// session tools are handed the fixture's client, while code using the process's shared client
// finds the service through saved settings and a credentials provider. Both must be in place
// before a Start function runs.
struct LongReplies : qvtest::LongListFixture
{
    QWidget window;

    // The base SetUp goes first, since the lines after it already read the service's address.
    void SetUp() override
    {
        LongListFixture::SetUp();
        // Tools that take the process's client reach the service through the settings, as in the application.
        UserDefaults_save(service.baseUrl().toString(), QVWebService::kBaseUrlKey);
        // The session record request passes no link id of its own; this is the same "7" that the
        // feedback request sends as lid.
        UserDefaults_save(QStringLiteral("7"), QString::fromLatin1(QVDownHintTool::kLinkIdKey));
        QVWebService::share()->setCredentialsProvider([] {
            return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"),
                                    {}};
        });
        // These setters keep the address beyond this call, so TearDown has to set them back to
        // null before the fixture's client goes away.
        QVQuesModel::setService(&client);
        QVDownHintTool::setService(&client);
        window.resize(1140, 670);
        window.show();
    }
    void TearDown() override
    {
        QVQuesModel::setService(nullptr);
        QVDownHintTool::setService(nullptr);
        QVWebService::share()->setCredentialsProvider({});
    }
};

// Starts the user's request; `finish` takes what the user is shown, as text.
using Start = std::function<void(LongReplies &test, QObject *context, std::function<void(QString)> finish)>;

// One row of the table: the fault set on an endpoint, the request that meets it, and the exact
// text that must come out.
struct Case
{
    const char *name;
    const char *endpoint;
    Fault fault;
    QStringList longLists; // the lists the long reply lengthens (empty: all)
    Start start;
    QString shown;
};

// Used for both the reported and the expected text, so the two agree on format: 100000 becomes
// "100000", without separators.
QString count(qsizetype n)
{
    return QString::number(n);
}

// A null failure means success; an empty but non-null one would still be reported as a failure.
// The callback holds finish by value because it may run after this function has returned.
const Start kAdvert = [](LongReplies &test, QObject *context, std::function<void(QString)> finish) {
    QVAdvertiseModel::getAdvertiseCompletion(test.client, QStringLiteral("official"), context,
                                             [finish](const QList<QVAdvertiseModel> &adverts, const QString &failure) {
                                                 finish(failure.isNull() ? count(adverts.size()) : failure);
                                             });
};

// The points help as the home panel opens it: both lists, and how many rows it made for them.
const Start kPointsHelp = [](LongReplies &test, QObject *, std::function<void(QString)> finish) {
    // The loader needs the view, yet the view's constructor needs the loader. The shared holder
    // breaks that circle: it is filled after construction, and its QPointer turns null if the view
    // is destroyed.
    auto view = std::make_shared<QPointer<QVIntegralHelpView>>();
    QVIntegralHelpView::Loader loader = [view, finish](QObject *context, auto done) {
        QVIntegralHelpView::webLoader()(
            context,
            [view, finish, done](const QVector<Home::HelpSource> &sources, const QVector<Home::HelpUse> &uses) {
                // The view must receive the lists before its rows are counted, or the count would
                // miss the rows made for them.
                done(sources, uses);
                // Without a view the count is -1, which falls outside 0 to 16 and is printed as it
                // is, so the case fails. With 12 rows the text ends "in few rows", with 17 "in 17
                // rows".
                const int rows = *view ? (*view)->rowsMade() : -1;
                finish(QStringLiteral("%1/%2 in %3 rows")
                           .arg(count(sources.size()), count(uses.size()),
                                rows >= 0 && rows <= 16 ? QStringLiteral("few") : QString::number(rows)));
            });
    };
    *view = new QVIntegralHelpView(&test.window, loader);
    (*view)->show();
};

// Any decision other than server questions is reported as "none", so no failure text is expected
// from the quiz.
const Start kQuiz = [](LongReplies &, QObject *context, std::function<void(QString)> finish) {
    QVQuesModel::getQuestionCompletion(
        context, [finish](QVQuesModel::Decision decision, const QList<QVQuesModel> &questions) {
            const bool server = decision == QVQuesModel::Decision::ServerQuestions;
            finish(server ? count(questions.size()) : QStringLiteral("none"));
        });
};

// The table only expects a failure here, so terms that were delivered after all give "text of
// some" or "text of none" and fail the comparison.
const Start kTerms = [](LongReplies &, QObject *context, std::function<void(QString)> finish) {
    QVLoginTool::getWithType(QStringLiteral("6"), context, [finish](const QString &text, const QString &failure) {
        finish(failure.isNull() ? QStringLiteral("text of %1").arg(text.size() > 0 ? "some" : "none") : failure);
    });
};

// Whether a record is present decides the text; the failure is reported only without one.
const Start kSessionRecord = [](LongReplies &, QObject *context, std::function<void(QString)> finish) {
    QVDownHintTool::getLinkCompletion(context,
                                      [finish](const std::optional<QVlinkModel> &record, const QString &failure) {
                                          finish(record ? QStringLiteral("record") : failure);
                                      });
};

const Start kFeedback = [](LongReplies &, QObject *context, std::function<void(QString)> finish) {
    QVDownHintTool::getFeedWithDic({{QStringLiteral("lid"), QStringLiteral("7")}}, context,
                                   [finish](const std::optional<QVFeedReply> &reply, const QString &failure) {
                                       finish(reply ? QStringLiteral("reply") : failure);
                                   });
};

TEST_F(LongReplies, EachIsReadWhileTheWindowAnswers)
{
    const QString dataError = QStringLiteral("数据异常");
    const QString full = count(kLength);
    // Must match the text kPointsHelp builds, here "100000/100000 in few rows".
    const QString fullHelp = full + QLatin1Char('/') + full + QStringLiteral(" in few rows");
    const Case cases[] = {
        {"advert list", "app_advertising", Fault::LongList, {}, kAdvert, full},
        {"advert past the limit", "app_advertising", Fault::Oversized, {}, kAdvert, dataError},
        {"points help lists", "currency", Fault::LongList, {}, kPointsHelp, fullHelp},
        {"points help past the limit", "currency", Fault::Oversized, {}, kPointsHelp,
         QStringLiteral("0/0 in few rows")},
        {"quiz questions", "cloud_qa", Fault::LongList, {}, kQuiz, full},
        {"quiz past the limit", "cloud_qa", Fault::Oversized, {}, kQuiz, QStringLiteral("none")},
        {"terms past the limit", "userAgreement", Fault::Oversized, {}, kTerms, dataError},
        {"session record past the limit", "linkR", Fault::Oversized, {}, kSessionRecord, dataError},
        {"feedback past the limit", "uFeed", Fault::Oversized, {}, kFeedback, dataError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one peer, and several endpoints appear twice with different faults, so
        // the previous row's fault is removed first.
        service.peer()->clearFaults();
        service.peer()->setLongListKeys(c.longLists);
        service.peer()->setFault(QString::fromLatin1(c.endpoint), c.fault);
        QObject context;
        // Stays empty until the callback runs, which tells "no answer yet" apart from an answer
        // with empty text.
        std::optional<QString> shown;
        // Reset right before the request, so delays from the setup or an earlier case don't count.
        latency.reset();
        c.start(*this, &context, [&shown](QString text) { shown = text; });
        // Stops the test if no answer came, since shown is dereferenced below.
        ASSERT_TRUE(loadWhileAnswering([&] { return shown.has_value(); }));
        EXPECT_LT(latency.worstMs(), LoopLatency::kBoundMs);
        EXPECT_EQ(*shown, c.shown);
        EXPECT_EQ(requestsTo(QString::fromLatin1(c.endpoint)), 1);
        // Keeps the request count per case: the second "currency" row would otherwise see two
        // requests instead of one.
        service.peer()->clearRequestLog();
    }
}

} // namespace
