// bench_notice_attack: a platform that sends fresh notices with long texts at every sign-in and drops the
// link at a fixed period, against the client's own pieces in this process: the real engine and bridge with
// the platform-packet dispatcher, the login service (which signs in again by itself when the link drops),
// the notice store and the main window with its notice panel open. The platform is the test platform on
// loopback, in this process; it makes each notice as it sends it.
//
//   bench_notice_attack [--seconds S] [--per-sign-in N] [--text-bytes B] [--drop-every D]
//
// Defaults: 120 s; 3,000 notices of 65,000 bytes at each sign-in; the link dropped every 25 s. Prints,
// every 5 s and at the end: the sign-ins so far, the notices sent, kept, refused and let go of, the
// process's own memory (anonymous + shared, what the memory goals count) and resident size, and the model
// database's file (NX.sqlite) with the bytes of its pages in use. The database and the settings live in a
// temporary home folder (QV_HOME_OVERRIDE), never in the user's profile.

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "Main/ViewController/ViewController.h"
#include "Manager/QVLoginService.h"
#include "Manager/QVUserManager.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Platform/UserDefaultsStore.h"
#include "platformopcodes.h"
#include "support/engine_road.h"
#include "support/notice_flood.h"
#include "support/process_usage.h"

using namespace std::chrono_literals;
namespace op = peer::op;
using peer::Link;

namespace {

struct Options
{
    int seconds = 120;
    int perSignIn = 3000;
    int textBytes = 65000;
    int dropEvery = 25;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0)
            return false;
        if (!std::strcmp(argv[i], "--seconds"))
            o.seconds = value;
        else if (!std::strcmp(argv[i], "--per-sign-in"))
            o.perSignIn = value;
        else if (!std::strcmp(argv[i], "--text-bytes"))
            o.textBytes = std::min(value, 65000);
        else if (!std::strcmp(argv[i], "--drop-every"))
            o.dropEvery = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: bench_notice_attack [--seconds S] [--per-sign-in N] [--text-bytes B] [--drop-every D]\n");
        return 2;
    }
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("QV_HOME_OVERRIDE", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(home.filePath(QStringLiteral("UD.plist"))));
    QVUserManager user;
    QVUserManager::install(&user);
    QVNoticeStore::ensureSchema();

    peer::PlatformPeerConfig cfg;
    cfg.heartbeatPeriod = 1s;
    peer::PlatformPeer server(qvtest::roadPlatformConfig(cfg));
    if (!server.start())
        return 1;
    EngineEvents events;
    MainQueueScheduler scheduler;
    qvtest::CountingNoticeSink sink;
    const QString deviceId = QStringLiteral("02:00:00:AA:BB:CC");
    qvtest::EngineRoad road(user);
    road.make(server.loginPort(), scheduler, &sink, [deviceId] { return deviceId; }, &events);
    if (!road.load()) {
        std::fprintf(stderr, "the engine did not load\n");
        return 1;
    }
    QVLoginService::Deps login;
    login.user = &user;
    login.events = &events;
    login.commands = road.bridge.get();
    login.requests = road.requests.get();
    login.deviceIdentity = [deviceId] { return deviceId; };
    auto service = std::make_unique<QVLoginService>(std::move(login));
    server.waitClosed(Link::Login, 20s);

    MainWindowDeps deps;
    deps.user = &user;
    deps.startupFetches = false;
    auto window = std::make_unique<ViewController>(deps);
    window->viewDidLoad();
    window->resize(ViewController::kContentWidth, ViewController::kContentHeight);
    window->show();
    window->navigationToolAction(NavigationOperation::PostInfo);

    // The platform: at each sign-in (the frontend link's first request), fresh notices, made as they go out.
    std::atomic<bool> stopping{false};
    std::atomic<int> signIns{0};
    std::atomic<int> sent{0};
    std::thread platform([&] {
        uint32_t nextId = 60000001;
        while (!stopping.load()) {
            if (!server.waitFor(Link::Frontend, op::kFrontendConnect, 200ms, signIns.load() + 1))
                continue;
            signIns.fetch_add(1);
            for (int i = 0; i < o.perSignIn && !stopping.load(); ++i) {
                if (!server.send(Link::Frontend, PlatformPacket::kPlatformMessage,
                                 qvtest::platformNoticeBody(nextId++, size_t(o.textBytes))))
                    break; // the link went down: the rest waits for the next sign-in's own
                sent.fetch_add(1);
            }
        }
    });

    const quint64 refusedBefore = QVNoticeStore::refusedCount();
    const quint64 letGoBefore = QVNoticeStore::letGoCount();
    QElapsedTimer clock;
    clock.start();
    auto report = [&](const char *when) {
        std::printf("%s %5.1f s: %d sign-ins, %d notices sent: %lld kept, %llu refused, %llu let go of; own memory "
                    "%lld MB (resident %lld MB); NX.sqlite %lld MB (%lld MB of pages in use)\n",
                    when, clock.elapsed() / 1000.0, signIns.load(), sent.load(),
                    static_cast<long long>(qvtest::storedNotices()),
                    static_cast<unsigned long long>(QVNoticeStore::refusedCount() - refusedBefore),
                    static_cast<unsigned long long>(QVNoticeStore::letGoCount() - letGoBefore),
                    qvtest::ownMemoryKb() / 1024, qvtest::statusKb("VmRSS") / 1024,
                    static_cast<long long>(qvtest::databaseFileBytes() >> 20),
                    static_cast<long long>(qvtest::databasePagesInUse() >> 20));
        std::fflush(stdout);
    };
    report("start");
    service->loginWithAccount(QStringLiteral("tester"), QStringLiteral("secret-Passw0rd"),
                              [](const std::optional<QVUser> &, const QString &) {});
    QTimer drop;
    QObject::connect(&drop, &QTimer::timeout, [&] { server.drop(Link::Frontend); });
    drop.start(o.dropEvery * 1000);
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { report("     "); });
    sample.start(5000);
    QTimer::singleShot(o.seconds * 1000, &app, &QCoreApplication::quit);
    QApplication::exec();
    report("end  ");

    stopping.store(true);
    platform.join();
    road.bridge->stopEngine();
    window.reset();
    service.reset();
    road.stop();
    server.stop();
    return 0;
}
