#pragma once

#include <memory>

#include "Shell/QVWindowController.h"

class Window;

// The controller of the main window (the home window after login): a centred Window whose content reaches
// its top edge, with a close button of its own and no minimise or zoom buttons.
class WindowController : public QVWindowController
{
    Q_OBJECT
public:
    // Registered in WindowFactory under this identifier.
    static constexpr const char *kIdentifier = "WindowController";

    // A new main-window controller with an empty content view; the main screen fills it.
    static std::unique_ptr<WindowController> windowController();

    Window *mainWindow() const;
    void setContentView(QWidget *content);
    QWidget *contentView() const;

    void showWindow() override;

private:
    WindowController();
    void windowDidLoad();
    void placeCloseButton();
};
