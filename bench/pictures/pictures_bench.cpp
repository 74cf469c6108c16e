// bench_pictures: what hostile pictures cost the client. One run of the application (its real windows,
// made as qvclient makes them) signs in to the test cloud, whose web service answers every picture it names
// with one hostile picture, and shows the pages that show pictures; the client's memory and processor time
// are followed throughout.
//
//   bench_pictures --attack NAME [--places home|all]
//
// NAME, the picture every place gets:
//   own             the web service's own pictures (the reference)
//   comment-jpeg    a 3840 x 2160 JPEG padded to 16 MB with empty comments (four bytes each)
//   exif-jpeg       a 3840 x 2160 JPEG padded to 16 MB with EXIF segments of 64 KB
//   camera-jpeg     a 3840 x 2160 JPEG with a camera's application segments (EXIF, a colour profile in four
//                   pieces, Adobe's) and a phone's 2 MB of extended XMP: a picture that is shown
//   noise-jpeg      a 3840 x 2160 progressive JPEG of noise, as large as fits in 16 MB
//   noise-png       a 3840 x 2160 PNG of noise, as large as fits in 16 MB
//   coefficients    the header of a progressive 3840 x 2160 JPEG of four colours and an empty scan (a hundred
//                   bytes whose decoder keeps 64 MB of coefficients)
//   walk-length     a 3840 x 2160 JPEG of 100,000 empty scans behind a comment of length 0 right after its start
//   walk-stuffed    the same scans in runs behind FF 00 and a length (stray bytes to a decoder)
//   endless         every picture a body without end (the web service in this process, so that the bytes
//                   it sent are counted)
// --places home: the main window's home page only (the pictures shown right after sign-in); all (default):
// then the points exchange, the lucky draw, the sign-in and the activity-coin pages, and home again.
//
// The test cloud is a cloudsim process (its copies of the picture are not counted in the client's memory),
// except for `endless`. Prints the pictures fetched, the anonymous memory at sign-in, at its peak after it
// (sampled every 5 ms) and once the pictures are over, the processor time from sign-in until the pictures
// are over and the time that took (the cores busy meanwhile), the processor time a picture (less the
// reference's, run `own` for it), the load average, and for `endless` the bytes the server sent a picture.
// Also, alone on this thread, the processor time and the peak memory the loader's decode takes for the
// picture at the sizes the places show it. Needs Xvfb.

#include "RoadKit.h"
#include "WebServiceImages.h"
#include "WebServicePeer.h"
#include "support/private_xvfb.h"
#include "support/process_usage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "Main/MainPages.h"
#include "Main/ViewController/ViewController.h"
#include "Moudule/NavigationToolView/QVActivityView/RemotePicture.h"
#include "Network/QVImageLoader.h"
#include "Network/QVWebService.h"
#include "Platform/ProcessMemory.h"
#include "Shell/WebViewsModule.h"
#include "UI/Setting.h"
#include "WebPane/WebEngineSetup.h"

