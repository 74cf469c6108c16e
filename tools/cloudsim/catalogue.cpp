/*
 * Builds a make-believe cloud computer platform from a set of options and encodes it as packet
 * bodies. The constructor does all the choosing: it filters the plates, derives packages and rooms
 * from them, adds notices and leaves a message in m_error when the options do not fit together.
 * After that the const methods only read those lists and write them field by field with
 * UC::WireWriter, so the order of the put calls is the packet layout. With longLists on, the list
 * bodies are topped up with invented records that exist only in the bytes, never in the lists.
 */
#include "catalogue.h"

#include "platform/Net/frontenddata.h"
#include "platform/Net/wire.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace cloudsim {

namespace {

// The four plates, cheapest first by guest fee once stored. A fee is points, and hundredths of a yuan,
// per quarter hour: 100 is 4 yuan (400 points) an hour.
const HwConfig kHardware[] = {
    {2, "标准", 100, 125, true, "CPU: Intel i5-10400 6核12线程 | GPU: GTX 1060 6GB | 内存: 16GB", 6, 8},
    {4, "尊享", 250, 300, true, "CPU: Intel i7-10700 8核16线程 | GPU: RTX 2070 8GB | 内存: 32GB", 15, 20},
    {5, "免费", 0, 0, true, "CPU: Intel i3-10100 4核8线程 | GPU: GTX 1050 Ti 4GB | 内存: 8GB", 0, 0},
    {6, "高级", 175, 200, true, "CPU: Intel i7-9700 8核8线程 | GPU: RTX 2060 6GB | 内存: 16GB", 10, 14},
};

// One city that rooms are named after. Rooms copy these texts, and only the copies get the text
// prefix.
struct Place
{
    const char *stem; // the room name's city part
    const char *province;
    const char *city;
    const char *games;
};

// The order decides which room gets which city: room index i takes entry i % 12, so inserting an
// entry renames the rooms after it.
const Place kPlaces[] = {
    {"长沙", "湖南省", "长沙市", "星海远征、铁骑风云、幻境奇缘"},
    {"北京", "北京市", "北京市", "荒原求生、长歌行、机甲纪元"},
    {"上海", "上海市", "上海市", "幻境奇缘、云海仙途、极速狂飙"},
    {"广州", "广东省", "广州市", "星海远征、枪火前线、地城勇者"},
    {"杭州", "浙江省", "杭州市", "长歌行、剑影江湖"},
    {"成都", "四川省", "成都市", "荒原求生、枪火前线、蜀道山河"},
    {"武汉", "湖北省", "武汉市", "星海远征、守望之城"},
    {"南京", "江苏省", "南京市", "幻境奇缘、远古法环"},
    {"西安", "陕西省", "西安市", "剑影江湖、长安风云"},
    {"沈阳", "辽宁省", "沈阳市", "地城勇者、枪火前线"},
    {"重庆", "重庆市", "重庆市", "极速狂飙、山城夜话"},
    {"济南", "山东省", "济南市", "星海远征、飞驰赛道"},
};

// Picked by i / 12, one step for each full round through the cities. Five entries cover 60 rooms,
// so raising kMaxRooms beyond that needs more entries here.
const char *const kZoneNumbers[] = {"一", "二", "三", "四", "五"};

// The JSON text of a string value.
std::string jsonText(const std::string &s)
{
    std::string out = "\"";
    // The bytes are read as unsigned: with a signed char, the bytes of a Chinese character would
    // be negative, pass the c < 0x20 test and be escaped as control characters.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

bool contains(const std::vector<int32_t> &v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

} // namespace

// Goes into the room record as one string. Each value passes through jsonText, so a prefix with
// quotes or backslashes still leaves valid JSON.
std::string Room::detailsJson() const
{
    return "{\"province\":" + jsonText(province) + ",\"city\":" + jsonText(city) + ",\"game_example\":" + jsonText(games) + "}";
}

// Lists the plates and network lines of the room as JSON text. Commas go before every element but
// the first, so an empty list comes out as [].
std::string Room::configJson() const
{
    std::string out = "{\"idc_config\":[";
    for (size_t i = 0; i < configs.size(); ++i) {
        if (i > 0)
            out += ",";
        out += "{\"hw_config_typename\":" + jsonText(Catalogue::plateName(configs[i])) +
               ",\"config_id\":" + std::to_string(configs[i]) + "}";
    }
    out += "],\"idc_line\":[";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += ",";
        // is_main is the string "1" or "0", while config_id above is a bare number; the two are
        // not interchangeable for a strict JSON reader.
        out += "{\"line_name\":" + jsonText(lines[i].name) + ",\"line_ip\":" + jsonText(lines[i].ip) +
               ",\"is_main\":" + (lines[i].main ? "\"1\"" : "\"0\"") + "}";
    }
    return out + "]}";
}

// Searches the whole plate table, not just the plates the options offer. The empty result for an
// unknown id is also what parseHardwareSet uses to tell that a plate does not exist.
std::string Catalogue::plateName(int32_t typeId)
{
    for (const HwConfig &h : kHardware)
        if (h.typeId == typeId)
            return h.typeName;
    return {};
}

// Reads a comma-separated set of plate ids, keeping the given order: "2,5" gives {2, 5}. An
// unknown id, a repeat, a space, an empty item or an empty text makes the whole result nullopt.
std::optional<std::vector<int32_t>> parseHardwareSet(const std::string &text)
{
    std::vector<int32_t> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        // The length test has to come first, since item[0] is meaningful only for a one-character
        // item. A letter needs no test of its own: 'a' - '0' is 49, which names no plate.
        if (item.size() != 1 || Catalogue::plateName(item[0] - '0').empty() || contains(out, item[0] - '0'))
            return std::nullopt;
        out.push_back(item[0] - '0');
    }
    // getline yields no empty item after a final comma, so "2," would pass the loop as {2}; the
    // last character is checked for that reason.
    if (out.empty() || (!text.empty() && text.back() == ','))
        return std::nullopt;
    return out;
}

