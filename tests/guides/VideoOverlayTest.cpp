// An overlay laid over the session's video widget (a QOpenGLWidget, as the session's surface is) takes the
// clicks aimed at it: on a private Xvfb, where the GL widget can be created.

#include <QOpenGLWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/HelpGuideView/QVHelpGuideMainView.h"
#include "ScreenView/SessionToolsHost.h"
#include "../session-tools/SessionToolsSupport.h"

using namespace toolstest;

namespace {

TEST_F(ToolsFixture, OverlayOverTheVideoWidgetReceivesItsClicks)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server for the GL widget: " << QGuiApplication::platformName().toStdString();
    CountingScreen screen;
    QWidget window;
    window.resize(1440, 900);
    auto *video = new QOpenGLWidget(&window);
    video->setGeometry(window.rect());
    int videoPresses = 0;
    struct PressCounter : QObject
    {
        int *count;
        explicit PressCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonPress)
                ++*count;
            return false;
        }
    } counter(&videoPresses);
    video->installEventFilter(&counter);
    SessionToolsHost host(&window, {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QPointer<QVHelpGuideMainView> menu = host.helpGuideMainView();
    WFStateButton *close = menu->findChild<WFStateButton *>(QStringLiteral("ClickWrongBtn"));
    // A click at the button's place in the window lands on the overlay's button, not on the video.
    const QPoint at = close->mapTo(&window, close->rect().center());
    QWidget *target = window.childAt(at);
    EXPECT_EQ(target, close);
    QTest::mouseClick(target, Qt::LeftButton);
    EXPECT_TRUE(menu->isHidden());
    // A click beside the buttons stops on the menu.
    host.helpGuideMainView();
    QTest::mouseClick(window.childAt(QPoint(5, 5)), Qt::LeftButton);
    EXPECT_EQ(videoPresses, 0);
    EXPECT_EQ(screen.releases, 1);
}

} // namespace
