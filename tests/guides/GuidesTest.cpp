// The help guide pages and the help menu: the notification chain of the tour, the design-canvas geometry
// at two screen sizes, the host's first page and menu handling, and an overlay over the video widget
// receiving its clicks.

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "ScreenView/HelpGuideView/GuideNames.h"
#include "ScreenView/HelpGuideView/QVHelpGuideMainView.h"
#include "ScreenView/HelpGuideView/QVHelpGuidePages.h"
#include "ScreenView/SessionToolsHost.h"
#include "Network/QVWebService.h"
#include "UI/Design.h"
#include "../session-tools/SessionToolsSupport.h"

using namespace toolstest;
using namespace GuideNames;

namespace {

// Every guide notification, recorded in order with its userInfo.
class GuidePosts
{
public:
    // Each registration uses this object's address as the observer, and each callback takes its
    // own copy of the name, so one list can tell the notifications apart. Construct the recorder
    // before the click or call under test, since it sees only what is posted during its lifetime.
    GuidePosts()
    {
        for (const QString &name : names())
            Notification_register(name, this, [this, name](const QVariantMap &info) { posts.append({name, info}); });
    }
    // The callbacks hold a raw pointer to this recorder, so they have to go before the list does.
    // A callback left registered would append to a dead object at the next post, for instance in
    // the next round of a loop that makes a new recorder each time.
    ~GuidePosts() { Notification_removeAll(static_cast<const void *>(this)); }
    // The list serves twice: as the notifications to record, and as the pages opened one after
    // another by the test of presses beside the buttons. A name added here is covered by both.
    static QStringList names()
    {
        return {kHelpGuideFirst, kHelpGuideImageQuality, kHelpGuideTempLeave, kHelpGuideTimePlime,
                kHelpGuideDownMachine, kHelpGuideHelp, kHelpGuideCloudStorage};
    }
    QList<QPair<QString, QVariantMap>> posts;
};

class GuideFixture : public ToolsFixture
{
protected:
    // With both factors stored as 1, one canvas point is one pixel on the 1920 x 1080 screen, so
    // tests can compare plain numbers. Saving an empty QVariant leaves the tour flag unset,
    // whatever an earlier test stored. The base set-up runs first.
    void SetUp() override
    {
        ToolsFixture::SetUp();
        UserDefaults_save(QStringLiteral("1.000000"), kScaleWidthKey);
        UserDefaults_save(QStringLiteral("1.000000"), kScaleHeightKey);
        UserDefaults_save(QVariant(), kHelpGuideKey);
    }
    // Several tests declare a local CountingScreen that is also called screen and hides this
    // member. They have to write this->screen to get the rectangle.
    const QRect screen{0, 0, 1920, 1080};
};

struct ChainCase
{
    const char *page; // the notification that opens it
    const char *button;
    // True stands for a page opened as part of the tour, false for one opened alone, which only
    // closes.
    bool isNextPage;
    const char *posted; // null: nothing
};

class GuideChain : public GuideFixture, public ::testing::WithParamInterface<ChainCase>
{
};

// One click is followed to its three effects: the page hides, the screen is released once, and a
// notification is posted or not. The first two hold in every row. Only the third depends on
// isNextPage: rightButton on the first page posts the image-quality notification when it is true
// and nothing when it is false.
TEST_P(GuideChain, ButtonGoesOnOnlyInTheTour)
{
    const ChainCase &c = GetParam();
    CountingScreen screen;
    GuidePosts posts;
    QWidget host;
    host.resize(1920, 1080);
    // The page is still read after the click below, so this test relies on the click hiding the
    // page without deleting it on the spot.
    QPointer<QVHelpGuideOverlay> page = makeGuidePage(QString::fromLatin1(c.page), this->screen, &host);
    ASSERT_TRUE(page);
    auto *tour = qobject_cast<QVHelpGuideTourPage *>(page.data());
    ASSERT_NE(tour, nullptr);
    tour->setIsNextPage(c.isNextPage);
    auto *button = page->findChild<WFStateButton *>(QString::fromLatin1(c.button));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(screen.releases, 1);
    EXPECT_TRUE(page->isHidden());
    if (!c.posted) {
        EXPECT_TRUE(posts.posts.isEmpty());
    } else {
        ASSERT_EQ(posts.posts.size(), 1);
        EXPECT_EQ(posts.posts.first().first, QString::fromLatin1(c.posted));
        // The whole map is compared, so an extra key fails as well. The flag has to travel with
        // each post, because the page opened next needs it to carry the tour on.
        EXPECT_EQ(posts.posts.first().second, (QVariantMap{{kIsNextPage, true}}));
    }
}

// The true rows spell out the tour: first page, image quality, temporary leave, TimePlime,
// DownMachine, help. The first page's leftButton jumps straight to help. The help page has no row
// because it goes on by another rule, tested separately below. Test names come from the row's
// index, row0 to row10, so a row inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Tour, GuideChain,
    ::testing::Values(
        ChainCase{"kNotificationName_HelpGuideFirst", "rightButton", true, "kNotificationName_HelpGuideImageQuality"},
        ChainCase{"kNotificationName_HelpGuideFirst", "leftButton", true, "kNotificationName_HelpGuideHelp"},
        ChainCase{"kNotificationName_HelpGuideFirst", "rightButton", false, nullptr},
        ChainCase{"kNotificationName_HelpGuideImageQuality", "mingbaileBtn", true, "kNotificationName_HelpGuideTempLeave"},
        ChainCase{"kNotificationName_HelpGuideImageQuality", "mingbaileBtn", false, nullptr},
        ChainCase{"kNotificationName_HelpGuideTempLeave", "mingbaileBtn", true, "kNotificationName_HelpGuideTimePlime"},
        ChainCase{"kNotificationName_HelpGuideTempLeave", "mingbaileBtn", false, nullptr},
        ChainCase{"kNotificationName_HelpGuideTimePlime", "mingbaileBtn", true, "kNotificationName_HelpGuideDownMachine"},
        ChainCase{"kNotificationName_HelpGuideTimePlime", "mingbaileBtn", false, nullptr},
        ChainCase{"kNotificationName_HelpGuideDownMachine", "mingbaileBtn", true, "kNotificationName_HelpGuideHelp"},
        ChainCase{"kNotificationName_HelpGuideDownMachine", "mingbaileBtn", false, nullptr}),
    [](const ::testing::TestParamInfo<ChainCase> &info) { return "row" + std::to_string(info.index); });

