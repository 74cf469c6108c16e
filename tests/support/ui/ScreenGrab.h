#pragma once

#include <QString>

class QWidget;

namespace qvtest {

// The folder screenshots go to: <build>/screens (the build folder from QV_BINARY_DIR, else the current
// folder), created when missing.
QString screensDir();

// Shows the widget's window if needed, lets it paint, and writes it to <screensDir>/<name>.png at the
// window's device pixel ratio. Returns the file written, or an empty string on failure.
QString grabScreen(QWidget *widget, const QString &name);

} // namespace qvtest
