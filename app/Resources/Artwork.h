#pragma once

#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

// The application's own artwork: every image the screens name, drawn as SVG and kept in the resources
// (":/artwork/<name>.svg"). The table below is the one list of those names.
enum class ArtworkUse { Shell, Login, Main, Home, Session, Map };

struct ArtworkEntry
{
    const char *name;
    ArtworkUse use;
};

namespace Artwork {

// Every named image, grouped by the screens that use it.
const QList<ArtworkEntry> &table();

// The resource path of a name (":/artwork/<name>.svg"), or an empty string for a name outside the
// table. A trailing ".png" and an "@2x" scale mark are ignored ("star_gray.png" is "star_gray").
QString resourcePath(const QString &name);

// The image drawn at its designed size (or at `size` when given) for a device pixel ratio; a null
// pixmap for a name outside the table.
QPixmap render(const QString &name, qreal devicePixelRatio, QSize size = QSize());

// The key under which render() keeps the drawing of a name at a size and ratio in the pixmap cache (an
// empty string for a name outside the table).
QString cacheKey(const QString &name, qreal devicePixelRatio, QSize size = QSize());

// While it lives, the named images are drawn at their designed sizes for a device pixel ratio on a thread of
// their own as the GUI thread goes on: render() of one of them takes what was drawn (waiting for the drawing if
// it is not done) and keeps it in the pixmap cache as it keeps its own. Names outside the table are left out;
// one preparation at a time. Its end waits for the drawing: made after the application, it ends before it.
struct PreparedPictures;
class Preparation
{
public:
    Preparation(const QStringList &names, qreal devicePixelRatio);
    ~Preparation();
    Preparation(const Preparation &) = delete;
    Preparation &operator=(const Preparation &) = delete;

private:
    std::unique_ptr<PreparedPictures> d;
};

// As render(), drawn afresh and not kept in the pixmap cache: for the pictures of an overlay shown once
// and then deleted (the session's guide pages and quiz), which would otherwise stay in the cache after it.
QPixmap renderUncached(const QString &name, qreal devicePixelRatio, QSize size = QSize());
// As renderUncached() at each of several sizes, the drawing read once (an icon's sizes); empty for a name
// outside the table.
QList<QPixmap> renderUncached(const QString &name, qreal devicePixelRatio, const QList<QSize> &sizes);

// The designed size of a named image; an invalid size outside the table.
QSize designedSize(const QString &name);

} // namespace Artwork
