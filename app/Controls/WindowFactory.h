#pragma once

#include <QString>

#include <functional>
#include <memory>

class QVWindowController;

// Top-level window controllers by identifier ("WindowController", "LoginWindowController",
// "QVScreenWindow"). Each screen registers its maker once at start-up; hand-overs make controllers here.
namespace WindowFactory {

using Maker = std::function<std::unique_ptr<QVWindowController>()>;

// Replaces any maker registered under the identifier. Main thread only.
void registerMaker(const QString &identifier, Maker maker);
bool hasMaker(const QString &identifier);
// A new controller, or null when nothing is registered under the identifier (logged).
std::unique_ptr<QVWindowController> instantiate(const QString &identifier);

} // namespace WindowFactory