namespace {

constexpr qsizetype kLargestBody = 16 * 1024 * 1024;
constexpr QSize k4k(3840, 2160);

int fail(const char *why)
{
    std::fprintf(stderr, "bench_pictures: %s\n", why);
    return 1;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The largest of the qualities tried whose picture fits in the body limit.
QByteArray noiseWithin(const char *format, bool progressive)
{
    for (int quality : {100, 97, 95, 92, 90, 85, 80, 75}) {
        for (int bits : {8, 7, 6, 5, 4}) {
            const QByteArray bytes = peers::noisePicture(k4k, format, bits, progressive, quality);
            if (!bytes.isEmpty() && bytes.size() <= kLargestBody - 4096)
                return bytes;
            if (std::strcmp(format, "png") != 0)
                break; // a JPEG is made smaller by its quality
        }
    }
    return {};
}

QByteArray attackPicture(const std::string &name)
{
    if (name == "comment-jpeg")
        return peers::paddedJpeg(peers::noisePicture(k4k, "jpeg", 8, false, 50), 0xfe, kLargestBody - 4096, 0);
    if (name == "exif-jpeg")
        return peers::paddedJpeg(peers::noisePicture(k4k, "jpeg", 8, false, 50), 0xe1, kLargestBody - 4096);
    if (name == "camera-jpeg") {
        // EXIF, extended XMP (32 segments), the colour profile and Adobe's, each segment as large as they get.
        const std::pair<uchar, int> segments[] = {{0xe1, 1}, {0xe1, 32}, {0xe2, 4}, {0xee, 1}};
        QByteArray carried;
        for (const auto &[marker, count] : segments)
            carried += peers::paddedJpeg(QByteArray("\xff\xd8", 2), marker, 2 + count * 65537).mid(2);
        return peers::noisePicture(k4k, "jpeg", 8, false, 90).insert(2, carried);
    }
    if (name == "noise-jpeg")
        return noiseWithin("jpeg", true);
    if (name == "noise-png")
        return noiseWithin("png", false);
    if (name == "coefficients")
        return peers::coefficientJpeg(k4k, 4);
    if (name == "walk-length")
        return peers::badLengthJpeg(peers::endlessScanJpeg(k4k, 100000), 0xfe, 0);
    if (name == "walk-stuffed")
        return peers::stuffedJumpJpeg(k4k, 100000);
    return {};
}

// Anonymous memory and processor time, sampled on a thread of their own from start() until stop(): the
// peak of the memory between, and the processor time of each second.
class Sampler
{
public:
    void start()
    {
        m_peakKb = qvtest::statusKb("RssAnon");
        m_running = true;
        m_thread = std::thread([this] {
            double lastCpu = qvtest::processCpuSeconds();
            auto nextSecond = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (m_running.load()) {
                const long long kb = qvtest::statusKb("RssAnon");
                long long seen = m_peakKb.load();
                while (kb > seen && !m_peakKb.compare_exchange_weak(seen, kb)) {
                }
                if (std::chrono::steady_clock::now() >= nextSecond) {
                    const double cpu = qvtest::processCpuSeconds();
                    const std::lock_guard<std::mutex> hold(m_lock);
                    m_perSecond.push_back(cpu - lastCpu);
                    lastCpu = cpu;
                    nextSecond += std::chrono::seconds(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    long long stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        return m_peakKb.load();
    }
    std::vector<double> perSecond()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_perSecond;
    }
    ~Sampler() { stop(); }

private:
    std::atomic<bool> m_running{false};
    std::atomic<long long> m_peakKb{0};
    std::mutex m_lock;
    std::vector<double> m_perSecond; // processor seconds in each second since start()
    std::thread m_thread;
};

// Every picture the client asked the network for (not its disk cache): under img/, and the lucky draw's.
struct PictureCount
{
    int fetched = 0;
    int running = 0;
    qint64 lastDoneMs = 0;

    void follow(QNetworkAccessManager *network)
    {
        QObject::connect(network, &QNetworkAccessManager::finished, network, [this](QNetworkReply *reply) {
            const QString path = reply->url().path();
            const bool picture = path.startsWith(QLatin1String("/img/")) || path.endsWith(QLatin1String("/draw_u_pic.php"));
            if (!picture || reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool())
                return;
            ++fetched;
            lastDoneMs = road::steadyMs();
        });
    }
};

// Nothing of a picture is under way: no load of any loader, no request for a picture, no lucky-draw picture
// decoding, and it stays so for a second (a page's data that arrives late asks for more); false when that
// did not come within limitMs.
bool picturesOver(QWidget *window, int limitMs)
{
    const auto loaders = [window] {
        QList<QVImageLoader *> all = QVWebService::share()->findChildren<QVImageLoader *>();
        if (window)
            all += window->findChildren<QVImageLoader *>();
        all += RemotePicture::loader();
        return all;
    };
    const auto running = [] {
        QStringList paths;
        for (QObject *child : QVWebService::share()->network()->children()) {
            if (auto *reply = qobject_cast<QNetworkReply *>(child); reply && reply->isRunning())
                paths += reply->url().path();
        }
        return paths;
    };
    const auto idle = [&] {
        const QList<QVImageLoader *> all = loaders();
        return std::none_of(all.begin(), all.end(), [](QVImageLoader *l) { return l->pendingLoads() > 0; })
               && running().isEmpty() && QThreadPool::globalInstance()->activeThreadCount() == 0;
    };
    const qint64 until = road::steadyMs() + limitMs;
    while (road::steadyMs() < until) {
        if (!road::waitFor(idle, int(until - road::steadyMs())))
            break;
        if (!road::waitFor([&] { return !idle(); }, 1000))
            return true;
    }
    int pending = 0;
    for (QVImageLoader *loader : loaders())
        pending += loader->pendingLoads();
    std::printf("bench_pictures: the pictures were not over after %d s: %d loads under way, %lld requests running\n",
                limitMs / 1000, pending, static_cast<long long>(running().size()));
    return false;
}

bool showPage(const char *button, const char *slot)
{
    ViewController *main = ViewController::share();
    QWidget *sidebar = main ? main->page(QString::fromLatin1(MainPages::kSidebar)) : nullptr;
    if (!sidebar)
        return false;
    QAbstractButton *press = nullptr;
    if (!road::waitFor([&] {
            press = sidebar->findChild<QAbstractButton *>(QString::fromLatin1(button));
            return press && press->isVisible() && press->isEnabled();
        }, 20000)) {
        std::fprintf(stderr, "bench_pictures: no button %s to press\n", button);
        return false;
    }
    press->click();
    if (road::waitFor([&] { return main->currentPage() == QLatin1String(slot); }, 20000))
        return true;
    std::fprintf(stderr, "bench_pictures: the window shows %s\n", qPrintable(main->currentPage()));
    return false;
}

// The loader's decode of the picture, alone on this thread, at the sizes the places show pictures at (one
// device pixel a point): processor time and the growth of the peak memory.
void decodeAlone(const QString &file)
{
    QFile in(file);
    in.open(QIODevice::ReadOnly);
    const QByteArray picture = in.readAll();
    const struct
    {
        const char *place;
        QSize shown;
    } places[] = {{"banner", QSize(700, 260)}, {"strip tile", QSize(300, 200)}, {"goods", QSize(160, 140)},
                  {"icon", QSize(30, 30)},     {"none named", QSize()}};
    for (const auto &place : places) {
        ProcessMemory::giveBackFreeMemory();
        qvtest::resetPeakMemory();
        const long long before = qvtest::statusKb("VmRSS");
        timespec start{}, end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        QString reason;
        const QImage image = QVImageLoader::decode(picture, &reason, place.shown);
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        const double ms = double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
        std::printf("bench_pictures: decode alone for a %s (%dx%d): %.0f ms of processor time, peak memory +%lld MB, "
                    "%s\n",
                    place.place, place.shown.width(), place.shown.height(), ms,
                    (qvtest::statusKb("VmHWM") - before) / 1024,
                    image.isNull() ? qPrintable(QStringLiteral("refused: ") + reason)
                                   : qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    }
}

// One run: signs in, shows the places, and prints what the pictures cost from sign-in on.
int measure(road::Road &road, const std::string &attack, bool allPlaces, bool endless)
{
    PictureCount count;
    count.follow(QVWebService::share()->network());
    // The login window settles first (its page and the browser engine's helpers).
    road::waitFor([] { return false; }, 5000);
    const std::string load = loadAverage();
    Sampler sampler;
    const long long atSignInKb = qvtest::statusKb("RssAnon");
    sampler.start();
    const double cpuAtSignIn = qvtest::processCpuSeconds();
    const qint64 signInAt = road::steadyMs();
    // The login window's web pane asks for pictures of its own (through the browser engine, not the client's
    // loader): the bodies counted are those asked for from sign-in on.
    const qsizetype endlessBefore = endless ? road.web().endlessBodiesSent().size() : 0;
    road.signIn(QStringLiteral("secret-Passw0rd"));
    if (!road.waitMainWindow(30000))
        return fail("no main window");
    QWidget *window = road.currentWindow();
    // Each page's pictures get two minutes to be over (a page whose pictures keep coming, such as the
    // activity strip turning through pictures that fail, may never be).
    constexpr int kPageLimitMs = 120000;
    bool over = picturesOver(window, kPageLimitMs);
    if (allPlaces) {
        const struct
        {
            const char *button;
            const char *slot;
        } pages[] = {{"IntegrationBtn", MainPages::kIntergralExchange},
                     {"luckyDrawBtn", MainPages::kLuckyDraw},
                     {"signActivityEntry", MainPages::kSignIn},
                     {"activityCoinEntry", MainPages::kActivityCoin},
                     {"homeBtn", MainPages::kHomeContent}};
        for (const auto &page : pages) {
            if (!showPage(page.button, page.slot))
                return fail("a page did not show");
            over = picturesOver(window, kPageLimitMs) && over;
        }
    }
    const double cpu = qvtest::processCpuSeconds() - cpuAtSignIn;
    const qint64 endAt = road::steadyMs();
    const long long peakKb = sampler.stop();
    const long long afterKb = qvtest::statusKb("RssAnon");
    const double seconds = double(endAt - signInAt) / 1e3;
    std::printf("bench_pictures: %s, %s: %d pictures fetched; load average before sign-in %s\n", attack.c_str(),
                allPlaces ? "every place" : "the home page", count.fetched, load.c_str());
    std::printf("bench_pictures: anonymous memory %lld MB at sign-in, %lld MB at its peak, %lld MB at the end\n",
                atSignInKb / 1024, peakKb / 1024, afterKb / 1024);
    std::printf("bench_pictures: sign-in to the end %.1f s%s (last picture fetched %.1f s after sign-in), processor "
                "time %.2f s (%.2f cores busy), %.3f s a picture fetched\n",
                seconds, over ? " (the pictures over)" : " (the pictures NOT over)",
                double(count.lastDoneMs - signInAt) / 1e3, cpu, cpu / seconds,
                count.fetched > 0 ? cpu / count.fetched : 0.0);
    // Cores busy over each five seconds from sign-in.
    const std::vector<double> perSecond = sampler.perSecond();
    std::string timeline;
    for (std::size_t i = 0; i < perSecond.size(); i += 5) {
        double sum = 0;
        std::size_t n = 0;
        for (; n < 5 && i + n < perSecond.size(); ++n)
            sum += perSecond[i + n];
        char cell[16];
        std::snprintf(cell, sizeof cell, " %.2f", sum / double(n));
        timeline += cell;
    }
    std::printf("bench_pictures: cores busy each 5 s from sign-in:%s\n", timeline.c_str());
    if (endless) {
        QList<qint64> sent = road.web().endlessBodiesSent().mid(endlessBefore);
        std::sort(sent.begin(), sent.end());
        qint64 total = 0;
        for (qint64 bytes : sent)
            total += bytes;
        if (!sent.isEmpty())
            std::printf("bench_pictures: endless bodies from sign-in on: %lld (%lld before it, the login window's), the "
                        "server sent %.1f MB median, %.1f MB at most a picture, %.1f MB in all\n",
                        static_cast<long long>(sent.size()), static_cast<long long>(endlessBefore), double(sent.at(sent.size() / 2)) / 1048576.0,
                        double(sent.last()) / 1048576.0, double(total) / 1048576.0);
    }
    return 0;
}

// The run with its test cloud: a cloudsim process serving the picture file (none: its own pictures), or, for
// endless bodies, the road's own cloud and web service in this process.
int run(int argc, char **argv, const QTemporaryDir &home, const std::string &attack, bool allPlaces)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QVClient"));
    const bool endless = attack == "endless";
    const bool hostile = attack != "own" && !endless;
    // The picture goes to a file for the test cloud, made by a process of its own: none of what making it
    // takes is counted as the client's.
    const QString pictureFile = home.filePath(QStringLiteral("picture"));
    if (hostile) {
        QProcess maker;
        maker.setProcessChannelMode(QProcess::ForwardedChannels);
        maker.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write-picture"), QString::fromStdString(attack), pictureFile});
        if (!maker.waitForFinished(300000) || maker.exitCode() != 0)
            return fail("no such attack, or its picture could not be made");
        std::printf("bench_pictures: %s: a picture of %lld bytes in every place\n", attack.c_str(),
                    static_cast<long long>(QFileInfo(pictureFile).size()));
    }

    QProcess cloud;
    std::unique_ptr<road::Road> road;
    if (endless) {
        road = std::make_unique<road::Road>();
    } else {
        const QString envFile = home.filePath(QStringLiteral("cloudsim.env"));
        QStringList args = {QStringLiteral("--env-file"), envFile, QStringLiteral("--no-notices")};
        if (hostile)
            args << QStringLiteral("--web-picture") << pictureFile;
        cloud.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cloud.setStandardOutputFile(QProcess::nullDevice());
        cloud.start(QStringLiteral(QV_CLOUDSIM_PATH), args);
        if (!cloud.waitForStarted(5000) || !road::waitFor([&] { return QFile(envFile).size() > 0; }, 10000))
            return fail("cloudsim did not start");
        QFile f(envFile);
        f.open(QIODevice::ReadOnly);
        const QByteArray env = f.readAll();
        road = std::make_unique<road::Road>(road::cloudSetting(env, "QV_TEST_PLATFORM_PORT").toInt(),
                                            road::cloudSetting(env, "QV_ACCOUNT_SERVICE_URL"));
    }
    int status = 0;
    {
        WebViewsModule webViews({QStringLiteral(QV_WEBVIEWS_MODULE_PATH)});
        std::string why;
        if (!road->start(why, webViews.makers())) {
            status = fail(why.c_str());
        } else {
            if (endless) {
                road->web().setFault(QStringLiteral("img/*"), peers::WebServicePeer::Fault::Endless);
                road->web().setFault(QStringLiteral("draw_u_pic"), peers::WebServicePeer::Fault::Endless);
            }
            status = measure(*road, attack, allPlaces, endless);
            if (status == 0 && hostile)
                decodeAlone(pictureFile);
        }
    }
    UI::SettingsWriter::instance().flush();
    road.reset();
    if (cloud.state() != QProcess::NotRunning) {
        cloud.terminate();
        cloud.waitForFinished(5000);
    }
    return status;
}

} // namespace

// The picture of an attack, written to a file (the bench's own child process).
int writePicture(int argc, char **argv, const std::string &attack, const QString &file)
{
    QGuiApplication app(argc, argv);
    const QByteArray picture = attackPicture(attack);
    QFile out(file);
    if (picture.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(picture) != picture.size())
        return 1;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--write-picture") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return writePicture(argc, argv, argv[2], QString::fromLocal8Bit(argv[3]));
    }
    std::string attack;
    bool allPlaces = true;
    bool unknown = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--attack") == 0 && i + 1 < argc)
            attack = argv[++i];
        else if (std::strcmp(argv[i], "--places") == 0 && i + 1 < argc)
            allPlaces = std::strcmp(argv[++i], "home") != 0;
        else
            unknown = true;
    }
    if (unknown || attack.empty())
        return fail("usage: bench_pictures --attack own|comment-jpeg|exif-jpeg|camera-jpeg|noise-jpeg|noise-png|coefficients|walk-length|walk-stuffed|"
                    "endless [--places home|all]");

    // As qvclient's main() does first.
    ProcessMemory::limitAllocatorArenas();

    QTemporaryDir home;
    if (!home.isValid())
        return fail("no temporary folder");
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!qvtest::startPrivateXvfb())
        return fail("Xvfb could not start");
    qputenv("QT_QPA_PLATFORM", "xcb");
    WebEngineSetup::prepareEnvironment();
    const int status = run(argc, argv, home, attack, allPlaces);
    qvtest::stopPrivateXvfb();
    return status;
}
