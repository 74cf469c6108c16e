// Golden bytes of every outbound request and platform-link command.
#include "PacketTestSupport.h"

#include "Engine/PlatformPackets/PlatformRoomList.h"

namespace {

using namespace EngineNames;

// Checks, byte for byte, what PlatformRequests hands to its sink. The fixture joins a requests
// object to a RecordingSink, a user manager, a notification recorder and a fixed device id, and
// swaps the standard defaults store for one in a temporary directory, because the test-speed
// upload reads its input from that store. The golden table makes one call per row and compares the
// single packet as hex text. The tests after it cover what a row cannot show: remembered state,
// posted notifications, the order of sends, buffer limits and refusals.
class Requests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The directory is new for each test, so keys saved by one test cannot leak into the next.
        // The assertion above comes first because the path is of no use if the directory could not
        // be made.
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(m_dir.path() + QStringLiteral("/UserDefaults.plist")));
    }
    void TearDown() override
    {
        recorder.flush();
        UserDefaultsStore::setStandard(nullptr);
    }
    // The one packet sent, as hex.
    std::string onePacket()
    {
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion needs a function returning
        // void. The placeholder returned below can never equal a hex string, so the caller's
        // comparison fails as well, and an empty list is not indexed.
        EXPECT_EQ(sink.sent.size(), 1u);
        if (sink.sent.size() != 1 || !sink.sent[0].isPacket)
            return "<none>";
        return toHex(sink.sent[0].bytes);
    }

    QTemporaryDir m_dir;
    RecordingSink sink;
    QVUserManager user;
    NotificationRecorder recorder;
    // Declared after the sink and the user because members are built in declaration order and this
    // one is given both. The fixed device id makes the login rows reproducible: it appears there
    // as 41 41 42 42 and so on.
    PlatformRequests requests{sink, user, NotificationPoster(), [] { return QStringLiteral("AABBCCDDEEFF"); }};
};

