#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Controls/KeyboardConventions.h"
#include "Controls/PlainButton.h"
#include "Controls/QVButton.h"
#include "Controls/ViewHelpers.h"
#include "Controls/WFStateButton.h"
#include "Main/AlertView/QVAlert.h"
#include "Main/ViewController/Window.h"
#include "Main/ViewController/WindowController.h"
#include "support/qtloop.h"

namespace {

void enter(QWidget *widget)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

TEST(HoverControls, DimWhileThePointerIsInside)
{
    QVButton button(QStringLiteral("go"));
    QVAlphaImageView image;
    for (QWidget *w : {static_cast<QWidget *>(&button), static_cast<QWidget *>(&image)}) {
        w->resize(40, 20);
        enter(w);
    }
    EXPECT_DOUBLE_EQ(button.alphaValue(), 0.7);
    EXPECT_DOUBLE_EQ(image.alphaValue(), 0.7);
    leave(&button);
    leave(&image);
    EXPECT_DOUBLE_EQ(button.alphaValue(), 1.0);
    EXPECT_DOUBLE_EQ(image.alphaValue(), 1.0);

    // After a resize the whole new area still counts.
    button.resize(200, 80);
    QEnterEvent far(QPointF(190, 70), QPointF(190, 70), QPointF(190, 70));
    QCoreApplication::sendEvent(&button, &far);
    EXPECT_DOUBLE_EQ(button.alphaValue(), 0.7);
}

TEST(HoverControls, ImageViewDrawsAtItsOpacity)
{
    QPixmap red(10, 10);
    red.fill(Qt::red);
    QVAlphaImageView view;
    view.setImage(red);
    view.resize(10, 10);
    EXPECT_NEAR(QVAdd::alphaOfPoint(&view, {5, 5}), 1.0, 0.01);
    enter(&view);
    EXPECT_NEAR(QVAdd::alphaOfPoint(&view, {5, 5}), 0.7, 0.01);
}

class RecordingDelegate : public QObject, public WFStateButtonDelegate
{
public:
    void mouseEnteredDelegate(bool entered, quint64 type) override { calls.append({entered, type}); }
    QList<QPair<bool, quint64>> calls;
};

QPixmap filled(const QColor &color)
{
    QPixmap p(8, 8);
    p.fill(color);
    return p;
}

void setImages(WFStateButton &button, const QString &name)
{
    button.setButtonImages(name, filled(Qt::white), filled(Qt::yellow), filled(Qt::blue), filled(Qt::gray));
}

TEST(WFStateButton, TypeCodeTable)
{
    const struct
    {
        const char *name;
        std::optional<quint64> type;
    } cases[] = {
        {"portrait", 0},     {"rechNormal", 1},    {"aboutNormal", 2},  {"setrNormal", 3},
        {"modifyNomal", 4},  {"findNormal", 5},    {"noticeNormal", 6}, {"swtchNormal", 7},
        {"susNormal", 8},    {"shutNormal", 9},    {"quitNormal", 10},  {"testNormal", 11},
        {"Customer", 12},    {"Fee", 13},          {"IntegralExchange_Nor", 14}, {"cloudPan_normal", 15},
        {"FindNormal", std::nullopt}, {"modifyNormal", std::nullopt}, {"", std::nullopt},
        {"findNormal ", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WFStateButton::typeForNormalName(QString::fromLatin1(c.name)), c.type) << c.name;
}

TEST(WFStateButton, ActiveButtonHighlightsUnderThePointerAndTellsTheDelegate)
{
    RecordingDelegate delegate;
    WFStateButton button;
    setImages(button, QStringLiteral("findNormal"));
    button.setDelegate(&delegate);
    button.setActive(true);
    EXPECT_EQ(button.image(), WFStateButton::Image::Normal);

    enter(&button);
    EXPECT_TRUE(button.hover());
    EXPECT_EQ(button.image(), WFStateButton::Image::Highlighted);
    leave(&button);
    EXPECT_FALSE(button.hover());
    EXPECT_EQ(button.image(), WFStateButton::Image::Normal);
    EXPECT_EQ(delegate.calls, (QList<QPair<bool, quint64>>{{true, 5}, {false, 5}}));
}

TEST(WFStateButton, InactiveButtonKeepsTheDisabledImageButStillReports)
{
    RecordingDelegate delegate;
    WFStateButton button;
    setImages(button, QStringLiteral("noticeNormal"));
    button.setDelegate(&delegate);
    button.setActive(false);
    enter(&button);
    EXPECT_EQ(button.image(), WFStateButton::Image::Disabled);
    EXPECT_FALSE(button.hover());
    leave(&button);
    EXPECT_EQ(button.image(), WFStateButton::Image::Disabled);
    EXPECT_EQ(delegate.calls, (QList<QPair<bool, quint64>>{{true, 6}, {false, 6}}));
}

TEST(WFStateButton, UnknownNameOrNonDelegateReportsNothing)
{
    RecordingDelegate delegate;
    WFStateButton named;
    setImages(named, QStringLiteral("somethingElse"));
    named.setDelegate(&delegate);
    enter(&named);
    leave(&named);
    EXPECT_TRUE(delegate.calls.isEmpty());

    QObject notADelegate;
    WFStateButton other;
    setImages(other, QStringLiteral("findNormal"));
    other.setDelegate(&notADelegate);
    enter(&other); // must not crash or call anything
    {
        auto *gone = new RecordingDelegate;
        other.setDelegate(gone);
        delete gone; // the delegate is held weakly
    }
    enter(&other);
    EXPECT_EQ(other.delegate(), nullptr);
}

TEST(WFStateButton, PressShowsTheSelectedImageAndOnlyTabGivesItTheFocus)
{
    WFStateButton button;
    setImages(button, QStringLiteral("findNormal"));
    button.setActive(true);
    button.resize(20, 20);
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(button.displayedImage(), WFStateButton::Image::Selected);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(button.displayedImage(), WFStateButton::Image::Normal);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button.focusPolicy(), Qt::TabFocus);
}

// A plain button on a window of its own, its words two full blocks in a large font (their middles are the
// words' colour itself, not a blend with what lies behind).
struct PlainButtonOnScreen
{
    QWidget host;
    PlainButton *button;

