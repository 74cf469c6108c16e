#include "Moudule/Notice/QVNoticeStore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>

#include "CommonTool/HelpMethod.h"
#include "Manager/QVUserManager.h"
#include "ModelStore/NXSerialQueue.h"
#include "Platform/QuitDeadline.h"
#include "ScreenView/ScreenViewController/QVScreenViewController.h"
#include "UI/ReleaseOffThread.h"

namespace {

Q_LOGGING_CATEGORY(lcNotice, "qv.notice")

// ---- What a notice takes

// A notice waiting to be judged: its texts, and the dictionary around them.
qint64 dictionaryBytes(const QVariantMap &dictionary)
{
    qint64 bytes = 512;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        bytes += 64 + (it.key().size() + it.value().toString().size()) * qint64(sizeof(QChar));
    return bytes;
}

// The texts of a notice: every column of its row but the key.
std::array<const QString *, 11> textsOf(const QVNoticeModel &notice)
{
    return {&notice.account, &notice.id,  &notice.title,      &notice.type,   &notice.text, &notice.sender,
            &notice.mode,    &notice.num, &notice.extra_text, &notice.status, &notice.time};
}

// A notice judged (unsaved, on its way to the work queue, or in the show queue): its texts, and the record
// around them.
qint64 recordBytes(const QVNoticeModel &notice)
{
    qint64 bytes = 512;
    for (const QString *text : textsOf(notice))
        bytes += 32 + text->size() * qint64(sizeof(QChar));
    return bytes;
}

// What a notice's row takes of the model database's pages at least: its texts, as SQLite keeps them (UTF-8).
qint64 rowBytes(const QVNoticeModel &notice)
{
    qint64 bytes = 0;
    for (const QString *text : textsOf(notice))
        bytes += text->toUtf8().size();
    return bytes;
}

// A list, oldest first, that counts what it holds: its entries, and the bytes each was put in with. Whoever
// owns it guards it.
template <typename T>
class CountedList
{
public:
    struct Entry
    {
        T item;
        qint64 bytes;
    };

    bool isEmpty() const { return m_entries.empty(); }
    const NoticeCount &count() const { return m_count; }
    const std::deque<Entry> &entries() const { return m_entries; }

    void append(T item, qint64 bytes)
    {
        m_entries.push_back(Entry{std::move(item), bytes});
        m_count += NoticeCount{1, bytes};
    }
    T takeFirst()
    {
        Entry first = std::move(m_entries.front());
        m_entries.pop_front();
        m_count -= NoticeCount{1, first.bytes};
        return std::move(first.item);
    }
    // Lets the oldest go while the list is past `bound`, keeping the newest `keep` whatever they take;
    // returns how many went.
    quint64 trim(const NoticeCount &bound, qsizetype keep)
    {
        quint64 gone = 0;
        while (qsizetype(m_entries.size()) > keep && m_count.past(bound)) {
            m_count -= NoticeCount{1, m_entries.front().bytes};
            m_entries.pop_front();
            ++gone;
        }
        return gone;
    }
    std::deque<Entry> takeAll()
    {
        m_count = {};
        return std::exchange(m_entries, {});
    }

private:
    std::deque<Entry> m_entries;
    NoticeCount m_count;
};

// A call on the GUI thread, queued at most once at a time: asking while one waits adds nothing, and dropping
// it makes the one that waits do nothing when it comes (GUI thread). Without an application nothing is
// queued.
class QueuedCall
{
public:
    QueuedCall(std::function<void()> run, double delaySeconds) : m_run(std::move(run)), m_delaySeconds(delaySeconds) {}

    void ask()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (m_waiting || !app)
            return;
        m_waiting = true;
        const quint64 generation = m_generation;
        auto fire = [this, generation] {
            if (generation != m_generation)
                return;
            m_waiting = false;
            m_run();
        };
        if (m_delaySeconds > 0)
            dispatch_after_on_main(std::move(fire), m_delaySeconds);
        else
            QMetaObject::invokeMethod(app, std::move(fire), Qt::QueuedConnection);
    }
    void drop()
    {
        ++m_generation;
        m_waiting = false;
    }

private:
    std::function<void()> m_run;
    double m_delaySeconds;
    quint64 m_generation = 0;
    bool m_waiting = false;
};

// Why notices were refused since the last log line.
struct Refusals
{
    quint64 waiting = 0;   // the oldest waiting, when the most that may wait was waiting
    quint64 noAccount = 0; // no account was known when they were judged
    quint64 unwritten = 0; // the model database did not take them (a failed write; a quit's time ran out)
    quint64 total() const { return waiting + noAccount + unwritten; }
};

// A notice of an account as the repeat rule sees it (the account; id, title, text and sender), for looking
// copies up by hash.
struct NoticeIdentity
{
    const QVNoticeModel *notice;
    bool operator==(const NoticeIdentity &other) const
    {
        return notice->account == other.notice->account && QVNoticeStore::sameNotice(*notice, *other.notice);
    }
};

size_t qHash(const NoticeIdentity &key, size_t seed = 0)
{
    return qHashMulti(seed, key.notice->account, key.notice->id, key.notice->title, key.notice->text,
                      key.notice->sender);
}

// What the work queue knows of notices the store let go of to keep within its bounds: the platform offers
// an account's notices again at every sign-in, and one let go of must cost neither a write nor a read of
// its texts then, or a platform offering more than the store keeps would have every sign-in write them all
// again. Each notice is known by a keyed hash of its account, id, title, text and sender; the rows this
// process wrote are known by their keys until they go. The newest kMaxLetGoKnown let go of are kept.
struct LetGo
{
    QHash<qint64, size_t> rows; // the key of a row written here: its notice's hash
    QSet<size_t> hashes;        // notices let go of
    std::deque<size_t> order;   // the same, oldest first
};

// A notice the work queue found new and has not written yet: whether a user was signed in when it was
// judged, and its hash (0: without an id, or without an account).
struct HeldNotice
{
    QVNoticeModel::Ptr notice;
    bool signedIn = false;
    size_t hash = 0;
};

// The notices the work queue found new while a flood is being judged, oldest first, counted in the bytes of
// their rows' texts, and the identities of those with an id. They are written once the flood is judged,
// less those the newer ones leave no room for in the store's bounds, which are never written: a platform
// that sends more notices at once than the store keeps costs the writes of what it keeps, not of all it
// sent. At most kMaxStored of them (work queue only).
struct Held
{
    CountedList<HeldNotice> notices;
    QSet<NoticeIdentity> identities;
};

// The notice store's state, one object for the process: the intake, the unsaved batch, what the work queue
// holds of them, the show queue, the host and its panel reload, the counts and what the work queue knows of
// notices let go of. Made at first use and never destroyed: the work queue and the application's last
// routines may reach it as the process ends. Each part says which thread touches it.
class NoticeStoreState
{
public:
    static NoticeStoreState &instance()
    {
        static NoticeStoreState *const state = new NoticeStoreState;
        return *state;
    }

