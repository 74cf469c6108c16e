// Screenshots of the session window: the remote picture in the video surface, the leave-or-exit
// confirmation over it, the connect-failure alert over the connecting overlay. They draw through a private
// Xvfb, or on the server of scripts/screens when it sets QV_SCREENS_XVFB.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "Engine/Events/EngineEvents.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "ScreenView/ScreenViewController/QVScreenWindow.h"
#include "ScreenView/SessionOverlays.h"
#include "ScreenView/VideoView.h"
#include "SessionTestSupport.h"
#include "UI/ClipCheck.h"
#include "decodedframe.h"
#include "support/FakeEngineEvents.h"
#include "support/bridge_events.h"
#include "support/private_xvfb.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"

namespace {

// A remote desktop picture: coloured blocks, a title bar and a window, converted to limited-range BT.601.
std::shared_ptr<UC::DecodedFrame> desktopPicture(int width, int height)
{
    // A QImage of this format starts with undefined pixels, so the first fill covers the whole
    // rectangle before anything else is drawn.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(24, 92, 160));
    const QColor bars[] = {QColor(191, 191, 191), QColor(191, 191, 0), QColor(0, 191, 191), QColor(0, 191, 0),
                           QColor(191, 0, 191), QColor(191, 0, 0), QColor(0, 0, 191)};
    // Integer division leaves gaps between the blocks, which the extra pixel of width closes. At
    // 1920 wide each block is 274 + 1 pixels; the last starts at 1645 and ends exactly at 1920,
    // where 274 alone would leave the last column blue.
    for (int i = 0; i < 7; ++i)
        p.fillRect(QRect(i * width / 7, 0, width / 7 + 1, height / 6), bars[i]);
    p.fillRect(QRect(width / 5, height / 3, width * 3 / 5, height / 2), QColor(240, 240, 240));
    p.fillRect(QRect(width / 5, height / 3, width * 3 / 5, height / 20), QColor(50, 50, 60));
    p.setPen(Qt::black);
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(height / 18);
    p.setFont(font);
    p.drawText(QRect(width / 5, height / 3 + height / 20, width * 3 / 5, height / 2 - height / 20), Qt::AlignCenter,
               QStringLiteral("云电脑桌面 1920 x 1080"));
    p.end();
    auto f = UC::DecodedFrame::allocateI420(width, height);
    // These two tags describe the arithmetic below and have to change with it: BT.601 weights,
    // luma from 16 to 235. A frame tagged otherwise would be drawn in shifted colours.
    f->matrix = UC::DecodedFrame::Matrix::Bt601;
    f->fullRange = false;
    uint8_t *y = f->writablePlane(0);
    uint8_t *u = f->writablePlane(1);
    uint8_t *v = f->writablePlane(2);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const QRgb c = image.pixel(col, row);
            const double R = qRed(c) / 255.0, G = qGreen(c) / 255.0, B = qBlue(c) / 255.0;
            const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
            // The light window's grey 240 gives Y = 0.941 and so 16 + 206 = 222. Rows are
            // addressed through the stride, which may be wider than the picture.
            y[row * f->strides[0] + col] = uint8_t(std::lround(16 + 219 * Y));
            // I420 keeps one chroma sample for each 2 x 2 block, taken here from the block's
            // top-left pixel without averaging. 1920 x 1080 needs 960 x 540 samples in each plane.
            if (row % 2 == 0 && col % 2 == 0) {
                // Pure blue has B - Y = 0.886, which divided by 1.772 is 0.5, so U reaches 128 +
                // 112 = 240. The bounds are long because std::lround returns long and std::clamp
                // wants one type.
                u[(row / 2) * f->strides[1] + col / 2] = uint8_t(std::clamp(std::lround(128 + 224 * (B - Y) / 1.772), 0L, 255L));
                v[(row / 2) * f->strides[2] + col / 2] = uint8_t(std::clamp(std::lround(128 + 224 * (R - Y) / 1.402), 0L, 255L));
            }
        }
    }
    return f;
}

// The window runs on recording services and a clock the test moves by hand, and engine events are
// fed in through `events`. A test calls open() first, since showPicture() and shoot() use the
// window unchecked. The defaults store belongs to the whole run, so open() writes both of its keys
// anew each time.
class SessionScreens : public ::testing::Test
{
protected:
    void SetUp() override { QVUserManager::install(&user); }
    void TearDown() override
    {
        // The window goes while its user is still installed; the fixture's own destructor would
        // come too late for that.
        window.reset();
        QVUserManager::install(nullptr);
    }