    explicit PlainButtonOnScreen(const PlainButton::Look &look)
    {
        host.resize(300, 120);
        button = new PlainButton(QStringLiteral("\u25A0\u25A0"), look, &host);
        QFont font = button->font();
        font.setPixelSize(30);
        button->setFont(font);
        button->setGeometry(20, 20, 200, 60);
        // Away from where an earlier test left the pointer: a window shown under the pointer takes it in
        // without a move, and the offscreen platform tells nothing of it leaving again.
        for (const QPoint corner : {QPoint(0, 0), QPoint(480, 460)}) {
            host.move(corner);
            if (!QRect(corner, host.size()).contains(QCursor::pos()))
                break;
        }
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // Puts the pointer over the button or away from it, as the user moves it.
    bool point(bool over)
    {
        if (over)
            QTest::mouseMove(button, button->rect().center());
        else
            QTest::mouseMove(&host, QPoint(280, 110));
        return qvtest::pumpUntil([this, over] { return button->underMouse() == over; }, 5000);
    }
};

bool shows(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                return true;
        }
    }
    return false;
}

// The columns where the words' colour shows, first and last (-1 when it shows nowhere).
QPair<int, int> inkColumns(const QImage &image, const QColor &colour)
{
    QPair<int, int> columns(-1, -1);
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) == colour) {
                if (columns.first < 0)
                    columns.first = x;
                columns.second = x;
                break;
            }
        }
    }
    return columns;
}

// What the user sees of a plain button in each state they put it in: the words in their colour, in the
// pointer's colour only while the pointer is over an enabled button; the fill inside the rounded corners and
// nothing of it outside them, in the pressed colour while the button is held down.
TEST(PlainButton, DrawsItsLookInEveryStateTheUserPutsItIn)
{
    PlainButton::Look look;
    look.text = QColor(20, 200, 20);
    look.hoverText = QColor(220, 30, 30);
    look.fill = QColor(30, 30, 220);
    look.pressedFill = QColor(200, 200, 20);
    look.radius = 20;
    PlainButtonOnScreen screen(look);
    PlainButton *button = screen.button;

    struct Case
    {
        const char *name;
        bool enabled;
        bool pointerOver;
        bool pressed;
        QColor words;
        QColor fill;
    };
    const Case cases[] = {
        {"at rest", true, false, false, look.text, look.fill},
        {"under the pointer", true, true, false, look.hoverText, look.fill},
        {"held down", true, true, true, look.hoverText, look.pressedFill},
        {"released", true, true, false, look.hoverText, look.fill},
        {"the pointer gone again", true, false, false, look.text, look.fill},
        {"disabled under the pointer", false, true, false, look.text, look.fill},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        button->setEnabled(c.enabled);
        ASSERT_TRUE(screen.point(c.pointerOver));
        if (c.pressed)
            QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        else if (button->isDown())
            QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_EQ(button->isDown(), c.pressed);

        const QImage image = button->grab().toImage();
        EXPECT_TRUE(shows(image, c.words));
        const QColor otherWords = c.words == look.text ? look.hoverText : look.text;
        EXPECT_FALSE(shows(image, otherWords));
        // The fill's straight top edge, above the words, and a corner outside its rounding.
        EXPECT_EQ(image.pixelColor(image.width() / 2, 2), c.fill);
        EXPECT_NE(image.pixelColor(1, 1), c.fill);
    }
    QTest::mouseRelease(button, Qt::LeftButton);
}

// Words alone go across the button where the look aligns them.
TEST(PlainButton, PutsItsWordsWhereTheLookAlignsThem)
{
    struct Case
    {
        Qt::Alignment alignment;
        int firstAtMost;   // the first column of the words
        int lastAtLeast;   // the last column
        bool centred;
    };
    const Case cases[] = {
        {Qt::AlignLeft, 4, 0, false},
        {Qt::AlignRight, 200, 195, false},
        {Qt::AlignHCenter, 200, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.alignment));
        PlainButton::Look look;
        look.text = QColor(20, 200, 20);
        look.alignment = c.alignment;
        PlainButtonOnScreen screen(look);
        const QImage image = screen.button->grab().toImage();
        const QPair<int, int> ink = inkColumns(image, look.text);
        ASSERT_GE(ink.first, 0);
        EXPECT_LE(ink.first, c.firstAtMost);
        EXPECT_GE(ink.second, c.lastAtLeast);
        if (c.centred) {
            const int leftMargin = ink.first;
            const int rightMargin = image.width() - 1 - ink.second;
            EXPECT_LE(std::abs(leftMargin - rightMargin), 4) << leftMargin << " " << rightMargin;
            EXPECT_GT(leftMargin, 20);
        }
    }
}

