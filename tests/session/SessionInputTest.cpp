// Mouse and keyboard capture: the mapping into the remote input space, what each event sends, that nothing
// is withheld from the local widgets, and that everything held is let go when capture loses the keyboard.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

#include <vector>

#include "Controls/KeyboardConventions.h"
#include "ScreenView/SessionInputCapture.h"
#include "support/FakeEngineEvents.h"

using Call = RecordingSessionCommands::Call;

TEST(SessionMouseMapping, Table)
{
    struct Case
    {
        QPointF pos;
        QSize view;
        QPoint remote;
    };
    const Case cases[] = {
        {{0, 0}, {1440, 900}, {0, 0}},                // top-left corner
        {{1440, 900}, {1440, 900}, {1920, 1080}},     // bottom-right: the bridge clamps to 1919 x 1079
        {{720.4, 450}, {1440, 900}, {960, 540}},      // 960.53 truncated
        {{-20, -3}, {1440, 900}, {0, 0}},             // a drag beyond the left/top edge keeps the edge
        {{1500, 950}, {1440, 900}, {1920, 1080}},     // ... and beyond the right/bottom edge
        {{1439.9, 899.9}, {1440, 900}, {1919, 1079}}, // truncation, not rounding
        {{100, 899}, {1440, 900}, {133, 1078}},       // near the bottom: near 1080
        {{640, 360}, {1920, 1080}, {640, 360}},       // a 1920 x 1080 view maps one to one
        {{5, 5}, {0, 0}, {0, 0}},                     // a view without size maps to the origin
    };
    for (const Case &c : cases)
        EXPECT_EQ(SessionMouse::mapToRemote(c.pos, c.view), c.remote) << c.pos.x() << "," << c.pos.y();
    EXPECT_EQ(SessionMouse::buttonId(Qt::LeftButton), 0);
    EXPECT_EQ(SessionMouse::buttonId(Qt::RightButton), 1);
    EXPECT_EQ(SessionMouse::buttonId(Qt::MiddleButton), 2);
    EXPECT_EQ(SessionMouse::buttonId(Qt::BackButton), 2);
}

namespace {

class CaptureTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        view.setFixedSize(1440, 900);
        view.move(0, 0);
        button = new QPushButton(QStringLiteral("local"), &view);
        button->setGeometry(100, 100, 80, 30);
        view.show();
        ASSERT_TRUE(view.windowHandle());
        capture = std::make_unique<SessionInputCapture>(&view, &sink);
        capture->start();
        sink.clear();
    }

    QWindow *window() { return view.windowHandle(); }

    void mouse(QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::NoButton,
               Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent event(type, local, view.mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window(), &event);
    }
    void key(QEvent::Type type, int evdev, bool autoRepeat = false)
    {
        QKeyEvent event(type, 0, Qt::NoModifier, quint32(evdev + 8), 0, 0, QString(), autoRepeat);
        QCoreApplication::sendEvent(window(), &event);
    }

    QWidget view;
    QPushButton *button = nullptr;
    RecordingSessionCommands sink;
    std::unique_ptr<SessionInputCapture> capture;
};

Call call(const char *method, QVariantList args)
{
    return Call{QString::fromLatin1(method), std::move(args)};
}

} // namespace