    // ---- The intake: any thread puts notices in, the GUI thread judges them

    // Hands the dictionary to the GUI thread without waiting for it (the receive thread must not block on
    // the GUI thread); while the most that may wait already waits, the oldest waiting notice makes room.
    void handOver(QVariantMap dictionary);
    // Judges what waits, at most `budgetMs` of it, while the work queue keeps up (GUI thread); true when
    // nothing is left.
    bool judgeWaiting(qint64 budgetMs);
    // One turn of judging (QVNoticeStore::drainWaiting).
    void drain();
    // What still waits is refused (at quit).
    void refuseWaiting();

    // ---- The unsaved batch (GUI thread) and what the work queue holds of it (any thread)

    // Keeps the notice for the next write; a batch that takes kWriteBatch's bytes goes to the work queue at
    // once.
    void keep(const QVNoticeModel::Ptr &notice, bool signedIn);
    bool unsavedHolds(const QVNoticeModel &notice) const
    {
        return m_unsavedIdentities.contains(NoticeIdentity{&notice});
    }
    // Hands the unsaved batch to the work queue. Without `endOfFlood` (a flood is still being judged) the
    // work queue holds what is new in it until the next hand-over with it, which writes all it holds.
    void saveUnsaved(bool endOfFlood = true);

    // ---- Announcing, the host and the show queue (GUI thread)

    void announce(const QVNoticeModel::Ptr &notice, bool signedIn);
    void setHost(INoticeHost *host)
    {
        m_host = host;
        // A reload waiting for the earlier host does nothing: the next notice asks for one of its own.
        m_panelReload.drop();
    }
    INoticeHost *host() const { return m_host; }
    bool mainWindowShowing() const { return m_host && m_host->mainWindowShowing(); }
    QVNoticeModel::List showQueue() const;
    NoticeCount showQueueCount() const { return m_showQueue.count(); }
    QVNoticeModel::Ptr takeQueued() { return m_showQueue.isEmpty() ? nullptr : m_showQueue.takeFirst(); }
    void clearShowQueue() { m_showQueue.takeAll(); }

    // ---- Counts (any thread)

    // Counts notices refused for a reason.
    void refuse(quint64 Refusals::*reason, quint64 count);
    void countLetGo(qint64 letGo);
    void countListRead() { m_listReads.fetch_add(1, std::memory_order_relaxed); }
    quint64 refused() const { return m_refused.load(std::memory_order_relaxed); }
    quint64 letGone() const { return m_letGoCount.load(std::memory_order_relaxed); }
    quint64 listReads() const { return m_listReads.load(std::memory_order_relaxed); }
    // Refusals not logged yet, as one line; `force`: now, else at most once a second. Notices let go of, as
    // one line at most once a minute (a store at its bounds lets one go for every new one).
    void logDropped(bool force);

    // ---- The work queue's own

    LetGo &letGo() { return m_letGoKnown; }
    Held &held() { return m_held; }
    // The per-process key of the hashes notices let go of are known by: no platform can make a new notice
    // pass for one let go of.
    size_t hashSeed() const { return m_hashSeed; }
    // The notice table and its indexes are made (once; any thread).
    bool schemaReady(const std::function<bool()> &make)
    {
        QMutexLocker locker(&m_schemaLock);
        if (!m_schemaReady)
            m_schemaReady = make();
        return m_schemaReady;
    }

private:
    NoticeStoreState() = default;

    void watchQuit(QCoreApplication *app);
    void postDrain();
    void judgeOne(QVariantMap dictionary);
    void writeQueued();
    void endFloodWhenQuiet();
    bool draining();
    NoticeCount inFlight() const { return {m_inFlightNotices.load(), m_inFlightBytes.load()}; }
    // The work queue is behind by as much as may wait: the GUI thread judges no more until it catches up.
    bool workBehind() const { return inFlight().reaches(QVNoticeStore::kMaxWaiting); }
    // The work queue has written a batch: a drain held for it to catch up goes on.
    void workCaughtUp(const NoticeCount &written);

    // Where judging stands: nothing waits; a drain is queued on the GUI thread (or running, and comes again
    // while anything waits); or it is held until the work queue catches up, which queues it again.
    enum class Drain { Idle, Queued, Held };

    // Notices handed over by the entry points and not yet judged: any thread puts them in, the GUI thread
    // takes them out a slice a turn of the event loop, so that a flood keeps the window answering and the
    // thread that brings them (the bridge's receive thread, and behind it the engine's platform link with its
    // heartbeat) never waits on the pace the window stores them at. Bounded by kMaxWaiting: the oldest
    // waiting one is refused (and counted) to make room for a new one, so that what a flood leaves is its
    // newest notices, as in the store itself. Guarded by m_intakeLock, as are the drain's state and the
    // refusals not logged yet.
    QMutex m_intakeLock;
    CountedList<QVariantMap> m_waiting;
    Drain m_drain = Drain::Idle;
    Refusals m_unlogged;

    // Notices judged new and not yet written (GUI thread), in arrival order, each with whether a user was
    // signed in when it was judged (a notice that came while nobody was joins the show queue once it is found
    // new, one that came signed in is announced where the user is then), and their identities for the repeat
    // check. They are written together, in one transaction, once the event loop has handled what arrived with
    // them (a flood is a few commits, not one with its own sync per notice), before anything else of the store
    // reads, clears or marks notices, and when the application quits.
    struct Unsaved
    {
        QVNoticeModel::Ptr notice;
        bool signedIn;
    };
    CountedList<Unsaved> m_unsaved;
    QSet<NoticeIdentity> m_unsavedIdentities;
    // The work queue holds notices of a flood being judged, and writes them at the next hand-over that ends
    // the flood (GUI thread).
    bool m_workHolds = false;
    QueuedCall m_write{[this] { writeQueued(); }, 0};
    // The end of a flood, asked when nothing is left to judge (endFloodWhenQuiet), and when the last notice was
    // judged and the work queue began to hold notices.
    QueuedCall m_endFlood{[this] { endFloodWhenQuiet(); }, QVNoticeStore::kFloodQuietSeconds};
    QElapsedTimer m_sinceKept;
    QElapsedTimer m_holdingSince;
    // Notices handed to the work queue and not yet written (any thread). While the work queue is behind
    // (another process holding the database's lock, a slow disk) by as much as may wait, the notices wait in
    // the intake, whose bound refuses the oldest: a flood costs bounded memory there too.
    std::atomic<qint64> m_inFlightNotices{0};
    std::atomic<qint64> m_inFlightBytes{0};

