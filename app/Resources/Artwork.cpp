/*
 * Turns artwork names into pictures: a name is reduced to its bare form, looked up in the table,
 * mapped to an SVG resource path and drawn at a size and pixel ratio. render() goes first to the
 * pixmap cache, then to the drawings of a living Preparation, and draws by itself only when both
 * have nothing. A Preparation draws QImages on a second thread and hands them over through a
 * future; turning them into pixmaps and caching them stays on the GUI thread. The static pointer
 * to the living Preparation and the table of designed sizes have no lock, so they belong to that
 * thread too.
 */
#include "Resources/Artwork.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>
#include <future>
#include <memory>
#include <utility>

// Registers the compiled resources of this static library (the linker keeps them through this call).
static void initArtworkResources()
{
    // The macro declares a function that must be found in the global namespace, so this helper has
    // to stay outside namespace Artwork.
    Q_INIT_RESOURCE(artwork);
}

namespace Artwork {

namespace {

// Names stand here bare, without ".png" or "@2x", since lookups are made with the stripped name.
// The lookup is case-sensitive, and the spelling must match the SVG file because the resource path
// is built from it.
const QList<ArtworkEntry> kTable = {
    // Shell
    {"BarTitle", ArtworkUse::Shell},
    // The client's own icon: its windows carry it, and the package installs the same file for its launcher.
    {"qvclient", ArtworkUse::Shell},
    // Login
    {"editBack", ArtworkUse::Login},
    {"accountLb", ArtworkUse::Login},
    {"pswdLb", ArtworkUse::Login},
    {"combo", ArtworkUse::Login},
    {"checked", ArtworkUse::Login},
    {"unchecked", ArtworkUse::Login},
    {"weichatNormal", ArtworkUse::Login},
    {"weichatFocus", ArtworkUse::Login},
    {"qqNormal", ArtworkUse::Login},
    {"qqFocus", ArtworkUse::Login},
    {"errorIcon", ArtworkUse::Login},
    {"shutBack", ArtworkUse::Login},
    {"default_avplayer", ArtworkUse::Login},
    // Main
    {"rechNormal", ArtworkUse::Main},
    {"rechFocus", ArtworkUse::Main},
    {"aboutNormal", ArtworkUse::Main},
    {"aboutFocus", ArtworkUse::Main},
    {"setrNormal", ArtworkUse::Main},
    {"setrFocus", ArtworkUse::Main},
    {"modifyNomal", ArtworkUse::Main},
    {"modifyFocus", ArtworkUse::Main},
    {"findNormal", ArtworkUse::Main},
    {"findFocus", ArtworkUse::Main},
    {"noticeNormal", ArtworkUse::Main},
    {"noticeFocus", ArtworkUse::Main},
    {"swtchNormal", ArtworkUse::Main},
    {"swtchFocus", ArtworkUse::Main},
    {"susNormal", ArtworkUse::Main},
    {"susFocus", ArtworkUse::Main},
    {"shutNormal", ArtworkUse::Main},
    {"shutFocus", ArtworkUse::Main},
    {"quitNormal", ArtworkUse::Main},
    {"quitFocus", ArtworkUse::Main},
    {"dRechNor", ArtworkUse::Main},
    {"dRechFocus", ArtworkUse::Main},
    {"testNormal", ArtworkUse::Main},
    {"artifNormal", ArtworkUse::Main},
    {"publicAdds", ArtworkUse::Main},
    {"problemAswr", ArtworkUse::Main},
    {"130", ArtworkUse::Main},
    {"Customer", ArtworkUse::Main},
    {"Fee", ArtworkUse::Main},
    {"IntegralExchange_Nor", ArtworkUse::Main},
    {"IntegralExchange_For", ArtworkUse::Main},
    {"cloudPan_normal", ArtworkUse::Main},
    {"cloudPan_focus", ArtworkUse::Main},
    {"luckDraw", ArtworkUse::Main},
    {"portrait", ArtworkUse::Main},
    {"winmainBack_home", ArtworkUse::Main},
    {"selectCycle", ArtworkUse::Main},
    {"noSelectCycle", ArtworkUse::Main},
    {"alertIcon", ArtworkUse::Main},
    // Home
    {"VIP_light", ArtworkUse::Home},
    {"VIP_gray", ArtworkUse::Home},
    {"helpCopy", ArtworkUse::Home},
    {"Billingtime", ArtworkUse::Home},
    {"Billingtime_def", ArtworkUse::Home},
    {"Billingtime_NOUse", ArtworkUse::Home},
    {"Discount_Package", ArtworkUse::Home},
    {"Discount_Package_def", ArtworkUse::Home},
    {"Discount_Package_UnUse", ArtworkUse::Home},
    {"leftNormal", ArtworkUse::Home},
    {"leftFocus", ArtworkUse::Home},
    {"left_arrow", ArtworkUse::Home},
    {"rightNormal", ArtworkUse::Home},
    {"rightFocus", ArtworkUse::Home},
    {"right_arrow", ArtworkUse::Home},
    {"standard", ArtworkUse::Home},
    {"vip", ArtworkUse::Home},
    {"senior", ArtworkUse::Home},
    {"confSel", ArtworkUse::Home},
    {"confNon", ArtworkUse::Home},
    {"check", ArtworkUse::Home},
    {"uncheck", ArtworkUse::Home},
    {"auto_check_yes", ArtworkUse::Home},
    {"auto_check_no", ArtworkUse::Home},
    {"coin", ArtworkUse::Home},
    {"intergral", ArtworkUse::Home},
    {"moneyNor", ArtworkUse::Home},
    {"moneySel", ArtworkUse::Home},
    // Session
    {"returnBtn", ArtworkUse::Session},
    {"CloseBtn", ArtworkUse::Session},
    {"Disc_close", ArtworkUse::Session},
    {"aCloseNor", ArtworkUse::Session},
    {"loading", ArtworkUse::Session},
    {"qrcode", ArtworkUse::Session},
    {"circle", ArtworkUse::Session},
    {"Plus", ArtworkUse::Session},
    {"IntegralRecord", ArtworkUse::Session},
    {"ExchangeRecord", ArtworkUse::Session},
    {"Notice_Light", ArtworkUse::Session},
    {"Notice_Default", ArtworkUse::Session},
    {"noMsg", ArtworkUse::Session},
    {"default_news", ArtworkUse::Session},
    {"default_loop", ArtworkUse::Session},
    {"default_video", ArtworkUse::Session},
    {"AnswerBg", ArtworkUse::Session},
    {"item_bg", ArtworkUse::Session},
    {"ruleBack", ArtworkUse::Session},
    {"detailBack", ArtworkUse::Session},
    {"lightBack1", ArtworkUse::Session},
    {"lightBack2", ArtworkUse::Session},
    {"duckPageBack", ArtworkUse::Session},
    {"duckCount", ArtworkUse::Session},
    {"luckNor", ArtworkUse::Session},
    {"luckyDraw_prize_null", ArtworkUse::Session},
    {"haode", ArtworkUse::Session},
    {"guide_first", ArtworkUse::Session},
    {"guide_help", ArtworkUse::Session},
    {"guide_close", ArtworkUse::Session},
    {"guide_cloudStorage1", ArtworkUse::Session},
    {"guide_cloudStorage2", ArtworkUse::Session},
    {"zhidaole", ArtworkUse::Session},
    {"zhidaoles", ArtworkUse::Session},
    {"youdaoli", ArtworkUse::Session},
    {"youdaolis", ArtworkUse::Session},
    {"mingbaile", ArtworkUse::Session},
    {"mingbailes", ArtworkUse::Session},
    {"gaoci", ArtworkUse::Session},
    {"gaocis", ArtworkUse::Session},
    {"laotie", ArtworkUse::Session},
    {"laoties", ArtworkUse::Session},
    {"zhijiao", ArtworkUse::Session},
    {"zhijiaos", ArtworkUse::Session},
    {"huazhibuhao", ArtworkUse::Session},
    {"huazhibuhaos", ArtworkUse::Session},
    {"guanyuzanli", ArtworkUse::Session},
    {"guanyuzanlis", ArtworkUse::Session},
    {"guanyuguaji", ArtworkUse::Session},
    {"guanyuguajis", ArtworkUse::Session},
    {"guanyuxiaji", ArtworkUse::Session},
    {"guanyuxiajis", ArtworkUse::Session},
    {"lianxikefu", ArtworkUse::Session},
    {"lianxikefus", ArtworkUse::Session},
    {"diancuole", ArtworkUse::Session},
    {"diancuoles", ArtworkUse::Session},
    {"haodes", ArtworkUse::Session},
    {"renwu", ArtworkUse::Session},
    {"feiji", ArtworkUse::Session},
    {"taiyangyun", ArtworkUse::Session},
    {"jiantou", ArtworkUse::Session},
    {"imageQuality", ArtworkUse::Session},
    {"tmpLeave", ArtworkUse::Session},
    {"timePlane", ArtworkUse::Session},
    {"downMachine", ArtworkUse::Session},
    {"hello", ArtworkUse::Session},
    {"fps", ArtworkUse::Session},
    {"sus", ArtworkUse::Session},
    {"hook", ArtworkUse::Session},
    {"quit", ArtworkUse::Session},
    {"star_gray", ArtworkUse::Session},
    {"star_yellow", ArtworkUse::Session},
    {"star_gray_single", ArtworkUse::Session},
    {"star_yellow_single", ArtworkUse::Session},
    // Map
    {"user", ArtworkUse::Map},
    {"SouthSea", ArtworkUse::Map},
    {"oval_green", ArtworkUse::Map},
    {"oval_yellow", ArtworkUse::Map},
    {"oval_red", ArtworkUse::Map},
    {"oval_purple", ArtworkUse::Map},
};

QString bareName(QString name)
{
    if (name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        name.chop(4);
    if (name.endsWith(QLatin1String("@2x")))
        name.chop(3);
    return name;
}

const QHash<QString, int> &index()
{
    // Built once, on the first lookup. The resources are registered here because resourcePath()
    // passes through this function, so they are in place before a path is handed out.
    static const QHash<QString, int> byName = [] {
        initArtworkResources();
        QHash<QString, int> names;
        for (int i = 0; i < kTable.size(); ++i)
            names.insert(QString::fromLatin1(kTable.at(i).name), i);
        return names;
    }();
    return byName;
}

} // namespace

const QList<ArtworkEntry> &table()
{
    return kTable;
}

QString resourcePath(const QString &name)
{
    const QString bare = bareName(name);
    if (!index().contains(bare))
        return {};
    return QStringLiteral(":/artwork/%1.svg").arg(bare);
}

// Sizes are remembered under the name as given, so "coin" and "coin.png" each get an entry and
// each read the drawing once.
QSize designedSize(const QString &name)
{
    // Pictures are drawn on the GUI thread only; their designed sizes never change while the client runs.
    static QHash<QString, QSize> sizes;
    const auto known = sizes.constFind(name);
    if (known != sizes.constEnd())
        return *known;
    const QString path = resourcePath(name);
    if (path.isEmpty())
        return {};
    QSvgRenderer renderer(path);
    const QSize size = renderer.isValid() ? renderer.defaultSize() : QSize();
    // An invalid size is stored as well, so a drawing that cannot be read is not parsed again.
    // Names outside the table returned earlier and are not stored.
    sizes.insert(name, size);
    return size;
}

// The drawings a preparation has its thread make, under their cache keys.
struct PreparedPictures
{
    // Filled by the constructor on the calling thread and not touched by the drawing thread, so
    // render() may search it while the drawing is still going on.
    QStringList keys;
    // The only way results cross between the threads. It is not valid when no thread was started
    // and after the pictures have been taken, which is what the valid() checks tell apart.
    std::future<QHash<QString, QImage>> drawn;
};

namespace {

// Drawn into an image, which any thread may do; the pixmap made of it is the GUI thread's.
QImage drawImage(QSvgRenderer &renderer, qreal devicePixelRatio, QSize size)
{
    // QSize() is -1 by -1 and so invalid; a size with a zero side is valid but empty. Both fall
    // back to the designed size.
    if (!size.isValid() || size.isEmpty())
        size = renderer.defaultSize();
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Rounded up so that a fractional ratio does not cut the last row or column: 15 points at 1.25
    // are 18.75, which gives 19 pixels.
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // An image is null when its size is empty or its memory could not be had, and a painter cannot
    // work on it.
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is changed and returned.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The target is the whole image in pixels, so a requested size with other proportions
        // stretches the drawing.
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
    }
    // Set only after painting. With the ratio already on the image, the painter would scale by it
    // too, and the pixel-sized target above would be enlarged a second time.
    image.setDevicePixelRatio(ratio);
    return image;
}

QPixmap drawWith(QSvgRenderer &renderer, qreal devicePixelRatio, QSize size)
{
    return QPixmap::fromImage(drawImage(renderer, devicePixelRatio, size));
}

QPixmap draw(const QString &path, qreal devicePixelRatio, QSize size)
{
    QSvgRenderer renderer(path);
    return renderer.isValid() ? drawWith(renderer, devicePixelRatio, size) : QPixmap();
}

// The size goes in as asked for, not as resolved: "coin" at ratio 2 without a size gives
// "artwork::/artwork/coin.svg:2:-1x-1". Asking for the designed size explicitly therefore makes a
// separate cache entry.
QString keyOf(const QString &path, qreal devicePixelRatio, QSize size)
{
    return QStringLiteral("artwork:%1:%2:%3x%4").arg(path).arg(devicePixelRatio).arg(size.width()).arg(size.height());
}

// The living preparation's drawings, until the GUI thread takes them.
PreparedPictures *&prepared()
{
    // Does not own: the Preparation holds the object and clears this pointer in its destructor.
    // Null means that no preparation is registered.
    static PreparedPictures *living = nullptr;
    return living;
}

// Puts what the preparation drew into the pixmap cache, waiting for it if it is not done.
void takePrepared()
{
    PreparedPictures *pending = prepared();
    if (!pending || !pending->drawn.valid())
        return;
    // get() blocks until the thread is done and leaves the future invalid, so a second call stops
    // at the check above.
    const QHash<QString, QImage> images = pending->drawn.get();
    // With the keys gone, render() does not come back here for a picture the cache has since
    // dropped; it draws that one itself.
    pending->keys.clear();
    // The whole batch goes into the cache, not just the picture being asked for, since the future
    // can be read only once.
    for (auto it = images.cbegin(); it != images.cend(); ++it)
        QPixmapCache::insert(it.key(), QPixmap::fromImage(it.value()));
}

} // namespace

// Names are resolved here on the calling thread, so the drawing thread gets finished keys and
// paths and needs neither the table nor this object.
Preparation::Preparation(const QStringList &names, qreal devicePixelRatio)
    : d(std::make_unique<PreparedPictures>())
{
    QList<std::pair<QString, QString>> jobs; // key, path
    for (const QString &name : names) {
        const QString path = resourcePath(name);
        if (path.isEmpty())
            continue;
        // QSize() makes the key the one render() uses when called without a size. A render() at an
        // explicit size does not match it and draws on its own.
        jobs.append({keyOf(path, devicePixelRatio, QSize()), path});
        d->keys.append(jobs.last().first);
    }
    // If another preparation is registered, this one starts no thread and stays idle; its pictures
    // are then drawn by render() as they are needed.
    if (jobs.isEmpty() || prepared())
        return;
    // The async policy is needed: the default one may defer the work until get(), which would put
    // the drawing back on the GUI thread. The jobs are captured by value, so the thread does not
    // depend on the constructor's locals.
    d->drawn = std::async(std::launch::async, [jobs, devicePixelRatio] {
        QHash<QString, QImage> drawn;
        for (const auto &[key, path] : jobs) {
            QSvgRenderer renderer(path);
            // A drawing that cannot be read is left out of the result, and render() then goes on
            // to its own attempt.
            if (renderer.isValid())
                drawn.insert(key, drawImage(renderer, devicePixelRatio, QSize()));
        }
        return drawn;
    });
    // Registered only after the thread has started: if std::async throws, no pointer to a
    // destroyed object stays behind.
    prepared() = d.get();
}

Preparation::~Preparation()
{
    // Only the registered preparation clears the pointer; an idle second one that ends first must
    // leave the other in place.
    if (prepared() == d.get())
        prepared() = nullptr;
    // Still valid when render() took nothing. The drawings are then waited for and discarded, not
    // put into the cache.
    if (d->drawn.valid())
        d->drawn.wait();
}

QString cacheKey(const QString &name, qreal devicePixelRatio, QSize size)
{
    const QString path = resourcePath(name);
    return path.isEmpty() ? QString() : keyOf(path, devicePixelRatio, size);
}

QPixmap render(const QString &name, qreal devicePixelRatio, QSize size)
{
    const QString path = resourcePath(name);
    if (path.isEmpty())
        return {};
    // A page that is built again draws the same pictures again: each drawing is kept in the pixmap cache.
    const QString key = keyOf(path, devicePixelRatio, size);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    // Reached only on a cache miss, so the wait for the drawing thread falls on the first prepared
    // picture that is asked for.
    if (prepared() && prepared()->keys.contains(key)) {
        takePrepared();
        // Can still miss, when the drawing could not be read or the cache did not keep it; the
        // picture is then drawn here.
        if (QPixmapCache::find(key, &cached))
            return cached;
    }
    const QPixmap pixmap = draw(path, devicePixelRatio, size);
    // A failed drawing is not cached, so the next call tries again.
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap renderUncached(const QString &name, qreal devicePixelRatio, QSize size)
{
    const QString path = resourcePath(name);
    return path.isEmpty() ? QPixmap() : draw(path, devicePixelRatio, size);
}

// Result i belongs to sizes[i], and an invalid or empty size there gives the designed size. A
// drawing that cannot be read gives an empty list, not a list of null pixmaps.
QList<QPixmap> renderUncached(const QString &name, qreal devicePixelRatio, const QList<QSize> &sizes)
{
    const QString path = resourcePath(name);
    if (path.isEmpty())
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QList<QPixmap> drawn;
    for (const QSize &size : sizes)
        drawn.append(drawWith(renderer, devicePixelRatio, size));
    return drawn;
}

} // namespace Artwork
