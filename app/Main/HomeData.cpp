/*
 * Turns loosely typed maps from stored settings and web replies into typed values, and derives
 * from them what the home page shows. Configurations are joined with a room's entries and the
 * plates to give table rows sorted by fee. Packages yield their daily window, expiry, texts and
 * carousel page, and offers and help entries become lists with built-in offers as the fallback.
 * The functions keep no state of their own; storedHwConfigs() and rowAction() read the user
 * defaults, so their results can change between calls.
 */
#include "Main/HomeData.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Platform/UrlOpener.h"

namespace Home {

namespace {

// Negative values become 0. Cast directly, -5 would turn into 18446744073709551611 and sort as the
// dearest fee.
quint64 unsignedOf(const QVariantMap &map, const char *key)
{
    const qint64 v = map.value(QLatin1String(key)).toLongLong();
    return v < 0 ? 0 : quint64(v);
}

// A number may arrive as text: " 12 " gives 12. A missing key and unreadable text both give 0, so
// callers cannot tell these from a real 0.
qint64 integerOf(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QLatin1String(key));
    if (v.typeId() == QMetaType::QString)
        return v.toString().trimmed().toLongLong();
    return v.toLongLong();
}

QString textOf(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QLatin1String(key));
    return v.isNull() ? QString() : v.toString();
}

} // namespace

// ----- hardware configurations

HwConfig HwConfig::fromMap(const QVariantMap &map)
{
    HwConfig c;
    c.typeId = unsignedOf(map, "typeId");
    c.typeName = textOf(map, "typeName");
    c.vipFee = unsignedOf(map, "vipFee");
    c.guestFee = unsignedOf(map, "guestFee");
    c.isEnaled = map.value(QStringLiteral("isEnaled")).toLongLong() != 0;
    c.activeVipFee = unsignedOf(map, "activeVipFee");
    c.activeGuestFee = unsignedOf(map, "activeGuestFee");
    c.configuration = textOf(map, "configuration");
    return c;
}

// The guest fee alone decides the order. The sort is stable, so configurations with equal fees
// keep the order they came in.
QVector<HwConfig> sortedByFee(QVector<HwConfig> configs)
{
    std::stable_sort(configs.begin(), configs.end(),
                     [](const HwConfig &a, const HwConfig &b) { return a.guestFee < b.guestFee; });
    return configs;
}

QVector<HwConfig> storedHwConfigs()
{
    QVector<HwConfig> configs;
    for (const QVariant &entry : UserDefaults_getArray(EngineNames::kUserDefaultsKey_HwConfigData))
        configs.append(HwConfig::fromMap(entry.toMap()));
    return sortedByFee(configs);
}

// The loop runs to the end, so with duplicate type ids the last one wins, whereas rowOfType()
// returns the first.
std::optional<HwConfig> configWithType(const QVector<HwConfig> &configs, quint64 typeId)
{
    std::optional<HwConfig> found;
    for (const HwConfig &c : configs)
        if (c.typeId == typeId)
            found = c;
    return found;
}

QVector<Plate> builtInPlates()
{
    return {{1, QStringLiteral("免费"), 5}, {2, QStringLiteral("高级"), 6}, {3, QStringLiteral("标准"), 2},
            {4, QStringLiteral("尊享"), 4}};
}

// Entries that are not maps, or are empty, are skipped. The built-in plates step in when nothing
// is left; a partial web list is not topped up from them.
QVector<Plate> platesOrBuiltIn(const QVariantList &webPlates)
{
    QVector<Plate> plates;
    for (const QVariant &entry : webPlates) {
        const QVariantMap map = entry.toMap();
        if (map.isEmpty())
            continue;
        plates.append({integerOf(map, "id"), textOf(map, "plate"), quint64(std::max<qint64>(0, integerOf(map, "typeId")))});
    }
    return plates.isEmpty() ? builtInPlates() : plates;
}

// Accepts the configuration as a map or as JSON text holding an object. Unreadable JSON, another
// type or an "idc_config" that is not a list gives an empty list.
QVariantList roomConfigEntries(const QVariant &idcConfig)
{
    QVariantMap object;
    if (idcConfig.typeId() == QMetaType::QVariantMap) {
        object = idcConfig.toMap();
    } else {
        const QJsonDocument doc = QJsonDocument::fromJson(idcConfig.toString().toUtf8());
        if (!doc.isObject())
            return {};
        object = doc.object().toVariantMap();
    }
    const QVariant list = object.value(QStringLiteral("idc_config"));
    return list.typeId() == QMetaType::QVariantList ? list.toList() : QVariantList();
}

