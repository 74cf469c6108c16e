// What the main window gets from the activities: the sidebar, the two pages and the three overlays, each
// acting through the window's interface.
#include <QTextEdit>

#include "ActivitiesTestSupport.h"
#include "Main/IMainHost.h"
#include "Main/MainPages.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinView.h"
#include "Moudule/NavigationToolView/ActivityPages.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignActivityView.h"
#include "Moudule/NavigationToolView/QVActivityView/SignActivity/QVSignPopups.h"
#include "support/ui/UiActions.h"

namespace {

// A main window that records what it is asked.
struct RecordingWindow final : IMainHost
{
    // The content area fills the right of the window: x from 410 to 410 + 810 = 1220, at the full
    // height of 640. The sign-in page is later shown inside it, and the sizes checked in the test
    // follow from these numbers.
    RecordingWindow()
    {
        window.resize(1220, 640);
        content = new QWidget(&window);
        content->setGeometry(410, 0, 810, 640);
        window.show();
    }
    void showPage(const QString &slot) override { pages.append(slot); }
    void navigationToolAction(NavigationOperation operation) override { operations.append(operation); }
    void goBack() override {}
    QString currentPage() const override { return QString(); }
    // Only the text is kept. The action and the callback are dropped, so nothing that waits for
    // the alert to be answered runs in this test.
    void showAlert(const QString &text, QVAlertAction, std::function<void()>) override { alerts.append(text); }
    void showLoading() override {}
    void hideLoading() override {}
    void openUrl(const QUrl &) override {}
    QString currentAccount() const override { return QStringLiteral("tester"); }
    // In a const method the member window is const, while the interface hands out a plain QWidget
    // pointer, hence the cast.
    QWidget *overlayHost() const override { return const_cast<QWidget *>(&window); }
    QWidget *contentArea() const override { return content; }

    QWidget window;
    // A child of window, which deletes it; this pointer owns nothing.
    QWidget *content;
    QStringList pages;
    QList<NavigationOperation> operations;
    QStringList alerts;
};

} // namespace

using MainWindowRegistration = acttest::LiveService;

// One recording window serves all the steps, and the overlays are not closed between them, so each
// is looked up by its own type.
TEST_F(MainWindowRegistration, SidebarPagesAndOverlays)
{
    // Has to come before the first lookup, since the makers and overlays are fetched by name from
    // MainPages below.
    registerActivityPages();
    RecordingWindow main;

    const MainPages::Maker sidebarMaker = MainPages::maker(QString::fromLatin1(MainPages::kSidebar));
    ASSERT_TRUE(sidebarMaker);
    std::unique_ptr<QWidget> sidebar(sidebarMaker(main));
    auto *navigation = qobject_cast<NavigationToolView *>(sidebar.get());
    ASSERT_NE(navigation, nullptr);
    // The buttons' actions are called directly, without clicks. The list compared afterwards
    // checks their order as well as their number: one operation for each call, and none from
    // making the sidebar.
    navigation->AboutUs();
    navigation->CloundPanAction();
    navigation->HomePage();
    EXPECT_EQ(main.operations, (QList<NavigationOperation>{NavigationOperation::AboutUs, NavigationOperation::ShowCloudPan,
                                                           NavigationOperation::HomePage}));

    std::unique_ptr<QWidget> signIn(MainPages::maker(QString::fromLatin1(MainPages::kSignIn))(main));
    auto *signPage = qobject_cast<QVSignActivityView *>(signIn.get());
    ASSERT_NE(signPage, nullptr);
    std::unique_ptr<QWidget> coin(MainPages::maker(QString::fromLatin1(MainPages::kActivityCoin))(main));
    ASSERT_NE(qobject_cast<QVActivityCoinView *>(coin.get()), nullptr);

    // The reward pop-up lies over the whole window.
    MainPages::overlay(QString::fromLatin1(MainPages::kOverlaySignInResult))(
        main, {{QStringLiteral("cpm"), QString()}, {QStringLiteral("resultTitle"), QStringLiteral("50积分")}});
    // The overlay call returns nothing that is used here, so the pop-up is found among the
    // window's descendants.
    auto *reward = main.window.findChild<QVSignInPopView *>();
    ASSERT_NE(reward, nullptr);
    EXPECT_EQ(reward->signMsg(), QStringLiteral("50积分"));
    // A child's geometry is relative to its parent, so equality with rect() means it sits at 0,0
    // and measures 1220 by 640.
    EXPECT_EQ(reward->geometry(), main.window.rect());

    // The rules pop-up lies over the sign-in page's design when it is shown.
    signIn->setParent(main.content);
    // Giving a widget a new parent hides it, so it must be shown again before the rules are asked
    // for.
    signIn->show();
    MainPages::overlay(QString::fromLatin1(MainPages::kOverlaySignRule))(
        main, {{QStringLiteral("rulePic"), QString()}, {QStringLiteral("resultTitle"), QStringLiteral("规则正文")}});
    // Searched for beneath the page's collection view, not the window: this pop-up belongs to the
    // page. Its expected height of 570 is 70 less than the content area's 640, so it does not
    // cover the whole area.
    auto *rules = signPage->collectionView()->findChild<QVSignRuleView *>();
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(rules->ruleMsg(), QStringLiteral("规则正文"));
    EXPECT_EQ(rules->size(), QSize(810, 570));
    signIn.release(); // owned by the content area now

    // The campaign's rules over the whole window.
    MainPages::overlay(QString::fromLatin1(MainPages::kOverlayActivityCoinRule))(
        main, {{QStringLiteral("ruleStr"), QStringLiteral("福币规则")}});
    auto *coinRules = main.window.findChild<QVActivityCoinRuleView *>();
    ASSERT_NE(coinRules, nullptr);
    EXPECT_EQ(coinRules->ruleMsgTextView()->toPlainText(), QStringLiteral("福币规则"));
}
