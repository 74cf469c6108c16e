// The session screen's video view, drawn both ways (OpenGL's shader and the processor's conversion into
// the window's pixels): colour conversion and scaling checked by reading pixels back, the one-slot
// mailbox filled from another thread while the GUI thread is busy, and detaching from the engine's
// surface slot while the renderer's thread keeps presenting.

#include "ScreenView/VideoView.h"
#include "decodedframe.h"
#include "enginecore.h"
#include "ucengine.h"
#include "widget_gl.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <map>
#include <thread>

using namespace std::chrono_literals;

// Test names and messages show the way of drawing by its name.
void PrintTo(VideoView::Drawing d, std::ostream *os)
{
    *os << (d == VideoView::Drawing::OpenGL ? "OpenGL" : d == VideoView::Drawing::Processor ? "Processor" : "Automatic");
}

namespace {

struct Rgb
{
    int r, g, b;
};

// Y'CbCr of an R'G'B' colour, for the matrix and range the frame declares.
void toYuv(Rgb c, UC::DecodedFrame::Matrix m, bool fullRange, uint8_t &y, uint8_t &u, uint8_t &v)
{
    const double kr = m == UC::DecodedFrame::Matrix::Bt601 ? 0.299 : 0.2126;
    const double kb = m == UC::DecodedFrame::Matrix::Bt601 ? 0.114 : 0.0722;
    const double R = c.r / 255.0, G = c.g / 255.0, B = c.b / 255.0;
    const double Y = kr * R + (1 - kr - kb) * G + kb * B;
    const double Cb = (B - Y) / (2 * (1 - kb));
    const double Cr = (R - Y) / (2 * (1 - kr));
    auto q = [](double x) { return uint8_t(std::clamp(int(std::lround(x)), 0, 255)); };
    y = q(fullRange ? 255 * Y : 16 + 219 * Y);
    u = q(128 + (fullRange ? 255 : 224) * Cb);
    v = q(128 + (fullRange ? 255 : 224) * Cr);
}

const Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                      {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {200, 120, 40}};
const Rgb kBottom = {30, 60, 220}; // the lowest quarter: shows the picture is not upside down

// Eight vertical bars over the top three quarters, one colour below; rows padded beyond the
// picture width (as decoders do) with bytes that must never show.
std::shared_ptr<UC::DecodedFrame> colourBars(int width, int height, UC::DecodedFrame::Matrix m, bool fullRange)
{
    auto f = std::make_shared<UC::DecodedFrame>();
    f->width = width;
    f->height = height;
    f->chromaWidth = width / 2;
    f->chromaHeight = height / 2;
    f->strides[0] = width + 64;
    f->strides[1] = f->strides[2] = f->chromaWidth + 32;
    const std::size_t ySize = std::size_t(f->strides[0]) * height;
    const std::size_t cSize = std::size_t(f->strides[1]) * f->chromaHeight;
    std::shared_ptr<uint8_t[]> buf(new uint8_t[ySize + 2 * cSize]);
    std::fill(buf.get(), buf.get() + ySize + 2 * cSize, uint8_t(255)); // padding: bright
    uint8_t *planes[3] = {buf.get(), buf.get() + ySize, buf.get() + ySize + cSize};
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const Rgb c = row >= height * 3 / 4 ? kBottom : kBars[col * 8 / width];
            uint8_t y = 0, u = 0, v = 0;
            toYuv(c, m, fullRange, y, u, v);
            planes[0][std::size_t(row) * f->strides[0] + col] = y;
            if (row % 2 == 0 && col % 2 == 0) {
                planes[1][std::size_t(row / 2) * f->strides[1] + col / 2] = u;
                planes[2][std::size_t(row / 2) * f->strides[2] + col / 2] = v;
            }
        }
    for (int i = 0; i < 3; ++i)
        f->planes[i] = planes[i];
    f->matrix = m;
    f->fullRange = fullRange;
    f->storage = std::move(buf);
    return f;
}

