#pragma once

#include <QPixmap>
#include <QString>

// An image of the application's resources by its bare name ("findNormal"), as the screens name them:
// ":/images/<name>.png", then ":/<name>.png". A null pixmap when there is none.
QPixmap imageNamed(const QString &name);
