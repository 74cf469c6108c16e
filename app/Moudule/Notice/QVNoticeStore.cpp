#include "Moudule/Notice/QVNoticeStore.h"

#include <algorithm>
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

INoticeHost *g_host = nullptr;
// Bumped whenever the host changes, so a delayed panel reload meant for an earlier host does nothing.
quint64 g_hostGeneration = 0;
// A delayed panel reload is waiting (GUI thread): the notices stored before it fires are all in the list it
// reads, so a flood of notices asks for one reload a second, not one a notice.
bool g_panelReloadPending = false;
// Full reads of an account's list so far (any thread).
std::atomic<quint64> g_listReads{0};

// Notices handed over by the entry points and not yet judged: any thread puts them in, the GUI thread takes
// them out a slice a turn of the event loop (drainWaiting), so that a flood keeps the window answering and
// the thread that brings them (the bridge's receive thread, and behind it the engine's platform link with its
// heartbeat) never waits on the pace the window stores them at. What may wait is capped: while
// kMaxWaitingNotices notices, or kMaxWaitingBytes of their texts, wait, the oldest waiting one is refused
// (and counted) to make room for the new one, so that what a flood leaves is its newest notices, as in the
// store itself.
struct Waiting
{
    QVariantMap dictionary;
    qint64 bytes;
};

// Why notices were refused since the last log line.
struct Refusals
{
    quint64 waiting = 0;   // the oldest waiting, when the most that may wait was waiting
    quint64 noAccount = 0; // no account was known when they were judged
    quint64 unwritten = 0; // the model database did not take them (a failed write; a quit's time ran out)
    quint64 total() const { return waiting + noAccount + unwritten; }
};

struct Intake
{
    QMutex lock;
    std::deque<Waiting> waiting;
    qint64 bytes = 0;
    // A drain is queued on the GUI thread (and runs again until nothing waits).
    bool drainPosted = false;
    // Refused since the last log line.
    Refusals unlogged;
};

Intake &intake()
{
    static Intake instance;
    return instance;
}

// Refused since the start, and let go of to keep the store within its bounds since the start (any thread).
std::atomic<quint64> g_refused{0};
std::atomic<quint64> g_letGo{0};
// Let go of since the last log line.
std::atomic<quint64> g_letGoUnlogged{0};

// Counts notices refused for a reason (any thread).
void refuse(quint64 Refusals::*reason, quint64 count)
{
    if (count == 0)
        return;
    Intake &in = intake();
    QMutexLocker locker(&in.lock);
    in.unlogged.*reason += count;
    g_refused.fetch_add(count, std::memory_order_relaxed);
}

// What a waiting notice costs: its texts, and the dictionary around them.
qint64 waitingBytes(const QVariantMap &dictionary)
{
    qint64 bytes = 512;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        bytes += 64 + (it.key().size() + it.value().toString().size()) * qint64(sizeof(QChar));
    return bytes;
}

// What a notice judged and not yet written takes: its texts, and the record around them.
qint64 recordBytes(const QVNoticeModel &notice)
{
    qint64 bytes = 512;
    for (const QString *text : {&notice.account, &notice.id, &notice.title, &notice.type, &notice.text, &notice.sender,
                                &notice.mode, &notice.num, &notice.extra_text, &notice.status, &notice.time})
        bytes += 32 + text->size() * qint64(sizeof(QChar));
    return bytes;
}

