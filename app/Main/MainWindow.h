#pragma once

#include <memory>

class WindowController;

namespace MainWindow {

// A new main window: the window controller with a new, started content controller (ViewController).
std::unique_ptr<WindowController> windowController();

// Registers the main window under its identifier ("WindowController") in WindowFactory.
void registerWindow();

} // namespace MainWindow
