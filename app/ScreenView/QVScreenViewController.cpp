#include "ScreenView/QVScreenViewController.h"

#include <QPointer>

namespace {
// The session window's controller registers itself while it lives; a later one replaces an earlier one.
QPointer<QVScreenViewController> g_current;
} // namespace

QVScreenViewController *QVScreenViewController::share()
{
    return g_current.data();
}

QVScreenViewController::QVScreenViewController(QObject *parent)
    : QObject(parent)
{
    g_current = this;
}

QVScreenViewController::~QVScreenViewController()
{
    if (g_current == this)
        g_current = nullptr;
}

void QVScreenViewController::releaseMouseup() {}

void QVScreenViewController::helpView()
{
    releaseMouseup();
}
