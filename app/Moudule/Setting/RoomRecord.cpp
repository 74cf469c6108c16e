/*
 * Turns the stored room list into the records both pickers show, and holds the rules that judge,
 * choose and describe rooms. A stored dictionary is read by fromStored into text fields; classify
 * then derives the state word, colour and caption from the state and latency texts. The list
 * picker also gets an automatic entry in front, which borrows its latency from the best room. The
 * RoomRules functions work on records or JSON text passed in; validateSelection is the one among
 * them that writes, resetting the chosen id kept by QVSelectionModel.
 */
#include "Moudule/Setting/RoomRecord.h"

#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <limits>

#include "CommonTool/HelpMethod.h"
#include "Main/QVSelectionModel.h"
#include "Moudule/Setting/RoomServices.h"

namespace {

// Gives one text form to values that may be stored as text or as numbers, so that ids and states
// can be compared as strings. A missing or null value becomes an empty string.
QString textOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole numbers go through qint64 because QString::number on a double keeps six
        // significant digits: 1234567.0 would become "1.23457e+06" instead of "1234567".
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d);
    }
    default:
        return value.toString();
    }
}

// Empty text, malformed JSON and JSON whose top level is an array all give an empty object, so
// callers can look up a key without checking for errors first.
QJsonObject objectOf(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Text and numbers become text; arrays, objects, booleans, null and a missing key give an empty
// string, which callers treat as "not given".
QString jsonText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    return QString();
}

// A template so that the list and map records are filled by the same code. Keys absent from the
// dictionary leave empty texts; state, caption and colour are not set here but by classify.
template <typename Record>
void fill(Record &r, const QVariantMap &room)
{
    r.mMid = textOf(room.value(QStringLiteral("mMid")));
    r.mName = textOf(room.value(QStringLiteral("mName")));
    r.mPort = textOf(room.value(QStringLiteral("mPort")));
    r.mBidwidth = textOf(room.value(QStringLiteral("mBidwidth")));
    r.mPing = textOf(room.value(QStringLiteral("mPing")));
    r.mIdcState = textOf(room.value(QStringLiteral("mIdcState")));
    r.mIDC_details = textOf(room.value(QStringLiteral("mIDC_details")));
    r.mIDC_config = textOf(room.value(QStringLiteral("mIDC_config")));
}

bool testRunning() { return IRoomServices::current().isTesting(); }

// Expects mName, mPing and mIdcState to be filled, since the caption is built from them. `testing`
// replaces the whole latency line with "测速中" and leaves `state` as it was; testRunning() instead
// asks the room service and only changes the word of a room without a usable latency.
void classify(QVSettingModel &r, bool testing, bool mapWords)
{
    if (testing) {
        r.tintColor = RoomRules::green();
        r.attStr = RoomCaption{QStringLiteral("\n%1\n\n").arg(r.mName), QStringLiteral("测速中"), true};
        return;
    }
    const int state = RoomRules::intValue(r.mIdcState);
    const int ping = RoomRules::intValue(r.mPing);
    const RoomRules::RoomClass c =
        mapWords ? RoomRules::mapClass(state, ping, testRunning()) : RoomRules::listClass(state, ping, testRunning());
    r.state = c.state;
    r.tintColor = c.tint;
    r.attStr = RoomCaption{QStringLiteral("\n%1\n\n").arg(r.mName), RoomRules::latencyText(r.mPing, c), false};
}

} // namespace

// ---- records ------------------------------------------------------------------------------------

QVSettingModel QVSettingModel::fromStored(const QVariantMap &room)
{
    QVSettingModel r;
    fill(r, room);
    return r;
}

