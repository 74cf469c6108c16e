// Feeds each input to the inbound platform-packet dispatcher as one relayed packet (the bytes of a
// local message 23), with fakes for the engine channel, the timers and the notice store. Queued
// notifications are delivered and due timers run after every input, so their work is exercised too.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Engine/PlatformPackets/PlatformPacketDispatcher.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Manager/QVUserManager.h"
#include "Platform/UserDefaultsStore.h"

#include "support/fuzz_flags.h"

namespace {

class CheckingSink final : public IPlatformPacketSink
{
public:
    void sendPlatformPacket(const QByteArray &packet) override
    {
        // Whatever the input, a packet handed to the engine has its header and a length that matches.
        if (packet.size() < 4 || packet.size() > 4 + 0xFFFF)
            abort();
        const int length = quint8(packet[2]) | quint8(packet[3]) << 8;
        if (length != packet.size() - 4)
            abort();
    }
    void sendEngineCommand(quint32, const QByteArray &body) override
    {
        if (body.size() > 2048)
            abort();
    }
};

// Runs every task at once on the next drain; cancelled ones are skipped.
class ImmediateScheduler final : public IPlatformScheduler
{
public:
    std::shared_ptr<dispatchAfter> callLater(double, std::function<void()> task) override
    {
        auto handle = std::make_shared<dispatchAfter>();
        m_tasks.push_back({handle, std::move(task)});
        return handle;
    }
    void drain()
    {
        auto tasks = std::move(m_tasks);
        m_tasks.clear();
        for (auto &[handle, task] : tasks) {
            if (handle->state() == 0) {
                handle->full();
                task();
            }
        }
    }

private:
    std::vector<std::pair<std::shared_ptr<dispatchAfter>, std::function<void()>>> m_tasks;
};

class NullNotices final : public INoticeStore
{
public:
    void insetWithId(qint32, const QString &, qint32, const QString &, const QString &, qint32, qint32, const QString &,
                     const QString &) override
    {
    }
};

// The dispatcher stores what many packets carry in the user defaults, which writes the defaults file
// (and syncs it to disk) once for most inputs. On a memory file system the sync costs nothing, so the
// home is made there when the machine has one.
QString homeTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        return QStringLiteral("/dev/shm/platform_packets_fuzz-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/platform_packets_fuzz-XXXXXX");
}

struct World
{
    QTemporaryDir home{homeTemplate()};
    CheckingSink sink;
    ImmediateScheduler scheduler;
    NullNotices notices;
    QVUserManager user;
    std::unique_ptr<PlatformRequests> requests;
    std::unique_ptr<PlatformPacketDispatcher> dispatcher;
};

World *g_world = nullptr;

} // namespace

// libFuzzer's leak check after each input is off. The world lives on and keeps what inputs leave in it (the
// user defaults among others), so an input that stores something new ends with more allocations than
// frees, and libFuzzer then scanned the whole heap of the process (Qt and all) for unreachable blocks: 40 s
// from the seeds ran 1,528 inputs a second with it and 5,242 without. Memory lost for good is still
// reported when the run ends, as LeakSanitizer always does.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QvFuzz::preferFuzzerFlags(argc, argv, {"-detect_leaks=0"});
    static QCoreApplication app(*argc, *argv);
    g_world = new World;
    // The world lives until the process ends; its home goes with it.
    std::atexit([] { g_world->home.remove(); });
    qputenv("QV_HOME_OVERRIDE", g_world->home.path().toLocal8Bit());
    UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(g_world->home.path() + QStringLiteral("/UserDefaults.plist")));
    g_world->user.setAccount(QStringLiteral("fuzz"));
    g_world->requests = std::make_unique<PlatformRequests>(g_world->sink, g_world->user);
    PlatformPacketDispatcher::Deps deps;
    deps.requests = g_world->requests.get();
    deps.scheduler = &g_world->scheduler;
    deps.user = &g_world->user;
    deps.notices = &g_world->notices;
    g_world->dispatcher = std::make_unique<PlatformPacketDispatcher>(std::move(deps));
    // The notifications go nowhere; keep the log quiet.
    QLoggingCategory::setFilterRules(QStringLiteral("qv.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    g_world->dispatcher->handleRecvPlatformPacket(reinterpret_cast<const char *>(data), int(size));
    g_world->scheduler.drain();
    QCoreApplication::sendPostedEvents();
    return 0;
}