// Refusals not logged yet, as one line; `force`: now, else at most once a second. Notices let go of, as one
// line at most once a minute (a store at its bounds lets one go for every new one). Any thread.
void logDropped(bool force)
{
    static QMutex lock;
    static QElapsedTimer lastRefusal;
    static QElapsedTimer lastLetGo;
    QMutexLocker once(&lock);
    if (force || !lastRefusal.isValid() || lastRefusal.elapsed() >= 1000) {
        Refusals refused;
        {
            Intake &in = intake();
            QMutexLocker locker(&in.lock);
            refused = std::exchange(in.unlogged, {});
        }
        if (refused.total() > 0) {
            lastRefusal.start();
            qCWarning(lcNotice).nospace()
                << refused.total() << " notices refused (" << refused.waiting << " of the oldest waiting, as "
                << QVNoticeStore::kMaxWaitingNotices << " notices or "
                << QVNoticeStore::kMaxWaitingBytes / (1024 * 1024) << " MB of them were waiting to be stored; "
                << refused.noAccount << " with nobody signed in; " << refused.unwritten
                << " not written to the model database); " << g_refused.load() << " refused since the start";
        }
    }
    if (!lastLetGo.isValid() || lastLetGo.elapsed() >= 60000) {
        const quint64 letGo = g_letGoUnlogged.exchange(0);
        if (letGo > 0) {
            lastLetGo.start();
            qCInfo(lcNotice).nospace() << letGo << " stored notices let go of (read ones, and the oldest, first) to "
                                       << "keep the store within " << QVNoticeStore::kMaxStoredNotices
                                       << " notices and " << QVNoticeStore::kMaxStoredBytes / (1024 * 1024)
                                       << " MB; " << g_letGo.load() << " since the start";
        }
    }
}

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

// Judges a notice handed over by an entry point (GUI thread). One that came while no account was known yet
// belongs to the account known now: the platform sends the notices of a sign-in right behind the user's
// record, and the bridge's receive thread reads them before the GUI thread has taken the record in (which
// it does before it judges them, the record having been handed over first). With no account even now, the
// notice is refused and counted.
void judgeOne(QVariantMap dictionary)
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

// What waits and what is unsaved is written when the application quits (any thread; once).
void watchQuit(QCoreApplication *app)
{
    static const bool atQuit = [app] {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &QVNoticeStore::saveAtQuit);
        // Also when the application object goes without its event loop having ended (tests, tools).
        qAddPostRoutine(&QVNoticeStore::saveAtQuit);
        return true;
    }();
    Q_UNUSED(atQuit);
}

void postDrain()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QVNoticeStore::drainWaiting, Qt::QueuedConnection);
}

// Hands the dictionary to the GUI thread without waiting for it (the receive thread must not block on
// the GUI thread); while the most that may wait already waits, the oldest waiting notice makes room.
void handOnMain(QVariantMap dictionary)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        judgeOne(dictionary);
        return;
    }
    watchQuit(app);
    const qint64 bytes = waitingBytes(dictionary);
    Intake &in = intake();
    {
        QMutexLocker locker(&in.lock);
        quint64 refused = 0;
        while (!in.waiting.empty()
               && (qsizetype(in.waiting.size()) >= QVNoticeStore::kMaxWaitingNotices
                   || in.bytes + bytes > QVNoticeStore::kMaxWaitingBytes)) {
            in.bytes -= in.waiting.front().bytes;
            in.waiting.pop_front();
            ++refused;
        }
        // A drain is queued whenever anything waits: it writes the log line.
        in.unlogged.waiting += refused;
        g_refused.fetch_add(refused, std::memory_order_relaxed);
        in.waiting.push_back(Waiting{std::move(dictionary), bytes});
        in.bytes += bytes;
        if (std::exchange(in.drainPosted, true))
            return;
    }
    postDrain();
}

// Notices handed to the work queue and not yet written, and what they take (any thread). While the work
// queue is behind (another process holding the database's lock, a slow disk) by as much as may wait, the
// notices wait in the intake, whose bound refuses the oldest: a flood costs bounded memory there too.
std::atomic<qint64> g_inFlightNotices{0};
std::atomic<qint64> g_inFlightBytes{0};
// A drain stopped for the work queue to catch up: the work queue queues it again once it has (any thread).
std::atomic<bool> g_drainHeld{false};

bool workBehind()
{
    return g_inFlightNotices.load() >= QVNoticeStore::kMaxWaitingNotices
           || g_inFlightBytes.load() >= QVNoticeStore::kMaxWaitingBytes;
}

