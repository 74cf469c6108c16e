/*
 * Tests the cloud-disk page from its pure rules up to its widgets: capacity arithmetic, task
 * filtering, sorting and click actions first, then the table and page against a web service peer,
 * and last the QR overlay. In the live tests a table asks the service for its tasks when shown,
 * the reply arrives through the event loop, and a click on a row ends in an opened address, a
 * notification or nothing. A fake host, a URL recorder and notification logs catch those effects.
 * They have to be in place before the page acts, and waiting is done by spinning the event loop
 * until a condition holds.
 */
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "CommonTool/CommonTool.h"
#include "Controls/ImageNamed.h"
#include "Network/QVWebService.h"
#include "Moudule/CloundPan/QVCloudPanView.h"
#include "Moudule/CloundPan/QVShareAppLoginView.h"
#include "ServicePagesSupport.h"
#include "support/ui/ManualClock.h"
#include "support/ui/UiActions.h"

using namespace servicetest;

namespace {

// The titles and the 9G volume are markers: a task that still has them after prepare() kept the
// server's texts, and one that shows others was given the client's.
QVloudPanTaskModel task(const char *typeId, const char *type, const char *sw, const char *partIn = "0",
                        const char *title1 = "server title")
{
    QVloudPanTaskModel t;
    t.typeId = QString::fromLatin1(typeId);
    t.type = QString::fromLatin1(type);
    t.sw = QString::fromLatin1(sw);
    t.partIn = QString::fromLatin1(partIn);
    t.title1 = QString::fromUtf8(title1);
    t.title2 = QStringLiteral("server action");
    t.volume = QStringLiteral("9G");
    return t;
}

// Records the pages CommonTool would open.
class OpenedUrls
{
public:
    OpenedUrls()
    {
        // Returning true reports the page as opened, so the caller takes its success path while no
        // browser starts.
        CommonTool::setUrlOpener([this](const QUrl &url) {
            urls.append(url);
            return true;
        });
    }
    // The opener holds a pointer to this object, so it must be gone before the object is.
    ~OpenedUrls() { CommonTool::setUrlOpener({}); }
    QList<QUrl> urls;
};

} // namespace

// The size is in bytes and the result is rounded down: 42949672960 / 1073741824 is 40, while
// 1073741823, one byte short of a gibibyte, gives 0. Numbers, numeric strings and doubles are all
// read; a text that is no number gives 0.
TEST(CloudPanCapacity, WholeGibibytesOfTheReportedSize)
{
    struct Case
    {
        QVariant size;
        qint64 gib;
    };
    const Case cases[] = {
        {QVariant(), 0},
        {QVariant(qint64(42949672960)), 40},
        {QVariant(qint64(1073741823)), 0},
        {QVariant(qint64(1073741824)), 1},
        {QVariant(qint64(53687091200)), 50},
        {QVariant(QStringLiteral("53687091200")), 50},
        {QVariant(53687091200.0), 50},
        {QVariant(QStringLiteral("lots")), 0},
    };
    for (const Case &c : cases) {
        QVariantMap cds;
        // An invalid variant stands for a reply without the key, so the key is left out instead of
        // being stored with an empty value.
        if (c.size.isValid())
            cds.insert(QStringLiteral("cloudDiskSize"), c.size);
        EXPECT_EQ(QVCloudPanView::capacityGiB(cds), c.gib) << c.size.toString().toStdString();
    }
}

