#pragma once

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The machine rooms as the pickers read them from the stored room list (user default
// "kUserDefaultsKey_TestSpeedData"), their latency classes, the best-room rule, the chosen room and the
// texts both pickers build from a room (games, queue lengths). Main thread.
namespace RoomKeys {
inline const QString kTestSpeedData = QStringLiteral("kUserDefaultsKey_TestSpeedData");
inline const QString kSelectMid = QStringLiteral("kUserDefaultsKey_SelectMid");
inline const QString kIsPing = QStringLiteral("kUserDefaultsKey_IsPing");
inline const QString kIsHWTestSpeed = QStringLiteral("kUserDefaultsKey_isHWTestSpeed");
inline const QString kJumpFromScreen = QStringLiteral("isJumpFromScreen");
inline const QString kPosition = QStringLiteral("position");
inline const QString kAutomatic = QStringLiteral("-9999");
} // namespace RoomKeys

namespace RoomNames {
inline const QString kSettingMapModel = QStringLiteral("kNotificationName_SettingMapModel");
inline const QString kSwitchSettingModel = QStringLiteral("kNotificationName_SwitchSettingModel");
inline const QString kBackToMain = QStringLiteral("kNotificationName_backToMain");
} // namespace RoomNames

// A room tile's or dot's caption: the name line (13 pt) and the latency line (11 pt), centred.
struct RoomCaption
{
    QString title;  // "\n<name>\n\n"
    QString detail; // "<ping>(<state>)" or "测速中"
    bool white = false; // the testing form: both lines white; otherwise the view colours them
};

// A machine room record (both pickers share it; the map adds nothing it stores).
struct QVSettingModel
{
    QString mMid;
    QString mName;
    QString mIPStr; // declared, never filled: the stored key is "mIP"
    QString mPort;
    QString mBidwidth;
    QString mPing;
    QString mIdcState;
    QString state;
    QString mIDC_details;
    QString mIDC_config;
    QString idc_line;
    RoomCaption attStr;
    QColor tintColor;

    // A stored dictionary mapped key for key; numbers become their decimal text.
    static QVSettingModel fromStored(const QVariantMap &room);
    // The record as a dictionary of its stored keys (notifications carry it so).
    QVariantMap toMap() const;

    // The automatic entry first, then one record per stored room in stored order, each classified with
    // the list-mode words.
    static QList<QVSettingModel> dataSource2(bool testing);
    // A copy carrying the latency fields of `room` (or none), with state "1" and no id or name.
    static QVSettingModel copyWithModel(const QVSettingModel *room);
    // The best open room of the array (see RoomRules::bestRoomIndex), or none.
    static std::optional<QVSettingModel> getBestSettingWithArray(const QList<QVSettingModel> &rooms);
    // Stores the chosen room id; an empty id stores the automatic choice "-9999".
    static void selectWithMid(const QString &mid);
    // The stored id, "-9999" when missing or empty.
    static QString getSelectMid();
};

// The map's record: the same fields, classified with the map words.
struct QVSettingMapModel : QVSettingModel
{
    static QVSettingMapModel fromStored(const QVariantMap &room);
    // One record per stored room in stored order (no automatic entry). Reading never changes the chosen
    // room; RoomRules::validateSelection does that when a room list arrives.
    static QList<QVSettingMapModel> dataSource2(bool testing);
    // The stored rooms without state, colour or caption; none when nothing is stored.
    static std::optional<QList<QVSettingMapModel>> getSettingMapDataSource();
};

class QFontMetrics;

namespace RoomRules {

// The side column's queue and selected-room lines keep their text this far from the column's left edge, in
// line with the games text inside its box.
inline constexpr int kSideColumnTextInset = 12;

// Colours of the latency classes.
QColor green();  // 122, 193, 61
QColor orange(); // 252, 202, 61
QColor red();    // 195, 0, 24
QColor gray();   // maintenance
// The standard system palette, where the map legend and the map's dots name it.
QColor systemGreen();  // 40, 205, 65
QColor systemOrange(); // 255, 149, 0
QColor systemRed();    // 255, 59, 48

// The leading decimal integer of a text ("23ms" -> 23, "-1" -> -1), 0 when there is none.
int intValue(const QString &text);

struct RoomClass
{
    QString state;
    bool showsLatency = false; // false: the latency text is "-"
    QColor tint;
};

// List mode: 0 maintenance "维护"; 1..20 "流畅"; 21..70 "不推荐"; above 70 "延迟"; otherwise "测速" while a
// test runs, else "不通".
RoomClass listClass(int idcState, int ping, bool testRunning);
// Map list: the same limits with "连接畅通(体验极佳)", "连接延迟(偶尔卡顿)", "连接卡顿(不推荐)".
RoomClass mapClass(int idcState, int ping, bool testRunning);
// A live map result: 0 or less "不通", 1..40 green, 41..70 orange, above 70 red.
RoomClass liveClass(int delay);

// The latency line "<ping>ms(<state>)" or "-(<state>)".
QString latencyText(const QString &ping, const RoomClass &c);

// Index of the best room: not the automatic entry, state neither 0 nor 2, smallest latency above 0 and
// below 10000; the first of equal latencies wins. -1 when none qualifies.
int bestRoomIndex(const QList<QVSettingModel> &rooms);

// The automatic choice for a plate (by its name): among the rooms (in stored order, the automatic entry left
// out) whose configuration list has an entry whose "hw_config_typename" contains the name, the best one by
// bestRoomIndex, judged on the latency each record carries (the stored one: a later measurement shown on a dot
// does not count). None for an empty name or when no room qualifies.
std::optional<QVSettingModel> bestRoomForPlate(const QList<QVSettingModel> &rooms, const QString &plate);

// Plate word of a hardware type id: 2 "标准", 4 "尊享", 5 "免费", 6 "高级"; empty for any other.
QString plateName(int typeId);
// The built-in plate list [{id, plate, typeId}] used when the web service gave none.
QVariantList defaultPlates();
// The name of the plate of a hardware type id in the web's plates (the built-in list when they are empty):
// the name a room's configurations bear for that type. Empty when no plate has the type.
QString plateOfType(int typeId, const QVariantList &webPlates);
// The announcement of a room a picker shows as the chosen one without the user picking it (the page opens
// on it): the room, and the plate of the configuration chosen on the home panel, which the configuration
// table then keeps marked.
QVariantMap shownRoomNotice(const QVariantMap &room, int typeId, const QVariantList &webPlates);
// "idc_config" of a room's configuration text, empty for anything else.
QVariantList handleData(const QString &configText);
// The selected-room line of both pickers, as rich text: "已选机房 - <name>" in 167,174,199, then on a line
// of its own "延迟 <ping>ms <state>" in the room's tint. When that line is wider than `width` in the label's
// font, the state starts a line of its own instead of breaking inside a word ("连接畅通(体验极/佳)").
QString selectedRoomText(const QString &name, const QString &ping, const QString &state, const QColor &tint,
                         const QFontMetrics &metrics, int width);

// "机房相关游戏:\n<games>" ("无" when the details give none).
QString gamesLine(const QString &detailsText);
// "当前配置和排队人数:\n" with "<plate>(<n>人)，" per configuration of a known plate.
QString queueLine(const QVariantList &configs, const QVariantList &plates, const QVariantList &lineupNumArray);
// The details' "province" ("" when the text is not a JSON object).
QString provinceOf(const QString &detailsText);
QString cityOf(const QString &detailsText);
// The provinces lit on the map: those of the rooms with details that are not hidden ("2").
QSet<QString> litProvinces(const QList<QVSettingMapModel> &rooms);

// When `rooms` (the stored list just received) is not empty and names no room with the chosen id, the
// choice falls back to "-9999". Returns true when it did.
bool validateSelection(const QVariantList &rooms);

} // namespace RoomRules
