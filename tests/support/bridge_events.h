#pragma once
// The engine's messages and the platform's packets of a session as the running client receives them: each
// call writes the bytes the engine would send and hands them to a real bridge (QVEngineManager) and platform
// packet dispatcher, which decode them and post the events on the main loop as they do in the client; the
// call returns once those posts have been delivered (typed signals and named notifications of EngineEvents).
// Commands the bridge would send go nowhere: its channel is never opened.

#include <QImage>
#include <QString>

#include <memory>

#include "support/idle_engine.h"
#include "support/manualscheduler.h"

class PlatformPacketDispatcher;
class PlatformRequests;
class QVEngineManager;
class QVUserManager;

namespace qvtest {

class BridgeEvents
{
public:
    // Events go to EngineEvents::share(), as the client's posts do; the bridge judges texts against `user`.
    explicit BridgeEvents(QVUserManager &user);
    ~BridgeEvents();
    BridgeEvents(const BridgeEvents &) = delete;
    BridgeEvents &operator=(const BridgeEvents &) = delete;

    // ----- engine messages
    // Message 27: the stream connection up (0) or lost (1).
    void connectState(int isSuccess);
    // Message 2 texts: the service stopped, the session left with the computer kept, the video undecodable.
    void exitComputer();
    void leaveComputer();
    void decodeFailed();
    // Message 8.
    void disconnectReason(int reason);
    // Message 2 with a text of the platform's that refuses the account (a login elsewhere, a wrong password).
    void loginError(const QString &text);
    // Message 2 with a text that ends the session's service outside a login ("世界服已满！").
    void serviceEnded(const QString &text);
    // Message 2: the platform link of the signed-in user lost, while nothing closed it on purpose.
    void disconnectService();
    // Messages 12, 14 and 13.
    void cursorShow(uint isShow);
    void cursorPos(int x, int y);
    void cursorImage(const QImage &image, int hotSpotX, int hotSpotY);
    // Message 37, kind 2.
    void currentResolution(qint64 width, qint64 height);
    // Message 37, kind 8: the cloud computer is restarting.
    void cloudComputerRestarting();

    // ----- platform packets (message 23)
    void receivePay(quint32 coupon, int configId);           // 738: the points run out
    void receiveChangeStyle(quint32 coupon, qint32 configId); // 739: the free time runs out
    void setTimePlaneResult(quint8 result, const QString &message); // 748: the hang-up time's answer

    // ----- the session's own request: the mouse mode, set through the platform requests
    void mouseModeUpdate(int mode);

private:
    void message(quint32 id, const QByteArray &body);
    void packet(quint16 id, const QByteArray &body);
    // Runs the main loop until every post queued so far has been delivered.
    void flush();

    QVUserManager &m_user;
    IdleEngine m_engine;
    ManualScheduler m_scheduler;
    std::unique_ptr<QVEngineManager> m_bridge;
    std::unique_ptr<PlatformRequests> m_requests;
    std::unique_ptr<PlatformPacketDispatcher> m_packets;
};

} // namespace qvtest