TEST(Window, ContentHasRoundedCornersAndTheWindowCanTakeFocus)
{
    Window window;
    window.resize(300, 200);
    auto *content = new QWidget;
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::darkCyan);
    content->setPalette(palette);
    window.setContentView(content);
    EXPECT_EQ(content->geometry(), window.contentRect());
    EXPECT_EQ(window.contentRect(), QRect(10, 10, 280, 180));

    EXPECT_EQ(QVAdd::alphaOfPoint(content, {0, 0}), 0.0);                      // corner cut away
    EXPECT_EQ(QVAdd::alphaOfPoint(content, {279, 179}), 0.0);
    EXPECT_EQ(QVAdd::alphaOfPoint(content, {140, 90}), 1.0);                   // body
    EXPECT_EQ(QVAdd::alphaOfPoint(content, {6, 0}), 1.0);                      // edge past the radius
    EXPECT_FALSE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);

    // The mask follows a resize.
    window.resize(400, 300);
    EXPECT_EQ(QVAdd::alphaOfPoint(content, {379, 279}), 0.0);
    EXPECT_EQ(QVAdd::alphaOfPoint(content, {370, 279}), 1.0);
}

// The window keeps a picture of its frame's corners only and stretches it: what it paints must be the frame
// drawn whole, at small and large sizes, for any part it is asked to repaint.
TEST(Window, PaintsTheFrameAsIfDrawnWhole)
{
    for (const QSize size : {QSize(41, 41), QSize(42, 60), QSize(300, 200), QSize(1040, 820)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        Window window;
        window.resize(size);
        QPalette palette = window.contentView()->palette();
        palette.setColor(QPalette::Window, QColor(30, 120, 200));
        window.contentView()->setPalette(palette);

        QImage whole(size, QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::transparent);
        {
            QPainter painter(&whole);
            Window::paintFrame(painter, QRect(QPoint(), size), QColor(30, 120, 200));
        }
        for (const QRect &part : {QRect(QPoint(), size), QRect(size.width() / 3, 0, size.width() / 2, 15),
                                  QRect(0, size.height() - 18, size.width(), 18)}) {
            QImage painted(size, QImage::Format_ARGB32_Premultiplied);
            painted.fill(Qt::transparent);
            window.render(&painted, part.topLeft(), QRegion(part), {});
            QImage expected(size, QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::transparent);
            {
                QPainter painter(&expected);
                painter.drawImage(part, whole, part);
            }
            EXPECT_EQ(painted, expected) << "part " << part.x() << "," << part.y() << " " << part.width() << "x"
                                         << part.height();
        }
    }
}

TEST(Window, BackgroundPressDragsButChildButtonsKeepTheirClicks)
{
    Window window;
    window.resize(300, 200);
    auto *content = new QWidget;
    auto *label = new QLabel(QStringLiteral("标题"), content);
    label->setGeometry(50, 50, 60, 20);
    auto *button = new QPushButton(QStringLiteral("ok"), content);
    button->setGeometry(150, 50, 60, 30);
    window.setContentView(content);
    window.move(100, 100);
    window.show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(window.pos(), QPoint(100, 100));

    // The label takes no press, so it reaches the window, which follows the pointer.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(25, 35), label->mapToGlobal(QPointF(25, 35)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &move);
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(25, 35));
    EXPECT_EQ(window.pos(), QPoint(120, 130));
}

