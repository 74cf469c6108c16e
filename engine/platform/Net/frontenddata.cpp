/*
 * Keeps the user record in two wire forms and merges one into the other. serialize() flattens a
 * whole FrontendData into a positional message body with no field tags, while FCSelfMercenaryAttr
 * carries a partial update: a bit mask followed by just the members whose bits are set. Reading,
 * writing, sizing and applying an update share the walk in forEachMember, so they agree on bit
 * numbers and order. applyTo() copies an update into a record and uses serialize() to keep the
 * result within kMaxUserInfoBody.
 */
#include "frontenddata.h"

#include <iterator>
#include <string>

namespace UC {

// The member order here is a layout of its own, not the bit order below: coupon precedes coin and
// secondCard precedes firstCard. Each put takes its width from the member's declared type, so
// changing a type in the record shifts everything after it.
std::vector<uint8_t> FrontendData::serialize() const
{
    WireWriter w;
    w.putString(userName).put(iconId).put(coupon).put(coin).put(packageMonths).put(packageMinuteperMonth)
        .put(packageMinute).put(hardWareConfigTypeId).putString(packageStartDate).put(packageHourStart)
        .put(packageHourEnd).put(packageInUsing).put(vipLevel).putString(freeTrialData).put(freeTriaFlag)
        .put(level).put(chestTimes).put(skillPatch).put(curTitleID).put(exp).put(totalRMB).put(integral)
        .put(totalAssistKillCount).put(totalFailTimes).put(totalFleeTimes).put(totalKillHeroCount)
        .put(totalKillUnitCount).put(totalWinTimes).put(equipPageIndex);
    secondCard.write(w);
    firstCard.write(w);
    // Skill choice {-1, -1}: two fixed arrays of 2, each holding -1.
    w.put<uint8_t>(2).put<int32_t>(-1).put<uint8_t>(2).put<int32_t>(-1);
    // Props, counters, active heroes, values, flags, equipment, equipment pages, opened chests,
    // marks: all empty.
    for (int i = 0; i < 9; ++i)
        w.put<uint16_t>(0);
    // Tasks: int32 0, no tasks, a fixed array of 126 zero bytes.
    w.put<int32_t>(0).put<uint16_t>(0).put<uint16_t>(126);
    const uint8_t zeros[126] = {};
    w.putBytes(zeros, 126);
    // MVP record: fixed arrays of 8 int32 and 5 int32, all zero.
    w.put<uint8_t>(8).putBytes(zeros, 32).put<uint8_t>(5).putBytes(zeros, 20);
    // Trailing int64, uint8, uint32.
    w.put<int64_t>(0).put<uint8_t>(0).put<uint32_t>(0);
    return std::move(w.bytes());
}

namespace {

// Visits every member in bit order with a reader or a writer; F gets (bit, member reference).
template <typename Values, typename F>
bool forEachMember(Values &v, uint8_t &bit15, F &&f)
{
    // The && chain stops at the first f that returns false, which is how a failed read ends the
    // walk and how applyTo leaves it early. Bit 15 has no member in the record, so the caller
    // supplies a byte for it.
    return f(0, v.userName) && f(1, v.iconId) && f(2, v.curTitleID) && f(3, v.totalWinTimes)
        && f(4, v.totalFailTimes) && f(5, v.totalFleeTimes) && f(6, v.totalKillHeroCount)
        && f(7, v.totalKillUnitCount) && f(8, v.totalAssistKillCount) && f(9, v.level) && f(10, v.exp)
        && f(11, v.integral) && f(12, v.coin) && f(13, v.coupon) && f(14, v.totalRMB) && f(15, bit15)
        && f(16, v.chestTimes) && f(17, v.skillPatch) && f(18, v.equipPageIndex) && f(19, v.firstCard)
        && f(20, v.secondCard) && f(21, v.packageMonths) && f(22, v.packageMinuteperMonth)
        && f(23, v.packageMinute) && f(24, v.hardWareConfigTypeId) && f(25, v.packageStartDate)
        && f(26, v.packageHourStart) && f(27, v.packageHourEnd) && f(28, v.packageInUsing)
        && f(29, v.vipLevel) && f(30, v.freeTrialData) && f(31, v.freeTriaFlag);
}

template <typename T>
size_t memberSize(const T &)
{
    return sizeof(T);
}
size_t memberSize(const std::string &s)
{
    return s.size() + 1;
}
// A fixed wire size, since sizeof could include padding. This overload and the string one win over
// the template for their types.
size_t memberSize(const MultiplyExpCard &)
{
    return 18;
}

} // namespace

bool FCSelfMercenaryAttr::Read(WireReader &r)
{
    uint8_t len = 0;
    // A longer mask would overrun m_mask. A shorter one is accepted: the bytes it lacks stay zero,
    // so their members count as absent and keep their earlier values.
    if (!r.read(len) || len > kMaskBytes)
        return false;
    for (size_t i = 0; i < kMaskBytes; ++i)
        m_mask[i] = 0;
    if (!r.readBytes(m_mask, len))
        return false;
    // On failure the mask and the members already read stay changed, so the object holds a partial
    // update.
    return forEachMember(values, bit15Value, [&](int bit, auto &member) {
        if (!hasBit(bit))
            return true;
        using M = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<M, std::string>)
            return r.readString(member, r.remaining());
        else if constexpr (std::is_same_v<M, MultiplyExpCard>)
            return member.read(r);
        else
            return r.read(member);
    });
}

