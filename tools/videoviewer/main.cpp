// videoviewer: shows a test cloud computer's video stream in a window, through the engine's
// video channel, video renderer and the session screen's video view. See README.md.

#include "ScreenView/VideoView.h"
#include "Shell/SignalQuit.h"
#include "cloudstreampeer.h"
#include "enginecore.h"
#include "ucnet.h"
#include "videorender.h"
#include "videosource.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QOpenGLContext>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The video channel's view of the session: always connected to one endpoint.
class ViewerEnvironment final : public UC::StreamEnvironment
{
public:
    ViewerEnvironment(std::string host, int basePort, int32_t key) : m_host(std::move(host)), m_base(basePort), m_key(key) {}
    bool serviceConnected() override { return true; }
    bool connectCancelled() override { return false; }
    UC::ServiceEndpoint endpoint(int channelType) override { return {m_host, m_base + channelType, m_key}; }
    int deviceType() override { return 4; }
    double now() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    void channelWorking(int) override {}
    void clockSample(double) override {}
    void resetClockOffset() override {}
    void channelConnected(int) override {}
    void channelFailed() override { std::fprintf(stderr, "videoviewer: the video channel could not connect\n"); }
    void dataFromService(const uint8_t *, int) override {}
    void pointerSourcePosition(int &x, int &y) override { x = y = 0; }

private:
    const std::string m_host;
    const int m_base;
    const int32_t m_key;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The built-in test cloud computer: the test card encoded on the fly at a steady rate; a
// key-frame request from the client makes the next picture a key frame.
class LocalCloud
{
public:
    LocalCloud(int32_t key, peer::VideoSourceOptions options) : m_service(key), m_options(options) {}
    ~LocalCloud()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_service.stop();
    }
    bool start()
    {
        if (!m_encoder.open(m_options) || !m_service.start())
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    int basePort() const { return m_service.basePort(); }

private:
    void run()
    {
        const auto period = std::chrono::microseconds(1000000 / std::max(1, m_options.fps));
        auto next = std::chrono::steady_clock::now();
        std::size_t requestsSeen = 0;
        while (!m_stop.load()) {
            m_service.sendClockSync(0.0); // keeps the (unused) input channel quiet but alive
            if (m_service.connected(1)) {
                const std::size_t requests = m_service.messagesOfType(1, UC::UCMsgNeedSPSPPS).size();
                if (requests != requestsSeen) {
                    requestsSeen = requests;
                    m_encoder.requestKeyFrame();
                }
                m_service.sendVideo(m_encoder.nextUnit());
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    peer::CloudStreamPeer m_service;
    peer::VideoSourceOptions m_options;
    peer::VideoSource m_encoder;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool parseSize(const QString &text, int &w, int &h)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    bool okW = false, okH = false;
    if (parts.size() == 2) {
        w = parts[0].toInt(&okW);
        h = parts[1].toInt(&okH);
    }
    return okW && okH && UC::videoSizeAcceptable(w, h) && w % 2 == 0 && h % 2 == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("videoviewer"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows a test cloud computer's video stream."));
    parser.addHelpOption();
    QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Connect to a running test cloud computer."),
                               QStringLiteral("address"));
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Its base port (video on base + 1)."),
                               QStringLiteral("port"));
    QCommandLineOption keyOpt(QStringLiteral("key"), QStringLiteral("The session's valid key."), QStringLiteral("key"),
                              QStringLiteral("305419896"));
    QCommandLineOption sizeOpt(QStringLiteral("size"), QStringLiteral("Built-in test stream size."),
                               QStringLiteral("WxH"), QStringLiteral("1280x720"));
    QCommandLineOption fpsOpt(QStringLiteral("fps"), QStringLiteral("Built-in test stream rate."), QStringLiteral("n"),
                              QStringLiteral("30"));
    QCommandLineOption shotOpt(QStringLiteral("screenshot"), QStringLiteral("Save the window as PNG and quit."),
                               QStringLiteral("file"));
    QCommandLineOption afterOpt(QStringLiteral("after"), QStringLiteral("Pictures drawn before the screenshot."),
                                QStringLiteral("n"), QStringLiteral("30"));
    QCommandLineOption timeoutOpt(QStringLiteral("timeout"), QStringLiteral("Give up after this many seconds (0: never)."),
                                  QStringLiteral("s"), QStringLiteral("0"));
    parser.addOptions({hostOpt, portOpt, keyOpt, sizeOpt, fpsOpt, shotOpt, afterOpt, timeoutOpt});
    parser.process(app);

    {
        // A platform without OpenGL cannot host the view at all.
        QOpenGLContext probe;
        if (!probe.create()) {
            std::fprintf(stderr, "videoviewer: no OpenGL on platform \"%s\" (under Xvfb use QT_QPA_PLATFORM=xcb)\n",
                         qPrintable(QGuiApplication::platformName()));
            return 1;
        }
    }

    bool ok = false;
    const int32_t key = int32_t(parser.value(keyOpt).toLongLong(&ok));
    if (!ok) {
        std::fprintf(stderr, "videoviewer: --key must be a number\n");
        return 2;
    }
    std::unique_ptr<LocalCloud> cloud;
    std::string host = "127.0.0.1";
    int basePort = 0;
    if (parser.isSet(hostOpt)) {
        host = parser.value(hostOpt).toStdString();
        basePort = parser.value(portOpt).toInt(&ok);
        if (!ok || basePort <= 0 || basePort >= 65535) {
            std::fprintf(stderr, "videoviewer: --host needs --port (1..65534)\n");
            return 2;
        }
    } else {
        peer::VideoSourceOptions options;
        if (!parseSize(parser.value(sizeOpt), options.width, options.height)) {
            std::fprintf(stderr, "videoviewer: --size WxH, even numbers up to %dx%d\n", UC::kMaxVideoWidth,
                         UC::kMaxVideoHeight);
            return 2;
        }
        options.fps = std::clamp(parser.value(fpsOpt).toInt(), 1, 120);
        options.keyInterval = options.fps * 2;
        cloud = std::make_unique<LocalCloud>(key, options);
        if (!cloud->start()) {
            std::fprintf(stderr, "videoviewer: the test cloud computer did not start\n");
            return 1;
        }
        basePort = cloud->basePort();
    }
    std::printf("videoviewer: video from %s:%d\n", host.c_str(), basePort + 1);

    UC::SurfaceSlot slot;
    VideoView view;
    view.setWindowTitle(QStringLiteral("videoviewer"));
    view.resize(960, 540);
    view.setDetachHandler([&slot] { slot.set(nullptr); });
    slot.set(&view);

    ViewerEnvironment env(host, basePort, key);
    UC::UCNet channel(UC::UCNetConfig{"", 1, true}, env);
    UC::ChannelVideoSource<UC::UCNet, UC::UCPacketVideo> source(channel);
    UC::VideoRenderOptions renderOptions;
    renderOptions.decodeFailed = [] { std::fprintf(stderr, "videoviewer: the stream cannot be decoded\n"); };
    auto render = std::make_unique<UC::UCVideoRender>(source, slot, renderOptions);
    channel.setConsumer(render.get()); // decoded on the channel's thread

    const QString shot = parser.value(shotOpt);
    const int after = std::max(1, parser.value(afterOpt).toInt());
    int result = 0;
    QObject::connect(&view, &VideoView::pictureDrawn, &view, [&] {
        const QSize size = view.streamSize();
        view.setWindowTitle(QStringLiteral("videoviewer - %1x%2 - %3 pictures")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(view.picturesDrawn()));
        if (!shot.isEmpty() && view.picturesDrawn() == uint64_t(after)) {
            // The next turn of the event loop: the window shows this picture by then.
            QTimer::singleShot(0, &view, [&] {
                if (!view.window()->grab().save(shot)) {
                    std::fprintf(stderr, "videoviewer: cannot write %s\n", qPrintable(shot));
                    result = 1;
                } else {
                    std::printf("videoviewer: screenshot %s\n", qPrintable(shot));
                }
                QApplication::quit();
            });
        }
    });
    const int timeout = parser.value(timeoutOpt).toInt();
    if (timeout > 0)
        QTimer::singleShot(timeout * 1000, &app, [&] {
            std::fprintf(stderr, "videoviewer: %d s passed, %llu pictures drawn\n", timeout,
                         static_cast<unsigned long long>(view.picturesDrawn()));
            result = 3;
            QApplication::quit();
        });
    // SIGTERM, SIGINT and SIGHUP leave the event loop; the renderer and the channel stop below.
    SignalQuit signalQuit;
    QObject::connect(&signalQuit, &SignalQuit::signalReceived, &app, [](int signalNumber) {
        std::fprintf(stderr, "videoviewer: signal %d received; stopping\n", signalNumber);
        QApplication::quit();
    });
    view.show();
    const int rc = QApplication::exec();

    channel.setConsumer(nullptr); // the channel's thread no longer decodes
    render.reset();
    view.detach();
    channel.stop();
    return rc != 0 ? rc : result;
}