TEST(CloudPanTasks, FilterTextsAndSort)
{
    // The switched-off task goes; known kinds get the client's texts; type orders the rest.
    const auto shown = QVloudPanTaskModel::prepare({task("3", "2", "1"), task("1", "1", "1"), task("5", "3", "0")});
    // Of three tasks, id 5 has sw 0 and goes. The other two came in as types 2 and 1 and leave as
    // 1 and 2, so position 0 is id 1 with 100G and position 1 is id 3 with 20G.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).volume, QStringLiteral("100G"));
    EXPECT_EQ(shown.at(0).title1, QStringLiteral("单次充值一次100元可获得"));
    EXPECT_EQ(shown.at(1).volume, QStringLiteral("20G"));
    EXPECT_EQ(shown.at(1).title2, QStringLiteral("去关注 >"));

    // sw other than 0/1 keeps the server's texts; a non-number sw counts as 0.
    const auto server = QVloudPanTaskModel::prepare({task("2", "1", "2", "0", "own"), task("4", "1", "x")});
    // Only id 2 remains: its sw of 2 keeps it with its own texts, while the "x" of id 4 reads as 0
    // and drops it.
    ASSERT_EQ(server.size(), 1);
    EXPECT_EQ(server.first().title1, QStringLiteral("own"));
    EXPECT_EQ(server.first().volume, QStringLiteral("9G"));

    // Numeric order (10 after 9), and this quicksort's placement of equal keys.
    QList<QVloudPanTaskModel> list = {task("1", "10", "2", "0", "a"), task("1", "9", "2", "0", "b"),
                                      task("1", "1", "2", "0", "c"), task("1", "9", "2", "0", "d"),
                                      task("1", "1", "2", "0", "e")};
    // Both bounds are inclusive, hence size() - 1.
    QVloudPanTaskModel::quickSort(list, 0, list.size() - 1);
    QStringList order;
    for (const auto &t : list)
        order.append(t.title1);
    // The sort is not stable, and the page shows its order as it comes out: the two tasks of type
    // 1 change places (e before c), while the two of type 9 stay as they were (b before d).
    // Another algorithm could sort correctly and still fail here.
    EXPECT_EQ(order, (QStringList{"e", "c", "b", "d", "a"}));
    QVloudPanTaskModel::quickSort(list, 3, 1); // an empty range changes nothing
    QVloudPanTaskModel::quickSort(list, 0, 99); // out of range: refused
}

// The kind of task decides the action, but partIn "1" switches it off: kind 1 opens the recharge
// page at "0" and does nothing at "1". An empty partIn counts as not yet taken part, and kinds
// without an action of their own do nothing.
TEST(CloudPanTasks, ClickActions)
{
    struct Case
    {
        const char *typeId;
        const char *partIn;
        QVloudPanTaskModel::Click click;
    };
    using C = QVloudPanTaskModel::Click;
    const Case cases[] = {{"1", "0", C::Recharge},  {"2", "", C::Recharge},   {"3", "0", C::ShowQRCode},
                          {"4", "0", C::Nothing},   {"6", "0", C::Nothing},   {"9", "0", C::Nothing},
                          {"1", "1", C::Nothing},   {"3", "1", C::Nothing}};
    for (const Case &c : cases)
        EXPECT_EQ(task(c.typeId, "1", "1", c.partIn).clickAction(), c.click) << c.typeId << "/" << c.partIn;
}

using CloudPanLive = LiveService;

