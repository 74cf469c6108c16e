#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "MainWindowSupport.h"
#include "support/ui/UiActions.h"

using namespace mainwindowtest;

namespace {

const QString kUpdateVersion = QStringLiteral("kNotificationName_UpdateVersion");

// A host window with a button under where the overlays lie.
struct Host
{
    Host()
    {
        window.resize(1000, 640);
        button = new QPushButton(QStringLiteral("下面的按钮"), &window);
        button->setGeometry(10, 10, 980, 620);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.show();
    }
    QWidget window;
    QPushButton *button = nullptr;
    int clicks = 0;
};

// The points-expiry notice over a window of the main window's nominal size.
QVAlert *showNotice(Host &host)
{
    host.window.resize(1140, 640);
    auto *notice = new QVAlert(&host.window);
    notice->setTitle(QStringLiteral("温馨提示"));
    notice->setContent(QStringLiteral("您的积分即将过期"));
    notice->showOverHost();
    return notice;
}

// What the box does on dismissal is the caller's action, whatever the text says.
TEST(QVAlertView, DismissRunsTheCallersActionNeverOneReadFromTheText)
{
    struct Case
    {
        QString text;
        QVAlertAction action;
        bool updatePosted;
    };
    const Case cases[] = {
        {QStringLiteral("登录失败，点击确认重新下载"), QVAlertAction::None, false},
        {QStringLiteral("您的Tarvik点不够"), QVAlertAction::None, false},
        {QStringLiteral("此账号已经在别处登录"), QVAlertAction::None, false},
        {QStringLiteral("无法连接到服务器"), QVAlertAction::LoginFailure, false},
        {QStringLiteral("余额提示"), QVAlertAction::NotEnoughPoints, false},
        {QStringLiteral("有新版本"), QVAlertAction::UpdateVersion, true},
        {QStringLiteral("登录失败"), QVAlertAction::UpdateVersion, true},
    };
    Host host;
    QVAlertView box(&host.window);
    QSignalSpy dismissed(&box, &QVAlertView::dismissed);
    for (const Case &c : cases) {
        NotificationLog updates(kUpdateVersion);
        dismissed.clear();
        int callbacks = 0;
        box.showMessage(c.text, c.action, [&callbacks] { ++callbacks; });
        ASSERT_TRUE(box.isVisible());
        ASSERT_TRUE(qvtest::ui::clickName(&box, QStringLiteral("ConfirmBtn")));
        EXPECT_FALSE(box.isVisible());
        ASSERT_EQ(dismissed.size(), 1);
        EXPECT_EQ(dismissed.first().first().value<QVAlertAction>(), c.action) << c.text.toStdString();
        EXPECT_EQ(updates.posts.size(), c.updatePosted ? 1 : 0) << c.text.toStdString();
        EXPECT_EQ(callbacks, 1);
    }
}

TEST(QVAlertView, ShowsServerTextAsPlainTextAndTheLatestMessageWins)
{
    Host host;
    QVAlertView box(&host.window);
    QSignalSpy dismissed(&box, &QVAlertView::dismissed);
    box.showMessage(QStringLiteral("第一条"), QVAlertAction::LoginFailure);
    box.showMessage(QStringLiteral("<b>加粗</b><img src=x>"), QVAlertAction::None);
    auto *label = box.findChild<QLabel *>(QStringLiteral("errorMsgLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>加粗</b><img src=x>"));
    // Box centred on its host and covering it.
    EXPECT_EQ(box.geometry(), host.window.rect());

    ASSERT_TRUE(qvtest::ui::clickName(&box, QStringLiteral("ConfirmBtn")));
    ASSERT_EQ(dismissed.size(), 1);
    EXPECT_EQ(dismissed.first().first().value<QVAlertAction>(), QVAlertAction::None); // the first action went with its text
    box.dismissSelfAction(); // a second press on a closed box does nothing
    EXPECT_EQ(dismissed.size(), 1);
}

TEST(QVOverlays, ClicksOnTheDimmedAreaReachNothingBeneath)
{
    Host host;
    QVAlertView box(&host.window);
    box.showMessage(QStringLiteral("提示"));
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(host.clicks, 0);
    box.dismissSelfAction();

    QVLoadingView loading(&host.window);
    loading.showOverHost();
    EXPECT_TRUE(loading.isSpinning());
    QTest::mouseClick(&loading, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(host.clicks, 0);
    loading.close();
    EXPECT_FALSE(loading.isSpinning());

    auto *notice = new QVAlert(&host.window);
    notice->setTitle(QStringLiteral("温馨提示"));
    notice->showOverHost();
    QTest::mouseClick(notice, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(host.clicks, 0);

    // Once the overlays are gone the button beneath is reachable again.
    notice->ConfirmAction();
    EXPECT_TRUE(qvtest::ui::click(host.button));
    EXPECT_EQ(host.clicks, 1);
}

TEST(QVOverlays, FollowTheirHostsSize)
{
    Host host;
    QVLoadingView loading(&host.window);
    loading.showOverHost();
    host.window.resize(1200, 700);
    EXPECT_EQ(loading.geometry(), QRect(0, 0, 1200, 700));
}

// The spinner turns at (545, 295, 50, 50) of the main window's nominal 1140 x 640, measured at the foot of a
// host as tall as the main window with its sidebar band; a wider host keeps it in the middle across.
TEST(QVLoadingView, SpinnerTurnsAtItsPlaceInTheWindowsNominalArea)
{
    Host host;
    host.window.resize(1140, 710);
    QVLoadingView loading(&host.window);
    loading.showOverHost();
    EXPECT_EQ(loading.spinnerFrame(), QRect(545, 710 - 295 - 50, 50, 50));
    // The ring is drawn there: its strokes stand out of the veil around that centre.
    const QImage drawn = loading.grab().toImage();
    const QPointF centre = QRectF(loading.spinnerFrame()).center();
    int brightest = 0;
    for (int step = 0; step < 36; ++step) {
        const double a = step * M_PI / 18;
        const QPoint p = (centre + QPointF(17 * std::sin(a), -17 * std::cos(a))).toPoint();
        brightest = std::max(brightest, qGray(drawn.pixel(p)));
    }
    EXPECT_GT(brightest, 150);
    host.window.resize(1240, 710);
    EXPECT_EQ(loading.spinnerFrame(), QRect(595, 710 - 295 - 50, 50, 50));
    loading.close();
}

// The notice's title stands left-aligned at (133, 205, 74, 18) of its 340 x 240 box (22 high about the same
// middle line) and its description at (24, 125, 292, 33) in grey; both are drawn where they stand.
TEST(QVAlert, TitleAndDescriptionSitAtTheirFramesAndTheDescriptionIsGrey)
{
    Host host;
    QVAlert *notice = showNotice(host);
    auto *title = notice->findChild<QLabel *>(QStringLiteral("TitleLabel"));
    auto *description = notice->findChild<QLabel *>(QStringLiteral("descriptionLabel"));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(title->geometry(), QRect(133, 240 - 203 - 22, 74, 22));
    EXPECT_TRUE(title->alignment() & Qt::AlignLeft);
    EXPECT_EQ(description->geometry(), QRect(24, 240 - 125 - 33, 292, 33));

    // The description's ink is grey (its darkest pixels are mid grey over the box), none of it outside its frame.
    const QImage box = title->parentWidget()->grab().toImage();
    const QColor fill(43, 46, 59);
    int inked = 0;
    for (int y = description->geometry().top(); y <= description->geometry().bottom(); ++y)
        for (int x = description->geometry().left(); x <= description->geometry().right(); ++x) {
            const QColor c = box.pixelColor(x, y);
            if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) < 60)
                continue;
            ++inked;
            EXPECT_LE(std::max({c.red(), c.green(), c.blue()}), 140) << x << "," << y;
        }
    EXPECT_GT(inked, 20);
    notice->ConfirmAction();
}

TEST(QVAlert, ConfirmRunsTheGivenActionNotOneChosenByTheText)
{
    Host host;
    NotificationLog remind(QStringLiteral("kNotificationName_IntegralExpiredRemind"));
    QPointer<QVAlert> plain = new QVAlert(&host.window);
    plain->setTitle(QStringLiteral("温馨提示"));
    plain->setContent(QStringLiteral("您的积分即将过期"));
    plain->showOverHost();
    ASSERT_TRUE(qvtest::ui::clickName(plain, QStringLiteral("ConfirmBtn")));
    EXPECT_TRUE(remind.posts.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(plain.isNull()); // one use only

    int opened = 0;
    auto *withAction = new QVAlert(&host.window);
    withAction->setContent(QStringLiteral("没有那两个字"));
    withAction->setConfirmAction([&opened] { ++opened; });
    withAction->showOverHost();
    ASSERT_TRUE(qvtest::ui::clickName(withAction, QStringLiteral("ConfirmBtn")));
    EXPECT_EQ(opened, 1);
}

TEST(QVAlert, BoxSitsAboveTheMiddleOfTheWindowAndStaysCentredAcrossAWiderOne)
{
    Host host;
    QVAlert *notice = showNotice(host);
    QWidget *box = notice->findChild<QWidget *>(QStringLiteral("box"));
    ASSERT_NE(box, nullptr);
    // 340 x 240 with its bottom 220 above the window's bottom edge: its top 180 below the window's top.
    EXPECT_EQ(box->geometry(), QRect(400, 640 - 220 - 240, 340, 240));
    host.window.resize(1420, 640);
    EXPECT_EQ(box->geometry(), QRect((1420 - 340) / 2, 180, 340, 240));
    notice->ConfirmAction();
}

TEST_F(MainWindowTest, MessageBoxAndLoadingOverlayOfTheMainWindow)
{
    ViewController &vc = start();
    vc.showLoading();
    vc.showLoading();
    vc.hideLoading();
    EXPECT_TRUE(vc.loadingView()->isVisibleTo(&vc)); // one wait still open
    vc.showAlertView(QStringLiteral("网络异常"));
    // The message box lies above the loading overlay.
    const QList<QWidget *> order = vc.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    EXPECT_GT(order.indexOf(vc.alertView()), order.indexOf(vc.loadingView()));
    vc.hideLoading();
    EXPECT_FALSE(vc.loadingView()->isVisibleTo(&vc));
    vc.hideLoading(); // more hides than shows do no harm
    vc.showLoading();
    EXPECT_TRUE(vc.loadingView()->isVisibleTo(&vc));
}

// A text longer than the box wraps at any character and ends its last visible line in "…"; the whole
// text is still the one the box holds. A short one shows whole.
TEST_F(MainWindowTest, LongMessageEndsItsLastVisibleLineInAnEllipsis)
{
    ViewController &vc = start();
    const struct
    {
        QString text;
        bool cut;
    } cases[] = {
        {QStringLiteral("网络异常"), false},
        {QStringLiteral("服务器返回了一条很长的说明：") + QString(40, QChar(0x957F)) + QStringLiteral("abcdefghij")
             + QString(200, QLatin1Char('x')) + QStringLiteral("结尾"),
         true},
    };
    for (const auto &c : cases) {
        vc.showAlertView(c.text);
        auto *label = vc.alertView()->findChild<QLabel *>(QStringLiteral("errorMsgLabel"));
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(label->isVisibleTo(&vc));
        EXPECT_EQ(vc.alertView()->errorMessage(), c.text);
        const QString shown = label->text();
        const QStringList lines = shown.split(QLatin1Char('\n'));
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.boundingRect(QRect(0, 0, label->width(), 1 << 20), int(label->alignment()), shown).height(),
                  label->height())
            << shown.toStdString();
        for (const QString &line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << line.toStdString();
        if (c.cut) {
            EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
            EXPECT_GT(lines.size(), 1); // wrapped inside the word-less run, not clipped after one line
            EXPECT_FALSE(shown.contains(QStringLiteral("结尾")));
        } else {
            EXPECT_EQ(shown, c.text);
        }
        vc.alertView()->dismissSelfAction();
    }
}

TEST_F(MainWindowTest, MessagesWhileNoMainWindowIsUpAreDropped)
{
    EXPECT_EQ(IMainHost::current(), nullptr);
    ViewController &vc = start();
    IMainHost::current()->showAlert(QStringLiteral("第一条"));
    EXPECT_TRUE(vc.alertView()->isVisibleTo(&vc));
    vc.alertView()->dismissSelfAction();

    vc.tearDown(); // another window became the current one
    EXPECT_EQ(IMainHost::current(), nullptr);
    vc.showAlertView(QStringLiteral("迟到的消息"));
    EXPECT_FALSE(vc.alertView()->isVisibleTo(&vc));
}

} // namespace
