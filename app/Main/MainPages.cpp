/*
 * Keeps three tables of callbacks keyed by name (pages, preparations, overlays) beside one
 * constant table that gives a slot its title and flags. Registration passes through setOrRemove,
 * so an empty handler is not stored, and lookups hand back a copy of the handler. The constant
 * table answers questions about a slot whether or not a maker is registered for it. Nothing here
 * locks, so the callers must stay on one thread.
 */
#include "Main/MainPages.h"

#include <QHash>

namespace MainPages {

namespace {

// Built on the first call, so a registration that runs during the static initialisation of another
// source file still finds a constructed table.
QHash<QString, Maker> &registry()
{
    static QHash<QString, Maker> makers;
    return makers;
}

struct SlotInfo
{
    const char *slot;
    const char *title;
    bool content;
    bool released;
};

// Every slot in the order the main window knows them.
const SlotInfo kSlots[] = {
    {kHome, "首页面板", false, false},
    {kQueue, "排队面板", false, false},
    {kSidebar, "导航栏", false, false},
    {kHomeContent, "首页", true, false},
    {kAboutUs, "关于我们", true, false},
    {kChargeNote, "资费说明", true, false},
    {kCustomerService, "客服中心", true, false},
    {kLuckyDraw, "幸运抽奖", true, false},
    {kLuckyDrawRecord, "抽奖记录", true, false},
    {kSignIn, "每日签到", true, false},
    {kActivityCoin, "活动币", true, false},
    {kIntergralExchange, "积分兑换", true, false},
    {kCloudPan, "云盘", true, true},
    {kRoomList, "选择机房", true, true},
    {kRoomMap, "机房地图", true, true},
    {kNotice, "公告", false, false},
};

// The result points into the constant table and stays valid for the whole run; it is null for an
// unknown name, which callers must test.
const SlotInfo *find(const QString &slot)
{
    for (const SlotInfo &info : kSlots) {
        // Wrapping the name compares the characters, case included, and not the pointers.
        if (slot == QLatin1String(info.slot))
            return &info;
    }
    return nullptr;
}

QHash<QString, Preparation> &preparations()
{
    static QHash<QString, Preparation> work;
    return work;
}

QHash<QString, OverlayMaker> &overlays()
{
    static QHash<QString, OverlayMaker> makers;
    return makers;
}

// Registers a handler under a name, or removes the name's handler when it is empty.
template <typename Handler>
void setOrRemove(QHash<QString, Handler> &table, const QString &name, Handler handler)
{
    if (handler)
        table.insert(name, std::move(handler));
    else
        table.remove(name);
}

} // namespace

void registerOverlay(const QString &name, OverlayMaker maker)
{
    setOrRemove(overlays(), name, std::move(maker));
}

OverlayMaker overlay(const QString &name)
{
    // An unknown name yields an empty std::function; calling that throws std::bad_function_call,
    // so test it first.
    return overlays().value(name);
}

void registerPage(const QString &slot, Maker maker)
{
    setOrRemove(registry(), slot, std::move(maker));
}

bool hasMaker(const QString &slot)
{
    return registry().contains(slot);
}

Maker maker(const QString &slot)
{
    return registry().value(slot);
}

QStringList builtAtStart()
{
    QStringList names;
    for (const char *slot : {kActivityCoin, kIntergralExchange, kLuckyDrawRecord, kAboutUs, kChargeNote, kCustomerService})
        names << QString::fromLatin1(slot);
    return names;
}

void registerPreparation(const QString &slot, Preparation preparation)
{
    setOrRemove(preparations(), slot, std::move(preparation));
}

Preparation preparation(const QString &slot)
{
    return preparations().value(slot);
}

bool isContentSlot(const QString &slot)
{
    const SlotInfo *info = find(slot);
    return info && info->content;
}

bool isReleasedOnSwitch(const QString &slot)
{
    const SlotInfo *info = find(slot);
    return info && info->released;
}

QString title(const QString &slot)
{
    const SlotInfo *info = find(slot);
    return info ? QString::fromUtf8(info->title) : slot;
}

QStringList allSlots()
{
    QStringList names;
    for (const SlotInfo &info : kSlots)
        names << QString::fromLatin1(info.slot);
    return names;
}

} // namespace MainPages