TEST(WindowController, MainWindowIsCentredFramelessWithOwnCloseButton)
{
    std::unique_ptr<WindowController> controller = WindowController::windowController();
    QWidget *window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    // Wider than the offscreen screen's 800: its left edge, with the close button, stays on the screen.
    const QRect available = window->screen()->availableGeometry();
    EXPECT_EQ(window->frameGeometry().left(), available.left());
    EXPECT_LE(std::abs(window->frameGeometry().center().y() - available.center().y()), 1);
    auto *close = window->findChild<QVButton *>(QStringLiteral("WindowCloseButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(available.contains(QRect(close->mapTo(window, QPoint(0, 0)) + window->pos(), close->size())));
    EXPECT_EQ(window->findChildren<QAbstractButton *>().size(), 1); // no minimise or zoom

    controller->showWindow();
    EXPECT_TRUE(window->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

// A window is centred on the screen's available area; one larger than the area keeps its top-left corner in it.
TEST(WindowPlacement, CentredOrKeptWithItsTopLeftOnTheScreen)
{
    QWidget probe;
    const QRect area = probe.screen()->availableGeometry();
    const struct
    {
        const char *name;
        QSize size;
        QPoint topLeft;
    } cases[] = {
        {"fits", QSize(400, 300), area.center() - QPoint(199, 149)},
        {"too wide", QSize(area.width() + 200, 300), QPoint(area.left(), area.center().y() - 149)},
        {"too tall", QSize(400, area.height() + 100), QPoint(area.center().x() - 199, area.top())},
        {"too large", area.size() + QSize(60, 60), area.topLeft()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
        window.resize(c.size);
        QVWindowController::centreOnScreen(&window);
        EXPECT_EQ(window.frameGeometry().topLeft(), c.topLeft);
    }
}

} // namespace

#include "Controls/WindowFactory.h"

namespace {

TEST(WindowFactory, MakesRegisteredControllersByIdentifier)
{
    int made = 0;
    WindowFactory::registerMaker(QStringLiteral("TestWindow"), [&] {
        ++made;
        return std::make_unique<QVWindowController>(new QWidget);
    });
    EXPECT_TRUE(WindowFactory::hasMaker(QStringLiteral("TestWindow")));
    std::unique_ptr<QVWindowController> controller = WindowFactory::instantiate(QStringLiteral("TestWindow"));
    ASSERT_NE(controller, nullptr);
    EXPECT_NE(controller->window(), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(WindowFactory::instantiate(QStringLiteral("NoSuchWindow")), nullptr);

    // The controller owns its window.
    QPointer<QWidget> window = controller->window();
    controller.reset();
    EXPECT_TRUE(window.isNull());
}

// A window with a field of its own and a pop-up over it: "确定" (default), "取消" (cancel), a third button and a
// field inside the pop-up. Presses are counted per button.
struct PopUpWindow
{
    PopUpWindow(bool withDefault, bool withCancel)
    {
        Keyboard::install();
        window.resize(400, 300);
        field = new QLineEdit(&window);
        field->setGeometry(10, 10, 100, 24);
        popUp = new QWidget(&window);
        popUp->setGeometry(0, 0, 400, 300);
        ok = new QPushButton(QStringLiteral("确定"), popUp);
        cancel = new QPushButton(QStringLiteral("取消"), popUp);
        other = new QPushButton(QStringLiteral("规则"), popUp);
        inner = new QLineEdit(popUp);
        int x = 10;
        for (QWidget *w : {static_cast<QWidget *>(ok), static_cast<QWidget *>(cancel), static_cast<QWidget *>(other),
                           static_cast<QWidget *>(inner)}) {
            w->setGeometry(x, 200, 80, 30);
            x += 90;
        }
        QObject::connect(ok, &QPushButton::clicked, [this] { ++okPresses; popUp->hide(); });
        QObject::connect(cancel, &QPushButton::clicked, [this] { ++cancelPresses; popUp->hide(); });
        QObject::connect(other, &QPushButton::clicked, [this] { ++otherPresses; });
        Keyboard::markPopUp(popUp, withDefault ? ok : nullptr, withCancel ? cancel : nullptr);
        popUp->hide();
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus(Qt::TabFocusReason);
        popUp->show();
    }
    // The key as the window system hands it over: to the window that has the keyboard.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }

    QWidget window;
    QLineEdit *field = nullptr;
    QWidget *popUp = nullptr;
    QPushButton *ok = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *other = nullptr;
    QLineEdit *inner = nullptr;
    int okPresses = 0;
    int cancelPresses = 0;
    int otherPresses = 0;
};

TEST(KeyboardConventions, APopUpAnswersReturnAndEscapeAsItsButtonsDo)
{
    struct Case
    {
        const char *name;
        bool withDefault;
        bool withCancel;
        int focusOn; // 0: as shown, 1: the third button, 2: the field inside
        Qt::Key key;
        int ok, cancel, other;
        bool stays;
    };
    const Case cases[] = {
        {"Escape presses the cancel button", true, true, 0, Qt::Key_Escape, 0, 1, 0, false},
        {"Return presses the default button", true, true, 0, Qt::Key_Return, 1, 0, 0, false},
        {"Enter presses the default button", true, true, 0, Qt::Key_Enter, 1, 0, 0, false},
        {"Return presses the button with the focus", true, true, 1, Qt::Key_Return, 0, 0, 1, true},
        {"Return in a field presses the default button", true, true, 2, Qt::Key_Return, 1, 0, 0, false},
        {"Escape without a cancel button does nothing", true, false, 0, Qt::Key_Escape, 0, 0, 0, true},
        {"Return in a field without a default button does nothing", false, true, 2, Qt::Key_Return, 0, 0, 0, true},
        {"Escape in a field presses the cancel button", false, true, 2, Qt::Key_Escape, 0, 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PopUpWindow w(c.withDefault, c.withCancel);
        if (c.withDefault) {
            EXPECT_EQ(QApplication::focusWidget(), w.ok) << "the pop-up did not give its default button the focus";
        } else {
            EXPECT_TRUE(w.popUp->isAncestorOf(QApplication::focusWidget())) << "the pop-up did not take the focus";
        }
        if (c.focusOn == 1)
            w.other->setFocus(Qt::TabFocusReason);
        else if (c.focusOn == 2)
            w.inner->setFocus(Qt::TabFocusReason);
        w.press(c.key);
        EXPECT_EQ(w.okPresses, c.ok);
        EXPECT_EQ(w.cancelPresses, c.cancel);
        EXPECT_EQ(w.otherPresses, c.other);
        EXPECT_EQ(w.popUp->isVisible(), c.stays);
        if (!c.stays) {
            EXPECT_EQ(QApplication::focusWidget(), w.field) << "the focus did not come back to where it was";
        }
    }
}

TEST(KeyboardConventions, TabStaysInsideAPopUpWhileItIsUpAndTheFocusWearsAMark)
{
    PopUpWindow w(true, true);
    QList<QWidget *> walked;
    for (int i = 0; i < 8; ++i) {
        w.press(Qt::Key_Tab);
        walked << QApplication::focusWidget();
    }
    const QList<QWidget *> round = {w.cancel, w.other, w.inner, w.ok};
    EXPECT_EQ(walked, round + round);
    w.press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.inner);

    // The mark lies around the control with the focus, and is drawn.
    QFocusFrame *mark = Keyboard::focusMark();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->widget(), w.inner);
    EXPECT_TRUE(mark->isVisible());
    const QRect around = w.inner->geometry().adjusted(-Keyboard::FocusMark::kMargin, -Keyboard::FocusMark::kMargin,
                                                      Keyboard::FocusMark::kMargin, Keyboard::FocusMark::kMargin);
    EXPECT_EQ(mark->geometry(), around);
    const QImage ring = w.window.grab(around).toImage();
    EXPECT_EQ(ring.pixelColor(around.width() / 2, 1), QColor(255, 196, 31)) << "no ring above the control";

    // A click gives the focus without the mark.
    w.other->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(mark->isVisible());
}

// The session's window: its keys belong to the cloud computer while the focus is on its own control (here the
// field, its home), but a pop-up that has the focus takes Return and Escape as anywhere, and gives the focus back
// home when it goes; a bar beside the work takes the focus only when asked (its key), and Escape there runs its
// leave and gives the keys back home.
TEST(KeyboardConventions, AWindowWhoseKeysAreLeftAloneKeepsThemButInItsPopUps)
{
    PopUpWindow w(true, true);
    Keyboard::leaveKeysAlone(&w.window);
    Keyboard::setHome(&w.window, w.field);
    w.field->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(Keyboard::popUpHasKeys(w.field));
    w.press(Qt::Key_Return);
    w.press(Qt::Key_Escape);
    EXPECT_EQ(w.okPresses + w.cancelPresses, 0) << "a key at the window's own control reached the pop-up";
    EXPECT_TRUE(w.popUp->isVisible());
    EXPECT_FALSE(Keyboard::focusMark() && Keyboard::focusMark()->isVisible() && Keyboard::focusMark()->widget() == w.field)
        << "the control that keeps the keys wears the ring";

    // In the pop-up: Return presses the focused button, Escape the cancel button, and the focus goes home.
    w.other->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(Keyboard::popUpHasKeys(w.other));
    w.press(Qt::Key_Return);
    EXPECT_EQ(w.otherPresses, 1) << "Return in the pop-up did not press the focused button";
    w.press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.inner) << "Tab left the pop-up";
    w.press(Qt::Key_Escape);
    EXPECT_EQ(w.cancelPresses, 1) << "Escape in the pop-up did not press its cancel button";
    EXPECT_FALSE(w.popUp->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), w.field) << "the focus did not go home";

    // A bar: shown, it leaves the keys where they are; given the focus by its key, Tab walks it and Escape hides it.
    auto *bar = new QWidget(&w.window);
    bar->setGeometry(0, 100, 400, 40);
    auto *first = new QPushButton(QStringLiteral("暂离"), bar);
    auto *second = new QPushButton(QStringLiteral("下机"), bar);
    first->setGeometry(0, 0, 80, 30);
    second->setGeometry(90, 0, 80, 30);
    for (QPushButton *b : {first, second})
        b->setFocusPolicy(Qt::TabFocus);
    bar->hide();
    int left = 0;
    Keyboard::markSidePopUp(bar, first, nullptr, [&] {
        ++left;
        bar->hide();
    });
    bar->show();
    EXPECT_EQ(QApplication::focusWidget(), w.field) << "the bar took the keys as it came";
    Keyboard::focusPopUp(bar);
    EXPECT_EQ(QApplication::focusWidget(), first);
    w.press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), second);
    w.press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab left the bar";
    w.press(Qt::Key_Escape);
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), w.field) << "the keys did not go back home";
}