// The steps build on each other: rooms need the port count checked, the prefix needs all lists
// filled, and the size check needs the final texts. An early return leaves the later lists empty,
// so m_error has to be looked at before the catalogue is used.
Catalogue::Catalogue(const CatalogueOptions &options, const std::vector<int> &roomPorts) : m_options(options)
{
    for (const HwConfig &h : kHardware)
        if (contains(options.hardware, h.typeId))
            m_hardware.push_back(h);

    if (options.packages) {
        const Package all[] = {
            {"PKG2026120001", "YK-BZ-30", "标准月卡", "2026-12-01 10:00:00", 1, 6000, 0, 23, 4320, 2, 0, 1, 1, ""},
            {"PKG2026120002", "YM-ZX-NIGHT", "尊享夜猫卡", "2026-12-05 20:00:00", 1, 3000, 20, 23, 180, 4, 0, 0, 0, ""},
            {"PKG2026120003", "ZK-GJ-7", "高级周卡", "2026-12-08 08:30:00", 0, 0, 8, 22, 1260, 6, 0, 1, 0, ""},
        };
        for (Package p : all) {
            // A package is tied to one plate, so it goes when the options leave that plate out.
            // With only plate 4 offered, the night card alone remains and becomes the one in use.
            if (!contains(options.hardware, int32_t(p.config)))
                continue;
            if (options.packagesAllDay) {
                p.hourStart = 0;
                p.hourEnd = 23;
            }
            m_packages.push_back(p);
        }
        // The first one kept is the one in use.
        for (size_t i = 0; i < m_packages.size(); ++i)
            m_packages[i].currentState = i == 0 ? 1 : 0;
    }

    const int count = static_cast<int>(roomPorts.size());
    if (count > kMaxRooms) {
        // Returns before any room is made, because the zone index further down would otherwise run
        // past kZoneNumbers.
        m_error = "at most " + std::to_string(kMaxRooms) + " rooms";
        return;
    }
    // Room numbers in the options count from 1, while the loop index below counts from 0. If
    // several numbers are wrong, the last one found supplies the message.
    for (int n : options.maintenanceRooms)
        if (n < 1 || n > count)
            m_error = "no room " + std::to_string(n) + " to put in maintenance (there are " + std::to_string(count) + ")";
    for (int n : options.hiddenRooms)
        if (n < 1 || n > count)
            m_error = "no room " + std::to_string(n) + " to hide (there are " + std::to_string(count) + ")";
    if (!m_error.empty())
        return;
    const size_t places = std::size(kPlaces);
    for (int i = 0; i < count; ++i) {
        // Index 13, for example, gives 13 % 12 = 1 and 13 / 12 = 1: the room is 北京二区 with mid 114.
        const Place &place = kPlaces[size_t(i) % places];
        Room r;
        r.mid = 101 + i;
        r.name = std::string(place.stem) + kZoneNumbers[size_t(i) / places] + "区";
        r.port = roomPorts[size_t(i)];
        r.province = place.province;
        r.city = place.city;
        r.games = place.games;
        // Hidden is tested first, so a room named in both lists is hidden.
        if (contains(options.hiddenRooms, i + 1))
            r.state = RoomState::Hidden;
        else if (contains(options.maintenanceRooms, i + 1))
            r.state = RoomState::Maintenance;
        // Every room has the standard and the free plate; every other room the top one, two rooms in
        // three the advanced one.
        for (int32_t type : {2, 4, 5, 6}) {
            // Index 0 gets all four plates, index 2 gets 2, 4 and 5, and index 5 only 2 and 5,
            // each still subject to the plates offered. A room may end up with no plate at all.
            const bool offered = type == 2 || type == 5 || (type == 4 && i % 2 == 0) || (type == 6 && i % 3 != 2);
            if (offered && contains(options.hardware, type))
                r.configs.push_back(type);
        }
        // Each line leads to loopback whatever its carrier name; only the first is marked main.
        // Rooms with an odd index get a third line.
        r.lines = {{"电信", "127.0.0.1", true}, {"联通", "127.0.0.1", false}};
        if (i % 2 == 1)
            r.lines.push_back({"移动", "127.0.0.1", false});
        m_rooms.push_back(std::move(r));
    }

    if (!options.noNotices) {
        m_notices.push_back({20261201, "系统维护公告", 1,
                             "为提升服务质量，平台将于每周二凌晨02:00-04:00进行例行维护，维护期间无法连接云电脑，请提前保存好您的数据。",
                             "平台运营中心", 0, 0, ""});
        m_notices.push_back({20261202, "新用户专享福利", 2,
                             "感谢您选择我们！新用户礼包已发放，凭下方兑换码可在积分商城领取300Tarvik点。", "活动中心", 1, 300,
                             "QVNEW2026"});
    }
    for (size_t i = 0; i < options.notices.size(); ++i) {
        // The limit is in bytes, not characters: a Chinese character in UTF-8 usually takes three.
        if (options.notices[i].empty() || options.notices[i].size() > kMaxText) {
            m_error = "a notice text wants 1 to " + std::to_string(kMaxText) + " bytes";
            return;
        }
        // Ids count up from 20261300 and stay apart from the session notices, which start at
        // 20261400, for up to 100 texts.
        m_notices.push_back({uint32_t(20261300 + i), "平台通知", 1, options.notices[i], "平台运营中心", 0, 0, ""});
    }
    for (int i = 0; i < options.noticeFlood; ++i)
        m_notices.push_back({uint32_t(30000000 + i), "平台通知 " + std::to_string(i + 1), 1,
                             "第 " + std::to_string(i + 1) + " 条通知", "平台运营中心", 0, 0, ""});
    for (size_t i = 0; i < options.sessionNotices.size(); ++i) {
        if (options.sessionNotices[i].empty() || options.sessionNotices[i].size() > kMaxText) {
            m_error = "a notice text wants 1 to " + std::to_string(kMaxText) + " bytes";
            return;
        }
        m_sessionNotices.push_back(
            {uint32_t(20261400 + i), "维护公告", 1, options.sessionNotices[i], "平台运营中心", 0, 0, ""});
    }
    // A platform that serves markup (or anything else) as its texts: every text a user reads begins with it.
    if (!options.textPrefix.empty()) {
        // Comes after all lists are filled, so notices given in the options and the flood are
        // prefixed as well. Plate names, provinces and cities keep their plain text.
        for (Package &p : m_packages)
            p.name = options.textPrefix + p.name;
        for (Room &r : m_rooms) {
            r.name = options.textPrefix + r.name;
            r.games = options.textPrefix + r.games;
        }
        for (std::vector<Notice> *list : {&m_notices, &m_sessionNotices}) {
            for (Notice &n : *list) {
                n.title = options.textPrefix + n.title;
                n.text = options.textPrefix + n.text;
            }
        }
    }
    // Measured last because the prefix makes the room names longer. Any user id does for the trial
    // list, as the rooms are the same for every user.
    if (options.hangUpText.size() > kMaxText)
        m_error = "the hang-up answer is too long";
    else if (roomListBody(101).size() > kMaxPacketBody)
        m_error = "the room list does not fit in one packet";
}

