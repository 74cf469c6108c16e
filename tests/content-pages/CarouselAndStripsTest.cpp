// The banner carousel's paging, timer and clicks, and the layout, texts and clicks of the news and video
// strips.
#include <QTest>

#include "ContentTestSupport.h"
#include "Controls/WFStateButton.h"
#include "Moudule/NewsView/QVNewsCollectionView.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "Moudule/PictureLoop/QVCycleScrollView.h"
#include "Moudule/VideoView/QVVedioCollectionView.h"
#include "support/log_capture.h"
#include "support/ui/UiActions.h"

namespace {

struct Carousel : ::testing::Test
{
    qvtest::ManualClock clock;
    qvtest::UrlOpenerSpy opener;
    QVWebService client; // no address: remote pictures fail without a request
    QVImageLoader images{&client};
    ContentContext context{&client, &images, &opener, &clock};

    // Lets the slide finish: its frames are on the carousel's clock.
    void finishSlide(QVCycleScrollView &view)
    {
        if (view.sliding())
            clock.advance(QVCycleScrollView::kSlideFrames * QVCycleScrollView::kSlideFrameMs / 1000.0);
        ASSERT_FALSE(view.sliding());
    }

    static void expectOnlyGreen(const QVCycleScrollView &view, int page)
    {
        for (int mark = 1; mark <= 4; ++mark)
            EXPECT_EQ(view.isMarkGreen(mark), mark == page) << "mark " << mark;
    }
};

} // namespace

TEST(CarouselCounter, EveryCounterMapsToItsPage)
{
    const struct
    {
        int count, page, x;
    } cases[] = {{-4, 4, 2100}, {-3, 1, 0},   {-2, 2, 700}, {-1, 3, 1400}, {0, 4, 2100},
                 {1, 1, 0},     {2, 2, 700},  {3, 3, 1400}, {4, 4, 2100},  {5, 1, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(QVCycleScrollView::pageForCount(c.count), c.page) << c.count;
        EXPECT_EQ(QVCycleScrollView::xForCount(c.count), c.x) << c.count;
    }
}

TEST_F(Carousel, ArrowsStepTheSharedCounterBackAndForth)
{
    QVCycleScrollView view(context);
    view.show();
    EXPECT_EQ(view.count(), 0);
    EXPECT_EQ(view.scrollX(), 0);

    ASSERT_TRUE(qvtest::ui::click(view.nextBtn()));
    finishSlide(view);
    EXPECT_EQ(view.count(), 1);
    EXPECT_EQ(view.scrollX(), 0);
    expectOnlyGreen(view, 1);

    ASSERT_TRUE(qvtest::ui::click(view.previousBtn()));
    ASSERT_TRUE(qvtest::ui::click(view.previousBtn()));
    finishSlide(view);
    EXPECT_EQ(view.count(), -1);
    EXPECT_EQ(view.scrollX(), 1400);
    expectOnlyGreen(view, 3);

    const int expected[] = {700, 0, 2100};
    for (int x : expected) {
        view.previousItemPic();
        finishSlide(view);
        EXPECT_EQ(view.scrollX(), x);
    }
    EXPECT_EQ(view.count(), -4);
    expectOnlyGreen(view, 4);
}

TEST_F(Carousel, TimerStepsEveryTwoSecondsEvenWithoutBannersUntilRemoved)
{
    QVCycleScrollView view(context);
    view.show(); // in sight: a step out of sight only counts (below)
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const struct
    {
        int x, page;
    } steps[] = {{0, 1}, {700, 2}, {1400, 3}, {2100, 4}, {0, 1}};
    for (const auto &step : steps) {
        clock.advance(1.9);
        clock.advance(0.1);
        finishSlide(view);
        EXPECT_EQ(view.targetX(), step.x);
        EXPECT_EQ(view.scrollX(), step.x);
        expectOnlyGreen(view, step.page);
    }
    EXPECT_EQ(view.count(), 5);
    EXPECT_TRUE(view.timerRunning());

    view.removeTimer();
    view.removeTimer();
    EXPECT_FALSE(view.timerRunning());
    clock.advance(10);
    EXPECT_EQ(view.count(), 5);
    EXPECT_EQ(clock.pending(), 0);
}

// A step's slide draws its three frames (a third, where the slide is one frame's time later, the end) and
// wakes the process for no more than two: the first frame is drawn by the step itself, and no last frame a few
// pixels from the end follows, whose repaint of the banner and all that lies over it shows hardly anything. The
// frames come on the carousel's clock, stepped here a frame's time at a time.
TEST_F(Carousel, ASlideDrawsThreeFramesTheFirstOnTheStepItself)
{
    QVCycleScrollView view(context);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QWidget *row = view.findChild<QWidget *>(QStringLiteral("collectionView"));
    ASSERT_TRUE(row);
    // Where the row is put (each move of it).
    struct Moves : QObject
    {
        QWidget *row = nullptr;
        QList<int> at;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (watched == row && event->type() == QEvent::Move)
                at.append(-row->x());
            return false;
        }
    } moves;
    moves.row = row;
    constexpr double kFrame = QVCycleScrollView::kSlideFrameMs / 1000.0;
    // The first step stays on page 1 (x 0); the next three slide 700 on, 700 on and back across the row.
    ASSERT_TRUE(qvtest::ui::click(view.nextBtn()));
    finishSlide(view);
    row->installEventFilter(&moves);
    for (int step = 0; step < 3; ++step) {
        moves.at.clear();
        const int from = view.scrollX();
        view.nextItemPic();
        const int to = view.targetX();
        const int first = from + (to - from) / QVCycleScrollView::kSlideFrames;
        // Before the clock moved: the row is a third of the way already.
        EXPECT_EQ(moves.at, QList<int>({first})) << "step " << step;
        EXPECT_TRUE(view.sliding()) << "step " << step;
        // One frame's time on: where the slide is by then.
        clock.advance(kFrame);
        const int second = first + int((to - first) * double(QVCycleScrollView::kSlideFrameMs) / QVCycleScrollView::kSlideRestMs);
        EXPECT_EQ(moves.at, QList<int>({first, second})) << "step " << step;
        // Another: the end, and no frame after it.
        clock.advance(kFrame);
        EXPECT_EQ(moves.at, QList<int>({first, second, to})) << "step " << step;
        EXPECT_FALSE(view.sliding()) << "step " << step;
        clock.advance(10 * kFrame);
        EXPECT_EQ(moves.at.size(), QVCycleScrollView::kSlideFrames) << "step " << step;
        EXPECT_EQ(view.scrollX(), to) << "step " << step;
    }
    row->removeEventFilter(&moves);
}

