#include "Main/MainPages.h"

#include <QHash>

namespace MainPages {

namespace {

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

const SlotInfo *find(const QString &slot)
{
    for (const SlotInfo &info : kSlots) {
        if (slot == QLatin1String(info.slot))
            return &info;
    }
    return nullptr;
}

QHash<QString, OverlayMaker> &overlays()
{
    static QHash<QString, OverlayMaker> makers;
    return makers;
}

} // namespace

void registerOverlay(const QString &name, OverlayMaker maker)
{
    if (maker)
        overlays().insert(name, std::move(maker));
    else
        overlays().remove(name);
}

OverlayMaker overlay(const QString &name)
{
    return overlays().value(name);
}

void registerPage(const QString &slot, Maker maker)
{
    if (maker)
        registry().insert(slot, std::move(maker));
    else
        registry().remove(slot);
}

bool hasMaker(const QString &slot)
{
    return registry().contains(slot);
}

Maker maker(const QString &slot)
{
    return registry().value(slot);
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