TEST_F(CloudPanLive, TableLoadsSendsPlatformRequestAndRoutesClicks)
{
    FakeCloudPanHost host;
    host.type = 1;
    // In place before any click, since a recharge row would otherwise open a real browser page.
    OpenedUrls opened;
    NotificationLog qr(CloudPanNotifications::kShowShareAppLoginView);
    QVCloudPanTableView table(&host);
    table.resize(810, 420);
    table.show();
    EXPECT_EQ(host.sentStates, QList<int>{1});
    // The reply needs the event loop to run, so the list is still empty when show() returns.
    ASSERT_TRUE(spinUntil([&] { return !table.arrM_CloudPanModel().isEmpty(); }));
    const auto requests = requestsTo(QStringLiteral("cloud_sw"));
    // Exactly one request: showing the table must not load it twice.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, QStringLiteral("POST"));
    EXPECT_EQ(param(requests.first(), QStringLiteral("uname")), QStringLiteral("tester"));

    const auto &tasks = table.arrM_CloudPanModel();
    // Cells and tasks share their index, which the click loop below depends on.
    ASSERT_EQ(table.cells().size(), tasks.size());
    // Rows of 70 follow each other without a margin: up to six of them fill the 420-point table
    // exactly, with nothing to scroll.
    QCoreApplication::processEvents();
    auto *scroll = table.findChild<QScrollArea *>(QStringLiteral("scrollView"));
    ASSERT_NE(scroll, nullptr);
    for (QVCloudPantableViewCell *cell : table.cells())
        EXPECT_EQ(cell->height(), QVCloudPantableViewCell::kRowHeight);
    // The task count is up to the service, so both outcomes are covered: six rows take 6 x 70 =
    // 420 points, and a seventh would make 490 and need scrolling.
    if (tasks.size() <= 6)
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    else
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // Compared as numbers, because as text "10" would sort before "9".
    for (int i = 1; i < tasks.size(); ++i)
        EXPECT_LE(tasks.at(i - 1).type.toInt(), tasks.at(i).type.toInt());
    for (const auto &t : tasks)
        EXPECT_NE(t.sw.toInt(), 0);

    int recharged = 0;
    int qrShown = 0;
    for (int row = 0; row < tasks.size(); ++row) {
        // Counted anew for each row, so that a click is judged by what it adds and not by what
        // earlier rows left.
        const int urlsBefore = static_cast<int>(opened.urls.size());
        const int qrBefore = static_cast<int>(qr.posts.size());
        QVCloudPantableViewCell *cell = table.cells().at(row);
        if (tasks.at(row).partIn == QLatin1String("1")) {
            EXPECT_EQ(cell->title2Label->text(), QStringLiteral("已获得"));
        }
        ASSERT_TRUE(qvtest::ui::click(cell));
        // The model's own answer is the expectation here. This loop therefore checks that the
        // table carries the action out; whether the action is right for the kind is settled by the
        // ClickActions test.
        switch (tasks.at(row).clickAction()) {
        case QVloudPanTaskModel::Click::Recharge:
            // An assertion that stops the test, because last() below must not be called on an
            // empty list.
            ASSERT_EQ(opened.urls.size(), urlsBefore + 1);
            // The signed-in recharge page (its key changes with every call).
            EXPECT_TRUE(opened.urls.last().toString().startsWith(CommonTool::webServiceRoot() +
                                                                 QStringLiteral("ucenter/userLogin.php?key=")));
            ++recharged;
            break;
        case QVloudPanTaskModel::Click::ShowQRCode:
            EXPECT_EQ(qr.posts.size(), qrBefore + 1);
            ++qrShown;
            break;
        case QVloudPanTaskModel::Click::Nothing:
            EXPECT_EQ(opened.urls.size(), urlsBefore);
            EXPECT_EQ(qr.posts.size(), qrBefore);
            break;
        }
    }
    // Keeps the loop from passing on a list in which no row does anything.
    EXPECT_GT(recharged + qrShown, 0);
}

// Each fault sits at a different level: a reply with an error code, a broken connection, a reply
// of the wrong shape and one without its result. In each case the table must finish loading, stay
// empty and put a reason in its label.
TEST_F(CloudPanLive, FailuresLeaveTheTableEmptyAndSayWhy)
{
    using F = peers::WebServicePeer::Fault;
    struct Case
    {
        F fault;
        const char *shown; // null: the reply's own message, whatever it is
    };
    for (const Case &c : {Case{F::RetcodeNonZero, "服务器繁忙，请稍后再试"}, Case{F::ConnectionReset, "网络异常"},
                          Case{F::ArrayReply, "数据异常"}, Case{F::MissingResult, nullptr}}) {
        // Faults stay set on the peer until cleared, so the previous case's fault is removed
        // before the next is set.
        peer.clearFaults();
        peer.setFault(QStringLiteral("cloud_sw"), c.fault);
        FakeCloudPanHost host;
        QVCloudPanTableView table(&host);
        table.resize(700, 420);
        table.show();
        bool shown = false;
        // Connected after show(), which relies on the outcome arriving later through the event
        // loop. The signal comes after a failed load as well, so it marks the end of loading, not
        // success.
        QObject::connect(&table, &QVCloudPanTableView::tasksShown, [&] { shown = true; });
        ASSERT_TRUE(spinUntil([&] { return shown; }));
        EXPECT_TRUE(table.arrM_CloudPanModel().isEmpty());
        EXPECT_TRUE(table.cells().isEmpty());
        // isVisible() is true only if the parents are shown too, so this also depends on the
        // table.show() above.
        EXPECT_TRUE(table.failureLabel()->isVisible());
        if (c.shown)
            EXPECT_EQ(table.failureLabel()->text(), QString::fromUtf8(c.shown));
        else
            EXPECT_FALSE(table.failureLabel()->text().isEmpty());
    }
    // A load that works shows the tasks and no failure.
    peer.clearFaults();
    // A new table, because the load is started by showing it.
    FakeCloudPanHost host;
    QVCloudPanTableView table(&host);
    table.show();
    ASSERT_TRUE(spinUntil([&] { return !table.cells().isEmpty(); }));
    EXPECT_FALSE(table.failureLabel()->isVisible());
}

