#pragma once
// cloudsim::Catalogue: what the test platform offers a signed-in user, with plausible content: the
// hardware configurations (prices per quarter hour in points and in activity coins), the user's
// packages, the machine rooms with their provinces, cities, games, configurations and network lines,
// the platform notices and the user record (points, free minutes, activity coins). It also writes
// the wire bodies of the packets that carry them, each within the bounds the client's readers take.
//
// Plain data: built once from the options, then read from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cloudsim {

// One hardware configuration ("plate").
struct HwConfig
{
    int32_t typeId = 0;
    std::string typeName;      // plate name: "标准", "尊享", "免费", "高级"
    int32_t vipFee = 0;        // points per 15 minutes for members
    int32_t guestFee = 0;      // points per 15 minutes for everybody else
    bool enabled = true;
    std::string configuration; // CPU / GPU / memory
    int32_t activeVipFee = 0;  // activity coins per 15 minutes for members
    int32_t activeGuestFee = 0;
};

// One package the user owns.
struct Package
{
    std::string code;
    std::string code2;
    std::string name;
    std::string startDate;
    uint32_t months = 0;
    uint32_t minutesPerMonth = 0;
    uint32_t hourStart = 0;
    uint32_t hourEnd = 23;
    uint32_t minutes = 0;
    uint32_t config = 0; // the hardware type id it is valid for
    uint32_t hourInUsing = 0;
    int8_t type = 0;     // 0 single card, 1 period card
    int8_t currentState = 0;
    std::string spare;
};

// Room states as the room list carries them.
enum class RoomState : int8_t
{
    Maintenance = 0,
    Open = 1,
    Hidden = 2,
};

// One network line of a room.
struct RoomLine
{
    std::string name; // operator: "电信", "联通", "移动"
    std::string ip;
    bool main = false;
};

// One machine room of the room list.
struct Room
{
    int32_t mid = 0;
    std::string name;
    int port = 0; // its speed-test endpoint on 127.0.0.1
    std::string province; // spelled as the map's region names: "湖南省", "北京市"
    std::string city;
    std::string games;
    RoomState state = RoomState::Open;
    std::vector<int32_t> configs; // hardware type ids the room offers
    std::vector<RoomLine> lines;

    // The JSON texts of the record (mIDC_details and mIDC_config).
    std::string detailsJson() const;
    std::string configJson() const;
};

// One platform notice (packet 1488).
struct Notice
{
    uint32_t id = 0;
    std::string title;
    int8_t type = 0;
    std::string text;
    std::string sender;
    int8_t rewardMode = 0; // 1: the extra text is a gift code
    uint32_t rewardNumber = 0;
    std::string extra;
};

// The signed-in user's balances.
struct UserBalances
{
    uint32_t integral = 1280;    // 积分 (the points shop's currency)
    uint32_t points = 600;       // "Tarvik点" (coupon)
    uint32_t freeMinutes = 20;   // free-use minutes (coin)
    uint32_t activityCoins = 40; // activity coins (chestTimes)
    uint8_t vipLevel = 1;
};

struct CatalogueOptions
{
    // Hardware type ids offered, from 2, 4, 5, 6; each room offers those of them it has.
    std::vector<int32_t> hardware = {2, 4, 5, 6};
    bool packages = true;
    // Every package usable at every hour (0 to 23), whatever the clock of the machine a test runs on.
    bool packagesAllDay = false;
    // Room numbers (1-based, in list order) shown in maintenance or hidden.
    std::vector<int> maintenanceRooms;
    std::vector<int> hiddenRooms;
    // Extra notices after the two built-in ones; noNotices drops the built-in ones.
    std::vector<std::string> notices;
    bool noNotices = false;
    // Distinct notices more, made up, after those above (a platform flooding the client).
    int noticeFlood = 0;
    // Notices the platform sends while a session runs (TestCloudConfig::sessionNoticeDelay after each
    // session starts), not at sign-in.
    std::vector<std::string> sessionNotices;
    UserBalances balances;
    std::string hangUpText = "挂机时间设置成功";
    // The platform's lists claim kLongListCount entries: after the real ones, made-up entries fill each
    // packet to its body limit (the room list, the configuration list and, with its 16-bit count, the
    // package list).
    bool longLists = false;
    // Put in front of every text the platform sends for a user to read: the packages' names, the rooms' names
    // and games, the notices' titles and texts (a platform serving markup, say).
    std::string textPrefix;
};

// Bounds the client's readers and the wire put on what the catalogue writes.
constexpr size_t kMaxPacketBody = 0xFFFF;  // a platform packet's 16-bit body length
constexpr size_t kMaxText = 1024;          // one text of the user record, and the longest notice text accepted
constexpr int kMaxRooms = 50;
// The count a long list announces (far more than one packet can carry).
constexpr int32_t kLongListCount = 100000;

class Catalogue
{
public:
    // The catalogue for these options, with one room per speed-test port (ports in list order).
    // An empty error() means the options are sound.
    Catalogue(const CatalogueOptions &options, const std::vector<int> &roomPorts);
    const std::string &error() const { return m_error; }

    const std::vector<HwConfig> &hardware() const { return m_hardware; }
    const std::vector<Package> &packages() const { return m_packages; }
    const std::vector<Room> &rooms() const { return m_rooms; }
    const std::vector<Notice> &notices() const { return m_notices; }
    const std::vector<Notice> &sessionNotices() const { return m_sessionNotices; }
    const CatalogueOptions &options() const { return m_options; }
    const Room *room(int32_t mid) const;
    const Package *package(const std::string &code) const;

    // The plate names of the built-in hardware table, by type id ("" for an unknown one).
    static std::string plateName(int32_t typeId);

    // Wire bodies.
    std::vector<uint8_t> initHwConfigBody() const;                  // 1091: count, {type, name, fees, enabled}
    std::vector<uint8_t> hwConfigListBody() const;                  // 1098: all eight fields
    std::vector<uint8_t> packageListBody() const;                   // 394
    std::vector<uint8_t> roomListBody(int32_t userId) const;        // 1092
    static std::vector<uint8_t> noticeBody(const Notice &notice);  // 1488
    std::vector<uint8_t> userRecordBody(const std::string &userName) const; // 392, with the options' balances
    std::vector<uint8_t> userRecordBody(const std::string &userName, const UserBalances &balances) const;
    std::vector<uint8_t> queueLengthsBody(int32_t mid) const;       // 570 for a room
    static std::vector<uint8_t> roomListBody(const std::vector<Room> &rooms, int32_t userId);

private:
    CatalogueOptions m_options;
    std::string m_error;
    std::vector<HwConfig> m_hardware;
    std::vector<Package> m_packages;
    std::vector<Room> m_rooms;
    std::vector<Notice> m_notices;
    std::vector<Notice> m_sessionNotices;
};

// "2,4,6" -> {2, 4, 6}; nullopt for anything but distinct known type ids (2, 4, 5, 6).
std::optional<std::vector<int32_t>> parseHardwareSet(const std::string &text);

} // namespace cloudsim