TEST_F(CaptureTest, AbsoluteModeEventsAndWhatTheySend)
{
    mouse(QEvent::MouseMove, {720.4, 450});
    mouse(QEvent::MouseMove, {730, 440});
    mouse(QEvent::MouseButtonPress, {730, 440}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {740, 440}, Qt::NoButton, Qt::LeftButton); // a left drag
    mouse(QEvent::MouseButtonRelease, {740, 440}, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, {740, 440}, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {740, 440}, Qt::RightButton);
    mouse(QEvent::MouseButtonPress, {740, 440}, Qt::MiddleButton, Qt::MiddleButton);
    mouse(QEvent::MouseMove, {750, 440}, Qt::NoButton, Qt::MiddleButton); // a middle drag is not sent
    mouse(QEvent::MouseButtonRelease, {750, 440}, Qt::MiddleButton);
    QWheelEvent wheel({750, 440}, view.mapToGlobal(QPointF(750, 440)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window(), &wheel);
    QWheelEvent sideways({750, 440}, view.mapToGlobal(QPointF(750, 440)), QPoint(), QPoint(120, 0), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window(), &sideways);
    const std::vector<Call> expected = {
        call("vClienMouseMovedWithAbsX", {960, 540, 0, 0, 0}),
        call("vClienMouseMovedWithAbsX", {973, 528, 0, 9, -10}),
        call("vClienMousePressedWithAbsx", {973, 528, 0, 0}),
        call("vClienMouseMovedWithAbsX", {986, 528, 0, 10, 0}),
        call("vClienMouseReleasedWithAbsx", {986, 528, 0, 0}),
        call("vClienMousePressedWithAbsx", {986, 528, 0, 1}),
        call("vClienMouseReleasedWithAbsx", {986, 528, 0, 1}),
        call("vClienMousePressedWithAbsx", {986, 528, 0, 2}),
        call("vClienMouseReleasedWithAbsx", {1000, 528, 0, 2}),
        call("vClienMouseMovedWithAbsX", {1000, 528, -1, 0, 0}), // one notch down
        call("vClienMouseMovedWithAbsX", {1000, 528, 0, 0, 0}),
    };
    EXPECT_EQ(sink.calls, expected);
}

TEST_F(CaptureTest, MouseModeSendsTheRemoteCursorPositionWithTheMotion)
{
    capture->setMouseMode(true);
    capture->setCursorPosition(300, 200);
    capture->rawMotion(2.6, -1.5);
    capture->rawMotion(0.5, 0.2); // fractions add up: 3.1, -1.3 -> 1, 0 more
    EXPECT_EQ(sink.calls, (std::vector<Call>{call("vClienMouseMovedWithAbsX", {300, 200, 0, 2, -1}),
                                             call("vClienMouseMovedWithAbsX", {300, 200, 0, 1, 0})}));
    sink.clear();
    // Without raw motion the motion is the distance from the window's middle, wherever the pointer is.
    if (!capture->rawMotionAvailable()) {
        const QPoint centre(view.width() / 2, view.height() / 2);
        mouse(QEvent::MouseMove, QPointF(centre + QPoint(7, -4)));
        mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, QPointF(10, 10), Qt::LeftButton);
        EXPECT_EQ(sink.calls, (std::vector<Call>{call("vClienMouseMovedWithAbsX", {300, 200, 0, 7, -4}),
                                                 call("vClienMousePressedWithAbsx", {300, 200, 0, 0}),
                                                 call("vClienMouseReleasedWithAbsx", {300, 200, 0, 0})}));
    }
}

TEST_F(CaptureTest, LocalWidgetsStillGetEveryClick)
{
    int clicked = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicked] { ++clicked; });
    const QPointF at = QPointF(button->geometry().center());
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(sink.methods(), (QStringList{QStringLiteral("vClienMouseMovedWithAbsX"), QStringLiteral("vClienMousePressedWithAbsx"),
                                           QStringLiteral("vClienMouseReleasedWithAbsx")}));
}

TEST_F(CaptureTest, KeysAutoRepeatAndKeysWithoutCounterpart)
{
    int tabs = 0;
    capture->setTabHandler([&tabs] { ++tabs; });
    key(QEvent::KeyPress, 42);        // left Shift
    key(QEvent::KeyPress, 30);        // A
    key(QEvent::KeyRelease, 30, true); // auto-repeat pair: release dropped, press sent
    key(QEvent::KeyPress, 30, true);
    key(QEvent::KeyRelease, 30);
    key(QEvent::KeyRelease, 42);
    key(QEvent::KeyPress, 86); // the ISO key: no counterpart, nothing goes out
    key(QEvent::KeyRelease, 86);
    key(QEvent::KeyPress, 78); // keypad +
    key(QEvent::KeyRelease, 78);
    key(QEvent::KeyPress, 15); // Tab
    key(QEvent::KeyRelease, 15);
    const std::vector<Call> expected = {
        call("vClienKeyPressedWithKeycode", {42}),  call("vClienKeyPressedWithKeycode", {30}),
        call("vClienKeyPressedWithKeycode", {30}),  call("vClienKeyReleasedWithKeycode", {30}),
        call("vClienKeyReleasedWithKeycode", {42}), call("vClienKeyPressedWithKeycode", {0x4E}),
        call("vClienKeyReleasedWithKeycode", {0x4E}), call("vClienKeyPressedWithKeycode", {15}),
        call("vClienKeyReleasedWithKeycode", {15}),
    };
    EXPECT_EQ(sink.calls, expected);
    EXPECT_EQ(tabs, 2);
}