// A slide's frame that comes late, past the next frame's time (a busy main thread), draws where the slide is by
// then: the end, in fewer frames, never a frame beyond it.
TEST_F(Carousel, ALateFrameEndsTheSlide)
{
    QVCycleScrollView view(context);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.nextItemPic(); // page 1, where the row is
    finishSlide(view);
    view.nextItemPic();
    EXPECT_EQ(view.scrollX(), 700 / QVCycleScrollView::kSlideFrames);
    clock.advance(1.0);
    EXPECT_EQ(view.scrollX(), 700);
    EXPECT_FALSE(view.sliding());
}

// Out of sight a step puts the row in its place at once: with its page hidden, its window minimised, or wholly
// beneath something opaque (the advert's picture), a slide's frames would wake the process and repaint what
// covers the banner for nothing anyone sees. In sight, even partly, it slides; either way it ends on the
// step's banner.
TEST_F(Carousel, AStepOutOfSightGoesStraightToItsBanner)
{
    enum class Sight { Hidden, Minimised, Covered, PartlyCovered, InSight };
    const struct
    {
        Sight sight;
        bool slides;
    } cases[] = {{Sight::Hidden, false},
                 {Sight::Minimised, false},
                 {Sight::Covered, false},
                 {Sight::PartlyCovered, true},
                 {Sight::InSight, true}};
    for (const auto &c : cases) {
        const int which = int(c.sight);
        QWidget host;
        host.resize(900, 400);
        auto *view = new QVCycleScrollView(context, &host);
        view->move(20, 20);
        // An opaque widget over the carousel (above it: made after it).
        auto *cover = new QWidget(&host);
        cover->setAutoFillBackground(true);
        cover->setGeometry(c.sight == Sight::Covered ? view->geometry() : QRect(20, 20, 300, 400));
        cover->setVisible(c.sight == Sight::Covered || c.sight == Sight::PartlyCovered);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host)) << which;
        if (c.sight == Sight::Hidden)
            view->hide();
        if (c.sight == Sight::Minimised) {
            host.showMinimized();
            ASSERT_TRUE(QTest::qWaitFor([&] { return host.isMinimized(); })) << which;
        }
        view->nextItemPic(); // page 1, where the row is
        finishSlide(*view);
        view->nextItemPic(); // page 2
        EXPECT_EQ(view->sliding(), c.slides) << which;
        if (!c.slides) {
            EXPECT_EQ(view->scrollX(), 700) << which;
        }
        finishSlide(*view);
        EXPECT_EQ(view->scrollX(), 700) << which;
        expectOnlyGreen(*view, 2);
    }
}