    // The window that announces notices, and its panel's delayed re-read: at most one waits, and the notices
    // stored before it runs are all in the list it reads, so a flood asks for one reload a second, not one a
    // notice (GUI thread).
    INoticeHost *m_host = nullptr;
    QueuedCall m_panelReload{[this] {
                                 if (mainWindowShowing())
                                     m_host->reloadNoticePanel();
                             },
                             QVNoticeStore::kPanelReloadDelaySeconds};
    // Notices stored while nobody was signed in, oldest first, bounded by kMaxStored (GUI thread).
    CountedList<QVNoticeModel::Ptr> m_showQueue;

    std::once_flag m_quitWatched;
    std::atomic<quint64> m_refused{0};
    std::atomic<quint64> m_letGoCount{0};
    std::atomic<quint64> m_letGoUnlogged{0};
    std::atomic<quint64> m_listReads{0};
    QMutex m_logLock;
    QElapsedTimer m_lastRefusalLog;
    QElapsedTimer m_lastLetGoLog;

    // Work queue only.
    LetGo m_letGoKnown;
    Held m_held;
    const size_t m_hashSeed = size_t(QRandomGenerator::system()->generate64());
    // Any thread.
    QMutex m_schemaLock;
    bool m_schemaReady = false;
};

NoticeStoreState &store()
{
    return NoticeStoreState::instance();
}

// ---- Accounts

// The account the notice belongs to, read through the session manager's guarded accessor.
QString arrivalAccount()
{
    return QVUserManager::share()->account();
}

// The account known when a notice arrives goes with it (any thread); none yet: it is looked up when the
// notice is judged (judgeOne).
void addArrivalAccount(QVariantMap &dictionary)
{
    const QString account = arrivalAccount();
    if (!account.isEmpty())
        dictionary.insert(QStringLiteral("account"), account);
}

// The signed-in user's account; empty when there is no user.
QString signedInAccount()
{
    const auto user = QVUserManager::share()->user();
    return user ? user->account : QString();
}

// ---- Notices let go of (work queue)

size_t noticeHash(const QVNoticeModel &notice)
{
    return qHashMulti(store().hashSeed(), notice.account, notice.id, notice.title, notice.text, notice.sender);
}

// A notice with an id was written as row `pk`.
void rememberRow(qint64 pk, size_t hash)
{
    LetGo &known = store().letGo();
    // Rows gone some other way ("清空") are never let go of: the table is kept to the store's size.
    if (known.rows.size() >= 2 * QVNoticeStore::kMaxStored.notices)
        known.rows.clear();
    known.rows.insert(pk, hash);
}

// The notice of hash `hash` was let go of (stored, or before it was written).
void rememberLetGoHash(size_t hash)
{
    LetGo &known = store().letGo();
    if (known.hashes.contains(hash))
        return;
    known.hashes.insert(hash);
    known.order.push_back(hash);
    while (qsizetype(known.order.size()) > QVNoticeStore::kMaxLetGoKnown) {
        known.hashes.remove(known.order.front());
        known.order.pop_front();
    }
}

// Row `pk` was let go of.
void rememberLetGo(qint64 pk)
{
    LetGo &known = store().letGo();
    const auto row = known.rows.constFind(pk);
    if (row == known.rows.constEnd())
        return;
    const size_t hash = row.value();
    known.rows.erase(row);
    rememberLetGoHash(hash);
}

// ---- The store's bounds

qint64 scalar(NXSqliteConnection &db, const QString &sql)
{
    NXResultSet result = db.executeQuery(sql);
    return result.isValid() && result.next() ? result.longLongIntAt(0) : -1;
}

// The bytes of the model database's pages in use: its file, less the free pages it keeps for reuse.
qint64 pagesInUse(NXSqliteConnection &db)
{
    const qint64 pages = scalar(db, QStringLiteral("PRAGMA page_count"));
    const qint64 free = scalar(db, QStringLiteral("PRAGMA freelist_count"));
    const qint64 size = scalar(db, QStringLiteral("PRAGMA page_size"));
    return pages < 0 || free < 0 || size < 0 ? -1 : (pages - free) * size;
}

// The bytes of a row's texts (every column but the key), as an SQL expression.
QString rowBytesExpression()
{
    QStringList columns = QVNoticeModel::sqlPropertysDict().names;
    columns.removeFirst();
    for (QString &column : columns)
        column = QStringLiteral("ifnull(length(cast(%1 as blob)), 0)").arg(column);
    return columns.join(QStringLiteral(" + "));
}

// Lets go of stored notices until the store is within kMaxStored (the bytes being the database's pages), or
// `step` (notices, and bytes of their texts) is spent: read notices before unread ones and, among each, the oldest first
// (the order they were stored in), so that an unread notice never goes while an older one stays. Returns how
// many went; a statement that fails ends it (the next write tries again). Inside a transaction on the
// database queue.
qint64 makeRoom(NXSqliteConnection &db, const NoticeCount &step)
{
    static const QString table = QVNoticeModel::sqlTableName();
    static const QString count = QStringLiteral("select count(*) from %1").arg(table);
    static const QString firstInLine = QStringLiteral("select pk, %2 from %1 %3 limit ?")
                                           .arg(table, rowBytesExpression(), QVNoticeStore::letGoOrder());
    static const QString drop = QStringLiteral("delete from %1 where pk = ?").arg(table);
    qint64 letGo = 0;
    qint64 bytesLetGo = 0;
    while (letGo < step.notices && bytesLetGo < step.bytes) {
        const qint64 rows = scalar(db, count);
        const qint64 bytes = pagesInUse(db);
        const qint64 extraRows = rows - QVNoticeStore::kMaxStored.notices;
        const qint64 extraBytes = bytes - QVNoticeStore::kMaxStored.bytes;
        if (rows < 0 || bytes < 0 || (extraRows <= 0 && extraBytes <= 0))
            break;
        // As many of the first in line as cover both excesses (a row's texts never take more of the pages
        // than it fills), and at least one, so that every round lets something go.
        QList<qint64> going;
        qint64 freed = 0;
        {
            NXResultSet first = db.executeQuery(firstInLine, {step.notices - letGo});
            while (first.next()) {
                going.append(first.longLongIntAt(0));
                freed += first.longLongIntAt(1);
                if ((going.size() >= extraRows && freed >= extraBytes) || bytesLetGo + freed >= step.bytes)
                    break;
            }
        }
        if (going.isEmpty())
            break;
        for (qint64 pk : going) {
            if (!db.executeUpdate(drop, {pk}))
                return letGo;
            rememberLetGo(pk);
            ++letGo;
        }
        bytesLetGo += freed;
    }
    return letGo;
}