// Three buttons in a row, the middle one disabled for the moment (a press of it runs its work) or hidden for now (a
// dialog's button shown only in some of its states): in a pop-up, and in a window tabbed in reading order. Tab
// goes from the first to the third and Shift+Tab back, never stopping short.
TEST(KeyboardConventions, TabPassesOverADisabledOrHiddenControl)
{
    for (const bool hidden : {false, true}) {
        for (const bool inPopUp : {true, false}) {
            SCOPED_TRACE(hidden ? "hidden" : "disabled");
            SCOPED_TRACE(inPopUp ? "in a pop-up" : "in a window tabbed in reading order");
            Keyboard::install();
            QWidget window;
            window.resize(400, 300);
            auto *row = new QWidget(&window);
            row->setGeometry(0, 0, 400, 300);
            QPushButton *buttons[3];
            for (int i = 0; i < 3; ++i) {
                buttons[i] = new QPushButton(QStringLiteral("按钮%1").arg(i), row);
                buttons[i]->setGeometry(10 + 90 * i, 200, 80, 30);
            }
            if (hidden)
                buttons[1]->hide();
            else
                buttons[1]->setEnabled(false);
            if (inPopUp)
                Keyboard::markPopUp(row, buttons[0], nullptr);
            else
                Keyboard::tabInReadingOrder(&window);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            buttons[0]->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), buttons[2]) << "Tab stopped short of the middle button";
            QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
            EXPECT_EQ(QApplication::focusWidget(), buttons[0]) << "Shift+Tab stopped short of the middle button";
        }
    }
}

