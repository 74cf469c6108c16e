/*
 * Plays the engine's part in tests, in both directions. Towards the application, small typed
 * helpers pack their arguments into a map and pass it to emitNotification, which checks the name
 * and keys against the EngineEvents catalogue before delivering through m_events. Samples for
 * catalogue entries are made up from the key names, except the user record, which is built from a
 * table of fields and kinds. From the application, RecordingSessionCommands carries out no
 * command: it appends the method name and arguments to calls, in call order, for the test to
 * compare.
 */
#include "support/FakeEngineEvents.h"

#include <QSet>

#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/Bridge/QVEngineManager.h"

using namespace EngineNames;

namespace {

// Decodes UTF-8 because some sample texts are Chinese; fromLatin1 would turn each of their bytes
// into a character of its own.
QString s(const char *text) { return QString::fromUtf8(text); }

// The user record's fields with the kind the bridge reads them as.
enum class Kind { Text, I32, U32, U8, I16, U16 };
struct Field
{
    const char *key;
    Kind kind;
};
// userRecord makes one entry per row, so a field missing here can't reach a listener through it.
// The order of the rows doesn't matter, as QVariantMap sorts by key.
const Field kUserFields[] = {
    {"userName", Kind::Text},          {"iconId", Kind::I32},           {"coupon", Kind::U32},
    {"coin", Kind::U32},               {"packageMonths", Kind::U8},     {"packageMinuteperMonth", Kind::I32},
    {"packageMinute", Kind::I32},      {"hardWareConfigTypeId", Kind::U8}, {"packageStartDate", Kind::Text},
    {"packageHourStart", Kind::I32},   {"packageHourEnd", Kind::I32},   {"packageInUsing", Kind::I32},
    {"vipLevel", Kind::U8},            {"freeTrialData", Kind::Text},   {"freeTriaFlag", Kind::U8},
    {"level", Kind::U8},               {"chestTimes", Kind::U32},       {"skillPatch", Kind::U32},
    {"curTitleID", Kind::I16},         {"exp", Kind::U32},              {"totalRMB", Kind::U32},
    {"integral", Kind::U32},           {"totalAssistKillCount", Kind::U32}, {"totalFailTimes", Kind::U16},
    {"totalFleeTimes", Kind::U16},     {"totalKillHeroCount", Kind::U32}, {"totalKillUnitCount", Kind::U32},
    {"totalWinTimes", Kind::U16},      {"equipPageIndex", Kind::I16},
};

// Gives the variant the exact C++ type of the kind, not just a fitting value. A field the test
// left out arrives as an invalid QVariant, and the numeric kinds turn that into 0.
QVariant asKind(Kind kind, const QVariant &value)
{
    switch (kind) {
    case Kind::Text:
        // toString() on an invalid QVariant would give a null QString; the literal gives one that
        // is not null.
        return value.isValid() ? value.toString() : QString(QLatin1String(""));
    case Kind::I32:
        return value.toInt();
    case Kind::U32:
        return value.toUInt();
    case Kind::U8:
        // fromValue keeps the type unsigned char, where a plain number would be stored as an int.
        // The cast keeps the low 8 bits, so 300 becomes 44.
        return QVariant::fromValue(static_cast<unsigned char>(value.toUInt()));
    case Kind::I16:
        // Values beyond 16 bits wrap: 40000 becomes -25536.
        return QVariant::fromValue(static_cast<short>(value.toInt()));
    case Kind::U16:
        return QVariant::fromValue(static_cast<unsigned short>(value.toUInt()));
    }
    // Each of the six kinds returns above; this only gives the function a result on its last path.
    return value;
}

// Picks a value by the key's name alone, so a key gets the same kind of sample in whichever
// notification it occurs. A new key that carries text, a list or a flag has to be added to its
// set, or it falls through to the number 1.
QVariant sampleValue(const QString &key)
{
    static const QSet<QString> texts = {
        s("message"), s("packetID"), s("str"), s("jsonStr"), s("WechatUnionID"), s("QQUnionID"), s("account"),
        s("code"), s("CurIP"), s("cdsName"), s("cdsMName"), s("time"), s("msg"), s("Schedule"), s("ScheduleStr"),
        s("BreakSwitch"), s("error"), s("object"), s("delay"), s("speed")};
    static const QSet<QString> lists = {s("data"), s("PackageData"), s("lineupNumArray")};
    static const QSet<QString> flags = {s("isError"), s("state")};
    if (key == QLatin1String("imageData")) {
        // QImage's constructor leaves the pixels uninitialised; the fill gives the sample the same
        // content on each call.
        QImage image(2, 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    }
    // Has to come before the texts lookup: "time" is in that set too and would get the general
    // sample text instead of digits.
    if (key == QLatin1String("time"))
        return s("60000");
    if (texts.contains(key))
        return s("样本");
    // One entry, a map with typeId 2, so that code walking the list has an element to read.
    if (lists.contains(key))
        return QVariantList{QVariantMap{{s("typeId"), 2}}};
    if (flags.contains(key))
        return true;
    return 1;
}

} // namespace

// Passing null selects the shared EngineEvents. A test that passes its own has its notifications
// delivered through that object instead.
FakeEngineEvents::FakeEngineEvents(EngineEvents *events) : m_events(events ? events : EngineEvents::share()) {}

// Fills in required and optional keys alike, so the result passes emitNotification's key checks.
// An unknown name gives an empty map, the same as a notification without keys.
QVariantMap FakeEngineEvents::sampleUserInfo(const QString &name)
{
    const EngineEvents::Notification *spec = EngineEvents::find(name);
    if (!spec)
        return {};
    // The user record needs the exact kinds from kUserFields, which sampleValue doesn't know: it
    // would answer 1 for userName. Going through userRecord also fills in the fields not named
    // here.
    if (name == kNotificationName_ReceiveUserInfoUpdate)
        return userRecord({{s("userName"), s("样本")}, {s("coin"), 12}});
    QVariantMap info;
    for (const QString &key : spec->keys + spec->optionalKeys)
        info.insert(key, sampleValue(key));
    return info;
}

// Goes through the catalogue in its own order, so a new entry is covered without a change here, as
// long as sampleValue gives its keys fitting values.
void FakeEngineEvents::emitEverySample()
{
    for (const EngineEvents::Notification &spec : EngineEvents::catalogue())
        emitNotification(spec.name, sampleUserInfo(spec.name));
}

// Returns false and delivers nothing if the name is unknown, a required key is missing or a key is
// not in the entry. Only the keys are checked, not the types of their values. A misspelt required
// key fails the first loop, a misspelt optional one the second.
bool FakeEngineEvents::emitNotification(const QString &name, const QVariantMap &userInfo)
{
    const EngineEvents::Notification *spec = EngineEvents::find(name);
    if (!spec)
        return false;
    for (const QString &key : spec->keys)
        if (!userInfo.contains(key))
            return false;
    for (auto it = userInfo.constBegin(); it != userInfo.constEnd(); ++it)
        if (!spec->keys.contains(it.key()) && !spec->optionalKeys.contains(it.key()))
            return false;
    // Reached only after both loops are through, so listeners never see a map that was refused.
    m_events->deliver(name, userInfo);
    return true;
}

// ----- engine messages

QVariantMap FakeEngineEvents::userRecord(const QVariantMap &given)
{
    QVariantMap record;
    // Walks the table, not the given map: unknown keys in given are dropped and missing fields get
    // their default. Given only coin 12, the record has coin as an unsigned 12, userName as text
    // that is not null, and vipLevel as an unsigned char 0.
    for (const Field &field : kUserFields)
        record.insert(QString::fromLatin1(field.key), asKind(field.kind, given.value(QString::fromLatin1(field.key))));
    return record;
}

// Takes a partial map: userRecord completes it, so a test names only the fields it cares about.
void FakeEngineEvents::userInfo(const QVariantMap &given) { emitNotification(kNotificationName_ReceiveUserInfoUpdate, userRecord(given)); }
void FakeEngineEvents::hwConfig(const QVariantList &configs) { emitNotification(kNotificationName_HwConfig, {{s("data"), configs}}); }
void FakeEngineEvents::lineUpMessage(const QString &message) { emitNotification(kNotificationName_LineUpMessage, {{s("message"), message}}); }

// Sends DisconnectError first, then at most one follow-up chosen by the reason. Reason 5 gives
// DisconnectError and LineUpClose; reason 1 gives DisconnectError alone.
void FakeEngineEvents::disconnectReason(int reason)
{
    const std::optional<QString> text = QVEngineManager::disconnectReasonWithType(reason);
    // A reason without a text leaves the "object" key out altogether instead of sending it with an
    // empty value.
    emitNotification(kNotificationName_DisconnectError, text ? QVariantMap{{s("object"), *text}} : QVariantMap());
    if (reason == 5 || reason == 6)
        emitNotification(kNotificationName_LineUpClose);
    else if (reason == 2)
        emitNotification(kNotificationName_BreakTimeOut);
    else if (reason == 0)
        emitNotification(kNotificationName_WaitTimeout);
}

void FakeEngineEvents::forceAppUpdate() { emitNotification(kNotificationName_ForceAppUpdate); }
void FakeEngineEvents::connectState(int isSuccess) { emitNotification(kNotificationName_ConnectSuccess, {{s("isSuccess"), isSuccess}}); }
void FakeEngineEvents::tunnelState(int state) { emitNotification(kNotificationName_TunnelState, {{s("state"), state}}); }
void FakeEngineEvents::tunnelServiceFailed(int service, int port, int error)
{
    emitNotification(kNotificationName_TunnelServiceFailed, {{s("service"), service}, {s("port"), port}, {s("error"), error}});
}

// The code travels as decimal text under "BreakSwitch" and also selects "error": code 1 gives "3",
// any other "4". Code 7 therefore arrives as "7" with error "4".
void FakeEngineEvents::quickGameProgress(int code, const QString &text)
{
    emitNotification(kNotificationName_QuickGameProgress, {{s("Schedule"), QString(QLatin1String(""))},
                                                           {s("ScheduleStr"), text},
                                                           {s("BreakSwitch"), QString::number(code)},
                                                           {s("error"), code == 1 ? s("3") : s("4")}});
}

void FakeEngineEvents::cursorShow(uint isShow) { emitNotification(kNotificationName_CursorShow, {{s("isShow"), isShow}}); }
void FakeEngineEvents::cursorPos(int x, int y) { emitNotification(kNotificationName_CursorPos, {{s("cursorX"), x}, {s("cursorY"), y}}); }

// The size is read from the image, so it can't disagree with the pixels. A null QImage is sent as
// 0 by 0.
void FakeEngineEvents::cursorImage(const QImage &image, int hotSpotX, int hotSpotY)
{
    emitNotification(kNotificationName_CursorImage, {{s("imageData"), image},
                                                     {s("cursorWith"), image.width()},
                                                     {s("cursorHeight"), image.height()},
                                                     {s("hotSpotX"), hotSpotX},
                                                     {s("hotSpotY"), hotSpotY}});
}

// Both values stay 64-bit in the map, so a listener that checks the variant's type sees qlonglong,
// not int.
void FakeEngineEvents::currentResolution(qint64 width, qint64 height)
{
    emitNotification(kNotificationName_CurrentResolution, {{s("width"), width}, {s("height"), height}});
}

void FakeEngineEvents::loginError(const QString &message, const QString &code)
{
    QVariantMap info{{s("message"), message}};
    // An empty code means no "code" key at all, so a test can play a login error that carries only
    // its message.
    if (!code.isEmpty())
        info.insert(s("code"), code);
    emitNotification(kNotificationName_LoginError, info);
}
void FakeEngineEvents::cannotConnectServer(const QString &message) { emitNotification(kNotificationName_CannotConnectServer, {{s("message"), message}}); }
void FakeEngineEvents::exitComputer(const QString &message) { emitNotification(kNotificationName_ExitComputer, {{s("message"), message}}); }
void FakeEngineEvents::leaveComputer(const QString &message) { emitNotification(kNotificationName_LeaveComputer, {{s("message"), message}}); }
void FakeEngineEvents::decodeFailed(const QString &message) { emitNotification(kNotificationName_RecvDecodefailed, {{s("message"), message}}); }
void FakeEngineEvents::disconnectService() { emitNotification(kNotificationName_DisconnectService); }
void FakeEngineEvents::serviceEnded(const QString &message)
{
    emitNotification(kNotificationName_ServiceEnded, {{s("message"), message}});
}

// ----- platform packets

void FakeEngineEvents::lineUpTime(quint32 position, quint32 waitMinutes)
{
    // "packetID" is fixed text, while the position and the wait stay unsigned numbers.
    emitNotification(kNotificationName_LineUpTime, {{s("packetID"), s("766")}, {s("pos"), position}, {s("waitTime"), waitMinutes}});
}

void FakeEngineEvents::lineUpClose() { emitNotification(kNotificationName_LineUpClose); }
// "time" is a number here, but useComputerTime sends the same key as text.
void FakeEngineEvents::lineUpSuccess(quint32 seconds) { emitNotification(kNotificationName_LineUpSuccess, {{s("time"), seconds}}); }

void FakeEngineEvents::canConnectComputer(bool isError, const QString &message)
{
    emitNotification(kNotificationName_CanConnectionConputer, {{s("isError"), isError}, {s("message"), message}});
}

void FakeEngineEvents::loadingSuccess() { emitNotification(kNotificationName_LoadingSucess); }
void FakeEngineEvents::qqLoginFirstStep() { emitNotification(kNotificationName_qqLoginFirstStep, {{s("message"), s("登录成功")}}); }
void FakeEngineEvents::wechatUnionId(const QString &unionId) { emitNotification(kNotificationName_WechatUnionID, {{s("WechatUnionID"), unionId}}); }
void FakeEngineEvents::qqUnionId(const QString &unionId) { emitNotification(kNotificationName_QQUnionID, {{s("QQUnionID"), unionId}}); }
void FakeEngineEvents::wechatLoginUseAccount(const QString &account) { emitNotification(kNotificationName_WechatLoginUseAccount, {{s("account"), account}}); }
void FakeEngineEvents::wechatLoginNeedBind() { emitNotification(kNotificationName_WechatLoginNeedBind); }

void FakeEngineEvents::useComputerTime(qint32 milliseconds)
{
    // Sent as decimal text: 60000 arrives as "60000", the form sampleValue uses for this key.
    emitNotification(kNotificationName_UseComputerTime, {{s("time"), QString::number(milliseconds)}});
}

void FakeEngineEvents::setTimePlaneResult(uint result, const QString &message)
{
    emitNotification(kNotificationName_SetTimePlaneSuccess, {{s("result"), result}, {s("msg"), message}});
}

// Has the same keys as receiveChangeStyle; the notification name and the fixed "packetID" tell the
// two apart.
void FakeEngineEvents::receivePay(quint32 coupon, int configId)
{
    emitNotification(kNotificationName_738ReceivePay, {{s("packetID"), s("738")}, {s("coupon"), coupon}, {s("configID"), configId}});
}

void FakeEngineEvents::receiveChangeStyle(quint32 coupon, qint32 configId)
{
    emitNotification(kNotificationName_739ReceiveChangeStyle, {{s("packetID"), s("739")}, {s("coupon"), coupon}, {s("configID"), configId}});
}

void FakeEngineEvents::mouseModeUpdate(int mode) { emitNotification(kNotificationName_MouseModeUpdate, {{s("mode"), mode}}); }

// ----- RecordingSessionCommands

QStringList RecordingSessionCommands::methods() const
{
    // Keeps call order and repeats and drops the arguments, so a test can compare a whole sequence
    // of commands with one list.
    QStringList names;
    for (const Call &call : calls)
        names.append(call.method);
    return names;
}

// The one place that adds to calls. Each command below passes its own name and its arguments in
// parameter order, so a test finds them by index; the names are plain ASCII, which fromLatin1
// keeps as they are.
void RecordingSessionCommands::record(const char *method, QVariantList args)
{
    calls.push_back({QString::fromLatin1(method), std::move(args)});
}

void RecordingSessionCommands::vClienSendLoginWithAccount(const QString &account, const QString &password)
{
    record("vClienSendLoginWithAccount", {account, password});
}
void RecordingSessionCommands::vClienSendRequestServiceWithBillingWay(int billingWay, int typeId)
{
    record("vClienSendRequestServiceWithBillingWay", {billingWay, typeId});
}
void RecordingSessionCommands::vClienSendExitLineUp() { record("vClienSendExitLineUp"); }
void RecordingSessionCommands::vClienSendLogout() { record("vClienSendLogout"); }
void RecordingSessionCommands::vClienCmdManualBreak() { record("vClienCmdManualBreak"); }
void RecordingSessionCommands::vClienCmdServiceStop() { record("vClienCmdServiceStop"); }
void RecordingSessionCommands::vClienSendRequestInitInfo() { record("vClienSendRequestInitInfo"); }
void RecordingSessionCommands::openPlatformSocket() { record("openPlatformSocket"); }
// The braces make a list with one element: quality 3 is recorded as the single argument 3, not as
// a length.
void RecordingSessionCommands::vClienSendSettingQuality(int quality) { record("vClienSendSettingQuality", {quality}); }
void RecordingSessionCommands::vClienSendSettingFps(int level) { record("vClienSendSettingFps", {level}); }
void RecordingSessionCommands::vClienSendSettingBandwidth(int level) { record("vClienSendSettingBandwidth", {level}); }
void RecordingSessionCommands::vClieneCmdGameSvcConnectCancel() { record("vClieneCmdGameSvcConnectCancel"); }
// The pointer is kept as a number, so recording never touches the surface and the entry stays
// readable after the view is gone. A test compares it with the address of the view it passed.
void RecordingSessionCommands::vCSetSafaceView(UC::VideoSurface *view)
{
    record("vCSetSafaceView", {QVariant::fromValue(reinterpret_cast<quintptr>(view))});
}
void RecordingSessionCommands::vClienMouseMovedWithAbsX(int x, int y, int relz, int relx, int rely)
{
    // relz comes before relx and rely, as in the signature: index 2 is relz, index 3 relx and
    // index 4 rely.
    record("vClienMouseMovedWithAbsX", {x, y, relz, relx, rely});
}
void RecordingSessionCommands::vClienMousePressedWithAbsx(int x, int y, int relz, int buttonId)
{
    record("vClienMousePressedWithAbsx", {x, y, relz, buttonId});
}
// Records the same arguments as the press, so only the method name tells a release from a press.
void RecordingSessionCommands::vClienMouseReleasedWithAbsx(int x, int y, int relz, int buttonId)
{
    record("vClienMouseReleasedWithAbsx", {x, y, relz, buttonId});
}
void RecordingSessionCommands::vClienKeyPressedWithKeycode(int code) { record("vClienKeyPressedWithKeycode", {code}); }
void RecordingSessionCommands::vClienKeyReleasedWithKeycode(int code) { record("vClienKeyReleasedWithKeycode", {code}); }
void RecordingSessionCommands::wechatLoginWithIdentify(const QString &identify) { record("wechatLoginWithIdentify", {identify}); }
void RecordingSessionCommands::qqLoginWithIdentify(const QString &identify) { record("qqLoginWithIdentify", {identify}); }
void RecordingSessionCommands::sendPackageChangeWithCode(const QString &code) { record("sendPackageChangeWithCode", {code}); }
void RecordingSessionCommands::sendGetCurIP() { record("sendGetCurIP"); }
// The code keeps the type the caller gave it and stays one argument, even if it holds a list.
void RecordingSessionCommands::sendGetlineupNumWithCode(const QVariant &code) { record("sendGetlineupNumWithCode", {code}); }
void RecordingSessionCommands::sendUserline(qint32 line) { record("sendUserline", {line}); }
void RecordingSessionCommands::sendLinkID() { record("sendLinkID"); }
void RecordingSessionCommands::sendCloudStorageWithOptState(qint32 operation) { record("sendCloudStorageWithOptState", {operation}); }
void RecordingSessionCommands::vClienSendAutoTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId)
{
    record("vClienSendAutoTestSpeedResultToConnectServeWithBillingWay", {billingWay, typeId});
}
void RecordingSessionCommands::vClienSendManualTestSpeedResultToConnectServeWithBillingWay(qint32 billingWay, qint32 typeId,
                                                                                          qint32 mid)
{
    // mid is the third argument; the automatic variant above records only the first two.
    record("vClienSendManualTestSpeedResultToConnectServeWithBillingWay", {billingWay, typeId, mid});
}
void RecordingSessionCommands::vClienSendChangeConnectStylePlatformWith(qint32 billingWay)
{
    record("vClienSendChangeConnectStylePlatformWith", {billingWay});
}
void RecordingSessionCommands::vClienRequestUseTime() { record("vClienRequestUseTime"); }
void RecordingSessionCommands::vClienSettingHangUpTime(qint32 milliseconds) { record("vClienSettingHangUpTime", {milliseconds}); }
void RecordingSessionCommands::sendRequestQuickGameState() { record("sendRequestQuickGameState"); }
void RecordingSessionCommands::vClienSettingConfirmConnection() { record("vClienSettingConfirmConnection"); }
void RecordingSessionCommands::getNewHwConfig() { record("getNewHwConfig"); }
void RecordingSessionCommands::vClienClosePlatformSocket() { record("vClienClosePlatformSocket"); }
// Recorded under its own name, apart from vClienClosePlatformSocket: a test has to expect the
// exact one of the two that the application calls.
void RecordingSessionCommands::vClienCmdClosePlatformSocket() { record("vClienCmdClosePlatformSocket"); }
void RecordingSessionCommands::vClienSettingMiceMode(qint32 mode) { record("vClienSettingMiceMode", {mode}); }