// Whether the account's rows hold the notice (the same id, title, text and sender), read on `db`.
bool storedOn(NXSqliteConnection &db, const QVNoticeModel &notice)
{
    static const QString sql = QStringLiteral("select NX_title, NX_text, NX_sender from %1 where NX_account = ? "
                                              "and NX_id = ?")
                                   .arg(QVNoticeModel::sqlTableName());
    NXResultSet rows = db.executeQuery(sql, {notice.account, notice.id});
    while (rows.next()) {
        if (rows.stringAt(0) == notice.title && rows.stringAt(1) == notice.text && rows.stringAt(2) == notice.sender)
            return true;
    }
    return false;
}

// What became of a write.
enum class Write { Committed, RolledBack, NotBegun };

// Writes in one transaction the notices of the batch the account does not hold already (`fresh` gets them,
// in order; a notice without an id is always new), and lets go of as many stored ones as the store is past
// its bounds then, up to as many as were written (and their bytes) and kRoomStep more: a store within its
// bounds stays within them, and one an earlier client filled past them goes down a step at each write
// without holding the window for long. NotBegun when the transaction could not begin (the database's
// lock stayed another process's); RolledBack when a row was not taken (work queue).
Write writeMakingRoom(const QVNoticeModel::List &batch, qint64 batchBytes, QList<qsizetype> &fresh)
{
    NXDatabaseQueue *queue = NXDBModel::storeQueueFor(QVNoticeModel::recordType());
    qint64 letGo = 0;
    bool begun = false;
    bool written = true;
    fresh.clear();
    const bool committed = queue && queue->inTransaction([&](NXSqliteConnection &db, bool &rollback) {
        begun = true;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const QVNoticeModel::Ptr &notice = batch.at(i);
            if (!notice->id.isEmpty() && !notice->account.isEmpty() && storedOn(db, *notice))
                continue;
            notice->saveSql([&](const QString &sql, const QVariantList &args) {
                written = db.executeUpdate(sql, args);
                if (written)
                    notice->pk = qint32(db.lastInsertRowId());
            });
            if (!written) {
                rollback = true;
                return;
            }
            fresh.append(i);
        }
        if (!fresh.isEmpty())
            letGo = makeRoom(db, NoticeCount{fresh.size(), batchBytes} + QVNoticeStore::kRoomStep);
    });
    if (!committed || !written) {
        // The keys the rolled-back rows had may be given to other rows: the notices have none.
        for (const QVNoticeModel::Ptr &notice : batch)
            notice->pk = 0;
        return begun ? Write::RolledBack : Write::NotBegun;
    }
    store().countLetGo(letGo);
    return Write::Committed;
}

// The account's notices, newest first; copies stored twice before (the same notice sent again) show once,
// as the first that came. Any thread.
QVNoticeModel::List noticesOf(const QString &account)
{
    store().countListRead();
    NXRecordList rows =
        NXDBModel::findByCriteria(QVNoticeModel::recordType(), NXCriteria(QVNoticeStore::listCondition(), {account}));
    QVNoticeModel::List notices;
    notices.reserve(rows.size());
    // Where each notice with an id is listed.
    QHash<NoticeIdentity, qsizetype> listed;
    listed.reserve(rows.size());
    bool dropped = false;
    for (NXRecordPtr &row : rows) {
        auto notice = std::static_pointer_cast<QVNoticeModel>(std::move(row));
        if (!notice->id.isEmpty()) {
            const auto copy = listed.constFind(NoticeIdentity{notice.get()});
            if (copy != listed.constEnd()) {
                // The rows come newest first, so a copy met later came first: it takes the place of the
                // copy listed before it.
                const qsizetype newer = copy.value();
                listed.erase(copy);
                notices[newer].reset();
                dropped = true;
            }
            listed.insert(NoticeIdentity{notice.get()}, notices.size());
        }
        notices.append(std::move(notice));
    }
    if (dropped)
        notices.removeIf([](const QVNoticeModel::Ptr &notice) { return !notice; });
    return notices;
}

// ---- The work queue: every statement the store runs

// The model database's work queue, where every read and write of notices runs (any thread): the GUI thread
// never waits for the database, whose file another process of the user's may hold locked for a while.
NXSerialQueue *workQueue()
{
    return NXDBModel::workQueueFor(QVNoticeModel::recordType());
}

// Runs the task on the work queue, after what was queued before it; without one (no database), here.
void onWorkQueue(std::function<void()> task)
{
    if (NXSerialQueue *work = workQueue())
        work->async(std::move(task));
    else
        task();
}

// Runs the task on the GUI thread once this turn of work is done. Without an application (tools; the process
// ending) there are no windows to announce to: the task is dropped.
void onGuiThread(std::function<void()> task)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

