#pragma once

#include <memory>

#include "Controls/QVWindowController.h"

class ViewController;
class Window;

// The controller of the main window (the home window after login): a centred Window whose content reaches
// its top edge, with a close button of its own and no minimise or zoom buttons.
class WindowController : public QVWindowController
{
    Q_OBJECT
public:
    // Registered in WindowFactory under this identifier.
    static constexpr const char *kIdentifier = "WindowController";

    // A new main-window controller with an empty content view; the main screen fills it
    // (MainWindow::windowController() makes one with its content, as the "WindowController" identifier gives).
    static std::unique_ptr<WindowController> windowController();

    Window *mainWindow() const;
    void setContentView(QWidget *content);
    QWidget *contentView() const;

    // The content controller, when the content is the main window's.
    ViewController *viewController() const;

    void showWindow() override;
    void orderOut() override;
    // The screen changed: the shadow drawn or dropped for the room the screen has now, then placed as any window.
    void followScreen() override;

private:
    WindowController();
    void windowDidLoad();
    void fitShadow();
    void placeCloseButton();
};