// The caption, colour and idc_line are left out. `state` is the derived word and is written here
// although fromStored does not read it back.
QVariantMap QVSettingModel::toMap() const
{
    return QVariantMap{{QStringLiteral("mMid"), mMid},
                       {QStringLiteral("mName"), mName},
                       {QStringLiteral("mPort"), mPort},
                       {QStringLiteral("mBidwidth"), mBidwidth},
                       {QStringLiteral("mPing"), mPing},
                       {QStringLiteral("mIdcState"), mIdcState},
                       {QStringLiteral("state"), state},
                       {QStringLiteral("mIDC_details"), mIDC_details},
                       {QStringLiteral("mIDC_config"), mIDC_config}};
}

QList<QVSettingModel> QVSettingModel::dataSource2(bool testing)
{
    QList<QVSettingModel> records;
    for (const QVariant &room : UserDefaults_getArray(RoomKeys::kTestSpeedData))
        records.append(fromStored(room.toMap()));
    // The order matters: the best room is sought among the stored rooms before the automatic entry
    // joins them, and classification comes last so that the automatic caption carries its own
    // name. With stored latencies 35 and 18 on open rooms, the automatic entry takes 18 and reads
    // "18ms(流畅)". With no open room its latency stays empty and it reads "-(不通)", or "-(测速)" while
    // a test runs.
    const std::optional<QVSettingModel> best = getBestSettingWithArray(records);
    QVSettingModel automatic = copyWithModel(best ? &*best : nullptr);
    automatic.mMid = RoomKeys::kAutomatic;
    automatic.mName = QStringLiteral("自动选区");
    records.prepend(automatic);
    for (QVSettingModel &r : records)
        classify(r, testing, false);
    return records;
}

QVSettingModel QVSettingModel::copyWithModel(const QVSettingModel *room)
{
    QVSettingModel copy;
    if (room) {
        copy.mPort = room->mPort;
        copy.mBidwidth = room->mBidwidth;
        copy.mPing = room->mPing;
        copy.state = room->state;
        copy.mIDC_details = room->mIDC_details;
        copy.mIDC_config = room->mIDC_config;
        copy.idc_line = room->idc_line;
        copy.attStr = room->attStr;
        copy.tintColor = room->tintColor;
    }
    // State "1" is set even without a room, because an empty state reads as 0 and would show the
    // automatic entry as being in maintenance.
    copy.mIdcState = QStringLiteral("1");
    return copy;
}

std::optional<QVSettingModel> QVSettingModel::getBestSettingWithArray(const QList<QVSettingModel> &rooms)
{
    const int i = RoomRules::bestRoomIndex(rooms);
    if (i < 0)
        return std::nullopt;
    return rooms.at(i);
}

void QVSettingModel::selectWithMid(const QString &mid) { QVSelectionModel::share()->setRoomId(mid); }

QString QVSettingModel::getSelectMid() { return QVSelectionModel::share()->roomId(); }

QVSettingMapModel QVSettingMapModel::fromStored(const QVariantMap &room)
{
    QVSettingMapModel r;
    fill(r, room);
    return r;
}

QList<QVSettingMapModel> QVSettingMapModel::dataSource2(bool testing)
{
    QList<QVSettingMapModel> records;
    for (const QVariant &room : UserDefaults_getArray(RoomKeys::kTestSpeedData)) {
        QVSettingMapModel r = fromStored(room.toMap());
        classify(r, testing, true);
        records.append(r);
    }
    return records;
}

std::optional<QList<QVSettingMapModel>> QVSettingMapModel::getSettingMapDataSource()
{
    const QVariantList stored = UserDefaults_getArray(RoomKeys::kTestSpeedData);
    if (stored.isEmpty())
        return std::nullopt;
    QList<QVSettingMapModel> records;
    for (const QVariant &room : stored)
        records.append(fromStored(room.toMap()));
    return records;
}

// ---- rules --------------------------------------------------------------------------------------