// Hidden (its page left, its window minimised) the carousel's timer is held: nothing wakes for it, the row
// and the marks stay; shown again it shows at once the banner the steps in between reached, and steps on
// the grid it kept. Beneath a pop-up's veil, still shown, the timer's step only counts: neither the row nor
// a mark moves, so nothing beneath the veil is repainted; the next step in sight shows the banner reached.
TEST_F(Carousel, TimerStepsOutOfSightOnlyCount)
{
    enum class Away { Hidden, Minimised, Veiled };
    for (const Away away : {Away::Hidden, Away::Minimised, Away::Veiled}) {
        const char *which = away == Away::Hidden ? "hidden" : away == Away::Minimised ? "minimised" : "veiled";
        QWidget host;
        host.resize(900, 400);
        auto *view = new QVCycleScrollView(context, &host);
        view->setDataSource({{QStringLiteral("default_loop"), {}}, {QStringLiteral("default_loop"), {}},
                             {QStringLiteral("default_loop"), {}}, {QStringLiteral("default_loop"), {}}});
        // A pop-up's shade over the whole window, taking the clicks meant for what lies beneath.
        auto *veil = new QWidget(&host);
        veil->setGeometry(host.rect());
        veil->setVisible(away == Away::Veiled);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host)) << which;
        clock.advance(2.0); // page 1
        clock.advance(2.0); // page 2 (in sight while the page is not yet hidden)
        if (away != Away::Veiled) {
            finishSlide(*view);
            ASSERT_EQ(view->scrollX(), 700) << which;
            if (away == Away::Hidden)
                view->hide();
            else
                host.showMinimized();
            ASSERT_EQ(clock.pending(), 0) << "a timer still runs for the carousel (" << which << ")";
        }
        const int xBefore = view->scrollX();
        clock.advance(1.0);
        clock.advance(2.0);
        clock.advance(1.0); // page 4 by the timer's grid
        EXPECT_EQ(view->count(), away == Away::Veiled ? 4 : 2) << which;
        EXPECT_FALSE(view->sliding()) << which;
        EXPECT_EQ(view->scrollX(), xBefore) << "the row moved out of sight (" << which << ")";
        EXPECT_EQ(view->isMarkGreen(4), false) << "a mark turned out of sight (" << which << ")";

        if (away != Away::Veiled) {
            if (away == Away::Hidden)
                view->show();
            else
                host.showNormal();
            EXPECT_EQ(view->count(), 4) << which;
            EXPECT_EQ(view->scrollX(), 2100) << which;
            expectOnlyGreen(*view, 4);
            clock.advance(1.5);
            EXPECT_EQ(view->count(), 4) << "the grid moved (" << which << ")";
            clock.advance(0.5); // page 1 on the grid the timer kept
            EXPECT_EQ(view->count(), 5) << which;
        } else {
            veil->hide();
            clock.advance(2.0); // page 1 again, in sight
            finishSlide(*view);
            clock.advance(2.0); // page 2
            finishSlide(*view);
            EXPECT_EQ(view->scrollX(), 700) << which;
            expectOnlyGreen(*view, 2);
        }
    }
}

TEST_F(Carousel, ArrowClicksDoNotRestartTheTimer)
{
    QVCycleScrollView view(context);
    view.show();
    clock.advance(1.5);
    view.nextItemPic();
    clock.advance(0.5); // the timer's step still comes at 2 s
    EXPECT_EQ(view.count(), 2);
}