// Waits until what was queued on the work queue before the call has run, for at most `ms` (a quit, and the
// synchronous readers tools and tests use); true when it has.
bool waitForWork(qint64 ms)
{
    NXSerialQueue *work = workQueue();
    if (!work || work->isCurrent())
        return true;
    struct Done
    {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    work->async([done] {
        std::lock_guard<std::mutex> locker(done->lock);
        done->done = true;
        done->changed.notify_all();
    });
    std::unique_lock<std::mutex> locker(done->lock);
    return done->changed.wait_for(locker, std::chrono::milliseconds(std::max<qint64>(ms, 0)),
                                  [&done] { return done->done; });
}

// Whether the account's rows hold the notice (work queue, or tools and tests).
bool storedInDatabase(const QVNoticeModel &notice)
{
    NXDatabaseQueue *queue = NXDBModel::storeQueueFor(QVNoticeModel::recordType());
    bool stored = false;
    if (queue)
        queue->inDatabase([&](NXSqliteConnection &db) { stored = storedOn(db, notice); });
    return stored;
}

// A quit's orderly part is over: what the work queue still holds of notices is refused at once, so that it
// is idle before the process ends (any thread).
bool quitOver()
{
    return QuitDeadline::begun() && QuitDeadline::orderlyMsLeft() <= 0;
}

// Writes the candidates that are new (work queue), in transactions of at most kWriteBatch, making room: the
// transaction leaves out those in the account's rows, and the rest are written together (one by one when a
// row is not taken). The new ones join `fresh`, to be announced, with their flags in `freshSignedIn`. When
// the database's lock stays another process's the candidates are not judged against the stored rows: they
// are announced as new, as the notices came, and refused (counted and logged), not retried one by one.
void writeCandidates(const CountedList<HeldNotice> &candidates, QVNoticeModel::List &fresh, QList<bool> &freshSignedIn)
{
    const auto take = [&](const HeldNotice &candidate) {
        fresh.append(candidate.notice);
        freshSignedIn.append(candidate.signedIn);
        if (candidate.hash != 0 && candidate.notice->pk > 0)
            rememberRow(candidate.notice->pk, candidate.hash);
    };
    const auto &all = candidates.entries();
    for (size_t first = 0; first < all.size();) {
        if (quitOver()) {
            store().refuse(&Refusals::unwritten, quint64(all.size() - first));
            return;
        }
        QVNoticeModel::List batch;
        qint64 bytes = 0;
        size_t end = first;
        for (; end < all.size(); ++end) {
            const qint64 next = recordBytes(*all[end].item.notice);
            if (!batch.isEmpty() && NoticeCount{batch.size() + 1, bytes + next}.past(QVNoticeStore::kWriteBatch))
                break;
            batch.append(all[end].item.notice);
            bytes += next;
        }
        QList<qsizetype> written;
        const Write write = writeMakingRoom(batch, bytes, written);
        if (write == Write::Committed) {
            for (qsizetype i : written)
                take(all[first + size_t(i)].item);
        } else if (write == Write::NotBegun) {
            for (size_t i = first; i < end; ++i)
                take(all[i].item);
            store().refuse(&Refusals::unwritten, quint64(end - first));
        } else {
            // One bad row rolls the whole batch back: the others are still kept, each on its own; those the
            // database does not take are refused, and so are those left when a quit's orderly part is over.
            qCWarning(lcNotice) << "a batch of" << batch.size() << "notices was not stored at once; storing them one by one";
            quint64 unwritten = 0;
            for (size_t i = first; i < end; ++i) {
                QList<qsizetype> one;
                if (quitOver()) {
                    ++unwritten;
                    continue;
                }
                const Write single = writeMakingRoom({all[i].item.notice}, recordBytes(*all[i].item.notice), one);
                if (single != Write::Committed)
                    ++unwritten;
                if (single != Write::Committed || !one.isEmpty())
                    take(all[i].item);
            }
            store().refuse(&Refusals::unwritten, unwritten);
        }
        first = end;
    }
}

// Puts the candidates that are new among the notices held (work queue): those held already and those in the
// account's rows are left out. A held notice behind which newer held ones fill the store's bounds by
// themselves could never be kept (every write lets the oldest unread notices go first once the read ones
// have gone): it is let go of now, unwritten, counted and known as let go of. False when the database's
// lock stayed another process's: the candidates were not judged.
bool hold(const CountedList<HeldNotice> &candidates)
{
    Held &held = store().held();
    NXDatabaseQueue *queue = NXDBModel::storeQueueFor(QVNoticeModel::recordType());
    const auto judge = [&](NXSqliteConnection *db) {
        for (const auto &candidate : candidates.entries()) {
            const QVNoticeModel::Ptr &notice = candidate.item.notice;
            if (candidate.item.hash != 0
                && (held.identities.contains(NoticeIdentity{notice.get()}) || (db && storedOn(*db, *notice))))
                continue;
            held.notices.append(candidate.item, rowBytes(*notice));
            if (candidate.item.hash != 0)
                held.identities.insert(NoticeIdentity{notice.get()});
        }
    };
    if (!queue) {
        judge(nullptr);
    } else {
        // One read transaction: its first read takes the database's shared lock (waiting for it as every
        // statement does), and the rows are read under it.
        bool judged = false;
        queue->inDatabase([&](NXSqliteConnection &db) {
            if (!db.executeUpdate(QStringLiteral("BEGIN TRANSACTION")))
                return;
            if (scalar(db, QStringLiteral("select count(*) from sqlite_master")) >= 0) {
                judge(&db);
                judged = true;
            }
            db.executeUpdate(judged ? QStringLiteral("COMMIT TRANSACTION") : QStringLiteral("ROLLBACK TRANSACTION"));
        });
        if (!judged)
            return false;
    }
    qint64 letGo = 0;
    while (held.notices.count().notices > 1) {
        NoticeCount newer = held.notices.count();
        newer -= NoticeCount{1, held.notices.entries().front().bytes};
        if (!newer.reaches(QVNoticeStore::kMaxStored))
            break;
        const HeldNotice oldest = held.notices.takeFirst();
        if (oldest.hash != 0) {
            held.identities.remove(NoticeIdentity{oldest.notice.get()});
            rememberLetGoHash(oldest.hash);
        }
        ++letGo;
    }
    store().countLetGo(letGo);
    return true;
}

// Takes a batch the GUI thread judged (work queue): those the store let go of before are left out, the new
// ones are held, and with `endOfFlood` (the GUI thread has nothing more waiting to be judged, or is about to
// read, clear or mark notices, or to quit) every held notice is written. Returns the notices written (and
// those that could not be judged), to be announced; `signedIn` is left holding their flags.
QVNoticeModel::List writeNew(const QVNoticeModel::List &batch, QList<bool> &signedIn, bool endOfFlood)
{
    Held &held = store().held();
    if (quitOver()) {
        store().refuse(&Refusals::unwritten, quint64(batch.size() + held.notices.count().notices));
        held = {};
        signedIn.clear();
        return {};
    }
    QVNoticeStore::ensureSchema();
    CountedList<HeldNotice> candidates;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const QVNoticeModel::Ptr &notice = batch.at(i);
        size_t hash = 0;
        if (!notice->id.isEmpty() && !notice->account.isEmpty()) {
            hash = noticeHash(*notice);
            if (store().letGo().hashes.contains(hash))
                continue;
        }
        candidates.append(HeldNotice{notice, signedIn.at(i), hash}, 0);
    }
    QVNoticeModel::List fresh;
    QList<bool> freshSignedIn;
    if (!candidates.isEmpty() && !hold(candidates)) {
        // Not judged against the stored rows: announced as new, as they came, and refused.
        for (const auto &candidate : candidates.entries()) {
            fresh.append(candidate.item.notice);
            freshSignedIn.append(candidate.item.signedIn);
        }
        store().refuse(&Refusals::unwritten, quint64(candidates.count().notices));
    }
    if (endOfFlood && !held.notices.isEmpty()) {
        const Held writing = std::exchange(held, {});
        writeCandidates(writing.notices, fresh, freshSignedIn);
    }
    signedIn = std::move(freshSignedIn);
    return fresh;
}

// Writes a notice's read mark (work queue), on a copy: the GUI thread keeps its own.
void writeReadMark(const QVNoticeModel &notice)
{
    if (notice.pk <= 0)
        return;
    auto copy = std::make_shared<QVNoticeModel>(notice);
    onWorkQueue([copy] {
        QVNoticeStore::ensureSchema();
        copy->update();
    });
}

// ---- The state's work

void NoticeStoreState::refuse(quint64 Refusals::*reason, quint64 count)
{
    if (count == 0)
        return;
    QMutexLocker locker(&m_intakeLock);
    m_unlogged.*reason += count;
    m_refused.fetch_add(count, std::memory_order_relaxed);
}

void NoticeStoreState::countLetGo(qint64 letGo)
{
    if (letGo <= 0)
        return;
    m_letGoCount.fetch_add(quint64(letGo), std::memory_order_relaxed);
    m_letGoUnlogged.fetch_add(quint64(letGo), std::memory_order_relaxed);
}