namespace RoomRules {

QColor green() { return QColor(122, 193, 61); }
QColor orange() { return QColor(252, 202, 61); }
QColor red() { return QColor(195, 0, 24); }
QColor gray() { return QColor(142, 142, 147); }
QColor systemGreen() { return QColor(40, 205, 65); }
QColor systemOrange() { return QColor(255, 149, 0); }
QColor systemRed() { return QColor(255, 59, 48); }

// Skips surrounding blanks, takes one optional sign and stops at the first character that is not
// an ASCII digit; isDigit alone would also accept digits of other scripts.
int intValue(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    bool any = false;
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
        any = true;
        value = value * 10 + (t[i].unicode() - '0');
        // Clamping after each digit keeps the next multiplication by ten within qint64, however
        // long the text. "99999999999" gives 2147483647, and with a minus sign -2147483647.
        if (value > std::numeric_limits<int>::max())
            value = std::numeric_limits<int>::max();
    }
    if (!any)
        return 0;
    return int(negative ? -value : value);
}

namespace {
// Maintenance is tested first, so it wins over any latency. A missing or unreadable state also
// lands there, because intValue returns 0 for it. The limits are inclusive: 20 is good, 21 and 70
// are fair, 71 is poor.
RoomClass classOf(int idcState, int ping, bool testRunning, const char *good, const char *fair, const char *poor)
{
    if (idcState == 0)
        return {QStringLiteral("维护"), false, gray()};
    if (ping <= 0)
        return {testRunning ? QStringLiteral("测速") : QStringLiteral("不通"), false, red()};
    if (ping <= 20)
        return {QString::fromUtf8(good), true, green()};
    if (ping <= 70)
        return {QString::fromUtf8(fair), true, orange()};
    return {QString::fromUtf8(poor), true, red()};
}
} // namespace

RoomClass listClass(int idcState, int ping, bool testRunning)
{
    return classOf(idcState, ping, testRunning, "流畅", "不推荐", "延迟");
}

RoomClass mapClass(int idcState, int ping, bool testRunning)
{
    RoomClass c = classOf(idcState, ping, testRunning, "连接畅通(体验极佳)", "连接延迟(偶尔卡顿)", "连接卡顿(不推荐)");
    // The map paints maintenance in red; its dots turn grey by the state word.
    if (idcState == 0)
        c.tint = red();
    return c;
}

// Green reaches up to 40 here but only to 20 in mapClass, though the words are the same: 30 ms is
// "连接畅通(体验极佳)" as a live result and "连接延迟(偶尔卡顿)" from the stored list. The room's state plays no
// part.
RoomClass liveClass(int delay)
{
    if (delay <= 0)
        return {QStringLiteral("不通"), false, red()};
    if (delay <= 40)
        return {QStringLiteral("连接畅通(体验极佳)"), true, green()};
    if (delay <= 70)
        return {QStringLiteral("连接延迟(偶尔卡顿)"), true, orange()};
    return {QStringLiteral("连接卡顿(不推荐)"), true, red()};
}

QString latencyText(const QString &ping, const RoomClass &c)
{
    const QString value = c.showsLatency ? QStringLiteral("%1ms").arg(ping) : QStringLiteral("-");
    return QStringLiteral("%1(%2)").arg(value, c.state);
}

std::optional<QVSettingModel> bestRoomForPlate(const QList<QVSettingModel> &rooms, const QString &plate)
{
    // Every string contains the empty string, so without this check an empty plate would accept
    // any room that has a configuration entry.
    if (plate.isEmpty())
        return std::nullopt;
    QList<QVSettingModel> candidates;
    for (const QVSettingModel &room : rooms) {
        if (room.mMid == RoomKeys::kAutomatic)
            continue;
        const QVariantList configs = handleData(room.mIDC_config);
        const bool offers = std::any_of(configs.cbegin(), configs.cend(), [&plate](const QVariant &config) {
            return config.toMap().value(QStringLiteral("hw_config_typename")).toString().contains(plate);
        });
        if (offers)
            candidates.append(room);
    }
    return QVSettingModel::getBestSettingWithArray(candidates);
}

