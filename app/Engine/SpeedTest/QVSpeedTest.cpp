/*
 * Runs the machine-room speed test from the request to the upload. A driver reads the stored
 * rooms, raises the shared run flag and sends one test command per room once the room-list lock is
 * released. Replies are parsed on the receiving side, queued, and written into the stored list in
 * batches by addResults(). The run completes when its last expected room is counted there, or when
 * its time-out fires; both endings go through finishRunLocked() under the lock and then endOfRun()
 * outside it, which sends the upload. The run flag belongs to the manager, so each step checks it
 * again instead of relying on an earlier reading.
 */
#include "Engine/SpeedTest/QVSpeedTest.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "CommonTool/HelpMethod.h"
#include "CommonTool/ProcessInstance.h"
#include "Engine/Bridge/QVEngineManager.h"
#include "Engine/PlatformPackets/PlatformPacketBuilder.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "Engine/PlatformPackets/PlatformPacketNames.h"
#include "vomessage.h"
#include "Engine/PlatformPackets/PlatformRoomList.h"
#include "Platform/UserDefaultsStore.h"

Q_LOGGING_CATEGORY(lcSpeedTest, "qv.engine.speedtest")

namespace {

const QString kKeyLine = QStringLiteral("kUserDefaultsKey_line");
// A nonzero value makes the end of a run also post the "all results" notification, ahead of the
// upload.
const QString kKeyIsHWTestSpeed = QStringLiteral("kUserDefaultsKey_isHWTestSpeed");

qint64 integerOf(const QVariant &v) { return UserDefaultsStore::toInteger(v); }

// Saturates instead of wrapping: 4294967297 becomes 2147483647, where a plain cast would turn it
// into 1 and could hit another room's id.
qint32 clampToInt32(qint64 v)
{
    return qint32(std::clamp<qint64>(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

// The leading number of a text ("23.5 ms" -> 23.5), read the same in every locale; 0 when none.
double leadingNumber(const QString &text)
{
    // The text has to begin with the number, so "about 23" reads as 0. No exponent is taken: "1e3"
    // reads as 1.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(0).trimmed().toDouble() : 0.0;
}

// The leading whole number of a text, with the fraction cut off and not rounded: "850.7" gives
// 850, and a text without leading digits gives 0.
qint32 leadingInteger(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d+"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qint64 v = m.captured(0).trimmed().toLongLong(&ok);
    if (ok)
        return clampToInt32(v);
    // The pattern has already matched digits, so the conversion fails only when they do not fit 64
    // bits. The sign then picks the limit: "99999999999999999999" gives 2147483647.
    return m.captured(0).contains(QLatin1Char('-')) ? std::numeric_limits<qint32>::min()
                                                    : std::numeric_limits<qint32>::max();
}

// The line entries of a room's "mIDC_config" (JSON text, or already a dictionary).
QJsonArray lineEntries(const QVariantMap &room)
{
    const QVariant config = room.value(QStringLiteral("mIDC_config"));
    QJsonObject object;
    if (config.typeId() == QMetaType::QVariantMap) {
        object = QJsonObject::fromVariantMap(config.toMap());
    } else if (config.isValid()) {
        const QJsonDocument doc = QJsonDocument::fromJson(config.toString().toUtf8());
        // Text that is no JSON object counts as a room without lines, which sends
        // testAddressForRoom() back to "mIP".
        if (!doc.isObject())
            return {};
        object = doc.object();
    }
    const QJsonValue lines = object.value(QStringLiteral("idc_line"));
    return lines.isArray() ? lines.toArray() : QJsonArray();
}

// Brings strings, numbers and booleans to text, so that a main-line mark written as "1", 1 or true
// passes the same test. Null, arrays and objects give a null text, which matches nothing.
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QVariant(v.toDouble()).toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QString();
}

// A room's id as the run knows it.
qint32 roomId(const QVariant &room) { return clampToInt32(integerOf(room.toMap().value(QStringLiteral("mMid")))); }

// A stored room with a measurement written in.
QVariantMap measured(QVariantMap room, const QString &delay, const QString &speed)
{
    // The map is a copy, so the caller has to assign the result back into its list. A delay of "0"
    // stores 0 here, which the next sort places after the measured rooms.
    room.insert(QStringLiteral("mPing"), QVSpeedTest::pingForDelay(delay));
    room.insert(QStringLiteral("mBidwidth"), leadingInteger(speed));
    return room;
}

} // namespace

// ---- construction -------------------------------------------------------------------------------

QVSpeedTest *QVSpeedTest::share()
{
    return ProcessInstance<QVSpeedTest>::get([] {
        QVEngineManager *manager = QVEngineManager::share();
        auto *test = new QVSpeedTest(servicesFor(*manager));
        test->install(*manager);
        return test;
    });
}

void QVSpeedTest::installShared(QVSpeedTest *test) { ProcessInstance<QVSpeedTest>::install(test); }

QVSpeedTestServices QVSpeedTest::servicesFor(QVEngineManager &manager)
{
    // Static because the services keep only its address: it has to live on after this call, and
    // repeated calls share the one scheduler.
    static MainQueueScheduler scheduler;
    QVSpeedTestServices s;
    s.sink = &manager;
    s.scheduler = &scheduler;
    s.post = postOnMainQueue;
    // From here on the services point into the manager or capture it by reference, so the manager
    // has to outlive any object built on them.
    s.isTestSeep = &manager.isTestSeep;
    s.testSeepResults = [&manager] { return manager.testSeepResults(); };
    s.setTestSeepResults = [&manager](const QVariantList &list) { manager.setTestSeepResults(list); };
    s.runOnMain = [&manager](std::function<void()> task) { manager.runOnMain(std::move(task)); };
    return s;
}

QVSpeedTest::QVSpeedTest(QVSpeedTestServices services) : m_services(std::move(services)) {}

QVSpeedTest::~QVSpeedTest()
{
    // Recording may complete the run and send the upload, so the services must still be usable
    // when this object is destroyed.
    recordQueued();
    ProcessInstance<QVSpeedTest>::uninstall(this);
}

void QVSpeedTest::install(QVEngineManager &manager)
{
    manager.setTestNetQualityHandler([this](const char *body, int length) { handleTestNetQualityResult(body, length); });
}

quint64 QVSpeedTest::generation() const
{
    std::lock_guard lock(PlatformRoomList::roomListLock());
    return m_generation;
}

bool QVSpeedTest::runActive() const
{
    std::lock_guard lock(PlatformRoomList::roomListLock());
    return m_runActive;
}

// ---- drivers ------------------------------------------------------------------------------------

void QVSpeedTest::startTestSpeedInMap() { startRun(LineMode::StoredLine, QString()); }

void QVSpeedTest::startTestSpeed(const QVariant &, const QString &line) { startRun(LineMode::GivenLine, line); }

void QVSpeedTest::startTestSpeed() { startRun(LineMode::RoomAddress, QString()); }

void QVSpeedTest::startRun(LineMode mode, const QString &givenLine)
{
    QVariantList rooms;
    QString line;
    // Stays 0 when the list is to be uploaded without a test. A real run never has 0, because the
    // counter is raised before it is read and the first run gets 1.
    quint64 generation = 0;
    {
        std::lock_guard lock(PlatformRoomList::roomListLock());
        // Tested before the run flag, so a request made during a session is kept even while a test
        // is in progress. A newer request replaces the one already waiting.
        if (m_sessionStreaming) {
            qCInfo(lcSpeedTest, "speed test waits for the session to end");
            m_waitingRun = std::make_pair(mode, givenLine);
            return;
        }
        // One run at a time.
        if (m_services.isTestSeep->load())
            return;
        const QVariantList stored = UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData);
        line = mode == LineMode::GivenLine ? givenLine : UserDefaults_getString(kKeyLine);
        if (line.isNull())
            line = QLatin1String("");
        // Leaves before the run flag is raised, and unlike the no-test case below it uploads
        // nothing.
        if (stored.isEmpty()) {
            qCDebug(lcSpeedTest) << "没有保存到数据";
            return;
        }
        if (UserDefaults_getInteger(EngineNames::kUserDefaultsKey_IsPing) != 0) {
            // The platform asked for no test: the stored list goes up unchanged.
            generation = 0;
        } else {
            // The flag, the generation and the room set must be in place before the first command
            // goes out: a reply can arrive while later rooms are still being asked, and without
            // the flag queueResult() would ignore it.
            m_services.isTestSeep->store(true);
            m_services.setTestSeepResults(QVariantList());
            generation = ++m_generation;
            m_runActive = true;
            m_runRooms.clear();
            m_reported.clear();
            // The first rooms of the stored list (best first) up to the run's limit; a room listed twice
            // is asked twice but counts once.
            for (const QVariant &room : stored) {
                const qint32 id = roomId(room);
                // The limit counts distinct ids. With 100 ids collected, an entry repeating one of
                // them is still asked, while the first entry with a new id ends the loop.
                if (!m_runRooms.contains(id) && m_runRooms.size() >= kMaxRoomsPerRun)
                    break;
                m_runRooms.insert(id);
                rooms.append(room);
            }
            if (rooms.size() < stored.size())
                qCInfo(lcSpeedTest, "speed test of the first %d of %d stored rooms", int(rooms.size()), int(stored.size()));
        }
    }
    if (generation == 0) {
        senderTestSpeedPlatformPacket();
        return;
    }

    // The run's rooms are asked at once; the engine tests them in parallel.
    QList<qint32> asked;
    asked.reserve(rooms.size());
    for (const QVariant &roomValue : rooms) {
        const QVariantMap room = roomValue.toMap();
        const qint32 id = roomId(roomValue);
        QString address;
        if (mode == LineMode::RoomAddress) {
            address = room.value(QStringLiteral("mIP")).toString();
            qCDebug(lcSpeedTest, "ID1: %d", id);
        } else {
            address = testAddressForRoom(room, line);
        }
        // connectPort() undoes the signed storage: an "mPort" of -25536 goes out as 40000.
        vClienSendTestNetQualityWithID(id, address, int(PlatformRoomList::connectPort(room)));
        asked.append(id);
    }

    // The scheduled call may come after this object is gone. m_alive serves only as a life sign:
    // once it has died with the object, lock() gives null and the callback leaves without touching
    // it.
    std::weak_ptr<int> alive = m_alive;
    m_services.scheduler->callLater(kTimeoutSeconds, [this, alive, generation, asked] {
        if (alive.lock())
            onTimeout(generation, asked);
    });
}

void QVSpeedTest::setSessionStreaming(bool streaming)
{
    std::optional<std::pair<LineMode, QString>> waiting;
    {
        std::lock_guard lock(PlatformRoomList::roomListLock());
        m_sessionStreaming = streaming;
        // Taking the request out means that a second "false" starts nothing. When a session comes
        // up instead, a request already waiting is left in place.
        if (!streaming)
            waiting = std::exchange(m_waitingRun, std::nullopt);
    }
    if (!waiting)
        return;
    std::weak_ptr<int> alive = m_alive;
    // startRun() makes all its checks afresh on that later turn, so if another session is up by
    // then the request simply waits again.
    m_services.scheduler->callLater(0.0, [this, alive, run = *waiting] {
        if (alive.lock())
            startRun(run.first, run.second);
    });
}

bool QVSpeedTest::runWaiting() const
{
    std::lock_guard lock(PlatformRoomList::roomListLock());
    return m_waitingRun.has_value();
}

QString QVSpeedTest::testAddressForRoom(const QVariantMap &room, const QString &line)
{
    const QString roomAddress = room.value(QStringLiteral("mIP")).toString();
    const QJsonArray lines = lineEntries(room);
    if (lines.isEmpty())
        return roomAddress;
    // Only a non-empty JSON string counts as an address. An entry without one does not end the
    // search: the loops below go on to the next matching entry.
    auto addressOf = [](const QJsonObject &entry) -> std::optional<QString> {
        const QJsonValue ip = entry.value(QStringLiteral("line_ip"));
        if (!ip.isString() || ip.toString().isEmpty())
            return std::nullopt;
        return ip.toString();
    };
    // An empty line must skip this search, because every text contains the empty string and the
    // first entry with an address would win over the main line.
    if (!line.isEmpty()) {
        for (const QJsonValue &v : lines) {
            const QJsonObject entry = v.toObject();
            // A part of the name is enough: line "A" matches "Line A2" but not "line a2".
            if (textOf(entry.value(QStringLiteral("line_name"))).contains(line, Qt::CaseSensitive)) {
                if (auto ip = addressOf(entry))
                    return *ip;
            }
        }
    }
    for (const QJsonValue &v : lines) {
        const QJsonObject entry = v.toObject();
        if (textOf(entry.value(QStringLiteral("is_main"))).contains(QLatin1Char('1'))) {
            if (auto ip = addressOf(entry))
                return *ip;
        }
    }
    return roomAddress;
}

void QVSpeedTest::onTimeout(quint64 generation, const QList<qint32> &rooms)
{
    // The rooms that have answered are silent no more, whether recorded yet or not.
    recordQueued();
    QList<Result> silent;
    {
        std::lock_guard lock(PlatformRoomList::roomListLock());
        // A time-out belongs to its own run only.
        if (generation != m_generation || !m_runActive)
            return;
        if (!m_services.isTestSeep->load()) {
            // Ended elsewhere (log-out, the picker): no upload.
            m_runActive = false;
            return;
        }
        // The asked list repeats an id that is stored twice. With 5, 7, 7 asked and 5 reported,
        // only one entry for 7 is cancelled and recorded.
        QSet<qint32> seen;
        for (qint32 id : rooms) {
            if (!m_reported.contains(id) && !seen.contains(id)) {
                seen.insert(id);
                silent.append({id, QStringLiteral("0"), QStringLiteral("0"), std::nullopt});
            }
        }
    }
    // The lock is released by now, so sending does not hold up other users of the room list.
    for (const Result &room : silent)
        vClienSendCancelNetQualityWithID(room.mid);
    // The silent rooms are recorded together: one rewrite of the stored list however many there are.
    addResults(silent);
    // Whatever happened meanwhile, the time-out completes its run.
    bool upload = false;
    bool announce = false;
    {
        std::lock_guard lock(PlatformRoomList::roomListLock());
        // Recording the silent rooms normally fills the set and ends the run inside addResults(),
        // which leaves m_runActive false, so the upload is not sent twice. This branch serves the
        // case where addResults() returned early because the run flag was cleared in between.
        if (generation == m_generation && m_runActive) {
            announce = UserDefaults_getInteger(kKeyIsHWTestSpeed) != 0;
            upload = finishRunLocked();
        }
    }
    endOfRun(upload, announce);
}

// ---- commands -----------------------------------------------------------------------------------

void QVSpeedTest::sendCommand(quint32 id, const QByteArray &body) { m_services.sink->sendEngineCommand(id, body); }

void QVSpeedTest::vClienSendTestNetQualityWithID(qint32 mid, const QString &serverIP, const QVariant &serverPort)
{
    PacketWriter body;
    body.i32(mid).str(serverIP).i32(clampToInt32(integerOf(serverPort)));
    sendCommand(UC::MsgCmdTestNetQuality, body.data());
}

void QVSpeedTest::vClienSendCancelNetQualityWithID(qint32 mid)
{
    PacketWriter body;
    body.i32(mid);
    sendCommand(UC::MsgCmdCancelTestNetQuality, body.data());
}

// ---- results ------------------------------------------------------------------------------------

void QVSpeedTest::handleTestNetQualityResult(const char *body, int length)
{
    if (body == nullptr || length < 4) {
        qCWarning(lcSpeedTest) << "speed-test result without a room id dropped";
        return;
    }
    const QByteArrayView bytes(body, length);
    // The id is little-endian: bytes 2C 01 00 00 give 300. Each byte passes through quint8 first,
    // since a signed char of 0x80 or more would spread its sign over the higher bytes.
    const qint32 id = qint32(quint32(quint8(body[0])) | quint32(quint8(body[1])) << 8 | quint32(quint8(body[2])) << 16 |
                             quint32(quint8(body[3])) << 24);
    // Two texts, each up to its NUL (or the end of the body).
    qsizetype pos = 4;
    // Each call moves pos on, so the delay has to be read before the speed. For "23" and its NUL,
    // pos goes from 4 to 7, where the speed begins. A body without a NUL gives the whole rest to
    // the delay and leaves the speed empty.
    auto nextText = [&]() {
        if (pos >= bytes.size())
            return QString(QLatin1String(""));
        const qsizetype nul = bytes.indexOf('\0', pos);
        const qsizetype end = nul < 0 ? bytes.size() : nul;
        const QString text = QVEngineManager::handleResultString(bytes.sliced(pos, end - pos));
        pos = nul < 0 ? bytes.size() : nul + 1;
        return text;
    };
    const QString delay = nextText();
    const QString speed = nextText();

    // Queue first, post second: in the reverse order an observer could be notified before the
    // stored list holds the result.
    queueResult({id, delay, speed, std::nullopt});
    m_services.post(EngineNames::kNotificationName_singleTestSeepData,
                    QVariantMap{{QStringLiteral("delay"), delay}, {QStringLiteral("speed"), speed}, {QStringLiteral("ID"), id}});
}

void QVSpeedTest::addTestSpeedResultWithDelay(const QString &delay, const QString &speed, qint32 mid)
{
    addResults({{mid, delay, speed, std::nullopt}});
}

void QVSpeedTest::queueResult(Result result)
{
    // Outside a run a result is no result, recorded or not.
    if (!m_services.isTestSeep->load())
        return;
    if (!m_services.runOnMain) {
        addResults({result});
        return;
    }
    // Stamped on arrival, not when recorded, because a new run may start between the two and the
    // result must not be taken for one of its own.
    result.run = m_generation.load();
    bool due = false;
    {
        std::lock_guard lock(m_queuedLock);
        m_queued.append(std::move(result));
        // Only the first result since the last recording asks for a main-thread task. Three
        // results arriving before that task runs share one task and one rewrite of the list.
        due = !std::exchange(m_recordingDue, true);
    }
    if (!due)
        return;
    std::weak_ptr<int> alive = m_alive;
    m_services.runOnMain([this, alive] {
        if (alive.lock())
            recordQueued();
    });
}

void QVSpeedTest::recordQueued()
{
    QList<Result> queued;
    {
        // The due mark is cleared together with the swap, so a result queued afterwards asks for a
        // new task. This lock is released before addResults() takes the room-list lock, so the two
        // are not held together. A task that finds the queue already emptied does nothing.
        std::lock_guard lock(m_queuedLock);
        queued.swap(m_queued);
        m_recordingDue = false;
    }
    addResults(queued);
}

void QVSpeedTest::addResults(const QList<Result> &all)
{
    if (all.isEmpty())
        return;
    bool upload = false;
    bool announce = false;
    {
        std::lock_guard lock(PlatformRoomList::roomListLock());
        // Checked again under the lock, since the flag may have been cleared after the result was
        // queued.
        if (!m_services.isTestSeep->load())
            return;
        // A result that arrived in a run that has ended since (a log-out, a new run) would land in a list
        // it was not measured for.
        QList<Result> results;
        for (const Result &r : all) {
            if (!r.run || *r.run == m_generation)
                results.append(r);
        }
        if (results.size() < all.size())
            qCInfo(lcSpeedTest, "%d results of an ended speed test dropped", int(all.size() - results.size()));
        if (results.isEmpty())
            return;
        QVariantList reported = m_services.testSeepResults();
        // If a batch holds several results for one room, the last one replaces the earlier ones,
        // while the reported list keeps an entry for each.
        QHash<qint32, Result> byRoom;
        for (const Result &r : results) {
            reported.append(r.mid);
            byRoom.insert(r.mid, r);
        }
        m_services.setTestSeepResults(reported);
        QVariantList rooms = UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData);
        for (QVariant &roomValue : rooms) {
            // The first stored room of each id takes its measurement.
            const auto found = byRoom.constFind(roomId(roomValue));
            if (found == byRoom.constEnd())
                continue;
            roomValue = measured(roomValue.toMap(), found->delay, found->speed);
            // Erasing the id is what limits the write to one entry: with stored ids 3, 7, 7, a
            // result for 7 changes the second entry and the third keeps its old values. It must
            // follow the line above, which still reads through the iterator.
            byRoom.erase(found);
            if (byRoom.isEmpty())
                break;
        }
        UserDefaults_save(PlatformRoomList::sortTestSpeedData(rooms), EngineNames::kUserDefaultsKey_TestSpeedData);
        // The flag can be up without a run of this class, as the room picker's own test shares it.
        // Such results are stored, but nothing is counted or ended here.
        if (m_runActive) {
            for (const Result &r : results) {
                if (m_runRooms.contains(r.mid))
                    m_reported.insert(r.mid);
            }
            // m_reported takes in only ids of the run, so equal sizes mean equal sets. For rooms 3
            // and 7, results for 3, 3 and 9 leave it at one of two, and 7 then completes the run.
            if (m_reported.size() == m_runRooms.size()) {
                announce = UserDefaults_getInteger(kKeyIsHWTestSpeed) != 0;
                upload = finishRunLocked();
            }
        }
    }
    endOfRun(upload, announce);
}

