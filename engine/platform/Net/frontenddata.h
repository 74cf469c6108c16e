#pragma once
// The user record the frontend server keeps for the signed-in user (UC::FrontendData), the packet
// that updates it field by field (UC::FCSelfMercenaryAttr, opcode 392) and the body of the
// engine's user-record message to the application.

#include "wire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace UC {

struct MultiplyExpCard
{
    int32_t a = -1;
    int32_t b = 0;
    uint16_t c = 0;
    int64_t d = 0;

    void write(WireWriter &w) const { w.put(a).put(b).put(c).put(d); }
    bool read(WireReader &r) { return r.read(a) && r.read(b) && r.read(c) && r.read(d); }
    bool operator==(const MultiplyExpCard &o) const { return a == o.a && b == o.b && c == o.c && d == o.d; }
};

struct FrontendData
{
    std::string userName;
    int32_t iconId = -1;
    int16_t curTitleID = -1;
    uint16_t totalWinTimes = 0;
    uint16_t totalFailTimes = 0;
    uint16_t totalFleeTimes = 0;
    uint32_t totalKillHeroCount = 0;
    uint32_t totalKillUnitCount = 0;
    uint32_t totalAssistKillCount = 0;
    uint8_t level = 1;
    uint32_t exp = 0;
    uint32_t integral = 0;
    uint32_t coin = 0;
    uint32_t coupon = 0;
    uint32_t totalRMB = 0;
    uint8_t packageMonths = 0;
    int32_t packageMinuteperMonth = 0;
    int32_t packageMinute = 0;
    uint8_t hardWareConfigTypeId = 1;
    std::string packageStartDate;
    int32_t packageHourStart = 0;
    int32_t packageHourEnd = 23;
    int32_t packageInUsing = 0;
    uint8_t vipLevel = 0;
    std::string freeTrialData;
    uint8_t freeTriaFlag = 0;
    uint32_t chestTimes = 0;
    uint32_t skillPatch = 0;
    int16_t equipPageIndex = -1;
    MultiplyExpCard firstCard;
    MultiplyExpCard secondCard;
    // The skill choice, the lists, maps and set, the tasks, the MVP record and the three trailing
    // values are never changed by any packet: they always travel in their start state, so they
    // are written from constants rather than kept here.

    // The user-record message body (347 bytes for a fresh record).
    std::vector<uint8_t> serialize() const;
};

// The user-record message is built in a 4096-byte area: an update whose texts would make it longer
// has those texts refused (the record keeps the texts it had); its other fields still apply.
constexpr size_t kMaxUserInfoBody = 4096;

class FCSelfMercenaryAttr
{
public:
    static constexpr uint16_t kPacketId = 392;
    static constexpr size_t kMaskBytes = 5;

    // Reads the packet. False when the mask is longer than 5 bytes, a member is cut off or a
    // text is missing its NUL; the caller then drops the packet whole.
    bool Read(WireReader &r);
    void Write(WireWriter &w) const;
    uint16_t GetPacketID() const { return kPacketId; }
    uint16_t GetPacketSize() const;

    bool hasBit(int bit) const { return (m_mask[bit / 8] >> (bit % 8)) & 1; }
    void setBit(int bit) { m_mask[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }
    // Copies every member whose bit is set into the record, except a text that would make the record's
    // message longer than kMaxUserInfoBody: the record keeps its own text then. The texts refused.
    int applyTo(FrontendData &d) const;

    // Members, one per mask bit 0..31 (bit 15 is read and not kept).
    FrontendData values;
    uint8_t bit15Value = 0;

private:
    uint8_t m_mask[kMaskBytes] = {};
};

} // namespace UC