// The wheel sends its own count: one a notch (Qt gives 120 a notch), pixels from a device that scrolls by
// pixels, each truncated toward zero; the horizontal amount is dropped.
TEST(SessionMouseWheel, AmountTable)
{
    const struct
    {
        QPoint pixels;
        QPoint angle;
        int sent;
    } cases[] = {
        {{}, {0, 120}, 1},   {{}, {0, -120}, -1}, {{}, {0, 360}, 3}, {{}, {0, 60}, 0},
        {{}, {0, -239}, -1}, {{}, {120, 0}, 0},   {{0, -7}, {0, -105}, -7}, {{3, 0}, {45, 0}, 0},
    };
    for (const auto &c : cases) {
        const QWheelEvent wheel({10, 10}, {10, 10}, c.pixels, c.angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                                false);
        EXPECT_EQ(SessionMouse::wheelAmount(wheel), c.sent) << "pixels " << c.pixels.y() << " angle " << c.angle.y();
    }
}

// Every key and combination goes to the cloud computer (Ctrl+Q, Ctrl+Alt+H included) except Ctrl+Shift+E,
// whose E shows or hides the toolbar and is not sent; the modifiers around it are.
TEST_F(CaptureTest, EveryKeyGoesOutButTheToolbarsCtrlShiftE)
{
    int toggles = 0;
    capture->setToggleHandler([&toggles] { ++toggles; });
    const auto chord = [this](const std::vector<int> &evdevs) {
        for (int evdev : evdevs)
            key(QEvent::KeyPress, evdev);
        for (auto it = evdevs.rbegin(); it != evdevs.rend(); ++it)
            key(QEvent::KeyRelease, *it);
    };
    const auto sent = [this] {
        QList<int> codes;
        for (const Call &c : sink.calls)
            codes.append(c.method == QLatin1String("vClienKeyPressedWithKeycode") ? c.args.value(0).toInt()
                                                                                   : -c.args.value(0).toInt());
        return codes;
    };
    const struct
    {
        const char *name;
        std::vector<int> evdevs;
        QList<int> codes; // presses positive, releases negative
        int toggles;
    } cases[] = {
        {"Ctrl+Q", {29, 16}, {29, 16, -16, -29}, 0},
        {"Ctrl+Alt+H", {29, 56, 35}, {29, 29, 56, 35, -35, -56, -29}, 0},
        {"Ctrl+Shift+E", {29, 42, 18}, {29, 29, 42, -42, -29}, 1},
        {"Shift+Ctrl+E", {42, 29, 18}, {42, 29, 42, -29, -42}, 1},
        {"Ctrl+Alt+Shift+E", {29, 56, 42, 18}, {29, 29, 56, 29, 42, 56, 18, -18, -42, -56, -29}, 0},
        {"Ctrl+E", {29, 18}, {29, 18, -18, -29}, 0},
    };
    for (const auto &c : cases) {
        sink.clear();
        toggles = 0;
        chord(c.evdevs);
        EXPECT_EQ(sent(), c.codes) << c.name;
        EXPECT_EQ(toggles, c.toggles) << c.name;
    }
    // Held down, the toggle's E repeats locally and never reaches the cloud computer.
    sink.clear();
    toggles = 0;
    key(QEvent::KeyPress, 29);
    key(QEvent::KeyPress, 42);
    key(QEvent::KeyPress, 18);
    key(QEvent::KeyRelease, 18, true);
    key(QEvent::KeyPress, 18, true);
    key(QEvent::KeyRelease, 18);
    key(QEvent::KeyRelease, 42);
    key(QEvent::KeyRelease, 29);
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(sent().contains(18));
    EXPECT_FALSE(sent().contains(-18));
}

