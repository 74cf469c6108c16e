// The activity-coin page: placement from the server's percentages, the balance and its refreshes, the
// flag-gated buttons, and the rules dialog.
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "ActivitiesTestSupport.h"
#include "CommonTool/CommonTool.h"
#include "Controls/QVButton.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityNames.h"
#include "Moudule/NavigationToolView/QVActivityView/ActivityCoin/QVActivityCoinView.h"
#include "UI/Design.h"
#include "foundation/TestSupport.h"
#include "support/ui/UiActions.h"
#include "support/ui/UrlOpenerSpy.h"

using acttest::LiveService;
using acttest::NotificationLog;
using acttest::RecordingHost;

// placement() takes no page size. The percentages are of a fixed 810 x 570 area, x from its left
// edge and y down from its top edge, while the frame it returns measures y up from the bottom edge
// to the button's lower side.
TEST(CoinPagePlacement, PercentagesBecomeBottomLeftFrames)
{
    struct Case
    {
        const char *x, *y;
        qreal w, h;
        QRectF frame;
    };
    // The first row traced: x is 10% of 810 = 81, and y is 570 - 20% of 570 - the height 205 =
    // 251. At 100% the button hangs wholly below the area, so y = -33 is expected rather than
    // clamped. The last row shows that leading blanks and trailing letters around a number are
    // tolerated.
    const Case cases[] = {
        {"10", "20", 205, 205, {81, 251, 205, 205}},  // the pay button
        {"0", "0", 136, 138, {0, 432, 136, 138}},     // missing layout: top-left corner
        {nullptr, nullptr, 65, 18, {0, 552, 65, 18}}, // absent values read 0
        {"50", "100", 33, 33, {405, -33, 33, 33}},
        {"6", "10", 253, 33, {48.6, 480, 253, 33}},
        {"12.5abc", " 50", 171, 175, {101.25, 110, 171, 175}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(QString::fromLatin1(c.x), QString::fromLatin1(c.y)).toStdString());
        const QRectF got = QVActivityCoinView::placement(c.x ? QString::fromLatin1(c.x) : QString(),
                                                         c.y ? QString::fromLatin1(c.y) : QString(), c.w, c.h);
        // Fractions such as 6% of 810 = 48.6 may not come out exact in floating point, hence the
        // tolerance. The size is passed through and has to match exactly.
        EXPECT_NEAR(got.x(), c.frame.x(), 0.01);
        EXPECT_NEAR(got.y(), c.frame.y(), 0.01);
        EXPECT_EQ(got.size(), c.frame.size());
    }
}

// Each test gets a fresh host, so the alerts start empty and the balance starts at 12. As a
// fixture member the host also outlives the page, a local of the test body that keeps a pointer to
// it.
struct CoinPage : LiveService
{
    RecordingHost host;
};

TEST_F(CoinPage, LaysOutFromTheServiceAndShowsTheBalance)
{
    // The capture has to exist before the page, or the line logged during placement would be
    // missed.
    LogCapture log;
    QVActivityCoinView page(&host);
    page.resize(810, 570);
    page.show();
    // The replies arrive asynchronously. A label with text shows that the layout is built and the
    // balance is filled in, so the checks below need no further waiting.
    ASSERT_TRUE(waitFor([&] { return page.activityCoinLabel() && !page.activityCoinLabel()->text().isEmpty(); }));
    // The strip's height from the top goes to the debug log as it is placed.
    EXPECT_TRUE(log.contains(QStringLiteral("[coinModel.activityCoinY floatValue]: 10.000000"))) << log.messages().join(u'\n').toStdString();
    EXPECT_EQ(page.activityCoinLabel()->text(), QStringLiteral("12 福币"));
    ASSERT_EQ(page.pictureButtons().size(), 5);
    // The service's first button: butX 3.7, butY 19.3 for the 205 x 205 pay button.
    const QRectF pay = QVActivityCoinView::placement(QStringLiteral("3.7"), QStringLiteral("19.3"), 205, 205);
    // The expected frame is flipped back to Qt's top-left origin using the design height of 570.
    // For butY 19.3 the top edge lands about 110 below the page's top.
    EXPECT_EQ(page.pictureButtons().first()->geometry(), BottomLeft::toTopLeftRect(pay, 570));
    // The coin strip and the icon share their lower-left corner; the label starts 5 right of the icon.
    const QRectF strip = BottomLeft::frame(page.coinPicImageView());
    const QRectF icon = BottomLeft::frame(page.iconImageView());
    // In these frames y grows upwards, so QRectF's topLeft() is the lower-left corner on screen
    // and bottomLeft() the upper-left one. Equality of both therefore also requires the strip and
    // the icon to be equally high.
    EXPECT_EQ(strip.bottomLeft(), icon.bottomLeft());
    EXPECT_EQ(strip.topLeft(), icon.topLeft() + QPointF(0, 0));
    const QRectF label = BottomLeft::frame(page.activityCoinLabel());
    EXPECT_EQ(label.x(), icon.x() + icon.width() + 5);
    EXPECT_EQ(label.y(), icon.y());
    EXPECT_EQ(requestsTo(QStringLiteral("activityCoin")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("activityIcon")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("activityC")).size(), 1);

    // The balance follows every exchange and sign-in, without moving.
    const QRect placed = page.activityCoinLabel()->geometry();
    int updates = 0;
    // The label changes only some time after a notification, so the test waits for this signal
    // instead of reading the text straight after sending.
    QObject::connect(&page, &QVActivityCoinView::balanceUpdated, [&] { ++updates; });
    host.coins = 17;
    Notification_send(QString::fromLatin1(ActivityNames::kSignSuccess));
    ASSERT_TRUE(waitFor([&] { return updates == 1; }));
    EXPECT_EQ(page.activityCoinLabel()->text(), QStringLiteral("17 福币"));
    host.coins = 20;
    Notification_send(QString::fromLatin1(ActivityNames::kExchangeSuccess));
    ASSERT_TRUE(waitFor([&] { return updates == 2; }));
    EXPECT_EQ(page.activityCoinLabel()->text(), QStringLiteral("20 福币"));
    EXPECT_EQ(page.activityCoinLabel()->geometry(), placed);
    // One request from the first load plus one for each of the two notifications: a refresh asks
    // the service again as well as reading the host's new coin count.
    EXPECT_EQ(requestsTo(QStringLiteral("activityC")).size(), 3);

    // A released page hears neither.
    page.releaseContext();
    Notification_send(QString::fromLatin1(ActivityNames::kSignSuccess));
    // No event marks a request that is not sent, so the test gives one a fixed time to appear
    // before counting again.
    qvtest::pumpFor(100);
    EXPECT_EQ(requestsTo(QStringLiteral("activityC")).size(), 3);
}