// Finds hidden and maintenance rooms too, so callers have to check the state themselves. The
// pointer refers into m_rooms, and null means no such mid.
const Room *Catalogue::room(int32_t mid) const
{
    for (const Room &r : m_rooms)
        if (r.mid == mid)
            return &r;
    return nullptr;
}

// Matches the first code only, not code2. The invented packages of a long list are not found here,
// since they are never stored.
const Package *Catalogue::package(const std::string &code) const
{
    for (const Package &p : m_packages)
        if (p.code == code)
            return &p;
    return nullptr;
}

std::vector<uint8_t> Catalogue::initHwConfigBody() const
{
    // A shorter record than the one putHwConfig writes: it ends at the enabled flag, without the
    // configuration text and activity fees.
    UC::WireWriter w;
    w.put(static_cast<int32_t>(m_hardware.size()));
    for (const HwConfig &h : m_hardware)
        w.put(h.typeId).putString(h.typeName).put(h.vipFee).put(h.guestFee).put<uint8_t>(h.enabled ? 1 : 0);
    return w.bytes();
}

namespace {

void putHwConfig(UC::WireWriter &w, const HwConfig &h)
{
    w.put(h.typeId).putString(h.typeName).put(h.vipFee).put(h.guestFee).put<int8_t>(h.enabled ? 1 : 0)
        .putString(h.configuration).put(h.activeVipFee).put(h.activeGuestFee);
}

// The numbers go out with the types they have in Package, so changing a field's type there can
// change the layout here.
void putPackage(UC::WireWriter &w, const Package &p)
{
    w.putString(p.code).putString(p.code2).putString(p.name).putString(p.startDate);
    w.put(p.months).put(p.minutesPerMonth).put(p.hourStart).put(p.hourEnd).put(p.minutes).put(p.config)
        .put(p.hourInUsing);
    w.put(p.type).put(p.currentState).putString(p.spare);
}

// A port above 32767 turns negative on the way: 40000 is sent as -25536 and becomes 40000 again
// once read as unsigned 16 bits.
void putRoom(UC::WireWriter &w, const Room &r)
{
    // The port travels as a signed 16-bit number; the client takes it back as unsigned.
    w.put(r.mid).putString(r.name).putString("127.0.0.1").put(static_cast<int16_t>(r.port));
    w.put<int32_t>(0).put<int32_t>(0).put(static_cast<int8_t>(r.state));
    w.putString(r.detailsJson()).putString(r.configJson());
}

// Appends made-up records from make(record, i), i = 0, 1, ..., while the body stays within one packet.
template <typename Make>
void fillToLimit(UC::WireWriter &w, Make make)
{
    // Each record is first written to a writer of its own, because its size is known only then;
    // the body thus never ends in half a record. The first record that does not fit ends the loop,
    // even if a later one would be shorter. make has to write at least one byte, or the loop never
    // ends.
    for (int i = 0;; ++i) {
        UC::WireWriter record;
        make(record, i);
        if (w.size() + record.size() > kMaxPacketBody)
            return;
        w.putBytes(record.bytes().data(), record.size());
    }
}

} // namespace