// The toolbar shown by its key has the keyboard (the session's window leaves its keys to the cloud computer but in
// its pop-ups, as the session window does): there, only Ctrl+Shift+E hides it again. Ctrl+E, Shift+E or E with
// Ctrl, Alt and Shift held is a key of the toolbar's, and none of them reaches the cloud computer either.
TEST_F(CaptureTest, WhileTheToolbarHasTheKeysOnlyCtrlShiftEHidesIt)
{
    Keyboard::install();
    Keyboard::leaveKeysAlone(&view);
    auto *toolbar = new QWidget(&view);
    toolbar->setGeometry(400, 0, 400, 40);
    auto *leave = new QPushButton(QStringLiteral("暂离"), toolbar);
    leave->setGeometry(0, 0, 80, 30);
    leave->setFocusPolicy(Qt::TabFocus);
    toolbar->hide();
    Keyboard::markSidePopUp(toolbar, leave, nullptr, [toolbar] { toolbar->hide(); });
    int toggles = 0;
    capture->setToggleHandler([&toggles] { ++toggles; });
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    toolbar->show();
    Keyboard::focusPopUp(toolbar);
    ASSERT_EQ(QApplication::focusWidget(), leave);

    // A key as the window system hands it over: its evdev code, and the modifiers held with it.
    const auto key = [this](QEvent::Type type, int evdev, Qt::KeyboardModifiers held) {
        QKeyEvent event(type, 0, held, quint32(evdev + 8), 0, 0, QString());
        QCoreApplication::sendEvent(window(), &event);
    };
    const struct
    {
        const char *name;
        std::vector<std::pair<int, Qt::KeyboardModifier>> chord; // evdev and the modifier it is
        int toggles;
    } cases[] = {
        {"Ctrl+E", {{29, Qt::ControlModifier}, {18, Qt::NoModifier}}, 0},
        {"Shift+E", {{42, Qt::ShiftModifier}, {18, Qt::NoModifier}}, 0},
        {"Ctrl+Alt+Shift+E", {{29, Qt::ControlModifier}, {56, Qt::AltModifier}, {42, Qt::ShiftModifier}, {18, Qt::NoModifier}}, 0},
        {"E", {{18, Qt::NoModifier}}, 0},
        {"Ctrl+Shift+E", {{29, Qt::ControlModifier}, {42, Qt::ShiftModifier}, {18, Qt::NoModifier}}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        toggles = 0;
        Qt::KeyboardModifiers held;
        for (const auto &[evdev, modifier] : c.chord) {
            key(QEvent::KeyPress, evdev, held);
            held |= modifier;
        }
        for (auto it = c.chord.rbegin(); it != c.chord.rend(); ++it) {
            held &= ~Qt::KeyboardModifiers(it->second);
            key(QEvent::KeyRelease, it->first, held);
        }
        EXPECT_EQ(toggles, c.toggles);
        EXPECT_TRUE(sink.calls.empty()) << "a key of the toolbar's reached the cloud computer";
    }
}

// Everything the remote believes held is let go, whichever way the session loses the input.
TEST_F(CaptureTest, ReleasesEverythingHeldWhenTheInputGoes)
{
    struct Case
    {
        const char *name;
        std::function<void(CaptureTest &)> lose;
        bool endsWithLeftRelease;
    };
    const Case cases[] = {
        {"another window takes the keyboard", [](CaptureTest &) { emit qApp->focusWindowChanged(nullptr); }, false},
        {"the application goes inactive",
         [](CaptureTest &) { emit qApp->applicationStateChanged(Qt::ApplicationInactive); }, false},
        {"the window loses the focus",
         [](CaptureTest &t) {
             QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
             QCoreApplication::sendEvent(t.window(), &out);
         },
         false},
        {"capture stops", [](CaptureTest &t) { t.capture->stop(); }, true},
    };
    for (const Case &c : cases) {
        capture->start();
        sink.clear();
        mouse(QEvent::MouseMove, {720, 450});
        key(QEvent::KeyPress, 29);  // left Ctrl
        key(QEvent::KeyPress, 100); // right Alt
        key(QEvent::KeyPress, 32);  // D
        mouse(QEvent::MouseButtonPress, {720, 450}, Qt::RightButton, Qt::RightButton);
        mouse(QEvent::MouseButtonPress, {720, 450}, Qt::MiddleButton, Qt::RightButton | Qt::MiddleButton);
        sink.clear();
        c.lose(*this);
        std::vector<Call> expected = {
            call("vClienKeyReleasedWithKeycode", {0x20}),
            call("vClienKeyReleasedWithKeycode", {29}),
            call("vClienKeyReleasedWithKeycode", {56}),
            call("vClienMouseReleasedWithAbsx", {960, 540, 0, 1}),
            call("vClienMouseReleasedWithAbsx", {960, 540, 0, 2}),
        };
        if (c.endsWithLeftRelease)
            expected.push_back(call("vClienMouseReleasedWithAbsx", {960, 540, 0, 0}));
        EXPECT_EQ(sink.calls, expected) << c.name;
        // Nothing is released twice.
        sink.clear();
        capture->releaseAll();
        EXPECT_TRUE(sink.calls.empty()) << c.name;
        // The keys let go earlier send their own releases when they come up (harmless), no press.
        key(QEvent::KeyRelease, 29);
        key(QEvent::KeyRelease, 100);
        for (const Call &sent : sink.calls)
            EXPECT_NE(sent.method, QStringLiteral("vClienKeyPressedWithKeycode")) << c.name;
    }
}

TEST_F(CaptureTest, StopWithNothingHeldStillReleasesTheLeftButtonAndSeesNoMore)
{
    capture->setAbs(12, 34);
    capture->stop();
    EXPECT_EQ(sink.calls, (std::vector<Call>{call("vClienMouseReleasedWithAbsx", {12, 34, 0, 0})}));
    sink.clear();
    mouse(QEvent::MouseMove, {10, 10});
    key(QEvent::KeyPress, 30);
    EXPECT_TRUE(sink.calls.empty());
}

// A window that appears under a still pointer gets no move before the first click (X sends none): the click
// goes where the pointer is, not to the corner the last stored position (0, 0 for a new session) names, and
// a move without motion takes the engine there first, so that the press carries no way from where the
// engine had the pointer (the remote computer would take that way with the button held: a drag).
TEST_F(CaptureTest, AClickWithNoMoveBeforeItGoesWhereThePointerIs)
{
    mouse(QEvent::MouseButtonPress, {730, 440}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {730, 440}, Qt::LeftButton);
    EXPECT_EQ(sink.calls, (std::vector<Call>{call("vClienMouseMovedWithAbsX", {973, 528, 0, 0, 0}),
                                             call("vClienMousePressedWithAbsx", {973, 528, 0, 0}),
                                             call("vClienMouseReleasedWithAbsx", {973, 528, 0, 0})}));
}

// A press goes out where the engine already has the pointer: after a move there nothing more; where the
// engine's position is not the press's (a capture started again, the remote cursor moved by the remote
// computer in mouse mode), a move without motion comes first.
TEST_F(CaptureTest, APressGoesOutWhereTheEngineHasThePointer)
{
    struct Case
    {
        const char *name;
        std::function<void(CaptureTest &)> before;
        std::vector<Call> sent;
    };
    const Case cases[] = {
        {"after a move to the same place", [](CaptureTest &t) { t.mouse(QEvent::MouseMove, {730, 440}); },
         {call("vClienMouseMovedWithAbsX", {973, 528, 0, 0, 0}), call("vClienMousePressedWithAbsx", {973, 528, 0, 0})}},
        {"capture started again after that move",
         [](CaptureTest &t) {
             t.mouse(QEvent::MouseMove, {730, 440});
             t.capture->stop();
             t.capture->start();
             t.sink.clear();
         },
         {call("vClienMouseMovedWithAbsX", {973, 528, 0, 0, 0}), call("vClienMousePressedWithAbsx", {973, 528, 0, 0})}},
        {"mouse mode, the remote cursor moved since the last motion",
         [](CaptureTest &t) {
             t.capture->setMouseMode(true);
             t.capture->setCursorPosition(300, 200);
             t.capture->rawMotion(2, 1);
             t.capture->setCursorPosition(500, 320);
         },
         {call("vClienMouseMovedWithAbsX", {300, 200, 0, 2, 1}), call("vClienMouseMovedWithAbsX", {500, 320, 0, 0, 0}),
          call("vClienMousePressedWithAbsx", {500, 320, 0, 0})}},
    };
    for (const Case &c : cases) {
        capture = std::make_unique<SessionInputCapture>(&view, &sink);
        capture->start();
        sink.clear();
        c.before(*this);
        mouse(QEvent::MouseButtonPress, {730, 440}, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(sink.calls, c.sent) << c.name;
        capture.reset();
    }
}