// The generation stays as it is. Late results of this run are therefore stopped by the cleared
// flag, and its pending time-out by m_runActive, until a new run raises the number.
bool QVSpeedTest::finishRunLocked()
{
    m_runActive = false;
    m_services.isTestSeep->store(false);
    return true;
}

// Call it with the room-list lock released. Observers are queued the "all results" notification
// before the upload is sent.
void QVSpeedTest::endOfRun(bool upload, bool announce)
{
    if (!upload)
        return;
    if (announce)
        m_services.post(EngineNames::kNotificationName_allTestSeepData, QVariantMap());
    senderTestSpeedPlatformPacket();
}

// Examples: "23.9" gives 23, "0.4" gives 1, and "-5" or "timeout" gives 0.
qint32 QVSpeedTest::pingForDelay(const QString &delay)
{
    const double d = leadingNumber(delay);
    if (!(d > 0) || !std::isfinite(d))
        return 0;
    if (d < 1)
        return 1;
    // Capped while still a double, because converting a double beyond the integer's range is
    // undefined. "9999999999" gives 2147483647.
    return clampToInt32(qint64(std::min(std::trunc(d), double(std::numeric_limits<qint32>::max()))));
}

// Unlike addResults(), this needs no run in progress and does not count towards one. For an id
// that is not stored, the list is still sorted, saved and returned.
QVariantList QVSpeedTest::saveTestSpeedResultWithDelay(const QString &delay, const QString &speed, qint32 mid)
{
    std::lock_guard lock(PlatformRoomList::roomListLock());
    QVariantList rooms = UserDefaults_getArray(EngineNames::kUserDefaultsKey_TestSpeedData);
    for (QVariant &roomValue : rooms) {
        if (roomId(roomValue) == mid) {
            roomValue = measured(roomValue.toMap(), delay, speed);
            break;
        }
    }
    const QVariantList sorted = PlatformRoomList::sortTestSpeedData(rooms);
    UserDefaults_save(sorted, EngineNames::kUserDefaultsKey_TestSpeedData);
    return sorted;
}