void NoticeStoreState::logDropped(bool force)
{
    QMutexLocker once(&m_logLock);
    if (force || !m_lastRefusalLog.isValid() || m_lastRefusalLog.elapsed() >= 1000) {
        Refusals refused;
        {
            QMutexLocker locker(&m_intakeLock);
            refused = std::exchange(m_unlogged, {});
        }
        if (refused.total() > 0) {
            m_lastRefusalLog.start();
            qCWarning(lcNotice).nospace()
                << refused.total() << " notices refused (" << refused.waiting << " of the oldest waiting, as "
                << QVNoticeStore::kMaxWaiting.notices << " notices or "
                << QVNoticeStore::kMaxWaiting.bytes / (1024 * 1024) << " MB of them were waiting to be stored; "
                << refused.noAccount << " with nobody signed in; " << refused.unwritten
                << " not written to the model database); " << m_refused.load() << " refused since the start";
        }
    }
    if (!m_lastLetGoLog.isValid() || m_lastLetGoLog.elapsed() >= 60000) {
        const quint64 letGo = m_letGoUnlogged.exchange(0);
        if (letGo > 0) {
            m_lastLetGoLog.start();
            qCInfo(lcNotice).nospace() << letGo << " notices let go of (read ones, and the oldest, first) to "
                                       << "keep the store within " << QVNoticeStore::kMaxStored.notices
                                       << " notices and " << QVNoticeStore::kMaxStored.bytes / (1024 * 1024)
                                       << " MB; " << m_letGoCount.load() << " since the start";
        }
    }
}

// What waits and what is unsaved is written when the application quits (any thread; once).
void NoticeStoreState::watchQuit(QCoreApplication *app)
{
    std::call_once(m_quitWatched, [app] {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &QVNoticeStore::saveAtQuit);
        // Also when the application object goes without its event loop having ended (tests, tools).
        qAddPostRoutine(&QVNoticeStore::saveAtQuit);
    });
}

void NoticeStoreState::postDrain()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QVNoticeStore::drainWaiting, Qt::QueuedConnection);
}

void NoticeStoreState::handOver(QVariantMap dictionary)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        judgeOne(std::move(dictionary));
        return;
    }
    watchQuit(app);
    const qint64 bytes = dictionaryBytes(dictionary);
    {
        QMutexLocker locker(&m_intakeLock);
        m_waiting.append(std::move(dictionary), bytes);
        // The oldest waiting make room; the new one stays whatever it takes. A drain is queued whenever
        // anything waits: it writes the log line.
        const quint64 refused = m_waiting.trim(QVNoticeStore::kMaxWaiting, 1);
        m_unlogged.waiting += refused;
        m_refused.fetch_add(refused, std::memory_order_relaxed);
        if (m_drain != Drain::Idle)
            return;
        m_drain = Drain::Queued;
    }
    postDrain();
}

// Judges a notice handed over by an entry point (GUI thread). One that came while no account was known yet
// belongs to the account known now: the platform sends the notices of a sign-in right behind the user's
// record, and the bridge's receive thread reads them before the GUI thread has taken the record in (which
// it does before it judges them, the record having been handed over first). With no account even now, the
// notice is refused and counted.
void NoticeStoreState::judgeOne(QVariantMap dictionary)
{
    if (dictionary.value(QStringLiteral("account")).toString().isEmpty()) {
        const QString account = arrivalAccount();
        if (account.isEmpty()) {
            refuse(&Refusals::noAccount, 1);
            return;
        }
        dictionary.insert(QStringLiteral("account"), account);
    }
    QVNoticeStore::handWithDict(dictionary);
}

bool NoticeStoreState::judgeWaiting(qint64 budgetMs)
{
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        QVariantMap next;
        {
            QMutexLocker locker(&m_intakeLock);
            if (m_waiting.isEmpty())
                return true;
            if (turn.elapsed() >= budgetMs || workBehind())
                return false;
            next = m_waiting.takeFirst();
        }
        judgeOne(std::move(next));
    }
}

void NoticeStoreState::drain()
{
    // Once a quit has begun, judging keeps to the quit's budget too (what is left then, saveAtQuit refuses).
    const qint64 slice = QuitDeadline::begun()
                             ? std::min(QVNoticeStore::kDrainSliceMs,
                                        QuitDeadline::orderlyMsLeft() - QVNoticeStore::kQuitWriteMs)
                             : QVNoticeStore::kDrainSliceMs;
    const bool done = judgeWaiting(slice);
    Drain next;
    {
        QMutexLocker locker(&m_intakeLock);
        // Something handed over after the slice ended is this drain's too. While the work queue is behind,
        // what is judged goes to it, and it queues the next drain once it has caught up.
        if (done && m_waiting.isEmpty())
            next = Drain::Idle;
        else
            next = workBehind() ? Drain::Held : Drain::Queued;
        m_drain = next;
    }
    logDropped(next == Drain::Idle);
    if (next == Drain::Queued) {
        postDrain();
        return;
    }
    saveUnsaved(false);
    if (next == Drain::Idle)
        m_endFlood.ask();
}

void NoticeStoreState::workCaughtUp(const NoticeCount &written)
{
    m_inFlightNotices -= written.notices;
    m_inFlightBytes -= written.bytes;
    {
        QMutexLocker locker(&m_intakeLock);
        if (m_drain != Drain::Held || workBehind())
            return;
        m_drain = Drain::Queued;
    }
    postDrain();
}

void NoticeStoreState::refuseWaiting()
{
    QMutexLocker locker(&m_intakeLock);
    const quint64 left = quint64(m_waiting.count().notices);
    m_waiting.takeAll();
    m_unlogged.waiting += left;
    m_refused.fetch_add(left, std::memory_order_relaxed);
}

void NoticeStoreState::keep(const QVNoticeModel::Ptr &notice, bool signedIn)
{
    m_sinceKept.start();
    m_unsaved.append(Unsaved{notice, signedIn}, recordBytes(*notice));
    if (!notice->id.isEmpty())
        m_unsavedIdentities.insert(NoticeIdentity{notice.get()});
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        saveUnsaved();
        return;
    }
    if (m_unsaved.count().bytes >= QVNoticeStore::kWriteBatch.bytes) {
        saveUnsaved(false);
        return;
    }
    watchQuit(app);
    m_write.ask();
}

bool NoticeStoreState::draining()
{
    QMutexLocker locker(&m_intakeLock);
    return m_drain != Drain::Idle;
}

// The hand-over queued after notices were judged. While a flood is being judged the notices go to the work
// queue in batches of kWriteBatch, which holds what is new of them; the drain hands over the rest when
// nothing is left to judge.
void NoticeStoreState::writeQueued()
{
    const bool flooding = draining();
    if (flooding && m_unsaved.count().notices < QVNoticeStore::kWriteBatch.notices)
        return;
    saveUnsaved(false);
    if (!flooding)
        m_endFlood.ask();
}