// Walks one page through its controls in sequence. Later steps build on the state of earlier ones:
// the tick set by the notification is what the last check expects to find unchanged.
TEST_F(CloudPanLive, PageCapacityTickBoxAndLinks)
{
    FakeCloudPanHost host;
    // 50 GiB in bytes. It shows as the current total, while the initial capacity label reads 40G.
    host.cds.insert(QStringLiteral("cloudDiskSize"), qint64(53687091200));
    OpenedUrls opened;
    NotificationLog terms(CloudPanNotifications::kCloudPanProcol);
    NotificationLog back(CloudPanNotifications::kBackToMain);
    qvtest::ManualClock clock;
    QVCloudPanView page(&host);
    // The manual clock goes in before any click, so the links' waiting time runs on test time and
    // the result does not depend on how fast the machine is.
    page.setClock(&clock);
    page.show();
    EXPECT_EQ(page.startVolumeLabel()->text(), QStringLiteral("初始容量：40G"));
    EXPECT_EQ(page.currentVolume()->text(), QStringLiteral("当前云盘总容量：50G"));
    EXPECT_EQ(page.checkImage(), QStringLiteral("uncheck"));

    ASSERT_TRUE(qvtest::ui::click(page.checkBtn()));
    // One click has to change three things together: the host's flag, the box's picture and the
    // stored setting. The second click must take all three back.
    EXPECT_TRUE(host.agreed);
    EXPECT_EQ(page.checkImage(), QStringLiteral("check"));
    EXPECT_EQ(UserDefaults_getString(QString::fromLatin1(QVCloudPanView::kAgreeKey)), QStringLiteral("1"));
    ASSERT_TRUE(qvtest::ui::click(page.checkBtn()));
    EXPECT_FALSE(host.agreed);
    EXPECT_EQ(page.checkImage(), QStringLiteral("uncheck"));
    EXPECT_EQ(UserDefaults_getString(QString::fromLatin1(QVCloudPanView::kAgreeKey)), QStringLiteral("0"));

    // Accepted in the main window's terms dialog.
    Notification_send(QString::fromLatin1(CloudPanNotifications::kIsAgreeCloudProcal),
                      {{QStringLiteral("isAgreeCloudProcal"), true}});
    EXPECT_EQ(page.checkImage(), QStringLiteral("check"));

    // A link acts once per 1.5 s.
    ASSERT_TRUE(qvtest::ui::click(page.procolBtn()));
    // No time has passed on the manual clock, so the link refuses the click and the count below
    // stays at 1.
    EXPECT_FALSE(qvtest::ui::click(page.procolBtn()));
    EXPECT_EQ(terms.posts.size(), 1);
    // Exactly the waiting time is enough; the link works again at 1.5 s, not only after it.
    clock.advance(1.5);
    EXPECT_TRUE(qvtest::ui::click(page.procolBtn()));
    EXPECT_EQ(terms.posts.size(), 2);

    // The stored site ends in a slash and the expected address has just one before "video", so
    // joining the two must not double it.
    UserDefaults_save(QStringLiteral("https://site.example/"), QString::fromLatin1(CommonTool::kProductSiteUrlKey));
    ASSERT_TRUE(qvtest::ui::click(page.explainCloudPanBtn()));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://site.example/video/js7m.mp4"))});
    // The clock has not moved since the click, so this link is still in its waiting time.
    EXPECT_FALSE(page.explainCloudPanBtn()->isEnabled());

    ASSERT_TRUE(qvtest::ui::clickName(&page, QStringLiteral("backAction")));
    EXPECT_EQ(back.posts.size(), 1);

    // Leaving the page takes its observer with it.
    page.releaseContext();
    Notification_send(QString::fromLatin1(CloudPanNotifications::kIsAgreeCloudProcal),
                      {{QStringLiteral("isAgreeCloudProcal"), false}});
    // The notification said false, so a page that was still listening would have gone back to
    // "uncheck".
    EXPECT_EQ(page.checkImage(), QStringLiteral("check"));
}