    void open(const char *connectType)
    {
        // Saved before the window is created, so that it can't start on the connect type an
        // earlier test left in the shared store.
        UserDefaults_save(QString::fromLatin1(connectType), QStringLiteral("connectType"));
        // A returning user: the first-session guide has been seen.
        UserDefaults_save(QStringLiteral("1"), QStringLiteral("kUserDefaultsKey_HelpGuide"));
        window = QVScreenWindow::create(qvtest::recordedSessionServices(bridge, user, clock, &pointer));
        window->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window(), 5000));
    }

    void showPicture()
    {
        // The connect event comes first, and only then is the video view asked for.
        events.connectState(0);
        VideoView *video = window->controller()->videoView();
        if (!video)
            return; // no surface: nothing to show
        video->configure(1920, 1080);
        video->present(desktopPicture(1920, 1080));
        QElapsedTimer timer;
        timer.start();
        // Drawing needs the event loop, so events are processed until the first picture is drawn.
        // After 5 seconds the loop gives up without failing; a test that depends on the picture
        // checks picturesDrawn() itself.
        while (video->picturesDrawn() == 0 && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    void shoot(const QString &name)
    {
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        // The scale is part of the name, so runs at different factors don't overwrite each other:
        // "session-window-1x" with no factor set, "session-window-2x" at 2.
        const QString file = qvtest::grabScreen(window->window(), name + QStringLiteral("-") + scale + QStringLiteral("x"));
        EXPECT_FALSE(file.isEmpty()) << name.toStdString();
        const QList<Design::ClippedText> clipped = Design::findClippedText(window->window());
        EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
    }

    QVUserManager user;
    qvtest::ManualClock clock;
    RecordingSessionCommands bridge;
    RecordingPointer pointer;
    qvtest::BridgeEvents events{user};
    // Declared last and so destroyed first, before the clock, recorders and user it was given.
    std::unique_ptr<QVScreenWindow> window;
};

} // namespace

TEST_F(SessionScreens, SessionWindowWithThePicture)
{
    open("startConnect");
    showPicture();
    VideoView *video = window->controller()->videoView();
    if (!video || video->drawingFailed() || video->picturesDrawn() == 0)
        GTEST_SKIP() << "the video surface could not draw here";
    shoot(QStringLiteral("session-window"));
    // The picture fills the window: its top-left block is the light grey bar, its middle the light window.
    const QImage shot = window->window()->grab().toImage();
    // This pixel lies in the first block, grey 191. The limit of 150 leaves room for conversion
    // and scaling, while the blue background (red 24, green 92) would fail it.
    const QColor corner = shot.pixelColor(4, 4);
    EXPECT_GT(corner.red(), 150);
    EXPECT_GT(corner.green(), 150);
}

TEST_F(SessionScreens, LeaveOrExitConfirmation)
{
    open("startConnect");
    showPicture();
    window->controller()->showLogOutConfirmation();
    shoot(QStringLiteral("session-leave-or-exit"));
}

TEST_F(SessionScreens, ConnectFailureAlertOverTheConnectingOverlay)
{
    open("startConnect");
    // No connect event has been sent, so 15 seconds on the manual clock bring up the failure alert
    // without any real waiting.
    clock.advance(15.0);
    ASSERT_EQ(window->controller()->failureAlerts().size(), 1);
    shoot(QStringLiteral("session-connect-failure"));
}

TEST_F(SessionScreens, ConnectingOverlayWhileTheCloudComputerRestarts)
{
    QVUser signedIn;
    signedIn.account = QStringLiteral("tester");
    user.setUser(signedIn);
    // The signed-in user and the reload state have to be in place before open() creates the
    // window.
    user.saveCloudComputerReloadState(true);
    open("Reconnect");
    shoot(QStringLiteral("session-connecting"));
}

int main(int argc, char **argv)
{
    // The platform has to be chosen before QApplication is constructed. Listing the tests needs no
    // display, a server named by the environment is used as it is, and if no private Xvfb starts
    // the tests run offscreen.
    if (qvtest::listingOnly(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (qEnvironmentVariableIsSet("QV_SCREENS_XVFB")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qvtest::startPrivateXvfb()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    UserDefaultsStore::setStandard(
        std::make_shared<UserDefaultsStore>(home.filePath(QStringLiteral("UserDefaults.plist"))));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The store is dropped before `home` goes out of scope and deletes the directory its file lies
    // in.
    UserDefaultsStore::setStandard(nullptr);
    qvtest::stopPrivateXvfb();
    return result;
}
