// Saves the whole screen of the X display in DISPLAY as a PNG once it has settled: the screen is taken every
// 250 ms until two takes in a row are the same (at most 5 s; an unsettled screen is saved as last taken, and
// said so).
// Usage: package_screen_grab FILE.png   exit status 0 once written.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

constexpr int kIntervalMs = 250;
constexpr int kMaxTakes = 20;

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: package_screen_grab FILE.png\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "package_screen_grab: no screen\n");
        return 1;
    }
    QImage last;
    bool settled = false;
    for (int take = 0; take < kMaxTakes && !settled; ++take) {
        if (take > 0)
            QThread::msleep(kIntervalMs);
        const QImage image = screen->grabWindow(0).toImage();
        settled = !image.isNull() && image == last;
        last = image;
    }
    if (last.isNull() || !last.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "package_screen_grab: cannot grab the screen into %s\n", argv[1]);
        return 1;
    }
    std::fprintf(stderr, "package_screen_grab: %s (%s)\n", argv[1], settled ? "settled" : "still changing");
    return 0;
}
