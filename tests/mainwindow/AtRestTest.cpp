// The main window at rest on an X server: what its animations do while another window covers it, while it is
// minimised and while it only lacks the focus.
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>

#include "MainWindowSupport.h"
#include "Moudule/PictureLoop/QVCycleScrollView.h"
#include "Platform/WindowCover.h"
#include "UI/Clock.h"

using namespace mainwindowtest;

namespace {

// Counts the frames the lucky-draw wheel asks for (its frame timer's ticks) and its paints. A turning wheel
// paints; one that stands still asks for no frame. (Paints alone do not tell a wheel that stands still: the
// window's own repaints, a picture that comes, the window losing the focus, paint it too, where it stands.
// Ticks alone do not tell one that turns: a wheel that stands still may look again when its next spin is due.)
class WheelFrames : public QObject
{
public:
    WheelFrames(QWidget *wheel, UI::FrameTimer *frames)
        : m_wheel(wheel), m_connection(QObject::connect(frames, &UI::FrameTimer::timeout, [this] { ++asked; }))
    {
        wheel->installEventFilter(this);
    }
    ~WheelFrames() override
    {
        QObject::disconnect(m_connection);
        if (m_wheel)
            m_wheel->removeEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    int asked = 0;
    int paints = 0;

private:
    QPointer<QWidget> m_wheel;
    QMetaObject::Connection m_connection;
};

struct AtRest : MainWindowTest
{
    ActivityService service;
    ViewController *vc = nullptr;
    QVCycleScrollView *carousel = nullptr;
    QWidget *wheel = nullptr;
    UI::FrameTimer *wheelTimer = nullptr;

    // The main window signed in, on its home page, the advert not shown; its banner and its wheel turning.
    void startWindow()
    {
        ASSERT_TRUE(service.start());
        vc = &startWithRealPages(service, false);
        vc->move(0, 0);
        vc->show();
        vc->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(vc));
        ASSERT_TRUE(QTest::qWaitFor([&] { return (carousel = vc->findChild<QVCycleScrollView *>()) != nullptr; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return carousel->isVisible() && !carousel->items().isEmpty(); }, 10000));
        wheel = vc->findChild<QWidget *>(QStringLiteral("luckDrawWheel"));
        ASSERT_NE(wheel, nullptr);
        wheelTimer = wheel->parentWidget()->findChild<UI::FrameTimer *>(QStringLiteral("luckDrawFrames"));
        ASSERT_NE(wheelTimer, nullptr);
    }

    // Lets the carousel step once on its clock and its slide end.
    void stepCarousel()
    {
        clock.advance(QVCycleScrollView::kStepSeconds);
        clock.advance(QVCycleScrollView::kSlideFrames * QVCycleScrollView::kSlideFrameMs / 1000.0);
    }

    bool covered() const { return Platform::WindowCover::instance().isCovered(vc); }
};

} // namespace

// Covered wholly by another window, or minimised, the window shows nothing: the wheel asks for no frame and its
// timer stops, the banner's timer is held (a step of its clock moves nothing). Seen again, the wheel turns and
// the banner shows at once the page its steps in between reached, and steps on from there on its grid.
TEST_F(AtRest, CoveredOrMinimisedTheBannerAndTheWheelDrawNothingAndStepNoTimer)
{
    startWindow();
    if (HasFatalFailure())
        return;
    enum class Away { Covered, Minimised };
    for (const Away away : {Away::Covered, Away::Minimised}) {
        const char *which = away == Away::Covered ? "covered" : "minimised";
        SCOPED_TRACE(which);
        WheelFrames frames(wheel, wheelTimer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 2; }, 20000)) << "the wheel does not turn";
        stepCarousel();
        const int count = carousel->count();
        const int x = carousel->scrollX();

        QWidget cover;
        cover.setWindowFlag(Qt::X11BypassWindowManagerHint);
        if (away == Away::Covered) {
            cover.setGeometry(vc->frameGeometry().adjusted(-10, -10, 10, 10));
            cover.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return covered(); }, 10000)) << "the X server never said so";
        } else {
            // Asked of the window manager; the bare server here has none, so the window stays mapped and only
            // Qt's state says minimised, as a desktop's manager would make it.
            vc->showMinimized();
            ASSERT_TRUE(QTest::qWaitFor([&] { return vc->isMinimized(); }, 10000));
        }
        EXPECT_FALSE(wheelTimer->isActive()) << "the wheel's timer still runs";
        frames.asked = 0;
        for (int step = 0; step < 3; ++step)
            stepCarousel();
        // Half a spin's frames of the wheel's own clock, with the event loop running.
        QTest::qWait(800);
        EXPECT_EQ(frames.asked, 0) << "the wheel turns unseen";
        EXPECT_FALSE(wheelTimer->isActive()) << "the wheel's timer started again unseen";
        frames.paints = 0;
        EXPECT_EQ(carousel->count(), count) << "the banner's timer steps unseen";
        EXPECT_EQ(carousel->scrollX(), x) << "the banner slides unseen";

        if (away == Away::Covered) {
            cover.hide();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !covered(); }, 10000));
        } else {
            vc->showNormal();
            vc->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(vc));
        }
        EXPECT_EQ(carousel->count(), count + 3) << "the steps in between are not counted";
        EXPECT_EQ(carousel->scrollX(), QVCycleScrollView::xForCount(count + 3));
        stepCarousel();
        EXPECT_EQ(carousel->count(), count + 4) << "the banner does not step on its grid";
        EXPECT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 3; }, 20000)) << "the wheel does not turn again";
    }
}