// A flat grey picture with the given luma (limited range).
std::shared_ptr<UC::DecodedFrame> flat(int width, int height, uint8_t luma)
{
    auto f = UC::DecodedFrame::allocateI420(width, height);
    std::fill(f->writablePlane(0), f->writablePlane(0) + width * height, luma);
    std::fill(f->writablePlane(1), f->writablePlane(1) + 2 * f->chromaWidth * f->chromaHeight, uint8_t(128));
    return f;
}

const char *drawingName(VideoView::Drawing d)
{
    return d == VideoView::Drawing::OpenGL ? "OpenGL" : "Processor";
}

class VideoViewBase : public ::testing::Test
{
protected:
    void skipWithoutGl(VideoView::Drawing d)
    {
        if (d == VideoView::Drawing::OpenGL && !vtest::g_haveGl)
            GTEST_SKIP() << vtest::g_glNote;
    }
    // A shown view of this size, exposed and initialised.
    std::unique_ptr<VideoView> shownView(int w, int h, VideoView::Drawing d)
    {
        auto view = std::make_unique<VideoView>(nullptr, d);
        EXPECT_EQ(view->drawing(), d);
        view->resize(w, h);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
};

struct BarsCase
{
    const char *name;
    UC::DecodedFrame::Matrix matrix;
    bool fullRange;
};

class VideoViewBars : public VideoViewBase,
                      public ::testing::WithParamInterface<std::tuple<BarsCase, VideoView::Drawing>>
{
protected:
    void SetUp() override { skipWithoutGl(std::get<1>(GetParam())); }
};

TEST_P(VideoViewBars, ReadBackPixelsMatchTheColours)
{
    const auto &[c, drawing] = GetParam();
    auto view = shownView(480, 272, drawing); // not the picture's size: the picture is scaled to the view
    view->configure(320, 180);
    view->present(colourBars(320, 180, c.matrix, c.fullRange));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->picturesDrawn() == 1; }, 10000));
    EXPECT_FALSE(view->drawingFailed());
    EXPECT_EQ(view->streamSize(), QSize(320, 180));

    const QImage image = view->grabPicture();
    ASSERT_FALSE(image.isNull());
    const double sx = double(image.width()) / 480.0;
    const double sy = double(image.height()) / 272.0;
    auto expectNear = [&](int x, int y, Rgb want, const char *what) {
        const QRgb got = image.pixel(int(x * sx), int(y * sy));
        const int tolerance = 6;
        EXPECT_NEAR(qRed(got), want.r, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(qGreen(got), want.g, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(qBlue(got), want.b, tolerance) << what << " at " << x << "," << y;
    };
    for (int bar = 0; bar < 8; ++bar) {
        expectNear(bar * 60 + 30, 20, kBars[bar], "bar near the top");
        expectNear(bar * 60 + 30, 150, kBars[bar], "bar in the middle");
    }
    expectNear(470, 100, kBars[7], "right edge (row padding must not show)");
    expectNear(240, 260, kBottom, "bottom");
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, VideoViewBars,
    ::testing::Combine(::testing::Values(BarsCase{"bt709Limited", UC::DecodedFrame::Matrix::Bt709, false},
                                         BarsCase{"bt601Limited", UC::DecodedFrame::Matrix::Bt601, false},
                                         BarsCase{"bt709Full", UC::DecodedFrame::Matrix::Bt709, true}),
                       ::testing::Values(VideoView::Drawing::OpenGL, VideoView::Drawing::Processor)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + drawingName(std::get<1>(info.param));
    });

// The processor's way as a window shows it: the picture converted straight into the window's buffer reaches
// the display server, and a later paint of part of the view (an overlay's) draws the same picture there again.
TEST_F(VideoViewBase, ProcessorPictureReachesTheWindowAndSurvivesAPartialPaint)
{
    auto view = shownView(480, 272, VideoView::Drawing::Processor);
    view->present(colourBars(320, 180, UC::DecodedFrame::Matrix::Bt709, false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->picturesDrawn() == 1; }, 10000));
    const auto expectBars = [&](const char *when) {
        QCoreApplication::processEvents();
        const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
        ASSERT_FALSE(shown.isNull()) << when;
        const double sx = double(shown.width()) / 480.0;
        const double sy = double(shown.height()) / 272.0;
        for (int bar = 0; bar < 8; ++bar) {
            const QRgb got = shown.pixel(int((bar * 60 + 30) * sx), int(100 * sy));
            EXPECT_NEAR(qRed(got), kBars[bar].r, 6) << when << ", bar " << bar;
            EXPECT_NEAR(qGreen(got), kBars[bar].g, 6) << when << ", bar " << bar;
            EXPECT_NEAR(qBlue(got), kBars[bar].b, 6) << when << ", bar " << bar;
        }
    };
    expectBars("after the picture");
    view->repaint(QRect(0, 0, 240, 136));
    expectBars("after a paint of the top-left quarter");
    EXPECT_EQ(view->picturesDrawn(), 1u);
}