// Judges what waits, at most `budgetMs` of it, while the work queue keeps up (GUI thread); true when nothing
// is left.
bool judgeWaiting(qint64 budgetMs)
{
    QElapsedTimer turn;
    turn.start();
    Intake &in = intake();
    for (;;) {
        Waiting next;
        {
            QMutexLocker locker(&in.lock);
            if (in.waiting.empty())
                return true;
            if (turn.elapsed() >= budgetMs || workBehind())
                return false;
            next = std::move(in.waiting.front());
            in.waiting.pop_front();
            in.bytes -= next.bytes;
        }
        judgeOne(std::move(next.dictionary));
    }
}

// The signed-in user's account; empty when there is no user.
QString signedInAccount()
{
    const auto user = QVUserManager::share()->user();
    return user ? user->account : QString();
}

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

// Notices judged new and not yet written (GUI thread), in arrival order, with their identities for the
// repeat check and what they take. They are written together, in one transaction, once the event loop has
// handled what arrived with them (a flood is a few commits, not one with its own sync per notice), before
// anything else of the store reads, clears or marks notices, and when the application quits.
QVNoticeModel::List g_unsaved;
// For each of them, whether a user was signed in when it was judged: a notice that came while nobody was
// joins the show queue once it is found new, one that came signed in is announced where the user is then.
QList<bool> g_unsavedSignedIn;
QSet<NoticeIdentity> g_unsavedIdentities;
qint64 g_unsavedBytes = 0;
bool g_unsavedWritePosted = false;

// The write queued after notices were judged. While a flood is being judged the notices gather into
// batches of kWriteBatch (each commit syncs the file, which on a busy disk takes longer than judging
// hundreds of notices); the drain writes the rest when nothing is left to judge.
void writeUnsaved()
{
    g_unsavedWritePosted = false;
    if (g_unsaved.size() < QVNoticeStore::kWriteBatch) {
        Intake &in = intake();
        QMutexLocker locker(&in.lock);
        if (in.drainPosted)
            return;
    }
    QVNoticeStore::saveUnsaved();
}

// Keeps the notice for the next write; a batch that takes kWriteBatchBytes is written at once.
void saveSoon(const QVNoticeModel::Ptr &notice, bool signedIn)
{
    g_unsaved.append(notice);
    g_unsavedSignedIn.append(signedIn);
    g_unsavedBytes += recordBytes(*notice);
    if (!notice->id.isEmpty())
        g_unsavedIdentities.insert(NoticeIdentity{notice.get()});
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || g_unsavedBytes >= QVNoticeStore::kWriteBatchBytes) {
        QVNoticeStore::saveUnsaved();
        return;
    }
    watchQuit(app);
    if (g_unsavedWritePosted)
        return;
    g_unsavedWritePosted = true;
    QMetaObject::invokeMethod(app, &writeUnsaved, Qt::QueuedConnection);
}

// ---- Notices let go of

// What the work queue knows of notices the store let go of to keep within its bounds: the platform offers
// an account's notices again at every sign-in, and one let go of must cost neither a write nor a read of
// its texts then, or a platform offering more than the store keeps would have every sign-in write them all
// again. Each notice is known by a keyed hash of its account, id, title, text and sender; the rows this
// process wrote are known by their keys until they go. The newest kMaxLetGoKnown let go of are kept.
// Work queue only.
struct LetGo
{
    QHash<qint64, size_t> rows;  // the key of a row written here: its notice's hash
    QSet<size_t> hashes;         // notices let go of
    std::deque<size_t> order;    // the same, oldest first
};

LetGo &letGo()
{
    static LetGo instance;
    return instance;
}

size_t noticeHash(const QVNoticeModel &notice)
{
    // Keyed per process, so that no platform can make a new notice pass for one let go of.
    static const size_t seed = size_t(QRandomGenerator::system()->generate64());
    return qHashMulti(seed, notice.account, notice.id, notice.title, notice.text, notice.sender);
}

// A notice with an id was written as row `pk`.
void rememberRow(qint64 pk, size_t hash)
{
    LetGo &known = letGo();
    // Rows gone some other way ("清空") are never let go of: the table is kept to the store's size.
    if (known.rows.size() >= 2 * QVNoticeStore::kMaxStoredNotices)
        known.rows.clear();
    known.rows.insert(pk, hash);
}

