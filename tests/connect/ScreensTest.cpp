// Screenshots of the connect road: the connect confirmation with the terms controls, the billing confirm
// dialog, the terms dialog (text from the test web service), the queue panel and the countdown. No text
// may be clipped.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Main/ViewController/ConnectStyle.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Main/ViewController/QVConnectFlow.h"
#include "Main/QVHomeConfirmView.h"
#include "Main/QVLineupActivityView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopConfirmView.h"
#include "Main/QVSelectionModel.h"
#include "Network/QVWebService.h"
#include "Controls/QVButton.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"
#include "peers/webservice/WebServicePeer.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"

namespace {

// Each test puts a real widget in a known state, checks its texts for clipping, then grabs a
// picture under a name that carries the display scale. The overlays share the fixture's host
// window, while the queue panel stands as a window of its own. Dialogs that need the web service
// talk to a local peer, and the test pumps the event loop until the content arrives or ten seconds
// pass.
QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name) +
           (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

void expectNoClipping(QWidget *root)
{
    // A non-fatal check: the caller still goes on to grab the picture, which then shows the
    // clipped text.
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

// A main window's worth of backdrop for the overlays.
struct Screens : ::testing::Test
{
    void SetUp() override
    {
        host.resize(1140, 640);
        host.setAutoFillBackground(true);
        Design::setBackground(&host, Design::rgb(60, 64, 80));
        host.show();
        // The acceptance lives outside the fixture, so it is reset here lest one test's state
        // reach the next.
        CloudTerms::setAccepted(false, false);
    }
    QWidget host;
};

} // namespace

TEST_F(Screens, ConnectConfirmationWithTerms)
{
    // Declared after the host, so it is destroyed first and the host never deletes a stack object
    // as its child.
    QVPopAlertView pop(&host);
    pop.showQuestion({ConnectQuestionKind::ConnectFree, QVConnectFlow::freeConnectText("30"), QString(), true});
    expectNoClipping(&host);
    EXPECT_FALSE(qvtest::grabScreen(&host, scaled("connect-confirm")).isEmpty());
    pop.showQuestion({ConnectQuestionKind::LogOff, "确定要下机吗?", "Tarvik", false});
    expectNoClipping(&host);
    EXPECT_FALSE(qvtest::grabScreen(&host, scaled("connect-logoff")).isEmpty());
}

TEST_F(Screens, BillingConfirmDialog)
{
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isActivityCoinStatusModel"));
    QVSelectionModel selection;
    // The four fees differ, so the picture tells which one the dialog chose.
    const Home::HwConfig config = Home::HwConfig::fromMap({{"typeId", 6}, {"typeName", "高级"}, {"guestFee", 60},
                                                           {"vipFee", 48}, {"activeGuestFee", 30}, {"activeVipFee", 25}});
    // The coin icon comes from the test web service, as signed in.
    peers::WebServicePeer peer;
    ASSERT_TRUE(peer.start());
    QVWebService::share()->setBaseUrl(peer.baseUrl());
    QVWebService::share()->setCredentialsProvider([] {
        return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
    });
    QVPopConfirmView dialog(&host, config, {true, 180, true}, &selection);
    dialog.loadCoinIcon(&QVPopConfirmView::loadRemoteCoinIcon);
    dialog.showOverHost();
    dialog.SelectActivityCoin();
    QElapsedTimer timer;
    timer.start();
    // The icon arrives asynchronously, and its reply is handled only while events are processed
    // here.
    while (!dialog.hasRemoteCoinIcon() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The service object is shared and outlives this test, so the provider is taken off before the
    // checks.
    QVWebService::share()->setCredentialsProvider({});
    EXPECT_TRUE(dialog.hasRemoteCoinIcon());
    expectNoClipping(&host);
    EXPECT_FALSE(qvtest::grabScreen(&host, scaled("connect-billing")).isEmpty());
}

TEST_F(Screens, TermsDialogWithTheServicesText)
{
    peers::WebServicePeer peer;
    ASSERT_TRUE(peer.start());
    QVWebService::share()->setBaseUrl(peer.baseUrl());
    // Owned by the host through its parent link, hence no delete here.
    auto *dialog = new QVCloudServiceProcolView(&host);
    dialog->showOverHost();
    QElapsedTimer timer;
    timer.start();
    while (!dialog->confirmButton()->isEnabled() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Fatal, unlike the icon check above: without the text the remaining checks mean nothing.
    ASSERT_TRUE(dialog->confirmButton()->isEnabled()) << dialog->statusText().toStdString();
    EXPECT_FALSE(dialog->procolMsg().isEmpty());
    expectNoClipping(&host);
    EXPECT_FALSE(qvtest::grabScreen(&host, scaled("connect-terms")).isEmpty());
}

TEST_F(Screens, QueuePanelAndCountdown)
{
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("lineupIsSelect"));
    // It has no parent, so the check and the grab take the panel itself.
    QVLineupActivityView panel;
    panel.showLineup(3, 2);
    panel.show();
    expectNoClipping(&panel);
    EXPECT_FALSE(qvtest::grabScreen(&panel, scaled("connect-queue")).isEmpty());

    // Declared before the countdown that holds its address, so it outlives it; time moves only by
    // advance(), with no real waiting.
    qvtest::ManualClock clock;
    QVHomeConfirmView countdown(&host, &clock);
    ASSERT_TRUE(countdown.showWithTimer(30));
    clock.advance(3);
    expectNoClipping(&host);
    EXPECT_FALSE(qvtest::grabScreen(&host, scaled("connect-countdown")).isEmpty());
}