// Each topic page's arrow points at its small picture: the arrow's tip (its leftmost drawn pixel) touches
// the picture's frame, at a height inside it.
TEST_F(GuideFixture, ArrowsPointAtTheirPictures)
{
    const struct
    {
        const char *page;
        const char *target; // the small picture
    } cases[] = {
        {"kNotificationName_HelpGuideImageQuality", "fpsImageView"},
        {"kNotificationName_HelpGuideTempLeave", "susImageView"},
        {"kNotificationName_HelpGuideTimePlime", "hookImageView"},
        {"kNotificationName_HelpGuideDownMachine", "quitImageView"},
        {"kNotificationName_HelpGuideHelp", "susImageView"},
    };
    // What the Part's frames leave between an arrow's box and its picture (at most 10 canvas points).
    constexpr int kReach = 12;
    for (const auto &c : cases) {
        QWidget host;
        host.resize(1920, 1080);
        QPointer<QVHelpGuideOverlay> page = makeGuidePage(QString::fromLatin1(c.page), screen, &host);
        ASSERT_TRUE(page) << c.page;
        auto *arrow = page->findChild<QLabel *>(QStringLiteral("jiantouImageView"));
        auto *target = page->findChild<QLabel *>(QString::fromLatin1(c.target));
        ASSERT_TRUE(arrow && target) << c.page;
        const QImage picture = arrow->pixmap().toImage();
        // The image is measured in device pixels but label geometry in logical ones, so the tip is
        // divided by this ratio before the two are added. At ratio 2, a tip at pixel (0, 40) lies
        // at (0, 20) in the label.
        const qreal ratio = arrow->pixmap().devicePixelRatio();
        QPoint tip(-1, -1);
        // The scan goes column by column from the left, so the first hit is the leftmost drawn
        // pixel. The break leaves only the inner loop; the outer one ends because tip.x() is no
        // longer negative.
        for (int x = 0; x < picture.width() && tip.x() < 0; ++x) {
            for (int y = 0; y < picture.height(); ++y) {
                // Requiring more than about half opacity passes over faint, smoothed edge pixels,
                // which would put the tip too far left.
                if (qAlpha(picture.pixel(x, y)) > 128) {
                    tip = QPoint(x, y);
                    break;
                }
            }
        }
        ASSERT_GE(tip.x(), 0) << c.page << ": the arrow draws nothing";
        const QPointF at = QPointF(arrow->geometry().topLeft()) + QPointF(tip) / ratio;
        // Only the right side is widened, because the arrow stands to the right of its picture. A
        // picture at x 100 and 200 wide accepts a tip from x 100 to 312, while the height gets no
        // allowance. Both labels need the same parent for their geometries to be comparable.
        const QRectF frame = QRectF(target->geometry()).adjusted(0, 0, kReach, 0);
        EXPECT_TRUE(frame.contains(at)) << c.page << ": tip at " << at.x() << "," << at.y() << ", picture "
                                        << target->geometry().x() << "," << target->geometry().y() << " "
                                        << target->geometry().width() << "x" << target->geometry().height();
    }
}

