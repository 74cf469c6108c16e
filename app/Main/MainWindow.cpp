/*
 * Assembles the main window in a fixed order: the controller, then its content view, and
 * viewDidLoad only once the content is in place. The registered factory maker builds a new window
 * on each call.
 */
#include "Main/MainWindow.h"

#include "Controls/WindowFactory.h"
#include "Main/ViewController/ViewController.h"
#include "Main/ViewController/WindowController.h"

namespace MainWindow {

std::unique_ptr<WindowController> windowController()
{
    std::unique_ptr<WindowController> controller = WindowController::windowController();
    auto *content = new ViewController;
    controller->setContentView(content);
    content->viewDidLoad();
    return controller;
}

void registerWindow()
{
    WindowFactory::registerMaker(QString::fromLatin1(WindowController::kIdentifier),
                                 [] { return std::unique_ptr<QVWindowController>(windowController()); });
}

} // namespace MainWindow