// On the clock the client runs on, the banner's steps and the wheel's spins keep one grid: the frames of a spin
// that fall on a banner's step and on the two frames of its slide are drawn in the same repaint passes as the
// banner's, so the process wakes once for both.
TEST_F(AtRest, TheBannersStepsAndTheWheelsSpinShareTheirRepaintPasses)
{
    contentClock = &UI::mainClock();
    startWindow();
    if (HasFatalFailure())
        return;
    // The window settled: its pictures in, the banner stepping.
    const int count = carousel->count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return carousel->count() != count && !carousel->sliding(); }, 10000))
        << "the banner does not step";
    // Each repaint pass of the window: which of the two it painted.
    struct Passes : QObject
    {
        QWidget *window;
        QWidget *wheel;
        QWidget *carousel;
        int pass = 0;
        std::map<int, std::pair<bool, bool>> painted; // pass: wheel, banner
        Passes(QWidget *window, QWidget *wheel, QWidget *carousel) : window(window), wheel(wheel), carousel(carousel)
        {
            qApp->installEventFilter(this);
        }
        ~Passes() override { qApp->removeEventFilter(this); }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::UpdateRequest && watched == window)
                ++pass;
            if (event->type() == QEvent::Paint && watched == wheel)
                painted[pass].first = true;
            // A banner's picture.
            if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("collImageView") &&
                carousel->isAncestorOf(qobject_cast<QWidget *>(watched)))
                painted[pass].second = true;
            return false;
        }
        int both() const
        {
            return int(std::count_if(painted.begin(), painted.end(),
                                     [](const auto &p) { return p.second.first && p.second.second; }));
        }
    } passes(vc, wheel, carousel);
    // A spin and its rest: three of the banner's steps.
    QTest::qWait(6500);
    int wheelPasses = 0;
    int bannerPasses = 0;
    for (const auto &[pass, which] : passes.painted) {
        wheelPasses += which.first;
        bannerPasses += which.second;
    }
    ASSERT_GE(wheelPasses, 4) << "the wheel does not spin";
    ASSERT_GE(bannerPasses, 4) << "the banner does not step";
    EXPECT_GE(passes.both(), 2) << "the wheel's frames and the banner's are drawn apart (wheel " << wheelPasses
                                << ", banner " << bannerPasses << " passes)";
}

// Another window taking the focus beside the main window leaves it in view: the wheel turns on.
TEST_F(AtRest, TheWheelTurnsInAWindowThatOnlyLacksTheFocus)
{
    startWindow();
    if (HasFatalFailure())
        return;
    QWidget other;
    other.setWindowFlag(Qt::X11BypassWindowManagerHint);
    other.setGeometry(vc->frameGeometry().right() + 20, 0, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(vc->isActiveWindow());
    WheelFrames frames(wheel, wheelTimer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.paints >= 3; }, 20000)) << "the wheel stands still unfocused";
}