TEST_F(GuideFixture, ClosingPageMarksTheTourAndLeadsNewUsersOn)
{
    for (bool newUser : {false, true}) {
        CountingScreen screen;
        GuidePosts posts;
        // The flag is cleared in each round. Otherwise the value left by the first round would
        // satisfy the check in the second even if the click stored nothing.
        UserDefaults_save(QVariant(), kHelpGuideKey);
        account.newUser = newUser;
        QWidget host;
        QPointer<QVHelpGuideOverlay> page = makeGuidePage(kHelpGuideHelp, this->screen, &host);
        // isNextPage NO: the closing page goes on all the same.
        QTest::mouseClick(page->findChild<WFStateButton *>(QStringLiteral("mingbaileBtn")), Qt::LeftButton);
        EXPECT_TRUE(UserDefaults_getBool(kHelpGuideKey));
        ASSERT_EQ(posts.posts.size(), newUser ? 1 : 0);
        if (newUser) {
            EXPECT_EQ(posts.posts.first().first, kHelpGuideCloudStorage);
            // The cloud-storage page is not a step of the tour, so its notification carries no
            // isNextPage, unlike the posts between the tour pages.
            EXPECT_TRUE(posts.posts.first().second.isEmpty());
        }
        EXPECT_EQ(screen.releases, 1);
    }
}

