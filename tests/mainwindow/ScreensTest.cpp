// Screenshots of the main window with its slots (feature pages from the test web service, placeholders for
// the slots whose modules are not registered here), the message box, the loading overlay, the session
// summary in both layouts, the login-elsewhere message and the maintenance road. No text of the main
// window's own widgets may be clipped.
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "Engine/Bridge/EngineNotifications.h"
#include "Main/FeaturePages.h"
#include "MainWindowSupport.h"
#include "Moudule/NavigationToolView/QVActivityView/QVActivityView.h"
#include "Moudule/NavigationToolView/ActivityPages.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Moudule/PictureLoop/QVCycleScrollView.h"
#include "Moudule/PictureLoop/QVHomePageView.h"
#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "UI/ClipCheck.h"
#include "UI/Design.h"
#include "WebServicePeer.h"
#include "support/ui/ScreenGrab.h"

using namespace mainwindowtest;

namespace {

QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name)
           + (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

void expectNoClipping(QWidget *root)
{
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

// Waits in real time while the event loop runs, which lets layout, painting and network replies
// proceed. It does not move the fixture's `clock`; work scheduled there needs clock.advance().
void settle(int ms = 150)
{
    QTest::qWait(ms);
}

// Two kinds of time meet in this fixture: pages load from a running test service in real time,
// while the controller's delays follow the manual clock. A test that needs both advances the clock
// first and then settles.
class Screens : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The peer has to be running before its base URL is handed to the client. If it fails to
        // start, the fatal assertion ends SetUp and the test body is skipped.
        ASSERT_TRUE(peer.start());
        client.setBaseUrl(peer.baseUrl());
        client.setTimeoutMs(5000);
        client.setCredentialsProvider([] {
            return QVWebCredentials{QStringLiteral("tester"), QStringLiteral("0"), QStringLiteral("secret-Passw0rd"), {}};
        });
        // Clearing comes first, since doing it later would drop the pages registered here.
        clearRegistry();
        registerMainWindowPages();
        registerActivityPages(); // the real sidebar, with its activity strip
        signIn(0, QStringLiteral("1"));
        // The link records answered in SessionSummaryInBothLayouts carry this same id.
        UserDefaults_save(QStringLiteral("771"), EngineNames::kUserDefaultsKey_linkId);
        UserDefaults_save(QVariantList{QVariantMap{{QStringLiteral("typeId"), 6}, {QStringLiteral("typeName"), QStringLiteral("高级")},
                                                   {QStringLiteral("vipFee"), 40}, {QStringLiteral("guestFee"), 50}},
                                       QVariantMap{{QStringLiteral("typeId"), 2}, {QStringLiteral("typeName"), QStringLiteral("标准")},
                                                   {QStringLiteral("vipFee"), 20}, {QStringLiteral("guestFee"), 25}}},
                          EngineNames::kUserDefaultsKey_HwConfigData);
        UserDefaults_save(QVariantList{QVariantMap{{QStringLiteral("mMid"), QStringLiteral("12")},
                                                   {QStringLiteral("mName"), QStringLiteral("长沙一区")},
                                                   {QStringLiteral("mPing"), QStringLiteral("18")},
                                                   {QStringLiteral("mIdcState"), 1}}},
                          EngineNames::kUserDefaultsKey_TestSpeedData);
    }

    // The main window at its design size with the home content loaded from the service.
    ViewController &window()
    {
        MainWindowDeps d = deps();
        d.content = ContentContext{&client, &images, &opener, &clock};
        ViewController &vc = start(d);
        vc.resize(ViewController::kContentWidth, ViewController::kContentHeight);
        vc.show();
        auto *home = qobject_cast<QVHomePageView *>(vc.page(QString::fromLatin1(MainPages::kHomeContent)));
        // This function returns a reference, so a fatal ASSERT cannot be used in it; the check is
        // non-fatal and the null case is guarded by hand below.
        EXPECT_NE(home, nullptr);
        if (home) {
            // Polls for up to 20 s until the carousel exists and its items all have a picture; one
            // missing picture makes the predicate false and the wait goes on. Without this the
            // screenshots would depend on how fast the images arrive. An empty item list counts as
            // ready.
            EXPECT_TRUE(QTest::qWaitFor([home] {
                if (!home->hasCycleScrollView())
                    return false;
                for (auto *item : home->cycleScrollView()->items()) {
                    if (!item->collImageView()->hasPicture())
                        return false;
                }
                return true;
            }, 20000));
        }
        settle(300);
        return vc;
    }

    peers::WebServicePeer peer;
    QVWebService client;
    // Holds a pointer to `client`, so it must stay declared after it: members are built in
    // declaration order and destroyed in reverse.
    QVImageLoader images{&client};
};

