/*
 * Keeps a process-wide table from identifier to maker function and builds a new controller on each
 * request, so a maker must be registered before its identifier is instantiated.
 */
#include "Controls/WindowFactory.h"

#include <QHash>
#include <QtDebug>

#include "Controls/QVWindowController.h"

namespace {

QHash<QString, WindowFactory::Maker> &makers()
{
    // Built on the first call, so registering works even during static initialisation.
    static QHash<QString, WindowFactory::Maker> table;
    return table;
}

} // namespace

namespace WindowFactory {

void registerMaker(const QString &identifier, Maker maker)
{
    makers().insert(identifier, std::move(maker));
}

bool hasMaker(const QString &identifier)
{
    return makers().contains(identifier);
}

std::unique_ptr<QVWindowController> instantiate(const QString &identifier)
{
    const auto it = makers().constFind(identifier);
    // An empty std::function counts as unregistered, since calling it would throw.
    if (it == makers().constEnd() || !*it) {
        qWarning("WindowFactory: no window registered as \"%s\"", qPrintable(identifier));
        return nullptr;
    }
    return (*it)();
}

} // namespace WindowFactory