// Nothing keeps a guide page's pictures once the page has gone: the page shows once in a session (from the
// tour or the help menu) and its pictures cover much of the screen (some 6 MB at 1920 x 1080), which the
// pixmap cache held for the rest of the session.
TEST_F(GuideFixture, PagesPicturesGoWithThePage)
{
    CountingScreen screen;
    QWidget window;
    window.resize(1920, 1080);
    SessionToolsHost host(&window, {});
    QPointer<QVHelpGuideOverlay> page = host.showGuidePage(kHelpGuideImageQuality, false);
    ASSERT_TRUE(page);
    QList<QPair<QString, QPixmap>> pictures;
    // QPixmap is implicitly shared: each copy in the list adds one reference to the same data.
    // That makes it possible to ask, after the page has gone, whether anyone else still holds it.
    for (QLabel *label : page->findChildren<QLabel *>()) {
        if (!label->pixmap().isNull())
            pictures.append({label->objectName(), label->pixmap()});
    }
    ASSERT_FALSE(pictures.isEmpty());

    QTest::mouseClick(page->findChild<WFStateButton *>(QStringLiteral("mingbaileBtn")), Qt::LeftButton);
    // No event loop runs in this test, so a page that was told to delete itself later would stay
    // alive. Sending the DeferredDelete events by hand completes the deletion, which the null
    // QPointer then confirms.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(page);
    // isDetached() is true only when the list holds the last reference. Iterate by reference here:
    // a copy of the pair would add a reference of its own and fail the check. Two labels sharing
    // one pixmap would fail it too, since the list would then hold both.
    for (const auto &[name, picture] : pictures)
        EXPECT_TRUE(picture.isDetached()) << name.toStdString() << " is still held after its page went";
}

// A press beside the buttons, with any mouse button, stops on a tour page and on the help menu and reaches
// nothing below; the cloud-storage page takes no presses of its own, so one beside its controls goes on to
// what lies under it.
TEST_F(GuideFixture, PressesBesideTheButtonsStopOnTourPagesAndTheMenuNotOnTheCloudStoragePage)
{
    account.newUser = true;
    // A mouse press that a child widget ignores is passed on to its parent, so a filter on the
    // host counts exactly the presses the page let through. Returning false leaves the event's
    // normal handling unchanged.
    struct PressCounter : QObject
    {
        int presses = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            presses += event->type() == QEvent::MouseButtonPress;
            return false;
        }
    };
    QStringList pages = GuidePosts::names();
    pages.append(QStringLiteral("menu"));
    for (const QString &name : pages) {
        SCOPED_TRACE(name.toStdString());
        QWidget host;
        host.resize(screen.size());
        PressCounter counter;
        host.installEventFilter(&counter);
        // The menu belongs to no guide notification, so it is built directly instead of through
        // makeGuidePage.
        QWidget *page = name == QLatin1String("menu") ? new QVHelpGuideMainView(screen, &host)
                                                       : makeGuidePage(name, screen, &host);
        ASSERT_NE(page, nullptr);
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
            QTest::mouseClick(page, button, {}, QPoint(1900, 20));
        // One press for each of the three mouse buttons gets through the cloud-storage page; from
        // the others none does.
        EXPECT_EQ(counter.presses, name == kHelpGuideCloudStorage ? 3 : 0);
    }
}

TEST_F(GuideFixture, CloudStoragePageShowsTwoPicturesAndClearsTheNewUserFlag)
{
    CountingScreen screen;
    account.newUser = true;
    QWidget host;
    // The cast is unchecked and relies on makeGuidePage returning this class for the cloud-storage
    // name.
    auto *page = static_cast<QVHelpGuideCloudStorageView *>(makeGuidePage(kHelpGuideCloudStorage, this->screen, &host));
    EXPECT_EQ(page->step(), 1);
    QTest::mouseClick(page->cloudStorageButton(), Qt::LeftButton);
    EXPECT_EQ(page->step(), 2);
    EXPECT_TRUE(page->cloudStorageButton()->isHidden());
    ASSERT_NE(page->mingbaileBtn(), nullptr);
    // The expected frame is given from the top left: a button 92 high standing 160 above the
    // bottom edge has its top at 1080 - 160 - 92 = 828.
    EXPECT_EQ(page->mingbaileBtn()->geometry(), QRect(1578, 1080 - 160 - 92, 182, 92));
    QTest::mouseClick(page->mingbaileBtn(), Qt::LeftButton);
    EXPECT_FALSE(account.newUser);
    EXPECT_EQ(screen.releases, 1);
    EXPECT_TRUE(page->isHidden());
}

