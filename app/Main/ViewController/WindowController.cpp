#include "Main/ViewController/WindowController.h"

#include <QGuiApplication>
#include <QScreen>

#include "UI/Design.h"

#include "Controls/Accessible.h"
#include "Controls/KeyboardConventions.h"
#include "Controls/QVButton.h"
#include "Main/ViewController/Window.h"
#include "Main/ViewController/ViewController.h"

namespace {
constexpr int kDefaultWidth = ViewController::kContentWidth;
constexpr int kDefaultHeight = ViewController::kContentHeight;
constexpr int kCloseButtonSize = 14;
constexpr int kCloseButtonInset = 8;
const char *kCloseButtonName = "WindowCloseButton";
} // namespace

std::unique_ptr<WindowController> WindowController::windowController()
{
    return std::unique_ptr<WindowController>(new WindowController);
}

ViewController *WindowController::viewController() const
{
    return qobject_cast<ViewController *>(contentView());
}

// The main window's controller ends before its window leaves the screen: nothing reaches it afterwards.
void WindowController::orderOut()
{
    if (ViewController *content = viewController())
        content->tearDown();
    QVWindowController::orderOut();
}

WindowController::WindowController()
    : QVWindowController(new Window)
{
    windowDidLoad();
}

Window *WindowController::mainWindow() const
{
    return static_cast<Window *>(window());
}

void WindowController::setContentView(QWidget *content)
{
    if (Window *w = mainWindow()) {
        w->setContentView(content);
        placeCloseButton();
    }
}

QWidget *WindowController::contentView() const
{
    return mainWindow() ? mainWindow()->contentView() : nullptr;
}

void WindowController::showWindow()
{
    placeCloseButton();
    QVWindowController::showWindow();
}

void WindowController::windowDidLoad()
{
    Window *w = mainWindow();
    w->setWindowTitle(QStringLiteral("云电脑"));
    // Its controls are made page by page as they are first needed: Tab follows where they lie, not when they
    // were made.
    Keyboard::tabInReadingOrder(w);
    fitShadow();
    centreOnScreen(w);
    placeCloseButton();
}

// The window keeps the size its controls are laid out for: a window manager is asked neither to shrink it (the
// band's pictures would overlap, the home panel's buttons be cut) nor to stretch it. Its shadow is drawn where
// the screen has room for it: a 1920 x 1080 screen at 1.5 times is 720 points high, where the shadow would push
// the window's bottom off the screen.
void WindowController::fitShadow()
{
    Window *w = mainWindow();
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize();
    const int margin = Window::kShadowMargin;
    const bool shadowFits = !room.isValid()
                            || (room.width() >= kDefaultWidth + 2 * margin && room.height() >= kDefaultHeight + 2 * margin);
    w->setShadowMargin(shadowFits ? margin : 0);
    w->setFixedSize(kDefaultWidth + 2 * w->shadowMargin(), kDefaultHeight + 2 * w->shadowMargin());
}

void WindowController::followScreen()
{
    if (!mainWindow())
        return;
    fitShadow();
    placeCloseButton();
    QVWindowController::followScreen();
}

// The window has no title bar; its close button sits over the top-left corner of the content (the dark
// sidebar band, which leaves that corner free) and is raised above whatever the content draws there.
void WindowController::placeCloseButton()
{
    Window *w = mainWindow();
    if (!w)
        return;
    auto *button = w->findChild<QVButton *>(QLatin1String(kCloseButtonName), Qt::FindDirectChildrenOnly);
    if (!button) {
        button = new QVButton(QStringLiteral("✕"), w);
        button->setObjectName(QLatin1String(kCloseButtonName));
        button->setToolTip(QObject::tr("关闭"));
        button->setFixedSize(kCloseButtonSize + 6, kCloseButtonSize + 6);
        // A light cross on the dark sidebar it lies over; white under the pointer.
        Design::setFont(button, 14);
        button->setStyleSheet(QStringLiteral("QPushButton { color: rgb(200, 202, 210); border: none; background: transparent; }"
                                             "QPushButton:hover { color: white; }"));
        QObject::connect(button, &QAbstractButton::clicked, w, &QWidget::close);
        Keyboard::markClose(button);
        Accessible::setName(button, button->toolTip());
    }
    const QRect content = w->contentRect();
    button->move(content.left() + kCloseButtonInset, content.top() + kCloseButtonInset);
    button->show();
    button->raise();
}
