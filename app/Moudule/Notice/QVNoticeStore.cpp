#include "Moudule/Notice/QVNoticeStore.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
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
// Clears of an account queued on the work queue and not yet done (GUI thread).
QHash<QString, int> g_pendingClears;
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

// Judges what waits, at most `budgetMs` of it (GUI thread); true when nothing is left.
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
            if (turn.elapsed() >= budgetMs)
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
void saveSoon(const QVNoticeModel::Ptr &notice)
{
    g_unsaved.append(notice);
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

// Writes the notices in one transaction, and lets go of as many stored ones as the store is past its bounds
// then, up to as many as were written and kRoomStepRows more (kRoomStepBytes of texts): a store within its
// bounds stays within them, and one an earlier client filled past them goes down a step at each write
// without holding the window for long. False when the transaction was not committed (GUI thread, or any
// thread without an application).
bool writeMakingRoom(const QVNoticeModel::List &batch, qint64 batchBytes)
{
    NXDatabaseQueue *queue = NXDBModel::storeQueueFor(QVNoticeModel::recordType());
    qint64 letGo = 0;
    bool written = true;
    const bool committed = queue && queue->inTransaction([&](NXSqliteConnection &db, bool &rollback) {
        for (const QVNoticeModel::Ptr &notice : batch) {
            notice->saveSql([&](const QString &sql, const QVariantList &args) {
                written = db.executeUpdate(sql, args);
                if (written)
                    notice->pk = qint32(db.lastInsertRowId());
            });
            if (!written) {
                rollback = true;
                return;
            }
        }
        letGo = makeRoom(db, {batch.size() + QVNoticeStore::kRoomStepRows, batchBytes + QVNoticeStore::kRoomStepBytes});
    });
    if (!committed || !written) {
        // The keys the rolled-back rows had may be given to other rows: the notices have none.
        for (const QVNoticeModel::Ptr &notice : batch)
            notice->pk = 0;
        return false;
    }
    countLetGo(letGo);
    return true;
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
    ensureSchema();
    QVNoticeModel::Ptr notice = QVNoticeModel::fromDictionary(dictionary);
    if (!notice)
        return;
    // A clear of the account is still under way: the notice is judged once it is done, against what is left.
    if (g_pendingClears.value(notice->account) > 0) {
        if (NXSerialQueue *work = NXDBModel::workQueueFor(QVNoticeModel::recordType())) {
            work->async([dictionary] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [dictionary] { QVNoticeStore::handWithDict(dictionary); },
                    Qt::QueuedConnection);
            });
            return;
        }
    }
    // The platform sends an account's notices again at every sign-in: one the account already holds is
    // neither stored nor announced a second time (its read mark stays as it was).
    if (isStoredAlready(*notice))
        return;
    notice->status = QStringLiteral("1");
    QVUserManager *users = QVUserManager::share();
    if (users->login()) {
        if (QVScreenViewController::share()) {
            Notification_send(QString::fromLatin1(NoticeNotifications::kShowHETView),
                              {{QStringLiteral("info"), notice->text.isNull() ? QString(QLatin1String("")) : notice->text}});
            saveSoon(notice);
            return;
        }
        if (g_host && g_host->mainWindowShowing())
            g_host->addNoticeShowView(*notice);
        saveSoon(notice);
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
            kPanelReloadDelaySeconds);
        return;
    }
    saveSoon(notice);
    needShowDataSource().append(notice);
    boundShowQueue();
    Notification_send_on_main(QString::fromLatin1(NoticeNotifications::kNoticeUpdate));
}

bool QVNoticeStore::isStoredAlready(const QVNoticeModel &notice)
{
    if (notice.id.isEmpty() || notice.account.isEmpty())
        return false;
    if (g_unsavedIdentities.contains(NoticeIdentity{&notice}))
        return true;
    const NXRecordList rows = NXDBModel::findByCriteriaDict(
        QVNoticeModel::recordType(), {{QStringLiteral("account"), notice.account}, {QStringLiteral("id"), notice.id}});
    for (const auto &row : rows) {
        if (auto stored = std::dynamic_pointer_cast<QVNoticeModel>(row)) {
            if (sameNotice(*stored, notice))
                return true;
        }
    }
    return false;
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
    if (more)
        postDrain();
    else
        saveUnsaved();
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
    g_unsavedIdentities.clear();
    const qint64 batchBytes = std::exchange(g_unsavedBytes, 0);
    if (writeMakingRoom(batch, batchBytes))
        return;
    // One bad row rolls the whole batch back: the others are still kept, each on its own; those the database
    // does not take are refused, and so are those left when a quit's orderly part is over.
    qCWarning(lcNotice) << "a batch of" << batch.size() << "notices was not stored at once; storing them one by one";
    quint64 unwritten = 0;
    for (const QVNoticeModel::Ptr &notice : batch) {
        if ((QuitDeadline::begun() && QuitDeadline::orderlyMsLeft() <= 0)
            || !writeMakingRoom({notice}, recordBytes(*notice)))
            ++unwritten;
    }
    refuse(&Refusals::unwritten, unwritten);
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
    NXSerialQueue *queue = account.isEmpty() || !ensureSchema() ? nullptr
                                                                : NXDBModel::workQueueFor(QVNoticeModel::recordType());
    if (!queue) {
        deliver({});
        return;
    }
    queue->async([account, deliver = std::move(deliver)]() mutable { deliver(noticesOf(account)); });
}

void QVNoticeStore::removeAll(std::function<void()> done)
{
    // Notices judged before the clear go with it.
    saveUnsaved();
    const QString account = signedInAccount();
    NXSerialQueue *work = account.isEmpty() || !ensureSchema() ? nullptr
                                                               : NXDBModel::workQueueFor(QVNoticeModel::recordType());
    if (!work) {
        if (done)
            done();
        return;
    }
    // An account may hold any number: the rows go on the work queue, after any read queued before, and
    // before any queued after; the change is announced once they are gone.
    ++g_pendingClears[account];
    work->async([account, done = std::move(done)] {
        NXDBModel::deleteObjectsByCriteriaDict(QVNoticeModel::recordType(), {{QStringLiteral("account"), account}});
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [account, done] {
                if (--g_pendingClears[account] <= 0)
                    g_pendingClears.remove(account);
                Notification_send(QString::fromLatin1(NoticeNotifications::kNoticeUpdate));
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void QVNoticeStore::show(const QVNoticeModel::Ptr &receiver, const QVNoticeModel &notice)
{
    saveUnsaved();
    if (receiver && receiver->status == QLatin1String("1")) {
        receiver->status = QStringLiteral("0");
        receiver->update();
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
    next->update();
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