struct GeometryCase
{
    int width;
    int height;
    // Null in both factors stands for a screen whose factors have not been stored yet.
    const char *scaleWidth;
    const char *scaleHeight;
    QRectF figure;  // bottom-left, in the page
    QRect leftButton;
    QRectF hitArea; // bottom-left
};

class GuideGeometry : public GuideFixture, public ::testing::WithParamInterface<GeometryCase>
{
};

TEST_P(GuideGeometry, CanvasMapsOntoTheScreen)
{
    const GeometryCase &c = GetParam();
    if (c.scaleWidth) {
        UserDefaults_save(QString::fromLatin1(c.scaleWidth), kScaleWidthKey);
        UserDefaults_save(QString::fromLatin1(c.scaleHeight), kScaleHeightKey);
    } else {
        // Not stored yet: the page computes the factors from its own size instead of dividing by zero.
        UserDefaults_save(QVariant(), kScaleWidthKey);
        UserDefaults_save(QVariant(), kScaleHeightKey);
    }
    const QRect frame(0, 0, c.width, c.height);
    QVHelpGuideFirstView first(frame);
    const QRectF figure = BottomLeft::frame(first.findChild<QWidget *>(QStringLiteral("renwuImageView")));
    EXPECT_NEAR(figure.width(), c.figure.width(), 1.0);
    EXPECT_NEAR(figure.height(), c.figure.height(), 1.0);
    EXPECT_NEAR(figure.x(), 0, 0.5);
    EXPECT_NEAR(figure.y(), 0, 1.0);
    const QRectF left = BottomLeft::frame(first.leftButton());
    EXPECT_EQ(left.size(), QSizeF(182, 92));
    EXPECT_NEAR(left.x(), c.leftButton.x(), 1.0);
    EXPECT_NEAR(left.y(), c.leftButton.y(), 1.0);

    QVHelpGuideCloudStorageView cloud(frame);
    // This hit area is placed by division, 1440 / 1.333333 = 1080 and 888 / 1.2 = 740, but its
    // size is multiplied: 90 x 1.333333 = 120 and 100 x 1.2 = 120.
    const QRectF hit = BottomLeft::frame(cloud.cloudStorageButton());
    EXPECT_NEAR(hit.x(), c.hitArea.x(), 1.0);
    EXPECT_NEAR(hit.y(), c.hitArea.y(), 1.0);
    EXPECT_NEAR(hit.width(), c.hitArea.width(), 1.0);
    EXPECT_NEAR(hit.height(), c.hitArea.height(), 1.0);

    QVHelpGuideMainView menu(frame);
    for (WFStateButton *button : menu.findChildren<WFStateButton *>())
        EXPECT_EQ(button->size(), QSize(182, 92)) << button->objectName().toStdString();
}

// The third row repeats the first without stored factors and expects the same result, as 1920 /
// 1440 = 1.333333 and 1080 / 900 = 1.2.
INSTANTIATE_TEST_SUITE_P(
    Screens, GuideGeometry,
    ::testing::Values(GeometryCase{1440, 900, "1.333333", "1.200000", {0, 0, 630.75, 631.67}, {658, 412, 182, 92},
                                   {1080, 740, 120, 120}},
                      GeometryCase{1920, 1080, "1.000000", "1.000000", {0, 0, 841, 758}, {878, 495, 182, 92},
                                   {1440, 888, 90, 100}},
                      GeometryCase{1440, 900, nullptr, nullptr, {0, 0, 630.75, 631.67}, {658, 412, 182, 92},
                                   {1080, 740, 120, 120}}),
    [](const ::testing::TestParamInfo<GeometryCase> &info) { return "screen" + std::to_string(info.index); });