// A window tabbed in reading order with a carousel under a button: of the carousel's banners, lying side by side
// with one in sight, Tab comes first to the one in sight, then to the others in their order.
TEST(KeyboardConventions, TabInReadingOrderComesToTheBannerInSightFirst)
{
    Keyboard::install();
    QWidget window;
    window.resize(400, 300);
    auto *above = new QPushButton(QStringLiteral("上"), &window);
    above->setGeometry(10, 10, 80, 30);
    auto *carousel = new QWidget(&window);
    carousel->setGeometry(10, 60, 100, 40);
    QList<QWidget *> banners;
    for (int i = 0; i < 3; ++i) {
        auto *banner = new QPushButton(QStringLiteral("横幅%1").arg(i), carousel);
        banner->setGeometry(100 * i, 0, 100, 40);
        banners << banner;
    }
    Keyboard::tabInReadingOrder(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    above->setFocus(Qt::TabFocusReason);
    QList<QWidget *> walked;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        walked << QApplication::focusWidget();
    }
    EXPECT_EQ(walked, banners);
}

// The home of a window (its default action) that is disabled when the window asks for it takes the focus once
// enabled, unless the user moved the focus meanwhile, by Tab or by a click.
TEST(KeyboardConventions, AHomeDisabledForTheMomentTakesTheFocusOnceEnabledUnlessTheUserMovedIt)
{
    enum Move { None, ByTab, ByClick };
    const struct
    {
        const char *name;
        Move move;
        bool homeTakesIt;
    } cases[] = {
        {"nothing in between", None, true},
        {"Tab in between", ByTab, false},
        {"a click in between", ByClick, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Keyboard::install();
        QWidget window;
        window.resize(400, 300);
        auto *first = new QPushButton(QStringLiteral("设置"), &window);
        first->setGeometry(10, 10, 80, 30);
        auto *second = new QPushButton(QStringLiteral("公告"), &window);
        second->setGeometry(100, 10, 80, 30);
        auto *home = new QPushButton(QStringLiteral("开始连接"), &window);
        home->setGeometry(10, 200, 120, 40);
        home->setEnabled(false);
        Keyboard::setHome(&window, home);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        first->setFocus(Qt::OtherFocusReason);
        Keyboard::focusHome(&window);
        EXPECT_EQ(QApplication::focusWidget(), first);
        if (c.move == ByTab)
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        else if (c.move == ByClick)
            QTest::mouseClick(second, Qt::LeftButton);
        QWidget *moved = QApplication::focusWidget();
        home->setEnabled(true);
        EXPECT_EQ(QApplication::focusWidget(), c.homeTakesIt ? home : moved);
    }
}

// A message box that comes over a window whose home is elsewhere, closed by Return or Escape: it gives the focus
// back to the control that had it, but never to the window's close button (the next Return would quit): the
// window's home takes it then.
TEST(KeyboardConventions, AMessageBoxGivesTheFocusBackToTheControlThatHadItButTheClose)
{
    for (const bool onClose : {false, true}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(onClose ? "on the close button, " : "on a control, ")
                         + (key == Qt::Key_Return ? "Return" : "Escape"));
            Keyboard::install();
            QWidget window;
            window.resize(600, 400);
            auto *opener = new QPushButton(QStringLiteral("规则"), &window);
            opener->setGeometry(10, 10, 80, 30);
            auto *close = new QPushButton(QStringLiteral("×"), &window);
            close->setGeometry(560, 10, 30, 30);
            Keyboard::markClose(close);
            int closes = 0;
            QObject::connect(close, &QPushButton::clicked, [&closes] { ++closes; });
            auto *home = new QPushButton(QStringLiteral("开始连接"), &window);
            home->setGeometry(10, 300, 120, 40);
            Keyboard::setHome(&window, home);
            auto *box = new QVAlertView(&window);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            QWidget *had = onClose ? static_cast<QWidget *>(close) : opener;
            had->setFocus(Qt::TabFocusReason);
            box->showMessage(QStringLiteral("签到规则"));
            ASSERT_TRUE(box->isAncestorOf(QApplication::focusWidget())) << "the box did not take the focus";
            QTest::keyClick(window.windowHandle(), key);
            EXPECT_FALSE(box->isVisible());
            EXPECT_EQ(QApplication::focusWidget(), onClose ? home : had) << "the focus went elsewhere";
            QTest::keyClick(window.windowHandle(), Qt::Key_Return);
            EXPECT_EQ(closes, 0) << "the next Return pressed the close button";
        }
    }
}

