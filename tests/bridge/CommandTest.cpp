// Command frames as the engine receives them, and sends from two threads at once.
#include "BridgeTestSupport.h"

#include <atomic>
#include <thread>

using namespace bridgetest;

namespace {

// One command and the frame it must produce. The body is given unmasked, as the peer stores it,
// and the name appears in failure messages.
struct CommandCase
{
    const char *name;
    std::function<void(QVEngineManager &)> send;
    quint32 id;
    QByteArray body;
};

class CommandTest : public BridgeFixture
{
};

TEST_F(CommandTest, EachCommandSendsItsGoldenFrame)
{
    openChannel();
    // The bodies show the encoding rules. Texts end in a zero byte, so "ab" and "pw" give 61 62 00
    // 70 77 00, and an absent host label is a lone zero byte. Service numbers keep only their low
    // byte: 258 is 0x0102 and is sent as 02. Settings are 32-bit little-endian: 300 gives 2c 01 00
    // 00 and -2 gives fe ff ff ff.
    const std::vector<CommandCase> cases = {
        {"login", [](QVEngineManager &b) { b.vClienSendLoginWithAccount("ab", "pw"); }, 0, hex("616200707700")},
        {"login, empty password", [](QVEngineManager &b) { b.vClienSendLoginWithAccount("ab", ""); }, 0, hex("61620000")},
        {"login, UTF-8 account", [](QVEngineManager &b) { b.vClienSendLoginWithAccount(QStringLiteral("云"), "x"); }, 0,
         hex("e4ba9100" "7800")},
        {"request service, low bytes", [](QVEngineManager &b) { b.vClienSendRequestServiceWithBillingWay(258, 5); }, 1,
         hex("0205")},
        {"exit queue", [](QVEngineManager &b) { b.vClienSendExitLineUp(); }, 7, {}},
        {"logout", [](QVEngineManager &b) { b.vClienSendLogout(); }, 9, {}},
        {"manual break", [](QVEngineManager &b) { b.vClienCmdManualBreak(); }, 10, {}},
        {"service stop", [](QVEngineManager &b) { b.vClienCmdServiceStop(); }, 11, {}},
        {"init info", [](QVEngineManager &b) { b.vClienSendRequestInitInfo(); }, 15, {}},
        {"open platform", [](QVEngineManager &b) { b.openPlatformSocket(); }, 17, hex("1100000008000000")},
        {"quality", [](QVEngineManager &b) { b.vClienSendSettingQuality(-2); }, 20, hex("feffffff")},
        {"fps", [](QVEngineManager &b) { b.vClienSendSettingFps(3); }, 21, hex("03000000")},
        {"bandwidth", [](QVEngineManager &b) { b.vClienSendSettingBandwidth(300); }, 22, hex("2c010000")},
        {"device type", [](QVEngineManager &b) { b._senderDeviceType(); }, 25, hex("04")},
        {"connect cancel", [](QVEngineManager &b) { b.vClieneCmdGameSvcConnectCancel(); }, 26, {}},
        {"engine version", [](QVEngineManager &b) { b._senderEngineVersion(); }, 31, hex("24000000")},
        {"host label", [](QVEngineManager &b) { b._sendPlatformHostname(QStringLiteral("g")); }, 34, hex("6700")},
        {"host label absent", [](QVEngineManager &b) { b._sendPlatformHostname(std::nullopt); }, 34, hex("00")},
        {"hardware list request", [](QVEngineManager &b) { b.vClienNewHWConnection(5); }, 24, hex("49040000")},
        {"platform packet", [](QVEngineManager &b) { b.sendPlatformPacket(hex("d20202000205")); }, 24,
         hex("d20202000205")},
        {"engine command", [](QVEngineManager &b) { b.sendEngineCommand(32, hex("616200")); }, 32, hex("616200")},
    };
    for (const CommandCase &c : cases) {
        // Removes the previous case's frame, so that frames[0] belongs to this command.
        peer.clearFrames();
        c.send(*bridge);
        const std::vector<Frame> frames = peer.waitFrames(1);
        // Must stop the test on failure: after a timeout the list is empty and frames[0] would be
        // out of bounds.
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].id, c.id) << c.name;
        EXPECT_EQ(frames[0].body.toHex(), c.body.toHex()) << c.name;
    }
}

TEST_F(CommandTest, OversizeBodiesAreRefusedAndTheChannelStaysUsable)
{
    openChannel();
    bridge->vClienSendLoginWithAccount(QString(3000, QLatin1Char('a')), "pw");    // over 2048
    bridge->_sendPlatformHostname(QString(300, QLatin1Char('h')));                  // over 256
    bridge->sendPlatformPacket(QByteArray(int(UC::kMaxBody) + 1, 'x'));             // over the channel limit
    // The logout shows that the three calls before it sent nothing. Frames arrive in order, so a
    // body that had slipped through would be frames[0] in its place.
    bridge->vClienSendLogout();
    const std::vector<Frame> frames = peer.waitFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 9u);
}

TEST_F(CommandTest, LargeBodiesWithUnmaskedPayloadArriveIntact)
{
    openChannel();
    QByteArray packet;
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a body
    // shifted by a few bytes does not compare equal.
    for (int i = 0; i < 5000; ++i)
        packet.append(char(i * 7));
    bridge->sendPlatformPacket(packet);
    const std::vector<Frame> frames = peer.waitFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].body, packet);
}

// The main thread and the receive thread both send; frames must never interleave.
TEST_F(CommandTest, FramesFromTwoThreadsDecodeIntact)
{
    openChannel();
    constexpr int kPerThread = 1500;
    auto bodyFor = [](int thread, int i) {
        // Sizes cross the whole-frame masking limit so both framing paths are exercised.
        const int size = 5 + (i * 37) % 700;
        // Sizes run from 5 to 704: i = 18 gives 5 + 666 = 671, and i = 19 gives 5 + 703 % 700 = 8.
        // The minimum of 5 leaves room for the 4-byte index and at least one byte of the thread's
        // letter.
        QByteArray b(size, char('A' + thread));
        // The index makes each body of a thread distinct, so a lost, doubled or reordered frame
        // shows up in the comparison.
        std::memcpy(b.data(), &i, 4);
        return b;
    };
    // This thread's frames carry id 20 and the other's id 24, which is how the check below tells
    // the senders apart.
    std::thread a([&] {
        for (int i = 0; i < kPerThread; ++i)
            bridge->sendEngineCommand(20, bodyFor(0, i));
    });
    std::thread b([&] {
        for (int i = 0; i < kPerThread; ++i)
            bridge->sendPlatformPacket(bodyFor(1, i));
    });
    // Both threads use the bridge and bodyFor by reference, so they must end before the test
    // leaves this scope.
    a.join();
    b.join();
    const std::vector<Frame> frames = peer.waitFrames(2 * kPerThread, std::chrono::seconds(20));
    ASSERT_EQ(frames.size(), size_t(2 * kPerThread));
    // The two threads may mix in any order, but the frames of one thread must arrive in the order
    // it sent them; next holds the index expected from each.
    int next[2] = {0, 0};
    for (const Frame &f : frames) {
        const int thread = f.id == 20 ? 0 : (f.id == 24 ? 1 : -1);
        // Stops before next is indexed with -1.
        ASSERT_GE(thread, 0) << "unexpected id " << f.id;
        EXPECT_EQ(f.body, bodyFor(thread, next[thread])) << "thread " << thread << " frame " << next[thread];
        ++next[thread];
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
}

} // namespace