// A platform sends the notices of a sign-in as fast as the link takes them, and the GUI thread may judge
// them faster than they come: the flood ends once none has been judged for kFloodQuietSeconds (or once the
// work queue has held notices for kFloodHoldSeconds), and the work queue then writes all it holds (each
// commit syncs the file, which on a busy disk takes longer than judging hundreds of notices).
void NoticeStoreState::endFloodWhenQuiet()
{
    if (draining())
        return; // the drain asks again when nothing is left to judge
    if (m_sinceKept.isValid() && m_sinceKept.elapsed() < qint64(QVNoticeStore::kFloodQuietSeconds * 1000)
        && m_holdingSince.isValid() && m_holdingSince.elapsed() < qint64(QVNoticeStore::kFloodHoldSeconds * 1000)) {
        m_endFlood.ask();
        return;
    }
    saveUnsaved(true);
}

void NoticeStoreState::saveUnsaved(bool endOfFlood)
{
    m_write.drop();
    if (endOfFlood)
        m_endFlood.drop();
    if (m_unsaved.isEmpty() && !(endOfFlood && m_workHolds))
        return;
    if (!endOfFlood && !m_workHolds)
        m_holdingSince.start();
    m_workHolds = !endOfFlood;
    // Taken first: nothing the write leads to can add to the batch being written.
    const NoticeCount count = m_unsaved.count();
    QVNoticeModel::List batch;
    QList<bool> signedIn;
    batch.reserve(count.notices);
    signedIn.reserve(count.notices);
    for (auto &entry : m_unsaved.takeAll()) {
        batch.append(std::move(entry.item.notice));
        signedIn.append(entry.item.signedIn);
    }
    m_unsavedIdentities.clear();
    m_inFlightNotices += count.notices;
    m_inFlightBytes += count.bytes;
    onWorkQueue([this, batch = std::move(batch), signedIn = std::move(signedIn), count, endOfFlood]() mutable {
        QVNoticeModel::List fresh = writeNew(batch, signedIn, endOfFlood);
        batch.clear();
        workCaughtUp(count);
        if (fresh.isEmpty())
            return;
        onGuiThread([this, fresh = std::move(fresh), signedIn = std::move(signedIn)] {
            for (qsizetype i = 0; i < fresh.size(); ++i)
                announce(fresh.at(i), signedIn.at(i));
        });
    });
}

// Announces a new notice (GUI thread): one that came while a user was signed in where the user is, the
// session window's banner while one exists, else the main window's pop-up (and its panel reloaded a second
// later); one that came signed out joins the show queue.
void NoticeStoreState::announce(const QVNoticeModel::Ptr &notice, bool signedIn)
{
    if (signedIn) {
        if (QVScreenViewController::share()) {
            Notification_send(QString::fromLatin1(NoticeNotifications::kShowHETView),
                              {{QStringLiteral("info"), notice->text.isNull() ? QString(QLatin1String("")) : notice->text}});
            return;
        }
        if (mainWindowShowing())
            m_host->addNoticeShowView(*notice);
        m_panelReload.ask();
        return;
    }
    m_showQueue.append(notice, recordBytes(*notice));
    m_showQueue.trim(QVNoticeStore::kMaxStored, 0);
    Notification_send_on_main(QString::fromLatin1(NoticeNotifications::kNoticeUpdate));
}

QVNoticeModel::List NoticeStoreState::showQueue() const
{
    QVNoticeModel::List queued;
    queued.reserve(m_showQueue.count().notices);
    for (const auto &entry : m_showQueue.entries())
        queued.append(entry.item);
    return queued;
}

} // namespace

QVariantMap QVNoticeStore::dictionaryFromText(const QString &message)
{
    QString rest = message;
    rest.remove(QStringLiteral("[[s]]"));
    const QStringList pieces = rest.split(QStringLiteral("##"));
    QVariantMap dict;
    if (!pieces.isEmpty())
        dict.insert(QStringLiteral("title"), pieces.at(0));
    if (pieces.size() > 1) {
        const QStringList parts = pieces.at(1).split(QStringLiteral("::"));
        dict.insert(QStringLiteral("text"), parts.at(0));
        if (parts.size() > 1)
            dict.insert(QStringLiteral("timeOut"), parts.at(1));
    }
    if (pieces.size() > 2) {
        dict.insert(QStringLiteral("time"), pieces.at(2));
        dict.insert(QStringLiteral("id"), pieces.at(2));
    }
    return dict;
}

QVariantMap QVNoticeStore::dictionaryFromPacket(qint32 id, const QString &title, int type, const QString &text,
                                                const QString &sender, int rewordMode, int rewordNum,
                                                const QString &extraText, const QString &time)
{
    QVariantMap dict{{QStringLiteral("id"), QString::number(id)},
                     {QStringLiteral("type"), QString::number(type)},
                     {QStringLiteral("mode"), QString::number(rewordMode)},
                     {QStringLiteral("num"), QString::number(rewordNum)}};
    auto addText = [&dict](const char *key, const QString &value) {
        if (!value.isNull())
            dict.insert(QString::fromLatin1(key), value);
    };
    addText("title", title);
    addText("text", text);
    addText("sender", sender);
    addText("extra_text", extraText);
    addText("time", time);
    return dict;
}

void QVNoticeStore::insetWithNotice(const QString &message)
{
    // Any thread.
    QVariantMap dict = dictionaryFromText(message);
    addArrivalAccount(dict);
    store().handOver(std::move(dict));
}

void QVNoticeStore::insetWithId(qint32 id, const QString &title, int type, const QString &text, const QString &sender,
                                int rewordMode, int rewordNum, const QString &extraText, const QString &time)
{
    // Any thread.
    QVariantMap dict = dictionaryFromPacket(id, title, type, text, sender, rewordMode, rewordNum, extraText, time);
    addArrivalAccount(dict);
    store().handOver(std::move(dict));
}


bool QVNoticeStore::ensureSchema()
{
    return store().schemaReady([] {
        if (!QVNoticeModel::isExistInTable() && !QVNoticeModel::createTable()) {
            qCWarning(lcNotice) << "notice table not created";
            return false;
        }
        NXDatabaseQueue *queue = NXDBModel::storeQueueFor(QVNoticeModel::recordType());
        bool indexed = false;
        const QString table = QVNoticeModel::sqlTableName();
        // Three indexes, each made where a database lacks it (a database of an earlier client has some of them
        // or none). The account alone: the panel's list is one account's rows in stored order, which this
        // index holds them in (rowid follows the account), so the list is read without sorting. Account and
        // id: the repeat check of an arriving notice looks one id up among the account's rows, a seek however
        // many it holds. The read mark: the notices the store lets go of first (read ones, oldest first) are
        // the first rows of this index, however many the table holds.
        const QStringList statements{
            QStringLiteral("create index if not exists %1_account on %1 (NX_account)").arg(table),
            QStringLiteral("create index if not exists %1_account_id on %1 (NX_account, NX_id)").arg(table),
            QStringLiteral("create index if not exists %1_status on %1 (NX_status)").arg(table),
        };
        if (queue)
            queue->inDatabase([&](NXSqliteConnection &db) {
                indexed = std::all_of(statements.begin(), statements.end(),
                                      [&db](const QString &sql) { return db.executeUpdate(sql); });
            });
        if (!indexed)
            qCWarning(lcNotice) << "notice indexes not created";
        return indexed;
    });
}