// One row of the table. The name becomes the end of the test's name, so it must be unique and use
// only letters, digits and underscores; the bytes are hex text, spaced for reading.
struct Golden
{
    const char *name;
    std::function<void(PlatformRequests &)> send;
    const char *bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a raw
// dump of the struct.
void PrintTo(const Golden &c, std::ostream *os)
{
    *os << c.name;
}

class RequestGolden : public Requests, public ::testing::WithParamInterface<Golden>
{
};

TEST_P(RequestGolden, SendsExactlyThesePacketBytes)
{
    GetParam().send(requests);
    // The expected text is parsed and formatted again, so its spacing does not matter and a
    // mismatch is printed as two readable hex strings.
    EXPECT_EQ(onePacket(), toHex(hex(GetParam().bytes)));
}

// A packet is its number in two bytes, low byte first, then the body's length in two bytes, then
// the body. In p565_code, 35 02 is 0x0235 = 565 and 03 00 counts "P1" with its NUL; the four
// header bytes are not counted. Numbers in the body are low byte first too: 5400000 is 0x005265C0
// and goes out as C0 65 52 00. The p740_typed row pins the narrowing to one byte: 258 is 0x102 and
// leaves as 02.
INSTANTIATE_TEST_SUITE_P(
    Packets, RequestGolden,
    ::testing::Values(
        Golden{"p565_code", [](PlatformRequests &r) { r.sendPackageChangeWithCode("P1"); }, "35 02 03 00 50 31 00"},
        Golden{"p565_no_code", [](PlatformRequests &r) { r.sendPackageChangeWithCode(QString()); }, "35 02 01 00 00"},
        Golden{"p567", [](PlatformRequests &r) { r.sendGetCurIP(); }, "37 02 00 00"},
        Golden{"p569_text_code", [](PlatformRequests &r) { r.sendGetlineupNumWithCode(QString("17")); }, "39 02 04 00 11 00 00 00"},
        Golden{"p569_number_code", [](PlatformRequests &r) { r.sendGetlineupNumWithCode(1003); }, "39 02 04 00 EB 03 00 00"},
        Golden{"p569_not_a_number", [](PlatformRequests &r) { r.sendGetlineupNumWithCode(QString("x")); }, "39 02 04 00 00 00 00 00"},
        Golden{"p571", [](PlatformRequests &r) { r.sendUserline(3); }, "3B 02 04 00 03 00 00 00"},
        Golden{"p573", [](PlatformRequests &r) { r.sendLinkID(); }, "3D 02 00 00"},
        Golden{"p581", [](PlatformRequests &r) { r.sendGetCDSWithCode(QString("9")); }, "45 02 04 00 09 00 00 00"},
        Golden{"p583", [](PlatformRequests &r) { r.sendCloudStorageWithOptState(1); }, "47 02 04 00 01 00 00 00"},
        Golden{"p719", [](PlatformRequests &r) { r.vCliensendRequseReConnectVGameServerWith(0x01020304, -1); },
               "CF 02 09 00 04 03 02 01 FF FF FF FF 00"},
        Golden{"p722_package", [](PlatformRequests &r) { r.vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(1, 5); },
               "D2 02 01 00 01"},
        Golden{"p722_time", [](PlatformRequests &r) { r.vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(2, 5); },
               "D2 02 02 00 02 05"},
        Golden{"p722_zero", [](PlatformRequests &r) { r.vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(0, 6); },
               "D2 02 02 00 00 06"},
        Golden{"p732_coins", [](PlatformRequests &r) { r.vClienSendManualTestSpeedResultToConnectServeWithBillingWay(7, 6, 1003); },
               "DC 02 06 00 EB 03 00 00 07 06"},
        Golden{"p732_package", [](PlatformRequests &r) { r.vClienSendManualTestSpeedResultToConnectServeWithBillingWay(1, 6, 1003); },
               "DC 02 05 00 EB 03 00 00 01"},
        Golden{"p740_hand", [](PlatformRequests &r) { r.vClienSendChangeConnectStylePlatformWith(2); }, "E4 02 01 00 02"},
        Golden{"p740_typed", [](PlatformRequests &r) { r.sendChangeConnectBLWay(258); }, "E4 02 01 00 02"},
        Golden{"p745", [](PlatformRequests &r) { r.vClienRequestUseTime(); }, "E9 02 00 00"},
        Golden{"p747", [](PlatformRequests &r) { r.vClienSettingHangUpTime(5400000); }, "EB 02 04 00 C0 65 52 00"},
        Golden{"p761", [](PlatformRequests &r) { r.sendRequestQuickGameState(); }, "F9 02 00 00"},
        Golden{"p769", [](PlatformRequests &r) { r.vClienSettingConfirmConnection(); }, "01 03 00 00"},
        Golden{"p1077_empty_id", [](PlatformRequests &r) { r.sendWeChatFirstStep(QString()); }, "35 04 06 00 00 04 24 00 00 00"},
        Golden{"p1077_id", [](PlatformRequests &r) { r.sendWeChatFirstStep("AB"); }, "35 04 08 00 41 42 00 04 24 00 00 00"},
        Golden{"p1097", [](PlatformRequests &r) { r.getNewHwConfig(); }, "49 04 00 00"},
        // Step 1 carries the device id (12 characters: length field 18), not the identify text.
        Golden{"p1077_login", [](PlatformRequests &r) { r.wechatLoginWithIdentify("who"); },
               "35 04 12 00 41 41 42 42 43 43 44 44 45 45 46 46 00 04 24 00 00 00"},
        Golden{"p689_login", [](PlatformRequests &r) { r.qqLoginWithIdentify("who"); },
               "B1 02 12 00 41 41 42 42 43 43 44 44 45 45 46 46 00 04 24 00 00 00"},
        Golden{"p1084", [](PlatformRequests &r) { r.wetchatSecondSendRandNum(7, "u", "id"); }, "3C 04 09 00 69 64 00 07 00 00 00 75 00"},
        Golden{"p691", [](PlatformRequests &r) { r.qqSecondSendRandNum(-2, "", ""); }, "B3 02 06 00 00 FE FF FF FF 00"},
        Golden{"p1088", [](PlatformRequests &r) { r.wetchatThird(); }, "40 04 00 00"},
        Golden{"p693", [](PlatformRequests &r) { r.qqThird(); }, "B5 02 00 00"}),
    [](const ::testing::TestParamInfo<Golden> &info) { return std::string(info.param.name); });

// The identify text is not in the bytes of the first step, so its being kept for later can be seen
// only through unionID().
TEST_F(Requests, FirstLoginStepRemembersIdentifyAndDeviceId)
{
    requests.qqLoginWithIdentify(QStringLiteral("ident"));
    EXPECT_EQ(requests.unionID(), QStringLiteral("ident"));
    EXPECT_EQ(requests.UDID(), QStringLiteral("AABBCCDDEEFF"));
}

TEST_F(Requests, PackageChangeMarksTheChangePending)
{
    // An empty code is enough: the change is marked pending whether or not a code is given.
    requests.sendPackageChangeWithCode(QString());
    EXPECT_TRUE(user.isChangePackageIng());
}

TEST_F(Requests, TestSpeedUploadOfOneRoom)
{
    // The upload looks these values up by key, so the spellings here must stay the same as those
    // it reads.
    UserDefaults_save(QVariantMap{{"userId", 1}, {"pingListVerison", 2}, {"count", 3}}, kUserDefaultsKey_TestSpeedBaseData);
    UserDefaults_save(QString("0"), kUserDefaultsKey_IsPing);
    UserDefaults_save(QVariantList{QVariantMap{{"mMid", 7}, {"mName", "a"}, {"mIP", "1.2.3.4"}, {"mPort", 8000}, {"mPing", 20}, {"mBidwidth", 900}}},
                      kUserDefaultsKey_TestSpeedData);
    requests.senderTestSpeedPlatformPacket();
    // The body is 0x25 = 37 bytes: 13 fixed ones (4 + 4 + 1 + 4), then 24 for the room (4 for the
    // id, 2 for "a", 8 for the address, 2 for the port, 4 and 4). The 03 in the fixed part is the
    // saved count, not the number of rooms that follow, which is one.
    EXPECT_EQ(onePacket(), toHex(hex("45 04 25 00 | 01 00 00 00 02 00 00 00 00 03 00 00 00 | "
                                     "07 00 00 00 61 00 31 2E 32 2E 33 2E 34 00 40 1F 14 00 00 00 84 03 00 00")));
    recorder.flush();
    EXPECT_EQ(recorder.names(), QStringList{kNotificationName_SendPlatformPacket});
}

TEST_F(Requests, TestSpeedUploadKeepsTheSignedPortAndZerosWithoutBaseData)
{
    // A port above 32767 is stored negative (as the room list carries it) and goes back out as the same
    // 16 bits; the connection itself uses the unsigned value.
    const QVariantMap room{{"mMid", 1}, {"mName", ""}, {"mIP", ""}, {"mPort", -1}, {"mPing", 0}, {"mBidwidth", 0}};
    UserDefaults_save(QVariantList{room}, kUserDefaultsKey_TestSpeedData);
    requests.senderTestSpeedPlatformPacket();
    // The length 0x1D = 29 is the 13 fixed bytes, all zero here, plus 16 for the room. An empty
    // name or address still takes its NUL, which is why two single 00 bytes stand before the port.
    EXPECT_EQ(onePacket(), toHex(hex("45 04 1D 00 00000000 00000000 00 00000000 01000000 00 00 FF FF 00000000 00000000")));
    EXPECT_EQ(PlatformRoomList::connectPort(room), 65535);
}

TEST_F(Requests, TestSpeedUploadWithoutRoomsSendsAndPostsNothing)
{
    requests.senderTestSpeedPlatformPacket();
    // Flushed before looking, so that a notification still waiting for delivery would be caught
    // too.
    recorder.flush();
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_TRUE(recorder.notes.empty());
}

// Packet 1093 goes out in a 2,048-byte buffer: the rooms that would not fit are left out whole, and the
// rooms after a long one still go when they fit.
TEST_F(Requests, TestSpeedUploadFitsItsTwoKilobyteBuffer)
{
    // The id of the last room is checked beside the count, because a count alone would not show
    // which rooms were left out.
    struct Case
    {
        const char *what;
        QVariantList rooms;
        int sentRooms;
        qint32 lastMid;
    };
    auto roomOf = [](int mid, const QString &name) {
        return QVariantMap{{"mMid", mid}, {"mName", name}, {"mIP", "10.0.0.1"}, {"mPort", 1}, {"mPing", 0}, {"mBidwidth", 0}};
    };
    QVariantList hundred;
    // Padding the number to two digits keeps the rooms equal in size: 4 for the id, 7 for
    // "Room00", 9 for the address, then 2 + 4 + 4. A 68th room would bring the packet to 2,057
    // bytes, so ids 0 to 66 go.
    for (int i = 0; i < 100; ++i)
        hundred.append(roomOf(i, QStringLiteral("Room%1").arg(i, 2, 10, QLatin1Char('0')))); // 30 bytes each
    const QVariantList longFirst{roomOf(1, QString(3000, QChar('n'))), roomOf(2, "ab"), roomOf(3, "cd")};
    const std::vector<Case> cases = {
        {"100 rooms of 30 bytes: 17 + 67 x 30 = 2,027 bytes", hundred, 67, 66},
        {"a room longer than the buffer is left out, the next ones go", longFirst, 2, 3},
    };
    for (const Case &c : cases) {
        // Both cases share one sink, so the packet of the case before must go first.
        sink.sent.clear();
        UserDefaults_save(c.rooms, kUserDefaultsKey_TestSpeedData);
        requests.senderTestSpeedPlatformPacket();
        ASSERT_EQ(sink.sent.size(), 1u) << c.what;
        const QByteArray &p = sink.sent[0].bytes;
        // The casts to quint8 matter where char is signed: the first case has length 2,023 =
        // 0x07E7, and E7 would otherwise widen to a negative number.
        const int length = quint8(p[2]) | quint8(p[3]) << 8;
        EXPECT_EQ(p.size(), 4 + length) << c.what;
        EXPECT_LE(p.size(), 2048) << c.what;
        int sent = 0;
        qint32 lastMid = -1;
        // Starts behind the 4 header bytes and the 13 fixed ones. Rooms have no length of their
        // own, so the walk finds the end of both strings by their NUL.
        for (int at = 4 + 13; at < p.size(); ++sent) {
            lastMid = qint32(quint32(quint8(p[at])) | quint32(quint8(p[at + 1])) << 8 | quint32(quint8(p[at + 2])) << 16 |
                             quint32(quint8(p[at + 3])) << 24);
            at += 4;
            at = p.indexOf('\0', at) + 1; // name
            at = p.indexOf('\0', at) + 1; // address
            // Port, ping and bandwidth.
            at += 2 + 4 + 4;
        }
        EXPECT_EQ(sent, c.sentRooms) << c.what;
        EXPECT_EQ(lastMid, c.lastMid) << c.what;
    }
}

TEST_F(Requests, ClosePlatformSocketSetsTheIgnoreFlagFirst)
{
    requests.vClienClosePlatformSocket();
    EXPECT_TRUE(UserDefaults_getBool(kUserDefaultsKey_IgnoreErrorMessage));
    ASSERT_EQ(sink.sent.size(), 1u);
    // The leading false marks a link command and not a packet; 16 is its number, and its body is
    // empty.
    EXPECT_EQ(sink.sent[0], (SentItem{false, 16, QByteArray()}));

    // Clears the flag left by the first call, so the next check shows that the second way of
    // closing does not set it.
    UserDefaults_save(QVariant(), kUserDefaultsKey_IgnoreErrorMessage);
    requests.vClienCmdClosePlatformSocket();
    EXPECT_FALSE(UserDefaultsStore::standard()->contains(kUserDefaultsKey_IgnoreErrorMessage));
    EXPECT_EQ(sink.sent.back(), (SentItem{false, 16, QByteArray()}));
}

TEST_F(Requests, LinkCommandBodies)
{
    requests.setRedirect({5, 6, "fe.example", 0x1F90});
    requests.vClienOpenFrontendServerSocket();
    requests.vClienSetSkipLoginProc(0);
    requests.vClienSettingAccount("acc");
    // The address goes out with its NUL, then the port in four bytes: 0x1F90 becomes 90 1F 00 00.
    // The redirect's first two values, 5 and 6, are not part of the body.
    const std::vector<SentItem> expected{{false, 18, hex("66 65 2E 65 78 61 6D 70 6C 65 00 90 1F 00 00")},
                                         {false, 30, hex("00 00 00 00")},
                                         {false, 32, hex("61 63 63 00")}};
    EXPECT_EQ(sink.sent, expected);
}

TEST_F(Requests, OverlongAccountOrAddressIsRefused)
{
    // 1,023 bytes and the NUL fill the 1,024-byte command buffer; one byte more is refused.
    requests.vClienSettingAccount(QString(1023, QChar('a')));
    EXPECT_EQ(sink.sent.size(), 1u);
    requests.vClienSettingAccount(QString(1024, QChar('a')));
    // 1,020 characters, the NUL and the four port bytes make 1,025, one more than the buffer
    // holds. The count below stays at the one account that was accepted.
    requests.setRedirect({0, 0, QString(1020, QChar('h')), 80});
    requests.vClienOpenFrontendServerSocket();
    EXPECT_EQ(sink.sent.size(), 1u);
}

TEST_F(Requests, OverlongLoginStepIsRefused)
{
    // The login step is dropped whole and not cut short to fit.
    requests.wetchatSecondSendRandNum(1, QString(1500, QChar('u')), QString(1500, QChar('i')));
    EXPECT_TRUE(sink.sent.empty());
}

TEST_F(Requests, MouseModeIsPostedAtOnceThenSentAsThePairThatForcesIt)
{
    QStringList order;
    // The handler notes how many sends had happened when it ran. No flush comes between the call
    // and the check, so the notification has to be delivered inside the call.
    Notification_register(kNotificationName_MouseModeUpdate, static_cast<const void *>(&order), [&](const QVariantMap &info) {
        order << QStringLiteral("note %1 after %2 sends").arg(info.value("mode").toInt()).arg(sink.sent.size());
    });
    requests.vClienSettingMiceMode(0);
    requests.vClienSettingMiceMode(1);
    // The handler holds a reference to a local, so it must be removed before the test returns.
    Notification_removeAll(static_cast<const void *>(&order));
    EXPECT_EQ(order, (QStringList{"note 0 after 0 sends", "note 1 after 2 sends"}));
    // The opposite value goes first each time: mode 0 sends 1 then 0, and mode 1 sends 0 then 1.
    const std::vector<SentItem> expected{{false, 33, hex("01000000")},
                                         {false, 33, hex("00000000")},
                                         {false, 33, hex("00000000")},
                                         {false, 33, hex("01000000")}};
    EXPECT_EQ(sink.sent, expected);
}

} // namespace