// Joins in two steps: the room's names pick configurations by typeName, then the plates keep those
// whose typeId they carry. Plate names are not compared. A room naming "标准" picks a configuration
// of that name with typeId 2, and the built-in plate with typeId 2 keeps it. A name listed twice
// gives the row twice.
QVector<HwConfig> rowsByTypeId(const QVariant &idcConfig, const QVector<HwConfig> &source,
                               const QVector<Plate> &plates)
{
    QVector<HwConfig> candidates;
    for (const QVariant &entry : roomConfigEntries(idcConfig)) {
        const QString name = entry.toMap().value(QStringLiteral("hw_config_typename")).toString();
        for (const HwConfig &c : source)
            if (!name.isEmpty() && c.typeName == name)
                candidates.append(c);
    }
    QVector<HwConfig> rows;
    for (const Plate &plate : plates)
        for (const HwConfig &c : candidates)
            if (c.typeId == plate.typeId)
                rows.append(c);
    return sortedByFee(rows);
}

// Joins by name throughout and ignores type ids. A configuration named "标准" with typeId 9 is a row
// here when room and plates carry that name, while rowsByTypeId() drops it under the built-in
// plates.
QVector<HwConfig> rowsByPlateName(const QVariant &idcConfig, const QVector<HwConfig> &source,
                                  const QVector<Plate> &plates)
{
    QVector<Plate> matching;
    for (const QVariant &entry : roomConfigEntries(idcConfig)) {
        const QString name = entry.toMap().value(QStringLiteral("hw_config_typename")).toString();
        for (const Plate &plate : plates)
            if (!name.isEmpty() && plate.plate == name)
                matching.append(plate);
    }
    QVector<HwConfig> rows;
    for (const Plate &plate : matching)
        for (const HwConfig &c : source)
            if (c.typeName == plate.plate)
                rows.append(c);
    return sortedByFee(rows);
}

int rowOfType(const QVector<HwConfig> &rows, quint64 typeId)
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].typeId == typeId)
            return i;
    return -1;
}

// Has three answers: no value means the room lists no entries, which differs from a list that
// lacks the id. Ids pass through integerOf(), so "2" and 2 match alike.
std::optional<bool> roomAcceptsConfig(const QVariant &idcConfig, qint64 configId)
{
    const QVariantList entries = roomConfigEntries(idcConfig);
    if (entries.isEmpty())
        return std::nullopt;
    QSet<qint64> ids;
    for (const QVariant &entry : entries)
        ids.insert(integerOf(entry.toMap(), "config_id"));
    return ids.contains(configId);
}

// ----- billing ways

QVector<BillingWay> billingWaysFor(quint64 sessionWay)
{
    QVector<BillingWay> ways = {{QStringLiteral("优惠套餐"), 1, false, true},
                                {QStringLiteral("按时计费"), 2, false, true},
                                {QStringLiteral("活动币"), 7, false, true}};
    // A session way other than 1 or 7, 0 included, falls back to 2, so one way is marked from the
    // start.
    markBillingWay(ways, sessionWay == 1 ? 1 : sessionWay == 7 ? 7 : 2);
    return ways;
}

// Writes every entry, which clears the earlier mark. A way not in the list leaves none marked, and
// chosenBillingWay() then returns 0.
void markBillingWay(QVector<BillingWay> &ways, unsigned way)
{
    for (BillingWay &w : ways)
        w.select = w.blType == way;
}

unsigned chosenBillingWay(const QVector<BillingWay> &ways)
{
    for (const BillingWay &w : ways)
        if (w.use && w.select && (w.blType == 1 || w.blType == 2 || w.blType == 7))
            return w.blType;
    return 0;
}

// ----- packages