std::vector<uint8_t> Catalogue::hwConfigListBody() const
{
    UC::WireWriter w;
    // In a long list the count is the fixed kLongListCount, not the number of records that follow,
    // which is however many the packet holds.
    w.put(m_options.longLists ? uint32_t(kLongListCount) : static_cast<uint32_t>(m_hardware.size()));
    for (const HwConfig &h : m_hardware)
        putHwConfig(w, h);
    if (m_options.longLists) {
        // More standard and advanced machines under the plates' own names (every room that offers the plate
        // lists them all), dearer than the real ones, so those stay at the top.
        fillToLimit(w, [](UC::WireWriter &record, int i) {
            // Even i gives plate 2 and odd i plate 6, so i = 3 is plate 6 at fee 1003. The dearest
            // real fee in the table is 300.
            const int32_t type = i % 2 == 0 ? 2 : 6;
            const int32_t fee = 1000 + i;
            putHwConfig(record, {type, plateName(type), fee, fee, true, std::to_string(i + 1), 0, 0});
        });
    }
    return w.bytes();
}

std::vector<uint8_t> Catalogue::packageListBody() const
{
    UC::WireWriter w;
    // This count is 16 bits wide, unlike the 32-bit one of the plate list; a long list announces
    // 32767 whatever number of records fits.
    w.put(m_options.longLists ? int16_t(INT16_MAX) : static_cast<int16_t>(m_packages.size()));
    for (const Package &p : m_packages)
        putPackage(w, p);
    if (m_options.longLists) {
        fillToLimit(w, [](UC::WireWriter &record, int i) {
            // Fields not set here keep what Package starts with. The plate is 2 for all of them,
            // even when the options do not offer it.
            Package p;
            p.code = "L" + std::to_string(i + 1);
            p.name = "畅玩卡" + std::to_string(i + 1);
            p.startDate = "2026-12-01 00:00:00";
            p.months = 1;
            p.minutes = 600;
            p.config = 2;
            putPackage(record, p);
        });
    }
    return w.bytes();
}