// The tick box reaches 3 points into the terms link's frame: the link's text starts right of the box.
TEST_F(CloudPanLive, TheTickBoxStandsClearOfTheTermsText)
{
    FakeCloudPanHost host;
    QVCloudPanView page(&host);
    page.show();
    // The ink position is read from what the label draws, so the window has to be on screen and
    // laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto *label = page.procolBtn()->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    const int textLeft = qvtest::ui::inkLeft(label, &page);
    ASSERT_GE(textLeft, 0) << "the link draws no text";
    const QRect box = page.checkBtn()->geometry();
    // QRect::right() is the last column inside the box, 435 + 20 - 1 = 454. The text may therefore
    // start at 458 at the earliest, leaving columns 455 to 457 empty.
    EXPECT_GE(textLeft, box.right() + 4) << "\"同意\" starts at " << textLeft << ", the tick box ends at " << box.right();
    // Pins the box at x 435, y 489, so the gap cannot be won by moving the box away from its
    // place.
    EXPECT_EQ(box, QRect(435, 570 - 61 - 20, 20, 20));
}

TEST(CloudPanExplainer, AnHttpsSiteOrOneOnThisMachineIsOpened)
{
    ScopedUserDefaults defaults;
    const QString site = QString::fromLatin1(CommonTool::kProductSiteUrlKey);
    const struct
    {
        const char *service; // the account service's address
        const char *site;    // the product site's setting
        const char *opened;  // null: nothing opens
    } cases[] = {
        {"https://svc.example", "", "https://svc.example/video/js7m.mp4"}, // the site defaults to the service
        {"http://127.0.0.1:8090", "", "http://127.0.0.1:8090/video/js7m.mp4"},
        {"https://svc.example", "https://a.example", "https://a.example/video/js7m.mp4"},
        {"https://svc.example", "http://a.example/", nullptr},
        {"https://svc.example", "file:///etc/", nullptr},
    };
    for (const auto &c : cases) {
        // Both settings are written for every case, so none of them inherits a value from the one
        // before.
        UserDefaults_save(QString::fromLatin1(c.service), QVWebService::kBaseUrlKey);
        UserDefaults_save(QString::fromLatin1(c.site), site);
        // A refused address comes back as an empty QUrl, not as an error.
        EXPECT_EQ(QVCloudPanView::explainerAddress(), c.opened ? QUrl(QString::fromLatin1(c.opened)) : QUrl())
            << c.service << " " << c.site;
    }
}

// ---- QR overlay ------------------------------------------------------------------------------------------

// The overlay shows the application's own QR picture, 200 x 200 in its middle, and any click closes it.
TEST(ShareAppQRCode, OverlayShowsTheApplicationsPictureCentredAndAnyClickCloses)
{
    QWidget window;
    window.resize(1140, 670);
    window.show();
    const QImage picture = imageNamed(QStringLiteral("qrcode")).toImage();
    ASSERT_FALSE(picture.isNull());
    for (const char *target : {"qrCodeImageView", "closeBtn", "background"}) {
        // The overlay deletes itself on closing, so the test never does; the QPointer turns null
        // at that moment and makes the deletion visible to the check below.
        QPointer<QVShareAppLoginView> overlay = new QVShareAppLoginView(&window);
        overlay->show();
        EXPECT_EQ(overlay->geometry(), QRect(0, 0, 1140, 670));
        // Centred in the window: (1140 - 200) / 2 = 470 and (670 - 200) / 2 = 235.
        EXPECT_EQ(overlay->qrCodeImageView()->geometry(), QRect(470, 235, 200, 200));
        // The source picture is scaled to the pixel size actually shown and converted to the same
        // format before comparing, so the check also holds on a display where 200 points are more
        // than 200 pixels.
        const QImage shown = overlay->qrCodeImageView()->pixmap().toImage();
        EXPECT_EQ(shown, picture.scaled(shown.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(shown.format()));
        const QString name = QString::fromLatin1(target);
        // The button takes its click through the UI helper. The other two are clicks on the
        // overlay at a point: the middle of the picture, and (20, 20), well outside it.
        if (name == QLatin1String("closeBtn"))
            ASSERT_TRUE(qvtest::ui::click(overlay->closeBtn()));
        else if (name == QLatin1String("qrCodeImageView"))
            QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->qrCodeImageView()->geometry().center());
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(20, 20));
        // The overlay must be hidden as soon as the click returns; its deletion may follow later.
        EXPECT_FALSE(overlay->isVisible()) << target;
        ASSERT_TRUE(spinUntil([&] {
            // Deferred deletions are not handled by plain event processing outside a running event
            // loop, so they are delivered explicitly on each turn.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return overlay.isNull();
        })) << target;
    }
}
