// The tools attached to a real session window (with the recording bridge): hidden while the connecting
// overlay shows, toggled by the status menu's item and by the floating button, the session's reminder and
// guide signals turned into overlays, and nothing left when the window goes.

#include <QPushButton>
#include <QTest>

#include "AppDelegate.h"
#include "Manager/QVUserManager.h"
#include "Moudule/Guides/GuideNames.h"
#include "Moudule/SessionTools/SessionToolsHost.h"
#include "ScreenView/QVScreenViewController.h"
#include "ScreenView/QVScreenWindow.h"
#include "SessionToolsSupport.h"
#include "support/FakeEngineBridge.h"
#include "support/session_services.h"
#include "support/ui/ManualClock.h"

using namespace toolstest;

namespace {

class AttachTest : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        UserDefaults_save(QVariant(), GuideNames::kHelpGuideKey);
        window = QVScreenWindow::create(qvtest::recordedSessionServices(bridge, user, clock));
        tools = window->overlayHost()->findChild<SessionToolsHost *>();
    }
    void TearDown() override
    {
        window.reset();
        ToolsFixture::TearDown();
    }
    bool toolbarShown() const { return tools->screenHelpView()->isVisibleTo(window->overlayHost()); }

    QVUserManager user;
    qvtest::ManualClock clock;
    std::unique_ptr<QVScreenWindow> window;
    QPointer<SessionToolsHost> tools;
};

TEST_F(AttachTest, ToolbarWaitsForTheConnectionAndTheTrayItemToggles)
{
    ASSERT_TRUE(tools);
    EXPECT_FALSE(toolbarShown()); // the connecting overlay is up
    FakeEngineEvents().connectState(0);
    EXPECT_TRUE(toolbarShown());
    const QSize screen = window->overlayHost()->size();
    EXPECT_EQ(tools->screenHelpView()->geometry(), QRect((screen.width() - 560) / 2, 70, 560, 180));

    FakeEngineBridge engine;
    AppDelegate::Services services;
    services.engine = &engine;
    AppDelegate delegate(services);
    delegate.OpenHelpView(); // "工具条(显示/隐藏)"
    EXPECT_FALSE(toolbarShown());
    delegate.OpenHelpView();
    EXPECT_TRUE(toolbarShown());

    QTest::mouseClick(tools->ShowHelpViewBtn(), Qt::LeftButton);
    EXPECT_FALSE(toolbarShown());
    QTest::mouseClick(tools->ShowHelpViewBtn(), Qt::LeftButton);
    EXPECT_TRUE(toolbarShown());
    EXPECT_EQ(tools->ShowHelpViewBtn()->geometry(), QRect(screen.width() - 150, screen.height() - 50 - 40, 140, 40));
}

TEST_F(AttachTest, SessionSignalsBecomeOverlaysAndGoWithTheWindow)
{
    ASSERT_TRUE(tools);
    // The start-up ended with no quiz due (configuration 2): the tour's first page is up.
    QWidget *guide = tools->guidePage(GuideNames::kHelpGuideFirst);
    ASSERT_NE(guide, nullptr);
    // The connecting overlay coming and going raises the tools, but the guide page stays above the toolbar.
    tools->setConnectingOverlayShown(true);
    tools->setConnectingOverlayShown(false);
    const QObjectList stack = window->overlayHost()->children(); // bottom to top
    EXPECT_GT(stack.indexOf(guide), stack.indexOf(tools->screenHelpView()));
    FakeEngineEvents events;
    events.receivePay(20, 2);
    ASSERT_NE(tools->reminders().endTimeView(), nullptr);
    EXPECT_EQ(tools->reminders().endTimeView()->parentWidget(), window->overlayHost());
    Notification_send(QStringLiteral("kNotificationName_showHETView"), {{QStringLiteral("info"), QStringLiteral("维护通知")}});
    ASSERT_NE(tools->reminders().endTimeActivationView(), nullptr);
    EXPECT_EQ(tools->reminders().endTimeActivationView()->detailText(), QStringLiteral("维护通知"));

    window.reset();
    EXPECT_TRUE(tools.isNull());
    clock.advance(120); // nothing of the tools fires any more
    events.receivePay(20, 2);
}

} // namespace