TEST_F(Screens, MainWindowWithItsSlots)
{
    ViewController &vc = window();
    expectNoClipping(vc.sidebarBox());
    expectNoClipping(vc.leftBox());
    // The sidebar fits the window's height: its activity strip at the foot lies whole inside the window.
    QWidget *sidebar = vc.page(QString::fromLatin1(MainPages::kSidebar));
    ASSERT_NE(sidebar, nullptr);
    // geometry() is in the parent's coordinates, so this comparison holds as long as the sidebar
    // is a direct child of sidebarBox.
    EXPECT_TRUE(vc.sidebarBox()->rect().contains(sidebar->geometry())) << sidebar->height();
    auto *strip = sidebar->findChild<QVActivityView *>();
    ASSERT_NE(strip, nullptr);
    // The strip is nested deeper, so its corner is mapped to the window before comparing. In a
    // window 660 high, for instance, a strip starting at y = 600 would end at 670 and fail.
    const QRect stripInWindow(strip->mapTo(&vc, QPoint(0, 0)), strip->size());
    EXPECT_EQ(stripInWindow.size(), QSize(280, 70));
    EXPECT_TRUE(vc.rect().contains(stripInWindow)) << stripInWindow.y() << " + 70 > " << vc.height();
    EXPECT_FALSE(qvtest::grabScreen(&vc, scaled("mainwindow")).isEmpty());

    vc.showPage(QString::fromLatin1(MainPages::kChargeNote));
    clock.advance(2); // the price list fills itself a moment after it appears
    settle(300);
    EXPECT_FALSE(qvtest::grabScreen(&vc, scaled("mainwindow-chargenote")).isEmpty());
}

TEST_F(Screens, MessageBoxAndLoadingOverlay)
{
    ViewController &vc = window();
    vc.showAlertView(QStringLiteral("您的Tarvik点不够，请先充值后再连接云电脑。充值到账后可在首页选择配置重新连接。"));
    settle();
    expectNoClipping(vc.alertView());
    EXPECT_FALSE(qvtest::grabScreen(&vc, scaled("mainwindow-alert")).isEmpty());
    vc.alertView()->dismissSelfAction();

    // A text longer than the box: cut with "…" on its last visible line.
    vc.showAlertView(QStringLiteral("连接失败：")
                     + QStringLiteral("服务器返回的说明很长，超出了提示框能显示的范围，").repeated(6));
    settle();
    // Shortening with "…" must not count as clipping: the 149 characters passed above are cut on
    // purpose, and the check still has to come back empty.
    expectNoClipping(vc.alertView());
    EXPECT_FALSE(qvtest::grabScreen(&vc, scaled("mainwindow-alert-long")).isEmpty());
    vc.alertView()->dismissSelfAction();

    vc.showLoading();
    settle();
    EXPECT_FALSE(qvtest::grabScreen(&vc, scaled("mainwindow-loading")).isEmpty());
    vc.hideLoading();
}