// bestOpenRoom names the winner by id, and the rest of the method turns that id back into a
// position in `rooms`. Candidates are appended one per room, so both lists share their indexes.
int bestRoomIndex(const QList<QVSettingModel> &rooms)
{
    QVector<RoomCandidate> candidates;
    candidates.reserve(rooms.size());
    for (const QVSettingModel &r : rooms) {
        const int ping = intValue(r.mPing);
        // Latencies of 10000 ms and more never qualify.
        candidates.append(RoomCandidate{r.mMid, intValue(r.mIdcState), ping < 10000 ? ping : -1});
    }
    const QString best = bestOpenRoom(candidates);
    if (best.isEmpty())
        return -1;
    // This filter repeats the conditions for an open room so that the minimum is taken over
    // qualifying entries only; a latency replaced by -1 above fails it.
    auto open = [](const RoomCandidate &c) {
        return c.mid != RoomKeys::kAutomatic && c.state != 0 && c.state != 2 && c.latency > 0;
    };
    int minimum = std::numeric_limits<int>::max();
    for (const RoomCandidate &c : candidates)
        if (open(c))
            minimum = std::min(minimum, c.latency);
    // The id alone could point to the wrong entry if it occurs twice. With the same id at 40 and
    // then 12, the minimum is 12 and the second entry's index is returned. If the named room does
    // not hold the minimum, the result is -1.
    for (int i = 0; i < candidates.size(); ++i)
        if (open(candidates.at(i)) && candidates.at(i).mid == best && candidates.at(i).latency == minimum)
            return i;
    return -1;
}

QString plateName(int typeId)
{
    switch (typeId) {
    case 2: return QStringLiteral("标准");
    case 4: return QStringLiteral("尊享");
    case 5: return QStringLiteral("免费");
    case 6: return QStringLiteral("高级");
    default: return QString();
    }
}

// The words and type ids must agree with plateName: queueLine builds its text from these words and
// later looks them up through plateName to fill in the counts.
QVariantList defaultPlates()
{
    auto plate = [](int id, const char *name, const char *typeId) {
        return QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("plate"), QString::fromUtf8(name)},
                           {QStringLiteral("typeId"), QString::fromLatin1(typeId)}};
    };
    return {plate(1, "免费", "5"), plate(2, "高级", "6"), plate(3, "标准", "2"), plate(4, "尊享", "4")};
}

QString plateOfType(int typeId, const QVariantList &webPlates)
{
    for (const QVariant &plate : webPlates.isEmpty() ? defaultPlates() : webPlates) {
        const QVariantMap entry = plate.toMap();
        // Type 0 never matches, because an entry whose typeId is missing or not a number also
        // reads as 0.
        if (typeId != 0 && intValue(entry.value(QStringLiteral("typeId")).toString()) == typeId)
            return entry.value(QStringLiteral("plate")).toString();
    }
    return {};
}

// "hwConfig" is left out altogether, not sent empty, when no plate has the type.
QVariantMap shownRoomNotice(const QVariantMap &room, int typeId, const QVariantList &webPlates)
{
    QVariantMap notice{{QStringLiteral("SettingMapModel"), room}};
    const QString plate = plateOfType(typeId, webPlates);
    if (!plate.isEmpty())
        notice.insert(QStringLiteral("hwConfig"), plate);
    return notice;
}

QVariantList handleData(const QString &configText)
{
    const QJsonValue configs = objectOf(configText).value(QStringLiteral("idc_config"));
    return configs.isArray() ? configs.toArray().toVariantList() : QVariantList();
}

QString selectedRoomText(const QString &name, const QString &ping, const QString &state, const QColor &tint,
                         const QFontMetrics &metrics, int width)
{
    // Chinese text may break between any two characters: a latency line too long for the width goes to a
    // new line before its state, which then stays whole.
    const QString latency = QStringLiteral("延迟 %1ms").arg(ping);
    // The width is measured on the plain text, before HTML escaping, since that is what the label
    // draws.
    const bool fits = metrics.horizontalAdvance(latency + QLatin1Char(' ') + state) <= width;
    // The name and state are escaped because the result is rich text. The many-argument arg()
    // replaces its markers in one pass, so a "%3" inside a room name is not taken for a
    // placeholder.
    return QStringLiteral("<span style=\"color:%1\">已选机房 - %2</span><br><span style=\"color:%3\">%4%5%6</span>")
        .arg(QColor(167, 174, 199).name(), name.toHtmlEscaped(), tint.name(), latency.toHtmlEscaped(),
             fits ? QStringLiteral(" ") : QStringLiteral("<br>"), state.toHtmlEscaped());
}