Package Package::fromMap(const QVariantMap &map)
{
    Package p;
    p.code = textOf(map, "code");
    p.code2 = textOf(map, "code2");
    p.packageName = textOf(map, "packageName");
    p.packageStartDate = textOf(map, "packageStartDate");
    p.packageMonths = integerOf(map, "packageMonths");
    p.packageMinutesPM = integerOf(map, "packageMinutesPM");
    p.packageHourStart = integerOf(map, "packageHourStart");
    p.packageHourEnd = integerOf(map, "packageHourEnd");
    p.packageMinutes = integerOf(map, "packageMinutes");
    p.packageConfig = integerOf(map, "packageConfig");
    p.packageHourInUsing = integerOf(map, "packageHourInUsing");
    p.packageType = integerOf(map, "packageType");
    p.currentState = integerOf(map, "currentState");
    p.spare = textOf(map, "spare");
    return p;
}

// Both end hours are inclusive: 8 to 22 lasts through 22:59. A start after the end means a window
// over midnight, so 22 to 6 holds at 23 and at 3 but not at 12.
bool Package::hourState(const QTime &now) const
{
    const int h = now.hour();
    if (packageHourStart <= packageHourEnd)
        return packageHourStart <= h && h <= packageHourEnd;
    return h >= packageHourStart || h <= packageHourEnd;
}

// True from minute 45 of the last hour: with end hour 22, 22:45 gives 14 and passes, 22:44 gives
// 15 and does not.
bool Package::hourWillExpire(const QTime &now) const
{
    return now.hour() == packageHourEnd && 59 - now.minute() < 15;
}