void QVNoticeStore::handWithDict(const QVariantMap &dictionary)
{
    QVNoticeModel::Ptr notice = QVNoticeModel::fromDictionary(dictionary);
    if (!notice)
        return;
    // The platform sends an account's notices again at every sign-in: one the account already holds is
    // neither stored nor announced a second time (its read mark stays as it was). The work queue decides
    // against the stored rows, and the new ones are announced once it has (announce).
    if (!notice->id.isEmpty() && store().unsavedHolds(*notice))
        return;
    notice->status = QStringLiteral("1");
    store().keep(notice, QVUserManager::share()->login());
}

bool QVNoticeStore::isStoredAlready(const QVNoticeModel &notice)
{
    if (notice.id.isEmpty() || notice.account.isEmpty())
        return false;
    saveUnsaved();
    waitForWork(std::numeric_limits<int>::max());
    ensureSchema();
    return storedInDatabase(notice);
}

void QVNoticeStore::drainWaiting()
{
    store().drain();
}

void QVNoticeStore::saveAtQuit()
{
    // What waits is judged until kQuitWriteMs before the quit's orderly part ends, and the rest of it is the
    // last write's (whose wait for the database's lock ends with the orderly part too): the quit's deadline
    // never falls in the middle of the write. What is left waiting then is refused.
    if (!store().judgeWaiting(QuitDeadline::orderlyMsLeft() - kQuitWriteMs))
        store().refuseWaiting();
    saveUnsaved();
    // The last write is the work queue's; the quit waits for it no longer than its orderly part lasts (the
    // write's own wait for the database's lock ends then too). Past that, the work queue refuses what it
    // still holds at once: it is idle before the process ends.
    if (!waitForWork(QuitDeadline::orderlyMsLeft()) && QuitDeadline::begun())
        waitForWork(QuitDeadline::kClosingMs / 2);
    store().logDropped(true);
}

quint64 QVNoticeStore::refusedCount()
{
    return store().refused();
}

quint64 QVNoticeStore::letGoCount()
{
    return store().letGone();
}

void QVNoticeStore::saveUnsaved()
{
    store().saveUnsaved();
}

QString QVNoticeStore::listCondition()
{
    return QStringLiteral("NX_account = ? order by rowid desc");
}

QString QVNoticeStore::letGoOrder()
{
    // "0" (read) before "1" (unread); the key follows the order the rows were stored in.
    return QStringLiteral("order by NX_status, pk");
}

bool QVNoticeStore::sameNotice(const QVNoticeModel &a, const QVNoticeModel &b)
{
    return !a.id.isEmpty() && a.id == b.id && a.title == b.title && a.text == b.text && a.sender == b.sender;
}

QVNoticeModel::List QVNoticeStore::getDatasource()
{
    saveUnsaved();
    waitForWork(std::numeric_limits<int>::max());
    const QString account = signedInAccount();
    if (account.isEmpty())
        return {};
    ensureSchema();
    return noticesOf(account);
}

void QVNoticeStore::getDatasource(QObject *context, std::function<void(QVNoticeModel::List)> done)
{
    saveUnsaved();
    const QString account = signedInAccount();
    const QPointer<QObject> guard(context);
    auto deliver = [guard, done = std::move(done)](QVNoticeModel::List notices) mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), notices = std::move(notices)]() mutable {
                if (guard)
                    done(std::move(notices));
                else
                    UI::releaseOffThread(std::move(notices));
            },
            Qt::QueuedConnection);
    };
    if (account.isEmpty()) {
        deliver({});
        return;
    }
    onWorkQueue([account, deliver = std::move(deliver)]() mutable {
        deliver(ensureSchema() ? noticesOf(account) : QVNoticeModel::List());
    });
}

void QVNoticeStore::removeAll(std::function<void()> done)
{
    // Notices judged before the clear go with it.
    saveUnsaved();
    const QString account = signedInAccount();
    if (account.isEmpty()) {
        if (done)
            done();
        return;
    }
    // An account may hold any number: the rows go on the work queue, after any read or write queued before,
    // and before any queued after (a notice of the account arriving meanwhile is judged after the clear, as
    // new); the change is announced once they are gone.
    onWorkQueue([account, done = std::move(done)] {
        if (ensureSchema())
            NXDBModel::deleteObjectsByCriteriaDict(QVNoticeModel::recordType(), {{QStringLiteral("account"), account}});
        // Notices the user cleared are stored again when the platform sends them again, let go of or not.
        store().letGo() = {};
        onGuiThread([done] {
            Notification_send(QString::fromLatin1(NoticeNotifications::kNoticeUpdate));
            if (done)
                done();
        });
    });
}

void QVNoticeStore::show(const QVNoticeModel::Ptr &receiver, const QVNoticeModel &notice)
{
    saveUnsaved();
    if (receiver && receiver->status == QLatin1String("1")) {
        receiver->status = QStringLiteral("0");
        writeReadMark(*receiver);
        Notification_send_on_main(QString::fromLatin1(NoticeNotifications::kNoticeUpdate));
    }
    if (store().mainWindowShowing())
        store().host()->addNoticeShowView(notice);
}

QVNoticeModel::List QVNoticeStore::needShowDataSource()
{
    return store().showQueue();
}

NoticeCount QVNoticeStore::showQueueCount()
{
    return store().showQueueCount();
}

QVNoticeModel::Ptr QVNoticeStore::takeNextQueued()
{
    saveUnsaved();
    QVNoticeModel::Ptr next = store().takeQueued();
    if (!next) {
        Notification_send_on_main(QString::fromLatin1(NoticeNotifications::kNoticeUpdate));
        return nullptr;
    }
    next->status = QStringLiteral("0");
    writeReadMark(*next);
    return next;
}

void QVNoticeStore::clearShowQueue()
{
    store().clearShowQueue();
}

quint64 QVNoticeStore::listReads()
{
    return store().listReads();
}

void QVNoticeStore::setHost(INoticeHost *host)
{
    store().setHost(host);
}

INoticeHost *QVNoticeStore::host()
{
    return store().host();
}