TEST_F(GuideFixture, MenuTopicsOpenSinglePagesAndTheMenuComesBack)
{
    CountingScreen screen;
    QList<QUrl> opened;
    // The opener replaces the real one for the whole process and refers to a local list, so it is
    // reset at the end of the test. Until then addresses are recorded and no browser starts.
    CommonTool::setUrlOpener([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // The deployment's account service; the chat page is the one shipped below it.
    UserDefaults_save(QStringLiteral("http://127.0.0.1:8080"), QVWebService::kBaseUrlKey);
    QWidget window;
    window.resize(1920, 1080);
    SessionToolsHost host(&window, {});
    // The host shows the page of each notification the session hands it.
    Notification_register(kHelpGuideImageQuality, this, [&host](const QVariantMap &info) {
        host.showGuidePage(kHelpGuideImageQuality, info.value(kIsNextPage).toBool());
    });

    QPointer<QVHelpGuideMainView> menu = host.helpGuideMainView();
    QTest::mouseClick(menu->findChild<WFStateButton *>(QStringLiteral("ClickWrongBtn")), Qt::LeftButton);
    EXPECT_TRUE(menu->isHidden());
    EXPECT_EQ(host.helpGuideMainView(), menu.data()); // the same menu again
    EXPECT_FALSE(menu->isHidden());

    QTest::mouseClick(menu->findChild<WFStateButton *>(QStringLiteral("ConnectCosomerServiceBtn")), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:8080/ucenter/kefu.php"))});
    EXPECT_TRUE(menu->isHidden());

    // The previous click hid the menu, so it has to be shown again before a topic can be clicked.
    host.helpGuideMainView();
    // The click reaches the host by way of the notification: the menu posts it, the callback
    // registered above passes its isNextPage to showGuidePage, and the host then holds the page
    // that guidePage returns.
    QTest::mouseClick(menu->findChild<WFStateButton *>(QStringLiteral("ImageQualityBtn")), Qt::LeftButton);
    auto *page = qobject_cast<QVHelpGuideTourPage *>(host.guidePage(kHelpGuideImageQuality));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->isNextPage()); // opened from the menu: closes only
    // The held accessor is used because helpGuideMainView() would bring a menu back and hide the
    // result.
    EXPECT_EQ(host.heldHelpGuideMainView(), nullptr);
    // Each of the three menu clicks released the screen once. The topic page is still open and has
    // released nothing yet.
    EXPECT_EQ(screen.releases, 3);
    // The callback refers to the local host, so it is removed before the host is destroyed.
    Notification_removeAll(static_cast<const void *>(this));
    CommonTool::setUrlOpener({});
}

TEST_F(GuideFixture, FirstGuidePageFollowsTheTourFlagAndTheNewUser)
{
    QWidget window;
    window.resize(1920, 1080);
    SessionToolsHost host(&window, {});
    struct Row
    {
        bool tourDone;
        bool newUser;
        const char *posted;
        bool isNextPage;
    };
    // An unfinished tour comes first, whether or not the user is new. Once it is done, only a new
    // user gets a page, the cloud-storage one, and for everyone else nothing is posted.
    const Row rows[] = {{false, false, "kNotificationName_HelpGuideFirst", true},
                        {false, true, "kNotificationName_HelpGuideFirst", true},
                        {true, true, "kNotificationName_HelpGuideCloudStorage", false},
                        {true, false, nullptr, false}};
    // One host serves all rows, so showComputerGuide() has to read the flag and the account afresh
    // at each call.
    for (const Row &row : rows) {
        GuidePosts posts;
        UserDefaults_save(row.tourDone ? QVariant(true) : QVariant(), kHelpGuideKey);
        account.newUser = row.newUser;
        host.showComputerGuide();
        if (!row.posted) {
            EXPECT_TRUE(posts.posts.isEmpty());
            continue;
        }
        ASSERT_EQ(posts.posts.size(), 1);
        EXPECT_EQ(posts.posts.first().first, QString::fromLatin1(row.posted));
        // A missing key reads as false here, so the cloud-storage row passes with or without
        // isNextPage in the map.
        EXPECT_EQ(posts.posts.first().second.value(kIsNextPage).toBool(), row.isNextPage);
    }
}

} // namespace
