// Screenshots against the live test web service: the sidebar (at rest and with a hover title), the activity
// strip open and folded, the activity-coin page and its rules dialog, the sign-in page, and the sign-in reward
// and rules pop-ups. No text may be clipped.
#include <QImage>
#include <QLabel>

#include "ActivitiesTestSupport.h"
#include "Controls/QVButton.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinView.h"
#include "Moudule/NavigationToolView/QVActivityView/QVActivityView.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "Moudule/NavigationToolView/NavigationToolView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignPopups.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"

using acttest::RecordingHost;

namespace {

QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name)
           + (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

// A clipped text is reported without ending the caller, so the screenshot is still taken and shows
// the problem.
void expectNoClipping(QWidget *root)
{
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

// Every picture view under the root that was given an address shows its picture.
bool picturesArrived(QWidget *root)
{
    // Only descendants are searched, not the root itself. A view without an address is skipped, as
    // it has no picture to wait for; one whose picture has not come keeps the answer false.
    for (auto *view : root->findChildren<PictureView *>()) {
        if (!view->property("pictureAddress").toString().isEmpty() && view->image().isNull())
            return false;
    }
    for (auto *view : root->findChildren<QVAlphaImageView *>()) {
        if (!view->property("pictureAddress").toString().isEmpty() && view->image().isNull())
            return false;
    }
    return true;
}

// The clock and the host are fixture members, so they outlive the widgets that the test bodies
// create and hand them to.
struct Screens : acttest::LiveService
{
    qvtest::ManualClock clock;
    RecordingHost host;

    // Works on the whole top-level window of the widget, so a pop-up is checked and shot together
    // with what lies beneath it. The pictures come first, then a short run of events to let them
    // be laid out and painted. A failed wait leaves only this helper: the test goes on with its
    // next step.
    void grab(QWidget *widget, const char *name)
    {
        ASSERT_TRUE(waitFor([&] { return picturesArrived(widget->window()); }));
        qvtest::pumpFor(50);
        expectNoClipping(widget->window());
        EXPECT_FALSE(qvtest::grabScreen(widget->window(), scaled(name)).isEmpty());
    }
};

} // namespace

TEST_F(Screens, SidebarAndStrip)
{
    NavigationToolEnvironment env;
    env.clock = &clock;
    // The login type picks the title of the password button; 0 is the plain "修改密码" case.
    env.loginType = [] { return 0; };
    NavigationToolView sidebar(env);
    sidebar.resize(NavigationToolView::kWidth, 640);
    sidebar.show();
    ASSERT_TRUE(waitFor([&] { return sidebar.activityView()->isLoaded(); }));
    grab(&sidebar, "activities_sidebar");

    // Type 3 opens a pop-over with its title, while 12 has none and turns the customer-service
    // title red, so one shot covers both kinds of hover.
    sidebar.mouseEnteredDelegate(true, 3);
    sidebar.mouseEnteredDelegate(true, 12);
    grab(&sidebar, "activities_sidebar_hover");
    sidebar.mouseEnteredDelegate(false, 3);
    sidebar.mouseEnteredDelegate(false, 12);

    // In a column narrower than the design the titles go under their buttons.
    NavigationToolView narrow(env);
    narrow.resize(80, 640);
    narrow.show();
    ASSERT_TRUE(waitFor([&] { return narrow.activityView()->isLoaded(); }));
    grab(&narrow, "activities_sidebar_narrow");

    // The strip alone, open and folded (showing the rotating entry after one tick).
    QWidget box;
    box.resize(280, 70);
    Design::setBackground(&box, QColor(Qt::black));
    // Declared after its parent box, so it is destroyed first and takes itself off the box, which
    // then does not try to delete an object on the stack.
    QVActivityView strip(&box, &clock);
    box.show();
    ASSERT_TRUE(waitFor([&] { return strip.isLoaded(); }));
    grab(&strip, "activities_strip_open");
    strip.openButtonAction();
    // The manual clock moves only when told to, so exactly one rotation period passes, however
    // long the loading and the first shot took.
    clock.advance(QVActivityView::kRotationSeconds);
    grab(&strip, "activities_strip_folded");
}

TEST_F(Screens, ActivityCoinPageAndRules)
{
    // As the main window shows it: in its content area, taller than the page's design.
    QWidget window;
    window.resize(810, 640);
    Design::setBackground(&window, Design::rgb(20, 21, 27));
    auto *page = new QVActivityCoinView(&host, &window);
    page->setGeometry(0, 0, 810, 640);
    window.show();
    // The label may not exist yet, so the pointer is tested before its text. A filled text shows
    // that the page has its data.
    ASSERT_TRUE(waitFor([&] { return page->activityCoinLabel() && !page->activityCoinLabel()->text().isEmpty(); }));
    grab(page, "activities_coin_page");

    QWidget main;
    main.resize(1220, 640);
    Design::setBackground(&main, Design::rgb(20, 21, 27));
    main.show();
    // Owned by main through its parent, like the page by its window, so neither is deleted by
    // hand.
    auto *rules = new QVActivityCoinRuleView(&main);
    rules->setRuleStr(QStringLiteral("1. 签到、抽奖和答题均可获得福币；\n2. 福币可在活动页兑换时长和礼品；\n3. 活动结束后福币清零。"));
    rules->showOverHost();
    grab(rules, "activities_coin_rules");
}

TEST_F(Screens, SignInPageAndPopups)
{
    QWidget window;
    window.resize(810, 640);
    auto *page = new QVSignActivityView(&host, std::nullopt, &window);
    page->setGeometry(0, 0, 810, 640);
    window.show();
    // All three are needed: the seven days, the line about days signed and the activity-coin
    // status. Waiting for fewer could take the shot with a part of the page still blank.
    ASSERT_TRUE(waitFor([&] {
        return page->collectionView()->state().dataSource().size() == 7
               && !page->collectionView()->state().signDaysLine().isEmpty()
               && page->activityCoinStatusModel().has_value();
    }));
    grab(page, "activities_signin_page");

    QWidget main;
    main.resize(1220, 640);
    Design::setBackground(&main, Design::rgb(20, 21, 27));
    main.show();
    // The picture comes from the test service, so grab waits for it to load before taking the
    // shot.
    auto *reward = new QVSignInPopView(&main, peer.baseUrl().toString() + QStringLiteral("/img/reward_popup.png"),
                                       QStringLiteral("10Tarvik点"));
    reward->showOverHost();
    grab(reward, "activities_signin_reward");
    reward->closeAction();

    // Laid over the sign-in page and not over main, so the shot is of the 810 by 640 window with
    // the page behind the rules.
    auto *rules = new QVSignRuleView(page, peer.baseUrl().toString() + QStringLiteral("/img/rule_tab.png"),
                                     QStringLiteral("1. 活动期间每天可签到一次；\n2. 连续签到奖励逐日提升；\n3. 断签不清零，已签天数累计；\n"
                                                    "4. 活动币奖励需活动币活动开启后发放。"));
    rules->showOverHost();
    grab(rules, "activities_signin_rules");
}