std::vector<uint8_t> Catalogue::roomListBody(int32_t userId) const
{
    if (!m_options.longLists)
        return roomListBody(m_rooms, userId);
    UC::WireWriter w;
    // Repeats the header of the overload below with another count, so a change to one has to be
    // made in the other.
    w.put(userId).put<int32_t>(1).put<uint8_t>(0).put(kLongListCount);
    for (const Room &r : m_rooms)
        putRoom(w, r);
    // Open rooms with nothing listening at their port (the discard port); one in three has a place on the
    // map and the standard plate, the others no details at all.
    fillToLimit(w, [](UC::WireWriter &record, int i) {
        // Index 12 becomes 长沙13区 and, as 12 % 3 is 0, has details. The digits keep these names
        // apart from the real rooms, and mids from 100000 keep clear of those starting at 101.
        const Place &place = kPlaces[size_t(i) % std::size(kPlaces)];
        const bool placed = i % 3 == 0;
        // Written by hand in the field order of putRoom, which could not leave the two JSON texts
        // empty; both have to change together.
        record.put(int32_t(100000 + i)).putString(std::string(place.stem) + std::to_string(i + 1) + "区")
            .putString("127.0.0.1").put<int16_t>(9);
        record.put<int32_t>(0).put<int32_t>(0).put(static_cast<int8_t>(RoomState::Open));
        record.putString(placed ? "{\"province\":" + jsonText(place.province) + ",\"city\":" + jsonText(place.city) + "}"
                                : std::string());
        record.putString(placed ? "{\"idc_config\":[{\"hw_config_typename\":\"标准\",\"config_id\":2}]}" : "");
    });
    return w.bytes();
}