// Counts the paints each watched widget gets.
class PaintCounter : public QObject
{
public:
    void watch(QWidget *w)
    {
        counts[w] = 0;
        w->installEventFilter(this);
    }
    std::map<QWidget *, int> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++counts[static_cast<QWidget *>(watched)];
        return false;
    }
};

// The largest difference of one colour channel between two pictures of one size (-1 when the sizes differ).
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

// How the widgets over the view lie: with a clear button over the whole window (the overlays then cover all of
// the view) or without, the view filling its window or placed inside it, the box apart from the bar or over
// its end.
struct OverlayCase
{
    const char *name;
    bool clearButton;
    QPoint viewAt;
    QPoint boxAt = QPoint(300, 150);
};

class VideoViewOverlays : public VideoViewBase, public ::testing::WithParamInterface<OverlayCase>
{
};

// The processor's way in a window with widgets over the view, as the session has (a translucent bar with
// text, partly outside the view where the view does not fill the window, a clear button, an opaque box with
// rounded corners): new pictures reach the display with no widget repainted, and what the display shows is what the
// window shows when it is repainted the usual way, also after the widgets over the view changed; what the view
// keeps of the widgets to lay over pictures takes no more than the part of the view they cover (not the box
// around all of them).
TEST_P(VideoViewOverlays, ProcessorPicturesUnderOverlaysLookAsTheWindowRepaintedAndRepaintNoOverlay)
{
    const OverlayCase &c = GetParam();
    QWidget window;
    window.resize(480 + c.viewAt.x(), 272 + c.viewAt.y());
    auto *view = new VideoView(&window, VideoView::Drawing::Processor);
    view->setGeometry(QRect(c.viewAt, QSize(480, 272)));
    auto *bar = new QLabel(QStringLiteral("已使用时长: 00时05分"), &window);
    bar->setStyleSheet(QStringLiteral("background: rgba(20, 20, 30, 150); color: white; font-size: 16px;"));
    bar->setGeometry(QRect(QPoint(20, 16) + c.viewAt / 4, QSize(300, 48)));
    QList<QWidget *> over{bar};
    if (c.clearButton) {
        auto *clearButton = new QPushButton(&window);
        clearButton->setFlat(true);
        clearButton->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        clearButton->setGeometry(window.rect());
        over << clearButton;
    }
    auto *box = new QLabel(QStringLiteral("每日一题"), &window);
    box->setStyleSheet(QStringLiteral("background: white; color: #7b1fa2; border-radius: 12px;"));
    box->setGeometry(QRect(c.boxAt + c.viewAt / 2, QSize(150, 90)));
    over << box;
    PaintCounter painted;
    for (QWidget *w : over)
        painted.watch(w);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(painted.counts.begin(), painted.counts.end(), [](const auto &c) { return c.second > 0; });
    }, 10000));

    const auto display = [&] {
        QCoreApplication::processEvents();
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // A pixel of the display at a point of the window (the display may have more pixels than the window).
    const auto at = [&](const QImage &shown, int x, int y) {
        return shown.pixel(x * shown.width() / window.width(), y * shown.height() / window.height());
    };
    // The window as its widgets draw it, apart from the display (the view from its own picture, the widgets
    // over it as they paint).
    const auto repainted = [&] {
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    uint64_t drawn = view->picturesDrawn();
    const auto presentAndWait = [&](std::shared_ptr<UC::DecodedFrame> picture) {
        view->present(std::move(picture));
        ++drawn;
        return QTest::qWaitFor([&] { return view->picturesDrawn() == drawn; }, 10000);
    };

    ASSERT_TRUE(presentAndWait(colourBars(320, 180, UC::DecodedFrame::Matrix::Bt709, false)));
    const std::map<QWidget *, int> before = painted.counts;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(presentAndWait(i % 2 ? colourBars(320, 180, UC::DecodedFrame::Matrix::Bt709, false)
                                         : flat(320, 180, uint8_t(40 + 8 * i))));
    EXPECT_EQ(painted.counts, before) << "a new picture repainted a widget over the view";
    const QImage straight = display();
    ASSERT_FALSE(straight.isNull());
    // The last picture is the bars: one shows between the bar and the box.
    const QRgb seen = at(straight, 90 + c.viewAt.x(), 120 + c.viewAt.y());
    EXPECT_NEAR(qRed(seen), kBars[1].r, 6);
    EXPECT_NEAR(qBlue(seen), kBars[1].b, 6);
    EXPECT_LE(largestDifference(straight, repainted()), 2) << "over the first pictures";
    // In bytes: what the widgets over the view cover of it (where they overlap, once for each), 4 a pixel.
    const QRect viewArea = view->geometry();
    const qreal ratio = view->devicePixelRatioF();
    qsizetype coveredBytes = 0;
    for (QWidget *w : over)
        coveredBytes += qsizetype(std::ceil((w->geometry() & viewArea).width() * ratio) *
                                  std::ceil((w->geometry() & viewArea).height() * ratio)) * 4;
    EXPECT_GT(view->overlayBytes(), 0);
    EXPECT_LE(view->overlayBytes(), coveredBytes) << "the widgets over the view kept with what lies between them";

    // The widgets over the view change; the next picture shows them as they are now.
    bar->setText(QStringLiteral("已使用时长: 01时10分"));
    box->hide();
    QCoreApplication::processEvents();
    ASSERT_TRUE(presentAndWait(colourBars(320, 180, UC::DecodedFrame::Matrix::Bt709, false)));
    const QImage afterChange = display();
    // Where the box was: the bar under its middle.
    const QPoint boxMiddle = box->geometry().center();
    const Rgb under = kBars[(boxMiddle.x() - c.viewAt.x()) / 60];
    const QRgb uncovered = at(afterChange, boxMiddle.x(), boxMiddle.y());
    EXPECT_NEAR(qRed(uncovered), under.r, 6);
    EXPECT_NEAR(qBlue(uncovered), under.b, 6);
    EXPECT_LE(largestDifference(afterChange, repainted()), 2) << "after the widgets changed";
}

INSTANTIATE_TEST_SUITE_P(Lying, VideoViewOverlays,
                         ::testing::Values(OverlayCase{"clearButtonOverTheWindow", true, QPoint(0, 0)},
                                           OverlayCase{"onlyTheBarAndTheBox", false, QPoint(0, 0)},
                                           OverlayCase{"viewInsideItsWindow", false, QPoint(40, 30)},
                                           OverlayCase{"boxOverTheBarsEnd", false, QPoint(0, 0), QPoint(260, 40)}),
                         [](const auto &info) { return std::string(info.param.name); });

// A picture the processor cannot convert (no planar layout it knows) is reported as a drawing failure and
// drawn as nothing; the next good picture is drawn and reaches the display.
TEST_F(VideoViewBase, ProcessorPictureThatCannotBeConvertedIsReportedAndTheNextIsDrawn)
{
    auto view = shownView(160, 90, VideoView::Drawing::Processor);
    auto unusable = flat(64, 36, 120);
    unusable->chromaWidth = 5;
    view->present(unusable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->drawingFailed(); }, 10000));
    EXPECT_EQ(view->picturesDrawn(), 0u);

    view->present(flat(64, 36, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->picturesDrawn() == 1; }, 10000));
    QCoreApplication::processEvents();
    const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_NEAR(qGreen(shown.pixel(shown.width() / 2, shown.height() / 2)), int(std::lround((200 - 16) * 255.0 / 219.0)), 4);
}

