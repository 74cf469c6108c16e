// The login window against the live test web service: the agreement and its reply rule, the hardware
// plates fetched at load.

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "LoginTestSupport.h"
#include "Login/LoginView.h"
#include "Login/LoginViewController.h"
#include "Login/QVProcolRuleView.h"
#include "Network/QVWebService.h"
#include "WebServicePages.h"
#include "WebServicePeer.h"
#include "foundation/TestSupport.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using namespace logintest;
using Fault = peers::WebServicePeer::Fault;

TEST(AgreementReply, RuleTable)
{
    // Each row expects either a text or a failure, with the other one empty.
    struct Case
    {
        const char *body;
        QString text, failure;
    };
    // Success needs retcode as the number 0 and a result. The text "0" fails although a result is
    // there, and a missing result gets the same words. A retcode of 3 passes on the service's own
    // message. A body that is no JSON object, whether HTML or an array, is reported as bad data.
    const QList<Case> cases = {
        {R"({"retcode":0,"result":"条款全文","message":"ok"})", "条款全文", ""},
        {R"({"retcode":"0","result":"条款全文"})", "", "暂无活动"},
        {R"({"retcode":0})", "", "暂无活动"},
        {R"({"retcode":3,"message":"维护中"})", "", "维护中"},
        {R"(<html>oops</html>)", "", "数据异常"},
        {R"([1,2])", "", "数据异常"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Counts the callbacks, because a callback that did not run would skip the checks inside
        // it and let the row pass. The count is read right after the call, so the answer has to
        // come before handleResult returns.
        int calls = 0;
        QVLoginTool::handleResult(QByteArray(c.body), [&](const QString &text, const QString &failure) {
            ++calls;
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(failure, c.failure);
        });
        EXPECT_EQ(calls, 1);
    }
}

namespace {

// Runs the login window against a local service peer. The names used here without a declaration,
// such as webRoot, runner, plates, platesStored and environment(), come from LoginSurroundings.
class LoginWithService : public ::testing::Test, protected LoginSurroundings
{
protected:
    peers::WebServicePeer peer;
    // Declared after the peer, so it is destroyed before the peer and before the base class that
    // supplies its environment.
    std::unique_ptr<LoginViewController> window;

    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        webRoot = peer.baseUrl().toString() + QLatin1Char('/');
        // The service object is shared by the whole process, so TearDown clears the address again
        // and later tests do not call a peer that is gone.
        QVWebService::share()->setBaseUrl(peer.baseUrl());
        // Shorter than the 8000 ms the failure test waits for its panel, so a request that times
        // out still ends within that wait.
        QVWebService::share()->setTimeoutMs(5000);
    }
    void TearDown() override { QVWebService::share()->setBaseUrl(QUrl()); }

    // May be called again within a test: the new window is built first, then the assignment
    // destroys the old one together with its panel.
    void open()
    {
        window = std::make_unique<LoginViewController>(environment());
        window->show();
        QCoreApplication::processEvents();
    }

    // Looks the panel up on each call and gives null while there is none. panelText() does not
    // check for that, so wait for the panel before calling it.
    QVProcolRuleView *panel() const { return window->findChild<QVProcolRuleView *>(); }
    QString panelText() const { return panel()->findChild<QLabel *>(QStringLiteral("procolText"))->text(); }
};

} // namespace

TEST_F(LoginWithService, AgreementPanelShowsTheServiceText)
{
    open();
    ASSERT_TRUE(qvtest::ui::clickName(window.get(), QStringLiteral("procolBtn")));
    ASSERT_TRUE(spinUntil([&] { return panel() != nullptr; }));
    EXPECT_EQ(panel()->procolMsg(), peers::webServiceAgreementText());
    EXPECT_EQ(panelText(), peers::webServiceAgreementText());
    EXPECT_EQ(panel()->geometry(), window->rect()) << "the veil covers the whole window";
    // The log also holds requests made at load, such as the one for the plates, so the endpoint is
    // checked first.
    bool typeSent = false;
    for (const auto &request : peer.requestLog()) {
        if (request.endpoint == QLatin1String("userAgreement"))
            typeSent = request.params.contains(qMakePair(QStringLiteral("type"), QStringLiteral("1")));
    }
    EXPECT_TRUE(typeSent);

    // The veil takes clicks: the login button below does nothing.
    window->loginView()->accountField()->setText(QStringLiteral("tester"));
    // With both fields filled, an empty form cannot be the reason that no login starts.
    window->loginView()->passwordField()->setText(QStringLiteral("pw"));
    QWidget *loginBtn = window->findChild<QWidget *>(QStringLiteral("loginBtn"));
    // The click is sent straight to the panel, so the centre of the login button is converted to
    // panel coordinates by way of the window, their common ancestor.
    const QPoint inPanel = panel()->mapFrom(window.get(), loginBtn->mapTo(window.get(), loginBtn->rect().center()));
    QTest::mouseClick(panel(), Qt::LeftButton, {}, inPanel);
    EXPECT_TRUE(runner.accountCalls.isEmpty());

    ASSERT_TRUE(qvtest::ui::clickText(panel(), QStringLiteral("确定")));
    // Runs pending deferred deletions now; an object waiting for one would still be found by
    // panel().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel(), nullptr);
}