TEST_F(Carousel, TilesLieSevenHundredApartAndOnlyTheFirstFourShow)
{
    QVCycleScrollView view(context);
    QList<QVCycleScrllModel> banners;
    for (int i = 0; i < 5; ++i)
        banners.append({QStringLiteral("default_loop"), QStringLiteral("example.test/%1").arg(i)});
    banners[1].pic.clear();
    view.setDataSource(banners);
    ASSERT_EQ(view.items().size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(view.items()[i]->x(), i * 700);
    // The row is four pages wide: the fifth tile lies beyond it.
    EXPECT_GE(view.items()[4]->x(), view.items()[4]->parentWidget()->width());
    EXPECT_EQ(view.items()[0]->collImageView()->shownName(), "default_loop");
    EXPECT_TRUE(view.items()[0]->collImageView()->hasPicture());
    EXPECT_EQ(view.items()[1]->collImageView()->shownName(), "loading");

    // A new list replaces the tiles; a missing list leaves the row empty with the error state.
    view.setDataSource({banners[0], banners[2]});
    EXPECT_EQ(view.items().size(), 2);
    view.setDataSource(banners, true);
    EXPECT_TRUE(view.items().isEmpty());
    EXPECT_TRUE(view.dataError());
}

TEST_F(Carousel, BannerClicksOpenNormalisedLinksOnly)
{
    QVCycleScrollView view(context);
    view.setDataSource({{QStringLiteral("default_loop"), QStringLiteral("example.test/promo")},
                        {QStringLiteral("default_loop"), QStringLiteral("https://example.test/x")},
                        {QStringLiteral("default_loop"), QStringLiteral("errorUrl")},
                        {QStringLiteral("default_loop"), QString()},
                        {QStringLiteral("default_loop"), QStringLiteral("file:///tmp/x?https://a")}});
    view.resize(810, 290);
    view.show();
    ASSERT_TRUE(qvtest::ui::click(view.items()[0]));
    for (int i = 1; i < 6; ++i)
        view.selectItem(i);
    view.selectItem(-1);
    const QList<QUrl> expected = {QUrl("https://example.test/promo"), QUrl("https://example.test/x")};
    EXPECT_EQ(opener.opened, expected);
}

TEST_F(Carousel, RemotePictureThatFailsLeavesTheTileEmpty)
{
    QVCycleScrollView view(context);
    view.setDataSource({{QStringLiteral("https://pictures.invalid/banner.png"), QString()}});
    contenttest::settle(100);
    EXPECT_EQ(view.items()[0]->collImageView()->shownName(), "https://pictures.invalid/banner.png");
    EXPECT_FALSE(view.items()[0]->collImageView()->hasPicture());
}

namespace {

struct Strips : Carousel
{
    static QList<QVVideoModel> entries(int n, const QString &pic = QStringLiteral("default_news"))
    {
        QList<QVVideoModel> list;
        for (int i = 0; i < n; ++i)
            list.append({pic, QStringLiteral("条目%1").arg(i + 1), QStringLiteral("example.test/%1").arg(i + 1), {}});
        return list;
    }
};

} // namespace

TEST_F(Strips, RowsFillLeftToRightAndOverflowBelowTheFrame)
{
    QVNewsCollectionView news(context);
    news.setDataSource(entries(6));
    ASSERT_EQ(news.items().size(), 6);
    EXPECT_EQ(news.size(), QSize(810, 160));
    EXPECT_EQ(news.columns(), 5);
    const QPoint newsOrigins[] = {{55, 16}, {193, 16}, {331, 16}, {469, 16}, {607, 16}, {55, 131}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(news.items()[i]->pos(), newsOrigins[i]) << i;

    QVVedioCollectionView videos(context);
    videos.setDataSource(entries(4, QStringLiteral("default_video")));
    EXPECT_EQ(videos.size(), QSize(810, 103));
    EXPECT_EQ(videos.columns(), 3);
    const QPoint videoOrigins[] = {{55, 10}, {288, 10}, {521, 10}, {55, 103}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(videos.items()[i]->pos(), videoOrigins[i]) << i;
    EXPECT_EQ(videos.items()[3]->y(), videos.height()); // entirely below the frame
}

TEST_F(Strips, TileTextsFollowThePictureRule)
{
    QVNewsCollectionView news(context);
    QList<QVVideoModel> list = {
        {QStringLiteral("default_news"), QStringLiteral("<b>粗体</b>"), QString(), {}},
        {QStringLiteral("default_news"), QString(), QString(), {}},
        {QStringLiteral("https://pictures.invalid/a.png"), QString(), QString(), {}},
        {QString(), QStringLiteral("unused"), QString(), {}},
    };
    news.setDataSource(list);
    const auto items = news.items();
    EXPECT_EQ(items[0]->csDescription()->text(), "<b>粗体</b>");
    EXPECT_EQ(items[0]->csDescription()->textFormat(), Qt::PlainText);
    news.show();
    EXPECT_EQ(qvtest::ui::shownToolTip(items[0]->csDescription()), "<b>粗体</b>") << "the tooltip drew the markup";
    EXPECT_EQ(items[0]->csImage()->shownName(), "default_news");
    EXPECT_TRUE(items[1]->csDescription()->text().isEmpty());
    EXPECT_TRUE(items[2]->csDescription()->text().isEmpty());
    EXPECT_EQ(items[2]->csImage()->shownName(), "https://pictures.invalid/a.png");
    // Without a picture the tile keeps what it had: nothing.
    EXPECT_TRUE(items[3]->csImage()->shownName().isEmpty());
    EXPECT_TRUE(items[3]->csDescription()->text().isEmpty());
    for (auto *item : items)
        EXPECT_TRUE(item->titleField()->text().isEmpty());

    // A long text is elided on the tile and kept whole in its tooltip, which shows it as it is.
    const QString longText = QStringLiteral("平台维护公告：本周四凌晨升级，届时暂停服务两小时");
    news.setDataSource({{QStringLiteral("default_news"), longText, QString(), {}}});
    QLabel *label = news.items()[0]->csDescription();
    EXPECT_EQ(news.items()[0]->descriptionText(), longText);
    EXPECT_EQ(qvtest::ui::shownToolTip(label), longText);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
}

// The carousel and the strips tell the log what they do: a tile filled ("pic1111: <pic>"), the timer's step
// ("nextItem"), the number of entries a strip takes ("self.content.count: <n>") and the tile clicked ("----<i>").
TEST_F(Carousel, TilesStepsAndClicksAreWrittenToTheLog)
{
    LogCapture log;
    QVCycleScrollView view(context);
    view.setDataSource({{QStringLiteral("default_loop"), QStringLiteral("https://example.test/x")}});
    view.resize(810, 290);
    view.show();
    EXPECT_TRUE(log.contains(QStringLiteral("pic1111: default_loop")));
    clock.advance(2.0);
    EXPECT_TRUE(log.contains(QStringLiteral("nextItem")));
    ASSERT_TRUE(qvtest::ui::click(view.items()[0]));
    EXPECT_TRUE(log.contains(QStringLiteral("----0")));

    QVVedioCollectionView videos(context);
    videos.setDataSource({{QStringLiteral("default_video"), QStringLiteral("a"), QStringLiteral("https://example.test/1"), {}},
                          {QStringLiteral("default_video"), QStringLiteral("b"), QStringLiteral("https://example.test/2"), {}}});
    videos.show();
    EXPECT_TRUE(log.contains(QStringLiteral("self.content.count: 2")));
    ASSERT_TRUE(qvtest::ui::click(videos.items()[1]));
    EXPECT_TRUE(log.contains(QStringLiteral("----1")));
}

TEST_F(Strips, ClicksOpenNormalisedLinksAndDefaultsOpenNothing)
{
    QVVedioCollectionView videos(context);
    videos.setDataSource({{QStringLiteral("default_video"), QStringLiteral("a"), QStringLiteral("video.example.test/1"), {}},
                          {QStringLiteral("default_video"), QStringLiteral("b"), QStringLiteral("https://example.test/v?https://x"), {}},
                          {QStringLiteral("default_video"), QStringLiteral("c"), QStringLiteral("errorUrl"), {}}});
    videos.show();
    for (auto *item : videos.items())
        ASSERT_TRUE(qvtest::ui::click(item));
    const QList<QUrl> expected = {QUrl("https://video.example.test/1"), QUrl("https://example.test/v?https://x")};
    EXPECT_EQ(opener.opened, expected);

    QVNewsCollectionView news(context);
    news.setDataSource({{QStringLiteral("default_news"), {}, QStringLiteral("intent://x#https://y"), {}}, {}}, false);
    news.selectItem(0);
    news.selectItem(1);
    news.selectItem(7);
    EXPECT_EQ(opener.opened.size(), 2);

    news.setDataSource(entries(3), true);
    EXPECT_TRUE(news.items().isEmpty());
    EXPECT_TRUE(news.dataError());
}
