// One run of the application object's end while a picture is decoded (ImageLoaderTest): a large translucent
// picture goes to the loader's decoders, whose task makes its bytes only once the application object's end
// has begun, so that its decoding and its conversion run across that end, as a picture that arrived just
// before a quit does. The application object then goes, the way main() ends. Just before the object stops
// Qt's GUI worker threads (on which a decoding converts its picture), the child prints whether the decoding
// task was over by then: "decoding over before the GUI threads went: yes|no".
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "Network/QVImageLoader.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_taskStarted = false;
bool g_ending = false;
bool g_taskOver = false;

void set(bool &flag)
{
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        flag = true;
    }
    g_changed.notify_all();
}

// True once flag is set, false after 20 s.
bool waitFor(const bool &flag)
{
    std::unique_lock<std::mutex> hold(g_lock);
    return g_changed.wait_for(hold, std::chrono::seconds(20), [&flag] { return flag; });
}

// Run first of the application object's end routines (registered last): its end has begun.
void endBegins()
{
    set(g_ending);
}

// Run last of them (registered first), right before the object stops the GUI worker threads.
void guiThreadsGo()
{
    bool over = false;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        over = g_taskOver;
    }
    std::printf("decoding over before the GUI threads went: %s\n", over ? "yes" : "no");
    std::fflush(stdout);
}

// Marks the decoding task over when the task lets go of what it was given.
struct TaskEnd
{
    ~TaskEnd() { set(g_taskOver); }
};

QByteArray translucentPng()
{
    QImage image(1024, 1024, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgba(x & 0xff, y & 0xff, (x ^ y) & 0xff, 128 + ((x + y) & 0x7f));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qAddPostRoutine(guiThreadsGo);

    const QByteArray png = translucentPng();
    QVImageLoader::decodeLater(
        [png, taskEnd = std::make_shared<TaskEnd>()] {
            set(g_taskStarted);
            waitFor(g_ending);
            return png;
        },
        QSize(1024, 1024), &app, [](const QImage &, const QString &) {});
    qAddPostRoutine(endBegins);
    if (!waitFor(g_taskStarted)) {
        std::fprintf(stderr, "the decoding task never started\n");
        return 2;
    }
    return 0;
}