QDateTime Package::startDate() const
{
    // Calendar year ("yyyy"), read in the system time zone.
    return QDateTime::fromString(packageStartDate.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime Package::expiry() const
{
    const QDateTime start = startDate();
    if (!start.isValid())
        return {};
    // The cap of 1200 months keeps the value within int. addMonths() stops at the end of a shorter
    // month, so 31 January plus one month is the last day of February. Zero or negative months
    // count as 30 days.
    return packageMonths > 0 ? start.addMonths(int(std::min<qint64>(packageMonths, 1200))) : start.addDays(30);
}

QString Package::beginText() const
{
    return QStringLiteral("%1:00:00").arg(packageHourStart, 2, 10, QLatin1Char('0'));
}

QString Package::endText() const
{
    return QStringLiteral("%1:59:59").arg(packageHourEnd, 2, 10, QLatin1Char('0'));
}

QString Package::expiryText() const
{
    const QDateTime end = expiry();
    if (!end.isValid())
        return QStringLiteral("到期时间未知");
    // The end as a date is written plainly: in UTC, with its offset ("2027-01-31 02:00:00 +0000").
    return QStringLiteral("%1 +0000 到期").arg(end.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// No value means the type has no text of its own, and the card then leaves its label alone.
std::optional<QString> Package::remainingText() const
{
    if (packageType == 0)
        return packageMinutes != 0 ? QStringLiteral("剩余时间: %1分钟 (单次卡)").arg(packageMinutes)
                                   : QStringLiteral("今日可使用");
    if (packageType == 1)
        return QStringLiteral("剩余时间: %1分钟").arg(packageMinutes);
    return std::nullopt;
}

QString Package::badgeImage() const
{
    switch (packageConfig) {
    case 2: return QStringLiteral("standard");
    case 4: return QStringLiteral("vip");
    case 6: return QStringLiteral("senior");
    default: return {};
    }
}

QVector<Package> packagesFrom(const QVariantList &maps)
{
    QVector<Package> packages;
    for (const QVariant &entry : maps)
        packages.append(Package::fromMap(entry.toMap()));
    return packages;
}

// Any nonzero state counts as in use. With none in use the first package stands in, so the result
// is empty for an empty list alone.
std::optional<Package> packageInUse(const QVector<Package> &packages)
{
    for (const Package &p : packages)
        if (p.currentState != 0)
            return p;
    if (packages.isEmpty())
        return std::nullopt;
    return packages.first();
}

int carouselPage(qint64 counter, int count)
{
    if (count <= 0)
        return 0;
    // The remainder takes the sign of the dividend in C++, so it is shifted up when negative. With
    // three pages, counter 0 gives -1, then 2, which is page 3; counter 4 gives 0, which is page
    // 1.
    qint64 m = (counter - 1) % count;
    if (m < 0)
        m += count;
    return int(m) + 1;
}

// Looks for state 1 exactly and returns its place counted from 1; without one the counter stays
// where the user left it.
qint64 carouselCounterFor(const QVector<Package> &packages, qint64 current)
{
    for (int i = 0; i < packages.size(); ++i)
        if (packages[i].currentState == 1)
            return i + 1;
    return current;
}

// ----- offers and help

Offer Offer::fromMap(const QVariantMap &map)
{
    Offer o;
    o.fid = integerOf(map, "fid");
    o.url = textOf(map, "url");
    o.butPic = textOf(map, "butPic");
    o.choice = integerOf(map, "choice");
    o.butContent = textOf(map, "butContent");
    o.butText = textOf(map, "butText");
    o.sort = integerOf(map, "sort");
    return o;
}

QVector<Offer> builtInOffers(const QUrl &serviceBase)
{
    // Scheme and host come from the service base; its path and query are replaced.
    QUrl giftCode = serviceBase;
    giftCode.setPath(QStringLiteral("/ucenter/getcode.php"));
    giftCode.setQuery(QStringLiteral("act=getcode&type=4"));
    return {{1, QString(), QString(), 1, QStringLiteral("去网站购买"), QStringLiteral("前往购买"), 1},
            {0, giftCode.toString(), QString(), 1, QStringLiteral("前往网站进行激活"), QStringLiteral("前往激活"), 2}};
}

// Entries that are not maps are dropped rather than turned into blank rows, so a reply without a
// map leads offersOrBuiltIn() to the built-in offers.
QVector<Offer> offersFrom(const QVariantList &reply)
{
    QVector<Offer> offers;
    for (const QVariant &entry : reply)
        if (entry.typeId() == QMetaType::QVariantMap)
            offers.append(Offer::fromMap(entry.toMap()));
    return offers;
}

QVector<Offer> offersOrBuiltIn(const QVariantList &reply, const QUrl &serviceBase)
{
    const QVector<Offer> offers = offersFrom(reply);
    return offers.isEmpty() ? builtInOffers(serviceBase) : offers;
}

// Sets one outcome at most: a recharge, a notification to post or a message to show. For 2, 3 and
// 6 a stored flag decides between opening the activity and saying it is closed. An unknown fid
// gives an action with nothing set.
RowAction rowAction(qint64 fid)
{
    RowAction a;
    switch (fid) {
    case 1:
        a.recharge = true;
        break;
    case 2:
        if (UserDefaults_getBool(QStringLiteral("isLuckModel")))
            a.notification = QStringLiteral("kNotificationName_luckyDraw");
        else
            a.message = QStringLiteral("抽奖活动未开");
        break;
    case 3:
        if (UserDefaults_getBool(QStringLiteral("isSignActivityModel")))
            a.notification = QStringLiteral("kNotificationName_ActivitySign");
        else
            a.message = QStringLiteral("签到活动未开");
        break;
    case 4:
        a.notification = QStringLiteral("kNotificationName_ActivityExchangeView");
        break;
    case 5:
        a.notification = QStringLiteral("kNotificationName_backToMain");
        break;
    case 6:
        if (UserDefaults_getBool(QStringLiteral("isActivityCoinStatusModel")))
            a.notification = QStringLiteral("kNotificationName_ActivityCoin");
        else
            a.message = QStringLiteral("活动币未开");
        break;
    default:
        break;
    }
    return a;
}

QUrl safeWebAddress(const QString &text)
{
    return DesktopLinks::fromText(text);
}

QVector<HelpSource> helpSourcesFrom(const QVariantList &list)
{
    QVector<HelpSource> out;
    for (const QVariant &entry : list) {
        const QVariantMap m = entry.toMap();
        // The values are filled by position and are all text, so a swapped pair would still
        // compile. Unlike in Offer, choice and fid stay text here.
        out.append({textOf(m, "butContent"), textOf(m, "butPic"), textOf(m, "butText"), textOf(m, "choice"),
                    textOf(m, "fid")});
    }
    return out;
}

QVector<HelpUse> helpUsesFrom(const QVariantList &list)
{
    QVector<HelpUse> out;
    for (const QVariant &entry : list) {
        const QVariantMap m = entry.toMap();
        out.append({textOf(m, "content"), textOf(m, "ico")});
    }
    return out;
}

} // namespace Home