// A bar or banner beside the work that goes while the user is in a pop-up over the window (on its "否") leaves
// the focus where it is: it does not move to the pop-up's default button, where the next Return would say "是".
TEST(KeyboardConventions, ABannerThatGoesLeavesTheFocusInThePopUpWhereItWas)
{
    PopUpWindow w(true, true);
    auto *banner = new QWidget(&w.window);
    banner->setGeometry(0, 250, 400, 40);
    auto *recharge = new QPushButton(QStringLiteral("充值"), banner);
    recharge->setGeometry(0, 0, 80, 30);
    banner->hide();
    Keyboard::markSidePopUp(banner, recharge, nullptr, [banner] { banner->hide(); });
    banner->show();
    w.popUp->raise();
    w.cancel->setFocus(Qt::TabFocusReason);
    banner->hide();
    EXPECT_EQ(QApplication::focusWidget(), w.cancel) << "the banner's going moved the focus";
    w.press(Qt::Key_Return);
    EXPECT_EQ(w.okPresses, 0);
    EXPECT_EQ(w.cancelPresses, 1);
}

// The session's window with its bar and a banner beside the work: the user reached the banner from the bar (its
// key, then Tab), and the banner goes by its own button (Escape or Return on it): the focus comes back to the bar,
// where the keys stay the window's, not home to the cloud computer; the bar's Escape then gives them back home.
TEST(KeyboardConventions, ABannerReachedFromTheBarGivesTheFocusBackToTheBar)
{
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Return on its close button");
        PopUpWindow w(true, true);
        w.press(Qt::Key_Escape);
        Keyboard::leaveKeysAlone(&w.window);
        Keyboard::setHome(&w.window, w.field);
        w.field->setFocus(Qt::TabFocusReason);
        auto *bar = new QWidget(&w.window);
        bar->setGeometry(0, 100, 400, 40);
        auto *leave = new QPushButton(QStringLiteral("暂离"), bar);
        leave->setGeometry(0, 0, 80, 30);
        auto *banner = new QWidget(&w.window);
        banner->setGeometry(0, 250, 400, 40);
        auto *recharge = new QPushButton(QStringLiteral("充值"), banner);
        auto *close = new QPushButton(QStringLiteral("关闭"), banner);
        recharge->setGeometry(0, 0, 80, 30);
        close->setGeometry(90, 0, 80, 30);
        for (QPushButton *b : {leave, recharge, close})
            b->setFocusPolicy(Qt::TabFocus);
        QObject::connect(close, &QPushButton::clicked, banner, &QWidget::hide);
        bar->hide();
        banner->hide();
        Keyboard::markSidePopUp(bar, leave, nullptr, [bar] { bar->hide(); });
        Keyboard::markSidePopUp(banner, recharge, close);
        bar->show();
        banner->show();
        ASSERT_EQ(QApplication::focusWidget(), w.field) << "the bar or the banner took the keys as it came";
        Keyboard::focusPopUp(bar);
        ASSERT_EQ(QApplication::focusWidget(), leave);
        w.press(Qt::Key_Tab);
        w.press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), close) << "Tab did not walk from the bar to the banner";

        w.press(key);
        EXPECT_FALSE(banner->isVisible());
        EXPECT_TRUE(bar->isAncestorOf(QApplication::focusWidget())) << "the focus did not come back to the bar";
        EXPECT_TRUE(Keyboard::popUpHasKeys(QApplication::focusWidget())) << "the keys left the bar";
        w.press(Qt::Key_Escape);
        EXPECT_FALSE(bar->isVisible()) << "Escape did not hide the bar";
        EXPECT_EQ(QApplication::focusWidget(), w.field) << "the keys did not go back home";
    }
}

// A pop-up that goes while the user is in another window of the client (its work done, or its window's state
// changed): the focus stays where the user is, in the other window, and the pop-up's window, when the user comes
// back to it, has the focus where it was before the pop-up came, or on the pop-up below that is still up.
TEST(KeyboardConventions, APopUpThatGoesWhileTheUserIsInAnotherWindowLeavesTheFocusThere)
{
    for (const bool popUpBelow : {false, true}) {
        SCOPED_TRACE(popUpBelow ? "a pop-up below it" : "alone");
        PopUpWindow w(true, true);
        w.press(Qt::Key_Escape);
        auto *after = new QLineEdit(&w.window); // next in the window's chain after the pop-up's controls
        after->setGeometry(150, 10, 100, 24);
        after->show();
        ASSERT_EQ(QApplication::focusWidget(), w.field);
        QWidget *below = nullptr;
        QPushButton *belowButton = nullptr;
        if (popUpBelow) {
            below = new QWidget(&w.window);
            below->setGeometry(0, 0, 400, 150);
            belowButton = new QPushButton(QStringLiteral("知道了"), below);
            belowButton->setGeometry(10, 100, 80, 30);
            below->hide();
            Keyboard::markPopUp(below, belowButton, nullptr);
            below->show();
            ASSERT_EQ(QApplication::focusWidget(), belowButton);
        }
        w.popUp->show();
        w.popUp->raise();
        ASSERT_EQ(QApplication::focusWidget(), w.ok);

        QWidget other;
        other.resize(300, 200);
        auto *typing = new QLineEdit(&other);
        typing->setGeometry(10, 10, 100, 24);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        typing->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), typing);

        w.popUp->hide();
        // A window asked to come to the front becomes active on a later pass of the event loop.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), &other) << "the pop-up's window took the keyboard";
        EXPECT_EQ(QApplication::focusWidget(), typing) << "the focus left the window the user is in";

        w.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
        EXPECT_EQ(QApplication::focusWidget(), popUpBelow ? static_cast<QWidget *>(belowButton) : w.field)
            << "the focus is not back where it was";
    }
}