class VideoViewTest : public VideoViewBase, public ::testing::WithParamInterface<VideoView::Drawing>
{
protected:
    void SetUp() override { skipWithoutGl(GetParam()); }
};

TEST_P(VideoViewTest, MailboxKeepsTheNewestAndNeverWaitsForTheGuiThread)
{
    auto view = shownView(160, 90, GetParam());
    std::vector<std::shared_ptr<UC::DecodedFrame>> frames;
    for (int i = 0; i < 200; ++i)
        frames.push_back(flat(64, 36, uint8_t(16 + i)));

    // The GUI thread handles no events until the producer has handed in every picture: a
    // present() that waited for the GUI thread would never finish.
    std::promise<void> done;
    std::thread producer([&] {
        for (auto &f : frames)
            view->present(f);
        done.set_value();
    });
    const bool finished = done.get_future().wait_for(30s) == std::future_status::ready;
    producer.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(view->picturesPresented(), 200u);
    EXPECT_EQ(view->picturesDrawn(), 0u);

    // One paint, with the last picture only.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->picturesDrawn() >= 1; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(view->picturesDrawn(), 1u);
    const QImage image = view->grabPicture();
    const int expected = int(std::lround((215 - 16) * 255.0 / 219.0));
    EXPECT_NEAR(qGreen(image.pixel(image.width() / 2, image.height() / 2)), expected, 4);

    // clear() forgets the picture: black.
    view->clear();
    QTest::qWait(50);
    const QImage cleared = view->grabPicture();
    EXPECT_EQ(qGreen(cleared.pixel(cleared.width() / 2, cleared.height() / 2)), 0);
}

