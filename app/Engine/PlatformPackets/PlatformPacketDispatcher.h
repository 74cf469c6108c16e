#pragma once

#include <QByteArrayView>
#include <QMutex>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "Engine/PlatformPackets/PlatformPacketServices.h"

class PlatformPacketReader;
class PlatformRequests;
class QVEngineManager;
class QVUserManager;

// The application's one reader of platform packets: the body of every local message 23 comes here, on
// the bridge's receive thread, one packet at a time. Each packet of the catalogue becomes model updates
// (QVUserManager, user defaults, the notice and hardware-configuration stores), follow-up requests and
// notifications posted to the main thread, in that order. Unknown and ignored ids do nothing.
class PlatformPacketDispatcher
{
public:
    // Delays of the redirect's reconnect and of the "machine reserved" countdown, and the seconds the
    // countdown takes off the time the platform gives.
    static constexpr double kFrontendOpenDelay = 0.1;
    static constexpr double kLineUpCountdownDelay = 2.0;
    static constexpr quint32 kLineUpCountdownDeduction = 3;

    struct Deps
    {
        PlatformRequests *requests = nullptr;  // required
        IPlatformScheduler *scheduler = nullptr; // required
        // The redirect's open of the new link: a timer that does not wait for the main thread (a quit holds
        // it while the stop it sent is owed to the new link). `scheduler` when none.
        IPlatformScheduler *linkScheduler = nullptr;
        QVUserManager *user = nullptr;          // QVUserManager::share() when none
        INoticeStore *notices = nullptr;         // platform messages are dropped (with a log line) when none
        NotificationPoster post;                 // postOnMainQueue when empty
        std::function<void(const QVariantList &)> saveHwConfigData; // QVHwConfigModel::saveHwConfigData when empty
        std::function<QString()> now;            // local time "yyyy-MM-dd HH:mm:ss" when empty
    };

    explicit PlatformPacketDispatcher(Deps deps);

    // The process-wide dispatcher: the one the composition root made (before the engine is loaded) and
    // installed, else one over PlatformRequests::share(), real timers and the session state, with its
    // message-23 handler installed on QVEngineManager::share(), made on first use and never released.
    // Platform messages are dropped until a notice store exists.
    static PlatformPacketDispatcher *share();
    static void installShared(PlatformPacketDispatcher *dispatcher);
    // Makes this dispatcher the bridge's reader of platform packets (message 23).
    void install(QVEngineManager &manager);
    ~PlatformPacketDispatcher();
    PlatformPacketDispatcher(const PlatformPacketDispatcher &) = delete;
    PlatformPacketDispatcher &operator=(const PlatformPacketDispatcher &) = delete;

    // Receive thread: one relayed platform packet (u16 id, u16 body length, body). The header's length is
    // not trusted; the handler reads its fields from what is there. Fewer than 4 bytes: dropped.
    void handleRecvPlatformPacket(const char *data, int length);
    void handleRecvPlatformPacket(QByteArrayView packet);

    // Any thread: drops a pending "machine reserved" countdown, and any that a state read before now would
    // still start (the account signed out, or a login begins on a fresh link).
    void cancelLineUpCountdown();
    // Any thread: the account ends (it signed out, or a login begins on a fresh link): its countdowns go, and so
    // does a redirect's open still pending, which would present the account that ended at the new frontend.
    void endAccount();

    // Whether the catalogue names this id (ignored ids included).
    static bool isCatalogued(quint16 packetId);

private:
    using Handler = void (PlatformPacketDispatcher::*)(PlatformPacketReader &);
    struct Entry
    {
        quint16 id;
        Handler handler;
    };
    static const Entry kCatalogue[];
    static const quint16 kIgnored[];

    void post(const QString &name, const QVariantMap &info = QVariantMap());
    void replaceTimer(std::shared_ptr<dispatchAfter> &slot, std::shared_ptr<dispatchAfter> next);
    // Keeps the countdown of a state read in the given account generation; cancelled at once when that
    // generation has ended meanwhile.
    void addLineUpCountdown(quint64 generation, std::shared_ptr<dispatchAfter> countdown);
    quint64 accountGeneration();