// The control that opened a pop-up is disabled while the pop-up is up (its work runs): when the pop-up goes, the
// focus goes back to it once it is enabled again, not to the window's home.
TEST(KeyboardConventions, APopUpsOpenerDisabledMeanwhileTakesTheFocusBackOnceEnabled)
{
    PopUpWindow w(true, true);
    w.popUp->hide();
    auto *home = new QPushButton(QStringLiteral("首页"), &w.window);
    home->setGeometry(300, 10, 80, 30);
    home->show();
    Keyboard::setHome(&w.window, home);
    auto *opener = new QPushButton(QStringLiteral("开始连接"), &w.window);
    opener->setGeometry(150, 10, 120, 30);
    opener->show();
    opener->setFocus(Qt::TabFocusReason);
    w.popUp->show();
    ASSERT_EQ(QApplication::focusWidget(), w.ok);
    opener->setEnabled(false);
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.popUp->isVisible());
    opener->setEnabled(true);
    EXPECT_EQ(QApplication::focusWidget(), opener);
}

// Keys that are no answer of the user's to a pop-up press none of its buttons: a Return or Escape held down (its
// repeats: the user held it past the answer), one with Ctrl or Alt (a shortcut of the desktop's), and Escape while
// the cancel button is hidden (the pop-up cannot be dismissed for now).
TEST(KeyboardConventions, KeysThatAreNoAnswerPressNothingInAPopUp)
{
    const struct
    {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool cancelHidden;
    } cases[] = {
        {"Return repeated", Qt::Key_Return, Qt::NoModifier, true, false},
        {"Escape repeated", Qt::Key_Escape, Qt::NoModifier, true, false},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false, false},
        {"Alt+Escape", Qt::Key_Escape, Qt::AltModifier, false, false},
        {"Escape with the cancel button hidden", Qt::Key_Escape, Qt::NoModifier, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PopUpWindow w(true, true);
        if (c.cancelHidden)
            w.cancel->hide();
        ASSERT_EQ(QApplication::focusWidget(), w.ok);
        if (c.autoRepeat) {
            // What the window system hands over while the key stays down.
            QKeyEvent repeat(QEvent::KeyPress, c.key, c.modifiers, QString(), true);
            QApplication::sendEvent(QApplication::focusWidget(), &repeat);
        } else {
            w.press(c.key, c.modifiers);
        }
        EXPECT_EQ(w.okPresses + w.cancelPresses + w.otherPresses, 0);
        EXPECT_TRUE(w.popUp->isVisible());
    }
}

// What the user types into a pop-up's fields stays there and presses none of its buttons: a space in a line (the
// hang-up panel's numbers, where "确定" asks for the billed hang-up), Return and a space in a text of several lines
// (an address), where Return starts a new line.
TEST(KeyboardConventions, TypingInAPopUpsFieldPressesNothing)
{
    const struct
    {
        const char *name;
        bool severalLines;
        Qt::Key key;
        QString typed;
    } cases[] = {
        {"a space in a line", false, Qt::Key_Space, QStringLiteral(" ")},
        {"Return in a text of several lines", true, Qt::Key_Return, QStringLiteral("\n")},
        {"a space in a text of several lines", true, Qt::Key_Space, QStringLiteral(" ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PopUpWindow w(true, true);
        auto *address = new QPlainTextEdit(w.popUp);
        address->setGeometry(10, 240, 200, 50);
        address->show();
        QWidget *field = c.severalLines ? static_cast<QWidget *>(address) : static_cast<QWidget *>(w.inner);
        field->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), field);
        w.press(c.key, Qt::NoModifier);
        EXPECT_EQ(w.okPresses + w.cancelPresses + w.otherPresses, 0) << "a key typed into the field pressed a button";
        EXPECT_TRUE(w.popUp->isVisible());
        const QString text = c.severalLines ? address->toPlainText() : w.inner->text();
        EXPECT_EQ(text.toStdString(), c.typed.toStdString()) << "the field did not take the key";
    }
}

// A control that disables itself as it is pressed (its work runs) is where the focus is due; a pop-up that comes
// meanwhile takes the focus, and keeps it when the control is enabled again.
TEST(KeyboardConventions, AControlEnabledAgainTakesNoFocusFromAPopUpThatHasIt)
{
    PopUpWindow w(true, true);
    w.popUp->hide();
    auto *start = new QPushButton(QStringLiteral("开始连接"), &w.window);
    start->setGeometry(150, 10, 120, 30);
    start->show();
    start->setFocus(Qt::TabFocusReason);
    start->setEnabled(false);
    w.popUp->show();
    ASSERT_EQ(QApplication::focusWidget(), w.ok);
    start->setEnabled(true);
    EXPECT_EQ(QApplication::focusWidget(), w.ok) << "the control took the focus from the pop-up";
    w.press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), start) << "the focus did not go back to the control when the pop-up went";
}

} // namespace
