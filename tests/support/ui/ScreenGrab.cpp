/*
 * Saves a widget's picture as a PNG in a folder under the build or current directory, which
 * grabScreen has screensDir prepare on each call.
 */
#include "support/ui/ScreenGrab.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QWidget>

namespace qvtest {

QString screensDir()
{
    const QString base = qEnvironmentVariableIsSet("QV_BINARY_DIR") ? qEnvironmentVariable("QV_BINARY_DIR")
                                                                    : QDir::currentPath();
    const QString dir = QDir(base).filePath(QStringLiteral("screens"));
    QDir().mkpath(dir);
    return dir;
}

QString grabScreen(QWidget *widget, const QString &name)
{
    if (!widget || name.isEmpty())
        return {};
    QWidget *window = widget->window();
    // A window shown here stays shown afterwards; if it is not exposed within 5 seconds, the
    // result is an empty path.
    if (!window->isVisible()) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window, 5000))
            return {};
    }
    // Let pending layouts and paints settle before the grab.
    QCoreApplication::processEvents();
    const QPixmap shot = widget->grab();
    if (shot.isNull())
        return {};
    // The name \"login\" gives screens/login.png, replacing a file left there by an earlier run.
    const QString path = QDir(screensDir()).filePath(name + QStringLiteral(".png"));
    return shot.save(path, "PNG") ? path : QString();
}

} // namespace qvtest