// Uses only the rooms it is handed, so a list that differs from the stored one can be encoded too.
std::vector<uint8_t> Catalogue::roomListBody(const std::vector<Room> &rooms, int32_t userId)
{
    UC::WireWriter w;
    // User id, list version, ping flag 0 (the client measures), room count.
    w.put(userId).put<int32_t>(1).put<uint8_t>(0).put(static_cast<int32_t>(rooms.size()));
    for (const Room &r : rooms)
        putRoom(w, r);
    return w.bytes();
}

std::vector<uint8_t> Catalogue::noticeBody(const Notice &n)
{
    UC::WireWriter w;
    // An empty string precedes the id; without it every later field would shift.
    w.putString("").put(n.id).putString(n.title).put(n.type).putString(n.text).putString(n.sender).put(n.rewardMode)
        .put(n.rewardNumber).putString(n.extra);
    return w.bytes();
}

std::vector<uint8_t> Catalogue::userRecordBody(const std::string &userName) const
{
    return userRecordBody(userName, m_options.balances);
}

// Takes the balances from the caller, while the package part comes from the catalogue.
std::vector<uint8_t> Catalogue::userRecordBody(const std::string &userName, const UserBalances &b) const
{
    UC::FCSelfMercenaryAttr attr;
    // Fourteen bits, matching the fourteen values filled in below when there is a package; a value
    // added or dropped there calls for a look at this list.
    for (int bit : {0, 1, 11, 12, 13, 16, 21, 22, 23, 24, 25, 26, 27, 29})
        attr.setBit(bit);
    attr.values.userName = userName;
    attr.values.iconId = 1;
    // The names differ on the two sides: free minutes travel as coin, points as coupon and
    // activity coins as chestTimes.
    attr.values.integral = b.integral;
    attr.values.coin = b.freeMinutes;
    attr.values.coupon = b.points;
    attr.values.chestTimes = b.activityCoins;
    attr.values.vipLevel = b.vipLevel;
    if (!m_packages.empty()) {
        // The front package is the one the constructor marked as in use.
        const Package &p = m_packages.front();
        attr.values.packageMonths = static_cast<uint8_t>(p.months);
        attr.values.packageMinuteperMonth = static_cast<int32_t>(p.minutesPerMonth);
        attr.values.packageMinute = static_cast<int32_t>(p.minutes);
        attr.values.hardWareConfigTypeId = static_cast<uint8_t>(p.config);
        attr.values.packageStartDate = p.startDate;
        attr.values.packageHourStart = static_cast<int32_t>(p.hourStart);
        attr.values.packageHourEnd = static_cast<int32_t>(p.hourEnd);
    } else {
        // Without a package the first offered plate is reported, or 0 when there is none.
        attr.values.hardWareConfigTypeId = m_hardware.empty() ? 0 : static_cast<uint8_t>(m_hardware.front().typeId);
        attr.values.packageHourStart = 0;
        attr.values.packageHourEnd = 0;
    }
    UC::WireWriter w;
    attr.Write(w);
    return w.bytes();
}

std::vector<uint8_t> Catalogue::queueLengthsBody(int32_t mid) const
{
    UC::WireWriter w;
    const Room *r = room(mid);
    w.put<uint8_t>(0).put(static_cast<uint32_t>(mid));
    // An unknown, hidden or maintenance room is answered with its mid and a count of zero rather
    // than with an error.
    if (r == nullptr || r->state != RoomState::Open) {
        w.put<uint32_t>(0);
        return w.bytes();
    }
    w.put(static_cast<uint32_t>(r->configs.size()));
    // The length is computed, not random, so the same room always gives the same answer, from 0 to
    // 12. Room 101 has (2 * 7 + 101) % 13 = 11 waiting for plate 2 and 6 for plate 5.
    for (int32_t type : r->configs)
        w.put(static_cast<int8_t>(type)).put(static_cast<uint32_t>((type * 7 + mid) % 13));
    return w.bytes();
}

} // namespace cloudsim
