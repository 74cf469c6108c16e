#pragma once

#include <QPixmap>
#include <QString>

// An image of the application by its bare name ("findNormal"), as the screens name them: the artwork
// table's SVG (Resources/Artwork.h) drawn at its designed size for the application's device pixel
// ratio; for a name outside the table ":/images/<name>.png", then ":/<name>.png". A null pixmap when
// there is none. A ".png" or "@2x" ending of the name is ignored by the table.
QPixmap imageNamed(const QString &name);