// "确定" is an orange pill: 80 x 25 with corners of 12.5, half its height, down to the antialiased edge.
TEST(AgreementPanel, TheOkButtonIsAPillOfHalfItsHeight)
{
    QWidget host;
    host.resize(1140, 640);
    auto *panel = new QVProcolRuleView(&host, QStringLiteral("条款"));
    panel->show();
    auto *button = panel->findChild<QPushButton *>(QStringLiteral("procolOkBtn"));
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->size(), QSize(80, 25));
    QImage shot(button->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    // DrawChildren without the window background leaves the corners transparent, so the alpha of a
    // pixel is the button's coverage there.
    button->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage pill(button->size(), QImage::Format_ARGB32_Premultiplied);
    pill.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels of the reference picture are read.
        QPainter painter(&pill);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 196, 31));
        painter.drawRoundedRect(QRectF(0, 0, 80, 25), 12.5, 12.5);
    }
    // The four ends, clear of the title.
    int worst = 0;
    // Thirteen columns at each end, 0 to 12 and 67 to 79, take in the whole 12.5 radius. Alpha
    // alone is compared, with a tolerance of 2 levels out of 255.
    for (int y = 0; y < 25; ++y) {
        for (int x : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79})
            worst = std::max(worst, std::abs(qAlpha(shot.pixel(x, y)) - qAlpha(pill.pixel(x, y))));
    }
    EXPECT_LE(worst, 2) << "the ends differ from the pill by up to " << worst << " levels of coverage";
    // This pixel lies 6 from the centre of the left end's arc, well inside the radius of 12.5, so
    // it has the full colour with no edge blending.
    EXPECT_EQ(QColor(shot.pixel(6, 12)), QColor(255, 196, 31));
}

TEST_F(LoginWithService, AgreementFailuresOpenAnEmptyPanel)
{
    for (Fault fault : {Fault::RetcodeAsText, Fault::MissingResult, Fault::NotJson, Fault::ConnectionReset}) {
        SCOPED_TRACE(peers::WebServicePeer::faultName(fault).toStdString());
        peer.setFault(QStringLiteral("userAgreement"), fault);
        // A new window for each fault: a panel left from the round before would satisfy the wait
        // below at once.
        open();
        ASSERT_TRUE(qvtest::ui::clickName(window.get(), QStringLiteral("procolBtn")));
        ASSERT_TRUE(spinUntil([&] { return panel() != nullptr; }, 8000));
        // The reply rule does produce a failure text, but here the user gets the panel with no
        // text and no message box.
        EXPECT_TRUE(panel()->procolMsg().isEmpty());
        EXPECT_FALSE(window->alertView() && window->alertView()->isVisible()) << "the failure text is not shown";
        peer.clearFaults();
    }
}

TEST_F(LoginWithService, PlatesFromTheServiceElseTheBuiltInFour)
{
    open();
    ASSERT_TRUE(spinUntil([&] { return platesStored; }));
    ASSERT_EQ(plates.size(), 4);
    EXPECT_EQ(plates[0].toMap().value(QStringLiteral("plate")).toString(), QStringLiteral("免费"));

    for (Fault fault : {Fault::MissingResult, Fault::RetcodeNonZero, Fault::ArrayReply}) {
        SCOPED_TRACE(peers::WebServicePeer::faultName(fault).toStdString());
        peer.setFault(QStringLiteral("platePc"), fault);
        // Without this reset the wait below would end at once on the earlier result. The plates
        // are emptied too, so what is compared was stored in this round.
        platesStored = false;
        plates.clear();
        open();
        ASSERT_TRUE(spinUntil([&] { return platesStored; }));
        EXPECT_EQ(plates, LoginViewController::builtInPlates());
        peer.clearFaults();
    }
    const QVariantList builtIn = LoginViewController::builtInPlates();
    QStringList order;
    // Joins id, plate and typeId into one text, so "1免费5" is id 1, plate 免费, typeId 5. Comparing
    // the list fixes the order as well as the content.
    for (const QVariant &plate : builtIn)
        order << plate.toMap().value(QStringLiteral("id")).toString() + plate.toMap().value(QStringLiteral("plate")).toString()
                     + plate.toMap().value(QStringLiteral("typeId")).toString();
    EXPECT_EQ(order, QStringList({"1免费5", "2高级6", "3标准2", "4尊享4"}));
}
