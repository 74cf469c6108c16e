/*
 * Routes the room pickers' calls to the application's shared objects unless a substitute is
 * installed. Callers reach the services through current(), which chooses between the two on each
 * call. The built-in adapter holds no state of its own: its methods pass straight on to the
 * bridge, session, selection or speed-test object.
 */
#include "Moudule/Setting/RoomServices.h"

#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformRequests.h"
#include "Engine/SpeedTest/QVSpeedTest.h"
#include "Manager/QVUserManager.h"
#include "Main/QVSelectionModel.h"

namespace {

class AppRoomServices final : public IRoomServices
{
public:
    bool isTesting() const override { return QVEngineManager::share()->isTestSeep.load(); }
    void setTesting(bool testing) override { QVEngineManager::share()->isTestSeep.store(testing); }
    bool lineUp() const override { return QVUserManager::share()->lineUp(); }
    bool reconnect() const override { return QVUserManager::share()->reconnect(); }
    int hardwareTypeId() const override { return int(QVSelectionModel::share()->typeId()); }
    QVariantList webPlates() const override { return QVUserManager::share()->webHwConfigArr(); }
    void testRoom(qint32 id, const QString &address, const QString &port) override
    {
        QVSpeedTest::share()->vClienSendTestNetQualityWithID(id, address, port);
    }
    void cancelRoomTest(qint32 id) override { QVSpeedTest::share()->vClienSendCancelNetQualityWithID(id); }
    void startListTest() override { QVSpeedTest::share()->startTestSpeedInMap(); }
    void uploadResults() override { QVSpeedTest::share()->senderTestSpeedPlatformPacket(); }
    void requestQueueLengths(const QString &mid) override { PlatformRequests::share()->sendGetlineupNumWithCode(mid); }
};

// Borrowed, not owned: whoever installs an object must call install(nullptr) before destroying it,
// or current() would return a dangling reference.
IRoomServices *g_installed = nullptr;

} // namespace

IRoomServices &IRoomServices::current()
{
    // Built on the first call, even when a substitute is installed, so a later install(nullptr)
    // has it to fall back on.
    static AppRoomServices app;
    return g_installed ? *g_installed : app;
}

void IRoomServices::install(IRoomServices *services) { g_installed = services; }