TEST_F(Screens, SessionSummaryInBothLayouts)
{
    ViewController &vc = window();
    vc.showHintDownView();
    // The two records differ just in their end time, and that selects the layout: 10:00:00 to
    // 11:42:07 is 1 h 42 min 7 s and gives the rating layout, while 10:02:59 below makes it 2 min
    // 59 s and gives the appeal one.
    answerLink(linkRecord(QStringLiteral("771"), QStringLiteral("2026-12-12 10:00:00"), QStringLiteral("2026-12-12 11:42:07")));
    settle();
    ASSERT_NE(vc.downHitView(), nullptr);
    EXPECT_FALSE(qvtest::grabScreen(&vc, scaled("mainwindow-summary-rating")).isEmpty());

    // The first summary is hidden before the second is requested, so the next screenshot shows the
    // new layout alone.
    vc.downHitView()->hide();
    vc.showHintDownView();
    answerLink(linkRecord(QStringLiteral("771"), QStringLiteral("2026-12-12 10:00:00"), QStringLiteral("2026-12-12 10:02:59")));
    settle();
    EXPECT_FALSE(qvtest::grabScreen(&vc, scaled("mainwindow-summary-appeal")).isEmpty());
}

TEST_F(Screens, MaintenancePromptThenPickerWithTheMessage)
{
    // window() is not used here because the prompt has to be replaced before the controller
    // starts. The home pictures are therefore not waited for.
    MainWindowDeps d = deps();
    d.content = ContentContext{&client, &images, &opener, &clock};
    d.prompt = {}; // the real window-modal question
    ViewController &vc = start(d);
    vc.resize(ViewController::kContentWidth, ViewController::kContentHeight);
    vc.show();
    settle(300);
    Notification_send(EngineNames::kNotificationName_ToSelectArea,
                      {{QStringLiteral("str"), QStringLiteral("您选择的长沙一区机房正在维护，是否切换到其他机房？")}});
    QMessageBox *box = nullptr;
    // The question must open without blocking the notification call, because this same thread goes
    // on to find the box and click it. The lambda stores the box it finds, and the pointer is used
    // only after the wait has succeeded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = vc.findChild<QMessageBox *>()) && box->isVisible(); }, 5000));
    settle();
    // QMessageBox has no accessor for this label, so it is looked up by the object name Qt gives
    // it internally; a Qt release that renames it would fail the assertion below.
    auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText); // the server's text is never markup
    EXPECT_EQ(box->text(), QStringLiteral("警告"));
    EXPECT_FALSE(qvtest::grabScreen(box, scaled("mainwindow-maintenance-prompt")).isEmpty());
    QAbstractButton *confirm = nullptr;
    // The button is picked by its caption, so changing that text leaves `confirm` null and stops
    // the test before the click.
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == QStringLiteral("确定"))
            confirm = b;
    }
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    // The click alone does not bring up the picker; the step of zero runs the work already due on
    // the manual clock.
    clock.advance(0);
    settle();
    EXPECT_EQ(vc.currentPage(), QString::fromLatin1(MainPages::kRoomList));
    EXPECT_EQ(vc.alertView()->errorMessage(), QStringLiteral("服务器处于维护状态"));
    EXPECT_FALSE(qvtest::grabScreen(&vc, scaled("mainwindow-maintenance")).isEmpty());
}

// The login window is another module's; a stand-in of its size carries the message box as it shows there.
TEST(LoginElsewhereScreen, MessageInTheLoginWindow)
{
    QWidget login;
    login.resize(900, 560);
    login.setAutoFillBackground(true);
    Design::setBackground(&login, Design::rgb(31, 32, 39));
    login.show();
    // Both widgets live on the stack, so the box must be declared after its parent: it is then
    // destroyed first and detaches itself. In the other order the parent would try to delete a
    // stack object.
    QVAlertView box(&login);
    box.setIconName(QStringLiteral("errorIcon"));
    box.showMessage(QStringLiteral("此账号已经在别处登录！"), QVAlertAction::LoginFailure);
    settle();
    expectNoClipping(&box);
    EXPECT_FALSE(qvtest::grabScreen(&login, scaled("mainwindow-login-elsewhere")).isEmpty());
}

} // namespace