void QVSpeedTest::senderTestSpeedPlatformPacket()
{
    PlatformRoomList::sendTestSpeedUpload(*m_services.sink, m_services.post);
}

void QVSpeedTest::cancelTest(const QVariantList &rooms)
{
    // Answers still in the queue are not yet among the reported rooms, and without this step they
    // would be cancelled and recorded as 0 / 0.
    recordQueued();
    QSet<qint64> seen;
    for (const QVariant &r : m_services.testSeepResults())
        seen.insert(integerOf(r));
    QList<Result> cancelled;
    for (const QVariant &room : rooms) {
        const qint32 id = roomId(room);
        if (seen.contains(id))
            continue;
        // Marks the id so that a room listed twice is cancelled and recorded once.
        seen.insert(id);
        qCDebug(lcSpeedTest, "iddddd: %d", id);
        vClienSendCancelNetQualityWithID(id);
        cancelled.append({id, QStringLiteral("0"), QStringLiteral("0"), std::nullopt});
    }
    // May end the run if these were its last open rooms. With no run in progress the cancel
    // commands have still gone out, but nothing is recorded.
    addResults(cancelled);
}

// Counts as that room's report, so it can complete the run and start the upload.
void QVSpeedTest::saveTestSpeedData(qint32 mid)
{
    addTestSpeedResultWithDelay(QStringLiteral("0"), QStringLiteral("0"), mid);
}