TEST_F(CoinPage, ButtonsActByTheirFlags)
{
    qvtest::UrlOpenerSpy spy;
    // The lambda holds a reference to the local spy, so the opener must be cleared before the spy
    // goes out of scope.
    CommonTool::setUrlOpener([&spy](const QUrl &url) { return spy.openUrl(url); });
    QVActivityCoinView page(&host);
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.pictureButtons().size() == 5 && page.activityCoinLabel(); }));
    const QList<QPushButton *> buttons = page.pictureButtons();

    NotificationLog lucky(ActivityNames::kLuckyDraw);
    NotificationLog sign(ActivityNames::kActivitySign);
    NotificationLog exchange(ActivityNames::kActivityExchangeView);
    NotificationLog home(ActivityNames::kBackToMain);
    // The flags are read when an action runs, not when the page is built: changing the stored text
    // from "0" to "1" turns the same page's alert into a notification.
    UserDefaults_save(QStringLiteral("0"), QStringLiteral("isLuckModel"));
    UserDefaults_save(QStringLiteral("0"), QStringLiteral("isSignActivityModel"));
    page.luckyDrawAction();
    page.signAction();
    EXPECT_EQ(host.alerts, (QStringList{QStringLiteral("抽奖活动未开"), QStringLiteral("签到活动未开")}));
    EXPECT_EQ(lucky.count() + sign.count(), 0);
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isLuckModel"));
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isSignActivityModel"));
    page.luckyDrawAction();
    page.signAction();
    EXPECT_EQ(lucky.count(), 1);
    EXPECT_EQ(sign.count(), 1);
    page.ExchangeAction();
    page.useComputerAction();
    page.backAction();
    EXPECT_EQ(exchange.count(), 1);
    // Both useComputerAction() and backAction() post kBackToMain, which makes two.
    EXPECT_EQ(home.count(), 2);
    page.payAction();
    ASSERT_EQ(spy.opened.size(), 1);
    EXPECT_TRUE(spy.opened.first().toString().contains(QStringLiteral("userLogin.php")));
    CommonTool::setUrlOpener({});

    NotificationLog rules(ActivityNames::kLoadRuleView);
    ASSERT_TRUE(qvtest::ui::click(page.ruleBtn()));
    ASSERT_EQ(rules.count(), 1);
    EXPECT_TRUE(rules.posts.first().value(QStringLiteral("ruleStr")).toString().startsWith(QStringLiteral("1. 签到")));
}