void FCSelfMercenaryAttr::Write(WireWriter &w) const
{
    w.put<uint8_t>(kMaskBytes).putBytes(m_mask, kMaskBytes);
    FrontendData v = values;
    // The walk takes this byte by non-const reference, so a const method has to pass a copy.
    uint8_t b15 = bit15Value;
    forEachMember(v, b15, [&](int bit, auto &member) {
        if (!hasBit(bit))
            return true;
        using M = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<M, std::string>)
            w.putString(member);
        else if constexpr (std::is_same_v<M, MultiplyExpCard>)
            member.write(w);
        else
            w.put(member);
        return true;
    });
}

uint16_t FCSelfMercenaryAttr::GetPacketSize() const
{
    // The length byte and the full mask come first. With bits 0 and 15 set and the name "abc", 4
    // and 1 are added.
    size_t size = 1 + kMaskBytes;
    FrontendData v = values;
    uint8_t b15 = bit15Value;
    forEachMember(v, b15, [&](int bit, auto &member) {
        if (hasBit(bit))
            size += memberSize(member);
        return true;
    });
    return static_cast<uint16_t>(size);
}

int FCSelfMercenaryAttr::applyTo(FrontendData &d) const
{
    const FrontendData before = d;
    FrontendData src = values;
    uint8_t srcBit15 = bit15Value;
    forEachMember(src, srcBit15, [&](int bit, auto &from) {
        if (!hasBit(bit))
            return true;
        // Find the record's member of the same bit (bit 15 lands in a scratch byte: not kept).
        uint8_t scratch = 0;
        forEachMember(d, scratch, [&](int dbit, auto &to) {
            if (dbit != bit)
                return true;
            // The inner lambda is compiled for every pair of member types, so the mismatched pairs
            // must be discarded. Equal bits always have equal types.
            if constexpr (std::is_same_v<std::decay_t<decltype(from)>, std::decay_t<decltype(to)>>)
                to = from;
            return false;
        });
        return true;
    });
    // Just the texts vary in length, so restoring them brings the body back to its earlier size;
    // numbers and cards are kept regardless.
    if (d.serialize().size() <= kMaxUserInfoBody)
        return 0;
    // Too long: this update's texts are taken back, then put in again one by one, in bit order, while the
    // message still fits.
    std::string FrontendData::*const texts[] = {&FrontendData::userName, &FrontendData::packageStartDate,
                                                &FrontendData::freeTrialData};
    std::string updated[std::size(texts)];
    for (size_t i = 0; i < std::size(texts); ++i) {
        updated[i] = std::move(d.*texts[i]);
        d.*texts[i] = before.*texts[i];
    }
    int refused = 0;
    for (size_t i = 0; i < std::size(texts); ++i) {
        // Texts the update left alone are not counted as refused.
        if (updated[i] == before.*texts[i])
            continue;
        d.*texts[i] = std::move(updated[i]);
        // With 10 bytes to spare, texts growing by 8, 5 and 2 give 8 (kept), 13 (refused) and 10
        // (kept), so the result is 1.
        if (d.serialize().size() > kMaxUserInfoBody) {
            d.*texts[i] = before.*texts[i];
            ++refused;
        }
    }
    return refused;
}

} // namespace UC