QString gamesLine(const QString &detailsText)
{
    const QString games = jsonText(objectOf(detailsText).value(QStringLiteral("game_example")));
    return QStringLiteral("机房相关游戏:\n%1").arg(games.isEmpty() ? QStringLiteral("无") : games);
}

// Works in two passes: it first writes a count of 0 for each configuration whose name equals a
// plate word, in plate order, then replaces those zeros with the queue lengths. For a "标准"
// configuration and an entry with ConfigId 2 and WaitNum 12, "标准(0人)，" becomes "标准(12人)，".
QString queueLine(const QVariantList &configs, const QVariantList &plates, const QVariantList &lineupNumArray)
{
    const QVariantList platesInUse = plates.isEmpty() ? defaultPlates() : plates;
    QStringList matched;
    for (const QVariant &plate : platesInUse) {
        const QString word = plate.toMap().value(QStringLiteral("plate")).toString();
        for (const QVariant &config : configs) {
            const QString name = config.toMap().value(QStringLiteral("hw_config_typename")).toString();
            if (!word.isEmpty() && name == word)
                matched.append(name);
        }
    }
    const QString header = QStringLiteral("当前配置和排队人数:\n");
    // "无" needs both lists empty; queue entries without a matching configuration leave just the
    // header.
    if (matched.isEmpty() && lineupNumArray.isEmpty())
        return header + QStringLiteral("无");
    QString text = header;
    for (const QString &name : matched)
        text += QStringLiteral("%1(0人)，").arg(name);
    for (const QVariant &entry : lineupNumArray) {
        const QVariantMap m = entry.toMap();
        const QString word = plateName(intValue(textOf(m.value(QStringLiteral("ConfigId")))));
        // An unknown id must be skipped: with an empty word the search text would be "(0人)", which
        // occurs in every plate still at zero.
        if (word.isEmpty())
            continue;
        text.replace(QStringLiteral("%1(0人)").arg(word),
                     QStringLiteral("%1(%2人)").arg(word, textOf(m.value(QStringLiteral("WaitNum")))));
    }
    return text;
}

QString provinceOf(const QString &detailsText) { return jsonText(objectOf(detailsText).value(QStringLiteral("province"))); }

QString cityOf(const QString &detailsText) { return jsonText(objectOf(detailsText).value(QStringLiteral("city"))); }

// A room in maintenance still lights its province; hidden rooms and rooms whose details give no
// province do not.
QSet<QString> litProvinces(const QList<QVSettingMapModel> &rooms)
{
    QSet<QString> provinces;
    for (const QVSettingMapModel &r : rooms) {
        if (r.mIDC_details.isEmpty() || r.mIdcState == QLatin1String("2"))
            continue;
        const QString p = provinceOf(r.mIDC_details);
        if (!p.isEmpty())
            provinces.insert(p);
    }
    return provinces;
}

bool validateSelection(const QVariantList &rooms)
{
    // An empty list says nothing about the chosen room, so the choice is kept.
    if (rooms.isEmpty())
        return false;
    const QString chosen = QVSettingModel::getSelectMid();
    if (chosen == RoomKeys::kAutomatic)
        return false;
    for (const QVariant &room : rooms) {
        // The id goes through the same textOf conversion as in fill, so an id stored as the number
        // 12 still matches the chosen "12".
        if (textOf(room.toMap().value(QStringLiteral("mMid"))) == chosen)
            return false;
    }
    QVSettingModel::selectWithMid(RoomKeys::kAutomatic);
    return true;
}

} // namespace RoomRules