    // Queue, redirect and session start.
    void onRedirect(PlatformPacketReader &r);
    void onFrontendConnected(PlatformPacketReader &r);
    void onCloudComputerState(PlatformPacketReader &r);
    void onChooseRoom(PlatformPacketReader &r);
    void onLineUpTime(PlatformPacketReader &r);
    void onLineUpClose(PlatformPacketReader &r);
    void onLineUpSuccess(PlatformPacketReader &r);
    void onCanConnect(PlatformPacketReader &r);
    // WeChat and QQ login.
    void onWeChatFirstAnswer(PlatformPacketReader &r);
    void onQQFirstAnswer(PlatformPacketReader &r);
    void onWeChatScanned(PlatformPacketReader &r);
    void onQQScanned(PlatformPacketReader &r);
    void onWeChatSecondAnswer(PlatformPacketReader &r);
    void onQQSecondAnswer(PlatformPacketReader &r);
    void firstAnswer(PlatformPacketReader &r, bool qq);
    void scanned(PlatformPacketReader &r, bool qq);
    void secondAnswer(PlatformPacketReader &r, bool qq);
    // Packages.
    void onPackageList(PlatformPacketReader &r);
    void onPackageAdded(PlatformPacketReader &r);
    void onPackageRemoved(PlatformPacketReader &r);
    void onPackageUpdated(PlatformPacketReader &r);
    void onPackageChangeResult(PlatformPacketReader &r);
    void savePackages(quint16 packetId, const QVariantList &packages);
    // Machine rooms, configurations, lines and link id.
    void onRoomList(PlatformPacketReader &r);
    void onHwConfigList(PlatformPacketReader &r);
    void onTestSpeedAccepted(PlatformPacketReader &r);
    void onLineupNum(PlatformPacketReader &r);
    void onMidLineupNumber(PlatformPacketReader &r);
    void onCurIP(PlatformPacketReader &r);
    void onReconnectLine(PlatformPacketReader &r);
    void onUserLineResult(PlatformPacketReader &r);
    void onLinkIdPushed(PlatformPacketReader &r);
    void onLinkIdAnswer(PlatformPacketReader &r);
    // Cloud disk, notices and in-session services.
    void onCloudDiskServer(PlatformPacketReader &r);
    void onCloudDiskSizes(PlatformPacketReader &r);
    void onPlatformMessage(PlatformPacketReader &r);
    void onUseTime(PlatformPacketReader &r);
    void onHangUpResult(PlatformPacketReader &r);
    void onPointsRunningOut(PlatformPacketReader &r);
    void onFreeTimeRunningOut(PlatformPacketReader &r);
    // Quick game.
    void onQuickGameProgress(PlatformPacketReader &r);
    void onQuickGameProgress2(PlatformPacketReader &r);
    void quickGameProgress(quint32 code, const QString &text);
    void onQuickGameLoginState(PlatformPacketReader &r);
    void onQuickGameSecondPwdState(PlatformPacketReader &r);
    void onQuickGameSetSecondPwd(PlatformPacketReader &r);
    // Read and dropped.
    void onIgnoredOneByte(PlatformPacketReader &r);
    void onIgnoredFiveStrings(PlatformPacketReader &r);

    Deps m_deps;
    QMutex m_timerMutex; // guards the two handles below
    std::shared_ptr<dispatchAfter> m_frontendOpen;
    // The countdowns of reserved states still to come, each posting its own success (m_timerMutex).
    std::vector<std::shared_ptr<dispatchAfter>> m_lineUpCountdowns;
    // Counts the ends of accounts (cancelLineUpCountdown; m_timerMutex).
    quint64 m_accountGeneration = 0;
    // The account generation at the last redirect (receive thread).
    quint64 m_redirectAccount = 0;
};