// Row `pk` was let go of.
void rememberLetGo(qint64 pk)
{
    LetGo &known = letGo();
    const auto row = known.rows.constFind(pk);
    if (row == known.rows.constEnd())
        return;
    const size_t hash = row.value();
    known.rows.erase(row);
    if (known.hashes.contains(hash))
        return;
    known.hashes.insert(hash);
    known.order.push_back(hash);
    while (qsizetype(known.order.size()) > QVNoticeStore::kMaxLetGoKnown) {
        known.hashes.remove(known.order.front());
        known.order.pop_front();
    }
}

// ---- The store's bounds

// How much one write may let go of: notices, and bytes of their texts.
struct Step
{
    qint64 rows;
    qint64 bytes;
};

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

// Lets go of stored notices until the store is within kMaxStoredNotices notices and kMaxStoredBytes of the
// database's pages, or `step` is spent: read notices before unread ones and, among each, the oldest first
// (the order they were stored in), so that an unread notice never goes while an older one stays. Returns how
// many went; a statement that fails ends it (the next write tries again). Inside a transaction on the
// database queue.
qint64 makeRoom(NXSqliteConnection &db, Step step)
{
    static const QString table = QVNoticeModel::sqlTableName();
    static const QString count = QStringLiteral("select count(*) from %1").arg(table);
    static const QString firstInLine = QStringLiteral("select pk, %2 from %1 %3 limit ?")
                                           .arg(table, rowBytesExpression(), QVNoticeStore::letGoOrder());
    static const QString drop = QStringLiteral("delete from %1 where pk = ?").arg(table);
    qint64 letGo = 0;
    qint64 bytesLetGo = 0;
    while (letGo < step.rows && bytesLetGo < step.bytes) {
        const qint64 rows = scalar(db, count);
        const qint64 bytes = pagesInUse(db);
        const qint64 extraRows = rows - QVNoticeStore::kMaxStoredNotices;
        const qint64 extraBytes = bytes - QVNoticeStore::kMaxStoredBytes;
        if (rows < 0 || bytes < 0 || (extraRows <= 0 && extraBytes <= 0))
            break;
        // As many of the first in line as cover both excesses (a row's texts never take more of the pages
        // than it fills), and at least one, so that every round lets something go.
        QList<qint64> going;
        qint64 freed = 0;
        {
            NXResultSet first = db.executeQuery(firstInLine, {step.rows - letGo});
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

void countLetGo(qint64 letGo)
{
    if (letGo <= 0)
        return;
    g_letGo.fetch_add(quint64(letGo), std::memory_order_relaxed);
    g_letGoUnlogged.fetch_add(quint64(letGo), std::memory_order_relaxed);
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
// its bounds then, up to as many as were written and kRoomStepRows more (kRoomStepBytes of texts): a store
// within its bounds stays within them, and one an earlier client filled past them goes down a step at each
// write without holding the window for long. NotBegun when the transaction could not begin (the database's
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
            letGo = makeRoom(db, {fresh.size() + QVNoticeStore::kRoomStepRows, batchBytes + QVNoticeStore::kRoomStepBytes});
    });
    if (!committed || !written) {
        // The keys the rolled-back rows had may be given to other rows: the notices have none.
        for (const QVNoticeModel::Ptr &notice : batch)
            notice->pk = 0;
        return begun ? Write::RolledBack : Write::NotBegun;
    }
    countLetGo(letGo);
    return Write::Committed;
}

// What the show queue's notices take, as last counted, and how many it held then (GUI thread).
qint64 g_queuedBytes = 0;
qsizetype g_queuedCounted = 0;

// After a notice joined the show queue: it keeps at most kMaxStoredNotices notices and kMaxStoredBytes of
// their texts, the oldest leaving first (GUI thread).
void boundShowQueue()
{
    QVNoticeModel::List &queue = QVNoticeStore::needShowDataSource();
    if (queue.size() == g_queuedCounted + 1) {
        g_queuedBytes += recordBytes(*queue.last());
    } else {
        // Taken from meanwhile: counted again.
        g_queuedBytes = 0;
        for (const QVNoticeModel::Ptr &notice : queue)
            g_queuedBytes += recordBytes(*notice);
    }
    while (!queue.isEmpty()
           && (queue.size() > QVNoticeStore::kMaxStoredNotices || g_queuedBytes > QVNoticeStore::kMaxStoredBytes)) {
        g_queuedBytes -= recordBytes(*queue.first());
        queue.removeFirst();
    }
    g_queuedCounted = queue.size();
}

// The account's notices, newest first; copies stored twice before (the same notice sent again) show once,
// as the first that came. Any thread.
QVNoticeModel::List noticesOf(const QString &account)
{
    g_listReads.fetch_add(1, std::memory_order_relaxed);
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

// Writes the batch's new notices (work queue): those the store let go of before are left out, and the
// transaction leaves out those in the account's rows; the rest are written together (one by one when a row
// is not taken), making room. Returns the new ones, to be announced (`signedIn` is left holding their flags).
// When the database's lock stays another process's the batch is not judged against the stored rows: it is
// announced as new, as the notices came, and refused (counted and logged), not retried one by one.
QVNoticeModel::List writeNew(const QVNoticeModel::List &batch, QList<bool> &signedIn)
{
    QVNoticeModel::List candidates;
    QList<bool> candidatesSignedIn;
    QList<size_t> hashes; // of the candidates; 0: without an id
    qint64 bytes = 0;
    if (quitOver()) {
        refuse(&Refusals::unwritten, quint64(batch.size()));
        signedIn.clear();
        return {};
    }
    QVNoticeStore::ensureSchema();
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const QVNoticeModel::Ptr &notice = batch.at(i);
        size_t hash = 0;
        if (!notice->id.isEmpty() && !notice->account.isEmpty()) {
            hash = noticeHash(*notice);
            if (letGo().hashes.contains(hash))
                continue;
        }
        candidates.append(notice);
        candidatesSignedIn.append(signedIn.at(i));
        hashes.append(hash);
        bytes += recordBytes(*notice);
    }
    QVNoticeModel::List fresh;
    QList<bool> freshSignedIn;
    const auto take = [&](qsizetype i) {
        fresh.append(candidates.at(i));
        freshSignedIn.append(candidatesSignedIn.at(i));
        if (hashes.at(i) != 0 && candidates.at(i)->pk > 0)
            rememberRow(candidates.at(i)->pk, hashes.at(i));
    };
    QList<qsizetype> written;
    const Write write = candidates.isEmpty() ? Write::Committed : writeMakingRoom(candidates, bytes, written);
    if (write == Write::Committed) {
        for (qsizetype i : written)
            take(i);
    } else if (write == Write::NotBegun) {
        for (qsizetype i = 0; i < candidates.size(); ++i)
            take(i);
        refuse(&Refusals::unwritten, quint64(candidates.size()));
    } else {
        // One bad row rolls the whole batch back: the others are still kept, each on its own; those the
        // database does not take are refused, and so are those left when a quit's orderly part is over.
        qCWarning(lcNotice) << "a batch of" << candidates.size()
                            << "notices was not stored at once; storing them one by one";
        quint64 unwritten = 0;
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            QList<qsizetype> one;
            if (quitOver()) {
                ++unwritten;
                continue;
            }
            const Write single = writeMakingRoom({candidates.at(i)}, recordBytes(*candidates.at(i)), one);
            if (single != Write::Committed)
                ++unwritten;
            if (single != Write::Committed || !one.isEmpty())
                take(i);
        }
        refuse(&Refusals::unwritten, unwritten);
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

// Announces a new notice (GUI thread): one that came while a user was signed in where the user is, the
// session window's banner while one exists, else the main window's pop-up (and its panel reloaded a second
// later); one that came signed out joins the show queue.
void announce(const QVNoticeModel::Ptr &notice, bool signedIn)
{
    if (signedIn) {
        if (QVScreenViewController::share()) {
            Notification_send(QString::fromLatin1(NoticeNotifications::kShowHETView),
                              {{QStringLiteral("info"), notice->text.isNull() ? QString(QLatin1String("")) : notice->text}});
            return;
        }
        if (g_host && g_host->mainWindowShowing())
            g_host->addNoticeShowView(*notice);
        if (g_panelReloadPending)
            return;
        g_panelReloadPending = true;
        const quint64 generation = g_hostGeneration;
        dispatch_after_on_main(
            [generation] {
                // A reload meant for an earlier host leaves the current host's alone.
                if (generation != g_hostGeneration)
                    return;
                g_panelReloadPending = false;
                if (g_host && g_host->mainWindowShowing())
                    g_host->reloadNoticePanel();
            },
            QVNoticeStore::kPanelReloadDelaySeconds);
        return;
    }
    QVNoticeStore::needShowDataSource().append(notice);
    boundShowQueue();
    Notification_send_on_main(QString::fromLatin1(NoticeNotifications::kNoticeUpdate));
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
    handOnMain(std::move(dict));
}

void QVNoticeStore::insetWithId(qint32 id, const QString &title, int type, const QString &text, const QString &sender,
                                int rewordMode, int rewordNum, const QString &extraText, const QString &time)
{
    // Any thread.
    QVariantMap dict = dictionaryFromPacket(id, title, type, text, sender, rewordMode, rewordNum, extraText, time);
    addArrivalAccount(dict);
    handOnMain(std::move(dict));
}

bool QVNoticeStore::ensureSchema()
{
    static QMutex lock;
    static bool done = false;
    QMutexLocker locker(&lock);
    if (done)
        return true;
    if (!QVNoticeModel::isExistInTable() && !QVNoticeModel::createTable()) {
        qCWarning(lcNotice) << "notice table not created";
        return false;
    }
    NXDatabaseQueue *queue = NXDBModel::storeQueueFor(QVNoticeModel::recordType());
    bool indexed = false;
    const QString table = QVNoticeModel::sqlTableName();
    // Three indexes, each made where a database lacks it (a database of an earlier client has some of them or
    // none). The account alone: the panel's list is one account's rows in stored order, which this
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
    done = indexed;
    return indexed;
}

void QVNoticeStore::handWithDict(const QVariantMap &dictionary)
{
    QVNoticeModel::Ptr notice = QVNoticeModel::fromDictionary(dictionary);
    if (!notice)
        return;
    // The platform sends an account's notices again at every sign-in: one the account already holds is
    // neither stored nor announced a second time (its read mark stays as it was). The work queue decides
    // against the stored rows, and the new ones are announced once it has (announce).
    if (!notice->id.isEmpty() && g_unsavedIdentities.contains(NoticeIdentity{notice.get()}))
        return;
    notice->status = QStringLiteral("1");
    saveSoon(notice, QVUserManager::share()->login());
}

bool QVNoticeStore::isStoredAlready(const QVNoticeModel &notice)
{
    if (notice.id.isEmpty() || notice.account.isEmpty())
        return false;
    if (g_unsavedIdentities.contains(NoticeIdentity{&notice}))
        return true;
    ensureSchema();
    return storedInDatabase(notice);
}

void QVNoticeStore::drainWaiting()
{
    // Once a quit has begun, judging keeps to the quit's budget too (what is left then, saveAtQuit refuses).
    const qint64 slice = QuitDeadline::begun() ? std::min(kDrainSliceMs, QuitDeadline::orderlyMsLeft() - kQuitWriteMs)
                                               : kDrainSliceMs;
    const bool done = judgeWaiting(slice);
    Intake &in = intake();
    bool more = !done;
    {
        QMutexLocker locker(&in.lock);
        // Something handed over after the slice ended: it is this drain's too.
        if (!more && !in.waiting.empty())
            more = true;
        in.drainPosted = more;
    }
    logDropped(!more);
    if (!more) {
        saveUnsaved();
        return;
    }
    if (!workBehind()) {
        postDrain();
        return;
    }
    // The work queue is behind: what is judged goes to it, and it queues the next drain once it has caught
    // up (unless it has already, meanwhile).
    saveUnsaved();
    g_drainHeld = true;
    if (!workBehind() && g_drainHeld.exchange(false))
        postDrain();
}

void QVNoticeStore::saveAtQuit()
{
    // What waits is judged until kQuitWriteMs before the quit's orderly part ends, and the rest of it is the
    // last write's (whose wait for the database's lock ends with the orderly part too): the quit's deadline
    // never falls in the middle of the write. What is left waiting then is refused.
    if (!judgeWaiting(QuitDeadline::orderlyMsLeft() - kQuitWriteMs)) {
        Intake &in = intake();
        QMutexLocker locker(&in.lock);
        const quint64 left = in.waiting.size();
        in.waiting.clear();
        in.bytes = 0;
        in.unlogged.waiting += left;
        g_refused.fetch_add(left, std::memory_order_relaxed);
    }
    saveUnsaved();
    // The last write is the work queue's; the quit waits for it no longer than its orderly part lasts (the
    // write's own wait for the database's lock ends then too). Past that, the work queue refuses what it
    // still holds at once: it is idle before the process ends.
    if (!waitForWork(QuitDeadline::orderlyMsLeft()) && QuitDeadline::begun())
        waitForWork(QuitDeadline::kClosingMs / 2);
    logDropped(true);
}

quint64 QVNoticeStore::refusedCount()
{
    return g_refused.load(std::memory_order_relaxed);
}

quint64 QVNoticeStore::letGoCount()
{
    return g_letGo.load(std::memory_order_relaxed);
}

void QVNoticeStore::saveUnsaved()
{
    g_unsavedWritePosted = false;
    if (g_unsaved.isEmpty())
        return;
    // Taken first: nothing the write leads to can add to the batch being written.
    QVNoticeModel::List batch = std::exchange(g_unsaved, {});
    QList<bool> signedIn = std::exchange(g_unsavedSignedIn, {});
    g_unsavedIdentities.clear();
    const qint64 bytes = std::exchange(g_unsavedBytes, 0);
    const qint64 count = batch.size();
    g_inFlightNotices += count;
    g_inFlightBytes += bytes;
    onWorkQueue([batch = std::move(batch), signedIn = std::move(signedIn), bytes, count]() mutable {
        QVNoticeModel::List fresh = writeNew(batch, signedIn);
        batch.clear();
        g_inFlightNotices -= count;
        g_inFlightBytes -= bytes;
        if (!workBehind() && g_drainHeld.exchange(false))
            postDrain();
        if (fresh.isEmpty())
            return;
        onGuiThread([fresh = std::move(fresh), signedIn = std::move(signedIn)] {
            for (qsizetype i = 0; i < fresh.size(); ++i)
                announce(fresh.at(i), signedIn.at(i));
        });
    });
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
        letGo() = {};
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
    if (g_host && g_host->mainWindowShowing())
        g_host->addNoticeShowView(notice);
}

QVNoticeModel::List &QVNoticeStore::needShowDataSource()
{
    static QVNoticeModel::List queue;
    return queue;
}

QVNoticeModel::Ptr QVNoticeStore::takeNextQueued()
{
    saveUnsaved();
    QVNoticeModel::List &queue = needShowDataSource();
    if (queue.isEmpty()) {
        Notification_send_on_main(QString::fromLatin1(NoticeNotifications::kNoticeUpdate));
        return nullptr;
    }
    QVNoticeModel::Ptr next = queue.takeFirst();
    next->status = QStringLiteral("0");
    writeReadMark(*next);
    return next;
}

quint64 QVNoticeStore::listReads()
{
    return g_listReads.load(std::memory_order_relaxed);
}

void QVNoticeStore::setHost(INoticeHost *host)
{
    g_host = host;
    ++g_hostGeneration;
    // A reload waiting for the earlier host does nothing: the next notice asks for one of its own.
    g_panelReloadPending = false;
}

INoticeHost *QVNoticeStore::host()
{
    return g_host;
}
