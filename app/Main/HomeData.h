#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <optional>

// The records behind the home panel and the connect flow, and the pure rules over them: hardware
// configurations and plates, the configuration rows of a machine room, billing ways, packages and
// their daily windows, the carousel's pages, the no-package offers and the points-help replies.
namespace Home {

// ----- hardware configurations

struct HwConfig
{
    quint64 typeId = 0;
    QString typeName;
    quint64 vipFee = 0;   // Tarvik点 per 15 minutes, members
    quint64 guestFee = 0; // Tarvik点 per 15 minutes, everybody else
    bool isEnaled = false;
    quint64 activeVipFee = 0;   // activity coins per 15 minutes
    quint64 activeGuestFee = 0;
    QString configuration;

    static HwConfig fromMap(const QVariantMap &map);
    // Price of one hour (four quarter hours).
    quint64 pointsPerHour(bool member) const { return (member ? vipFee : guestFee) * 4; }
    quint64 coinsPerHour(bool member) const { return (member ? activeVipFee : activeGuestFee) * 4; }
};

// Cheapest first (by guestFee); equal fees keep their order.
QVector<HwConfig> sortedByFee(QVector<HwConfig> configs);
// The stored configurations (user default "kUserDefaultsKey_HwConfigData"), cheapest first.
QVector<HwConfig> storedHwConfigs();
// The configuration of that type (the last one when several have it).
std::optional<HwConfig> configWithType(const QVector<HwConfig> &configs, quint64 typeId);

struct Plate
{
    qint64 id = 0;
    QString plate;
    quint64 typeId = 0;
};
// 免费 5, 高级 6, 标准 2, 尊享 4.
QVector<Plate> builtInPlates();
// The web's plates ({id, plate, typeId}) when there is at least one, else the built-in four.
QVector<Plate> platesOrBuiltIn(const QVariantList &webPlates);

// The entries of a room's "idc_config" (its "mIDC_config": JSON text or an already decoded object);
// empty for a missing, invalid or list-less configuration.
QVariantList roomConfigEntries(const QVariant &idcConfig);
// The configurations a room offers, matched by type id through the plates, cheapest first: for each plate
// in order, every configuration named by a room entry whose type id is the plate's.
QVector<HwConfig> rowsByTypeId(const QVariant &idcConfig, const QVector<HwConfig> &source,
                               const QVector<Plate> &plates);
// The same rooms matched by name, as a room picked in a room page is: for each room entry, every plate
// bearing the entry's name, and for each such plate every configuration of the plate's name, cheapest
// first. A configuration whose plate bears another name than its own is not offered this way.
QVector<HwConfig> rowsByPlateName(const QVariant &idcConfig, const QVector<HwConfig> &source,
                                  const QVector<Plate> &plates);
// The rows' index of a type id; -1 when none.
int rowOfType(const QVector<HwConfig> &rows, quint64 typeId);
// Whether a room accepts a package's configuration: the room's "config_id" values contain it. nullopt
// when the room lists no configuration at all.
std::optional<bool> roomAcceptsConfig(const QVariant &idcConfig, qint64 configId);

// ----- billing ways

struct BillingWay
{
    QString name;
    unsigned blType = 0;
    bool select = false;
    bool use = true;
};
// The three ways in their fixed order, the session's way marked (7 and 1 as such, anything else 2).
QVector<BillingWay> billingWaysFor(quint64 sessionWay);
// Marks exactly the way with that code.
void markBillingWay(QVector<BillingWay> &ways, unsigned way);
// The first way both used and marked among 1/2/7; 0 when none.
unsigned chosenBillingWay(const QVector<BillingWay> &ways);

// ----- packages

struct Package
{
    QString code;
    QString code2;
    QString packageName;
    QString packageStartDate; // "yyyy-MM-dd HH:mm:ss", local time
    qint64 packageMonths = 0;
    qint64 packageMinutesPM = 0;
    qint64 packageHourStart = 0;
    qint64 packageHourEnd = 0;
    qint64 packageMinutes = 0;
    qint64 packageConfig = 0;
    qint64 packageHourInUsing = 0;
    qint64 packageType = 0;
    qint64 currentState = 0;
    QString spare;

    static Package fromMap(const QVariantMap &map);
    // Usable at that time of day: start <= hour <= end, or, for a window that wraps midnight (start after
    // end, e.g. 22 to 2), hour >= start or hour <= end.
    bool hourState(const QTime &now) const;
    // The window closes within the quarter hour (minutes 45-59 of its last hour).
    bool hourWillExpire(const QTime &now) const;
    // Used up: no minutes left and not running.
    bool isUsedUp() const { return packageMinutes <= 0 && packageHourInUsing == 0; }

    QDateTime startDate() const;
    // The end of validity: start + packageMonths calendar months (30 days when no months are given).
    // Invalid when the start does not parse.
    QDateTime expiry() const;

    // Card texts.
    QString beginText() const; // "08:00:00"
    QString endText() const;   // "22:59:59"
    QString expiryText() const; // "2026-01-31 02:00:00 +0000 到期" (UTC), "到期时间未知" when the start does not parse
    // Remaining-time text; nullopt for an unknown package type (the card keeps its text).
    std::optional<QString> remainingText() const;
    // Badge image by configuration ("standard", "vip", "senior"); empty for others.
    QString badgeImage() const;
};
QVector<Package> packagesFrom(const QVariantList &maps);
// The package in use (currentState 1), else the first one; nullopt for an empty list.
std::optional<Package> packageInUse(const QVector<Package> &packages);

// The carousel's page for counter n among count pages: 1 ... count, wrapping both ways; 0 when empty.
int carouselPage(qint64 counter, int count);
// The counter after a list arrives: 1 + the index of the package in use, else unchanged.
qint64 carouselCounterFor(const QVector<Package> &packages, qint64 current);

// ----- no-package offers and the points help

struct Offer
{
    qint64 fid = 0;
    QString url;
    QString butPic;
    qint64 choice = 0;
    QString butContent;
    QString butText;
    qint64 sort = 0;
    static Offer fromMap(const QVariantMap &map);
};
// The two offers used when the service has none (buy, activate a gift code on the account site).
QVector<Offer> builtInOffers(const QUrl &serviceBase);
// The offers of a reply's list (entries that are not dictionaries are skipped).
QVector<Offer> offersFrom(const QVariantList &reply);
QVector<Offer> offersOrBuiltIn(const QVariantList &reply, const QUrl &serviceBase);

// What a row's button (offers and points-help sources) does, by its action code.
struct RowAction
{
    bool recharge = false;
    QString notification;   // posted on the notification bus; empty: none
    QString message;        // shown in the message box; empty: none
};
// Flags: "isLuckModel", "isSignActivityModel", "isActivityCoinStatusModel" as read from the user defaults.
RowAction rowAction(qint64 fid);

// A web-supplied address made safe to open (DesktopLinks::fromText): http, https and mailto as they are,
// an address without a scheme gets "https://"; invalid (and logged) otherwise.
QUrl safeWebAddress(const QString &text);

struct HelpSource
{
    QString butContent, butPic, butText, choice, fid;
};
struct HelpUse
{
    QString content, ico;
};
struct Reminder
{
    QString content, choice;
    bool shouldShow() const { return choice == QLatin1String("1"); }
};
QVector<HelpSource> helpSourcesFrom(const QVariantList &list);
QVector<HelpUse> helpUsesFrom(const QVariantList &list);

} // namespace Home