TEST_P(VideoViewTest, DetachAndDestructionWhileTheRendererKeepsPresenting)
{
    const auto picture = flat(64, 36, 120);
    std::atomic<bool> stop{false};
    std::atomic<long> shown{0};
    // The renderer's side: the engine's surface slot, as the video render thread uses it.
    std::thread renderer([&] {
        while (!stop.load()) {
            if (UC::surfaceSlot().withSurface([&](UC::VideoSurface &s) { s.present(picture); }))
                shown++;
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto view = shownView(160, 90, GetParam());
        view->setDetachHandler([] { setSurface(nullptr); });
        setSurface(view.get());
        const long before = shown.load();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.load() > before + 50 && view->picturesDrawn() > 0; }, 10000));
        if (round == 0) {
            // Detach by hand: the view stays, the renderer no longer reaches it.
            view->detach();
            EXPECT_FALSE(UC::surfaceSlot().isSet());
            const uint64_t presented = view->picturesPresented();
            QTest::qWait(50);
            EXPECT_EQ(view->picturesPresented(), presented);
        } else {
            // Destroyed while attached: the destructor detaches before anything goes away.
            view.reset();
            EXPECT_FALSE(UC::surfaceSlot().isSet());
            QTest::qWait(50); // posted repaints for the dead view are dropped, not delivered
        }
    }
    stop = true;
    renderer.join();
}

INSTANTIATE_TEST_SUITE_P(Drawings, VideoViewTest,
                         ::testing::Values(VideoView::Drawing::OpenGL, VideoView::Drawing::Processor),
                         [](const auto &info) { return std::string(drawingName(info.param)); });

} // namespace