TEST_F(CoinPage, FailedLayoutStillBuildsEveryButton)
{
    // The faults must be set before the page exists, because its requests start without further
    // prompting.
    peer.setFault(QStringLiteral("activityCoin"), peers::WebServicePeer::Fault::RetcodeNonZero, -1);
    peer.setFault(QStringLiteral("activityC"), peers::WebServicePeer::Fault::RetcodeNonZero, -1);
    QVActivityCoinView page(&host);
    page.show();
    ASSERT_TRUE(waitFor([&] { return page.pictureButtons().size() == 5 && page.activityCoinLabel(); }));
    // Every position reads 0: each button sits at the top-left corner of the design.
    for (QPushButton *button : page.pictureButtons())
        EXPECT_EQ(button->geometry().topLeft(), QPoint(0, 0));
    // The number comes from the host and the unit from the service, so with both replies failing
    // only the number and the separating space remain.
    EXPECT_EQ(page.activityCoinLabel()->text(), QStringLiteral("12 "));
    NotificationLog rules(ActivityNames::kLoadRuleView);
    // The rules notification is still posted when no rule text was received; it then carries an
    // empty string.
    page.ruleAction();
    ASSERT_EQ(rules.count(), 1);
    EXPECT_EQ(rules.posts.first().value(QStringLiteral("ruleStr")).toString(), QString());
}

// The main window's content the rules dialogs are laid over.
struct RulesHost
{
    RulesHost()
    {
        host.resize(1220, 640);
        host.show();
    }
    QWidget host;
};

// The dialog's panel, separator (the platform's grey), title and confirm button at their frames. The title's
// 16-point line is taller than the 18 points of its frame: it keeps the frame's centre with room for the line.
TEST(CoinRulesDialog, PanelSeparatorTitleAndButtonAtTheirFrames)
{
    RulesHost window;
    auto *dialog = new QVActivityCoinRuleView(&window.host);
    dialog->setRuleStr(QStringLiteral("规则"));
    dialog->showOverHost();
    auto *panel = dialog->findChild<QWidget *>(QStringLiteral("ruleBox"));
    auto *line = dialog->findChild<QWidget *>(QStringLiteral("lineView"));
    auto *title = dialog->findChild<QLabel *>(QStringLiteral("ConfirmLabel"));
    ASSERT_TRUE(panel && line && title);
    EXPECT_EQ(BottomLeft::frame(panel), QRectF(350, 72, 440, 474));
    // The separator's frame is relative to the panel, not to the dialog: in a panel 474 high, a
    // 1-point line at 80 from the bottom has its top at 474 - 80 - 1 = 393.
    EXPECT_EQ(line->geometry(), BottomLeft::toTopLeftRect(QRectF(0, 80, 440, 1), 474));
    EXPECT_EQ(line->palette().color(QPalette::Window), QColor(128, 128, 128));
    // Only the centre is compared, (570, 519) for this frame, because the label may be taller than
    // 18.
    EXPECT_EQ(BottomLeft::frame(title).center(), QRectF(520, 510, 100, 18).center());
    EXPECT_GE(title->height(), QFontMetrics(title->font()).height()) << "the title's line is cut";
    EXPECT_EQ(title->text(), QStringLiteral("活动说明"));
    EXPECT_EQ(BottomLeft::frame(dialog->confirmBtn()), QRectF(510, 98, 120, 40));
    EXPECT_EQ(BottomLeft::frame(dialog->ruleMsgTextView()), QRectF(360, 155, 430, 344));
    // Nothing has clicked the confirm button, so this dialog has not closed itself and is deleted
    // by hand.
    delete dialog;
}

TEST(CoinRulesDialog, FirstTextStaysAndEachDialogClosesItself)
{
    RulesHost window;
    QWidget &host = window.host;
    auto *first = new QVActivityCoinRuleView(&host);
    first->setRuleStr(QStringLiteral("<a href='x'>规则</a>"));
    first->setRuleStr(QStringLiteral("later"));
    first->showOverHost();
    // This checks two rules at once: the second setRuleStr() has no effect, and the markup is
    // shown literally. Parsed as HTML, the plain text would have lost its tags.
    EXPECT_EQ(first->ruleMsgTextView()->toPlainText(), QStringLiteral("<a href='x'>规则</a>"));
    EXPECT_TRUE(first->ruleMsgTextView()->isReadOnly());
    EXPECT_EQ(first->ruleMsgTextView()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    auto *second = new QVActivityCoinRuleView(&host);
    second->setRuleStr(QString());
    second->showOverHost();
    EXPECT_EQ(second->ruleMsgTextView()->toPlainText(), QString());
    // A QPointer turns null when its object is destroyed, so the tests below can tell which dialog
    // is gone without touching freed memory.
    QPointer<QVActivityCoinRuleView> a(first), b(second);
    // The backdrop swallows clicks.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(10, 10));
    // The click at (10, 10) is outside the panel, which starts at x = 350. The short pump lets
    // anything it triggered run before both dialogs are checked.
    qvtest::pumpFor(20);
    EXPECT_TRUE(a && b);
    ASSERT_TRUE(qvtest::ui::click(second->confirmBtn()));
    // Objects released with deleteLater() stay alive until their DeferredDelete event is
    // delivered. Sending it explicitly makes the pointer checks valid at once, and the first
    // dialog must survive the second one's closing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!b);
    EXPECT_TRUE(a);
    ASSERT_TRUE(qvtest::ui::click(first->confirmBtn()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!a);
}
