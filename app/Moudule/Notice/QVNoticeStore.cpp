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
// kMaxWaitingNotices notices, or kMaxWaitingBytes of their texts, wait, a new one is refused and counted.
struct Waiting
{
    QVariantMap dictionary;
    qint64 bytes;
};

struct Intake
{
    QMutex lock;
    std::deque<Waiting> waiting;
    qint64 bytes = 0;
    // A drain is queued on the GUI thread (and runs again until nothing waits).
    bool drainPosted = false;
    // Refused since the last log line.
    quint64 refusedUnlogged = 0;
};

Intake &intake()
{
    static Intake instance;
    return instance;
}

// Refused since the start (any thread).
std::atomic<quint64> g_refused{0};

// What a waiting notice costs: its texts, and the dictionary around them.
qint64 waitingBytes(const QVariantMap &dictionary)
{
    qint64 bytes = 512;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        bytes += 64 + (it.key().size() + it.value().toString().size()) * qint64(sizeof(QChar));
    return bytes;
}

// Refusals not logged yet, as one line; `force`: now, else at most once a second (GUI thread).
void logRefused(bool force)
{
    static QElapsedTimer last;
    if (!force && last.isValid() && last.elapsed() < 1000)
        return;
    quint64 refused = 0;
    {
        Intake &in = intake();
        QMutexLocker locker(&in.lock);
        refused = std::exchange(in.refusedUnlogged, 0);
    }
    if (refused == 0)
        return;
    last.start();
    qCWarning(lcNotice).nospace() << refused << " notices refused: " << QVNoticeStore::kMaxWaitingNotices
                                  << " notices (or " << QVNoticeStore::kMaxWaitingBytes / (1024 * 1024)
                                  << " MB of them) were waiting to be stored; " << g_refused.load()
                                  << " refused since the start";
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
// the GUI thread), or refuses it when the most that may wait already waits.
void handOnMain(QVariantMap dictionary)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        QVNoticeStore::handWithDict(dictionary);
        return;
    }
    watchQuit(app);
    const qint64 bytes = waitingBytes(dictionary);
    Intake &in = intake();
    {
        QMutexLocker locker(&in.lock);
        if (qsizetype(in.waiting.size()) >= QVNoticeStore::kMaxWaitingNotices
            || in.bytes + bytes > QVNoticeStore::kMaxWaitingBytes) {
            // A drain is queued whenever anything waits: it writes the log line.
            ++in.refusedUnlogged;
            g_refused.fetch_add(1, std::memory_order_relaxed);
            return;
        }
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
            next = std::move(in.waiting.front());
            in.waiting.pop_front();
            in.bytes -= next.bytes;
        }
        QVNoticeStore::handWithDict(next.dictionary);
        if (turn.elapsed() >= budgetMs)
            return false;
    }
}

// The account the notice belongs to, read through the session manager's guarded accessor.
QString arrivalAccount()
{
    return QVUserManager::share()->account();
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
// repeat check. They are written together, in one transaction, once the event loop has handled what
// arrived with them (a flood is a few commits, not one with its own sync per notice), before anything else
// of the store reads, clears or marks notices, and when the application quits.
QVNoticeModel::List g_unsaved;
QSet<NoticeIdentity> g_unsavedIdentities;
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

// Keeps the notice for the next write.
void saveSoon(const QVNoticeModel::Ptr &notice)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        notice->save();
        return;
    }
    watchQuit(app);
    g_unsaved.append(notice);
    if (!notice->id.isEmpty())
        g_unsavedIdentities.insert(NoticeIdentity{notice.get()});
    if (g_unsavedWritePosted)
        return;
    g_unsavedWritePosted = true;
    QMetaObject::invokeMethod(app, &writeUnsaved, Qt::QueuedConnection);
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
    const QString account = arrivalAccount();
    if (account.isEmpty())
        return;
    QVariantMap dict = dictionaryFromText(message);
    dict.insert(QStringLiteral("account"), account);
    handOnMain(std::move(dict));
}

void QVNoticeStore::insetWithId(qint32 id, const QString &title, int type, const QString &text, const QString &sender,
                                int rewordMode, int rewordNum, const QString &extraText, const QString &time)
{
    // Any thread.
    const QString account = arrivalAccount();
    if (account.isEmpty())
        return;
    QVariantMap dict = dictionaryFromPacket(id, title, type, text, sender, rewordMode, rewordNum, extraText, time);
    dict.insert(QStringLiteral("account"), account);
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
    // Two indexes, each made where a database lacks it (a database of an earlier client has one of them or
    // neither). The account alone: the panel's list is one account's rows in stored order, which this
    // index holds them in (rowid follows the account), so the list is read without sorting. Account and
    // id: the repeat check of an arriving notice looks one id up among the account's rows, a seek however
    // many it holds.
    const QStringList statements{
        QStringLiteral("create index if not exists %1_account on %1 (NX_account)").arg(table),
        QStringLiteral("create index if not exists %1_account_id on %1 (NX_account, NX_id)").arg(table),
    };
    if (queue)
        queue->inDatabase([&](NXSqliteConnection &db) {
            indexed = std::all_of(statements.begin(), statements.end(),
                                  [&db](const QString &sql) { return db.executeUpdate(sql); });
        });
    if (!indexed)
        qCWarning(lcNotice) << "notice account indexes not created";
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
    const bool done = judgeWaiting(kDrainSliceMs);
    Intake &in = intake();
    bool more = !done;
    {
        QMutexLocker locker(&in.lock);
        // Something handed over after the slice ended: it is this drain's too.
        if (!more && !in.waiting.empty())
            more = true;
        in.drainPosted = more;
    }
    logRefused(!more);
    if (more)
        postDrain();
    else
        saveUnsaved();
}

void QVNoticeStore::saveAtQuit()
{
    // What waits is judged and written as far as the time a quit may take allows; the rest is refused.
    if (!judgeWaiting(kQuitBudgetMs)) {
        Intake &in = intake();
        QMutexLocker locker(&in.lock);
        const quint64 left = in.waiting.size();
        in.waiting.clear();
        in.bytes = 0;
        in.refusedUnlogged += left;
        g_refused.fetch_add(left, std::memory_order_relaxed);
    }
    logRefused(true);
    saveUnsaved();
}

quint64 QVNoticeStore::refusedCount()
{
    return g_refused.load(std::memory_order_relaxed);
}

void QVNoticeStore::saveUnsaved()
{
    g_unsavedWritePosted = false;
    if (g_unsaved.isEmpty())
        return;
    // Taken first: nothing the write leads to can add to the batch being written.
    QVNoticeModel::List batch = std::exchange(g_unsaved, {});
    g_unsavedIdentities.clear();
    NXRecordList records(batch.cbegin(), batch.cend());
    if (NXDBModel::saveObjects(QVNoticeModel::recordType(), records))
        return;
    // One bad row rolls the whole batch back: the others are still kept, each on its own.
    qCWarning(lcNotice) << "a batch of" << batch.size() << "notices was not stored at once; storing them one by one";
    for (const QVNoticeModel::Ptr &notice : batch) {
        if (!notice->save())
            qCWarning(lcNotice) << "notice" << notice->id << "not stored";
    }
}

QString QVNoticeStore::listCondition()
{
    return QStringLiteral("NX_account = ? order by rowid desc");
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
