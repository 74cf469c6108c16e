#include "CommonTool/HelpMethod.h"
#include "CommonTool/NotificationBus.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include "Platform/PropertyList.h"
#include "Platform/UserDefaultsStore.h"

Q_LOGGING_CATEGORY(lcHelp, "qv.help")

// ---------------------------------------------------------------------------------------------------
// Main queue

namespace {

std::mutex g_quitMutex;
QCoreApplication *g_watchedApp = nullptr;
std::atomic<bool> g_quitting{false};

// Notes the application's aboutToQuit: after it, a blocking hop from a worker could wait forever for a
// loop that no longer turns.
void watchForQuit(QCoreApplication *app)
{
    std::lock_guard<std::mutex> lock(g_quitMutex);
    if (g_watchedApp == app)
        return;
    g_watchedApp = app;
    g_quitting.store(false);
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { g_quitting.store(true); }, Qt::DirectConnection);
    QObject::connect(app, &QObject::destroyed, [] {
        std::lock_guard<std::mutex> lock(g_quitMutex);
        g_watchedApp = nullptr;
    });
}

using Clock = std::chrono::steady_clock;

struct DelayedTask
{
    std::shared_ptr<dispatchAfter> handle;
    DispatchTask task;
    Clock::time_point deadline;
};

void runDelayed(const std::shared_ptr<DelayedTask> &delayed)
{
    if (delayed->handle->claim())
        delayed->task();
}

// Tasks due within this span of one another share one timer: the main loop wakes once for all of them, and
// what they change on screen is drawn in one pass (the animations of a window each ask for their frames at
// the same moments). A shared task runs no earlier than its deadline and at most this much after it.
constexpr auto kSharedWakeSpan = std::chrono::milliseconds(2);

// One timer and the tasks it runs, in the order of their deadlines (and of their scheduling, for equal ones).
// Main thread only.
class TaskWake : public QTimer
{
public:
    explicit TaskWake(const std::shared_ptr<DelayedTask> &first)
        : QTimer(QCoreApplication::instance()), m_earliest(first->deadline), m_latest(first->deadline)
    {
        setSingleShot(true);
        setTimerType(Qt::PreciseTimer);
        connect(this, &QTimer::timeout, this, &TaskWake::due);
        add(first);
    }
    ~TaskWake() override { forget(); }

    // Whether a task with this deadline may share this wake: one with a later deadline would have to wait
    // beyond its own for it, one with an earlier deadline would keep them waiting beyond theirs.
    bool takes(Clock::time_point deadline) const
    {
        return !m_tasks.empty() && std::max(m_latest, deadline) - std::min(m_earliest, deadline) <= kSharedWakeSpan;
    }
    void add(const std::shared_ptr<DelayedTask> &task)
    {
        m_earliest = std::min(m_earliest, task->deadline);
        m_latest = std::max(m_latest, task->deadline);
        auto at = std::upper_bound(m_tasks.begin(), m_tasks.end(), task,
                                   [](const auto &a, const auto &b) { return a->deadline < b->deadline; });
        m_tasks.insert(at, task);
        task->handle->setTimer(this);
        arm();
    }
    // A task of this wake was cancelled: once none is left, nothing wakes for them.
    void dropCancelled()
    {
        std::erase_if(m_tasks, [](const auto &task) { return task->handle->state() == 2; });
        if (m_tasks.empty() && isActive()) {
            stop();
            forget();
            deleteLater();
        }
    }

    static TaskWake *sharing(Clock::time_point deadline)
    {
        for (TaskWake *wake : s_armed)
            if (wake->takes(deadline))
                return wake;
        return nullptr;
    }

private:
    // Qt timers count whole milliseconds: the timer is set for the latest deadline rounded up, and set again
    // should it wake a hair early.
    void arm()
    {
        const auto remaining = m_latest - Clock::now();
        qint64 ms = 0;
        if (remaining > Clock::duration::zero()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
            ms = std::max<qint64>((ns + 999999) / 1000000, 1);
        }
        // QTimer takes an int; longer delays are covered in several rounds.
        start(static_cast<int>(std::min<qint64>(ms, INT_MAX / 2)));
        if (std::find(s_armed.begin(), s_armed.end(), this) == s_armed.end())
            s_armed.push_back(this);
    }
    void due()
    {
        if (m_latest > Clock::now()) {
            arm();
            return;
        }
        // Tasks scheduled from here on get a wake of their own; a task that cancels one still waiting here
        // finds it cancelled when its turn comes.
        forget();
        deleteLater();
        const std::vector<std::shared_ptr<DelayedTask>> tasks = std::move(m_tasks);
        m_tasks.clear();
        for (const auto &task : tasks)
            runDelayed(task);
    }
    void forget() { std::erase(s_armed, this); }

    static inline std::vector<TaskWake *> s_armed; // waiting to run their tasks, open to more
    std::vector<std::shared_ptr<DelayedTask>> m_tasks;
    Clock::time_point m_earliest;
    Clock::time_point m_latest;
};

// Main thread only. A task with no delay runs on the next turn of the main loop, on a timer of its own.
void armTimer(const std::shared_ptr<DelayedTask> &delayed)
{
    if (delayed->deadline > Clock::now()) {
        if (TaskWake *wake = TaskWake::sharing(delayed->deadline))
            wake->add(delayed);
        else
            new TaskWake(delayed);
        return;
    }
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, delayed] {
        timer->deleteLater();
        runDelayed(delayed);
    });
    timer->start(0);
    delayed->handle->setTimer(timer);
}

} // namespace

void dispatchAfter::cancel()
{
    m_state.store(2);
    if (!dispatch_isMain())
        return;
    if (auto *wake = dynamic_cast<TaskWake *>(m_timer.data()))
        wake->dropCancelled();
    else if (auto *timer = qobject_cast<QTimer *>(m_timer.data()); timer && timer->isActive()) {
        // A timer that has fired (the task's own turn) has already seen to itself.
        timer->stop();
        timer->deleteLater();
    }
    m_timer.clear();
}

void dispatchAfter::setTimer(QObject *timer)
{
    m_timer = timer;
}

bool dispatch_isMain()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    // No application yet: the process's first thread, whose thread id is the process id.
    return gettid() == getpid();
}

void dispatch_async_on_main(const DispatchTask &task)
{
    if (!task)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        task();
        return;
    }
    watchForQuit(app);
    if (g_quitting.load() || QCoreApplication::closingDown()) {
        qCWarning(lcHelp) << "main loop has ended: a main-thread task from a worker was dropped";
        return;
    }
    QMetaObject::invokeMethod(app, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

void dispatch_async_on_global(DispatchTask task)
{
    if (!task)
        return;
    QThreadPool::globalInstance()->start(std::move(task));
}

std::chrono::steady_clock::time_point dispatch_deadline(double seconds)
{
    // Seconds to whole nanoseconds, truncated toward zero; out-of-range values are clamped.
    qint64 ns = 0;
    const double scaled = seconds * 1e9;
    if (std::isnan(scaled) || scaled <= 0)
        ns = 0;
    else if (scaled >= 9.0e18)
        ns = qint64(9000000000000000000LL);
    else
        ns = static_cast<qint64>(scaled);
    const auto now = Clock::now();
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
    return (Clock::time_point::max() - now > span) ? now + span : Clock::time_point::max();
}

std::shared_ptr<dispatchAfter> dispatch_after_on_main(DispatchTask task, double seconds)
{
    auto handle = std::make_shared<dispatchAfter>();
    QCoreApplication *app = QCoreApplication::instance();
    if (!task || !app) {
        qCWarning(lcHelp) << "dispatch_after_on_main:" << (task ? "no application, nothing scheduled" : "no task");
        return handle;
    }
    auto delayed = std::make_shared<DelayedTask>();
    delayed->handle = handle;
    delayed->task = std::move(task);
    delayed->deadline = dispatch_deadline(seconds);
    if (QThread::currentThread() == app->thread())
        armTimer(delayed);
    else
        QMetaObject::invokeMethod(app, [delayed] { armTimer(delayed); }, Qt::QueuedConnection);
    return handle;
}

// ---------------------------------------------------------------------------------------------------
// Notification bus

namespace {

struct Registration
{
    quint64 id = 0;
    QString name;
    const void *observer = nullptr;
    bool isQObject = false;
    QPointer<const QObject> object;
    NotificationMethod method;
};

struct NotificationCenter
{
    std::mutex mutex; // guards everything below; never held while an observer runs
    std::vector<Registration> registrations;
    std::unordered_set<quint64> live;
    std::unordered_set<const QObject *> watched;
    quint64 nextId = 1;
};

NotificationCenter &center()
{
    static NotificationCenter instance;
    return instance;
}

void addRegistration(Registration registration)
{
    NotificationCenter &c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    registration.id = c.nextId++;
    c.live.insert(registration.id);
    c.registrations.push_back(std::move(registration));
}

} // namespace

void Notification_send(const QString &name, const QVariantMap &userInfo)
{
    NotificationCenter &c = center();
    std::vector<Registration> targets;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const Registration &r : c.registrations) {
            if (r.name == name)
                targets.push_back(r);
        }
    }
    for (const Registration &r : targets) {
        {
            // An observer removed by an earlier one during this post is not called any more.
            std::lock_guard<std::mutex> lock(c.mutex);
            if (c.live.count(r.id) == 0)
                continue;
        }
        if (r.isQObject && r.object.isNull())
            continue;
        if (r.method)
            r.method(userInfo);
    }
}

void Notification_send_on_main(const QString &name, const QVariantMap &userInfo)
{
    dispatch_async_on_main([&name, &userInfo] { Notification_send(name, userInfo); });
}

void Notification_register(const QString &name, const void *observer, NotificationMethod method)
{
    Registration r;
    r.name = name;
    r.observer = observer;
    r.method = std::move(method);
    addRegistration(std::move(r));
}

void Notification_register(const QString &name, const QObject *observer, NotificationMethod method)
{
    Registration r;
    r.name = name;
    r.observer = observer;
    r.isQObject = observer != nullptr;
    r.object = observer;
    r.method = std::move(method);
    bool watch = false;
    if (observer) {
        NotificationCenter &c = center();
        std::lock_guard<std::mutex> lock(c.mutex);
        watch = c.watched.insert(observer).second;
    }
    if (watch) {
        QObject::connect(observer, &QObject::destroyed, [observer] {
            {
                NotificationCenter &c = center();
                std::lock_guard<std::mutex> lock(c.mutex);
                c.watched.erase(observer);
            }
            Notification_removeAll(static_cast<const void *>(observer));
        });
    }
    addRegistration(std::move(r));
}

void Notification_remove(const QString &name, const void *observer)
{
    NotificationCenter &c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::erase_if(c.registrations, [&](const Registration &r) {
        if (r.observer != observer || r.name != name)
            return false;
        c.live.erase(r.id);
        return true;
    });
}

void Notification_removeAll(const void *observer)
{
    NotificationCenter &c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::erase_if(c.registrations, [&](const Registration &r) {
        if (r.observer != observer)
            return false;
        c.live.erase(r.id);
        return true;
    });
}

// The QObject forms take the same identity as the QObject registration (the QObject sub-object), so a
// class whose QObject base is not its first base still finds its registrations.
void Notification_remove(const QString &name, const QObject *observer)
{
    Notification_remove(name, static_cast<const void *>(observer));
}

void Notification_removeAll(const QObject *observer)
{
    Notification_removeAll(static_cast<const void *>(observer));
}

// ---------------------------------------------------------------------------------------------------
// User defaults

void UserDefaults_save(const QVariant &value, const QString &key)
{
    const auto store = UserDefaultsStore::standard();
    if (!store->setValue(key, value))
        qCWarning(lcHelp) << "UserDefaults_save: not a property-list value for" << key << "of type" << value.typeName();
    // The value is in memory for every reader at once. The file holds every stored list (rooms and
    // configurations as long as the platform sends them), so the GUI thread leaves writing it to the store's
    // writer thread; other threads write it before they go on.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        store->synchronizeLater();
    else
        store->synchronize();
}

QVariant UserDefaults_getValue(const QString &key)
{
    return UserDefaultsStore::standard()->value(key);
}

bool UserDefaults_getBool(const QString &key)
{
    return UserDefaultsStore::toBool(UserDefaults_getValue(key));
}

qint64 UserDefaults_getInteger(const QString &key)
{
    return UserDefaultsStore::toInteger(UserDefaults_getValue(key));
}

float UserDefaults_getFloat(const QString &key)
{
    return static_cast<float>(UserDefaultsStore::toDouble(UserDefaults_getValue(key)));
}

double UserDefaults_getDouble(const QString &key)
{
    return UserDefaultsStore::toDouble(UserDefaults_getValue(key));
}

QString UserDefaults_getString(const QString &key)
{
    return UserDefaultsStore::toString(UserDefaults_getValue(key));
}

QVariantList UserDefaults_getArray(const QString &key)
{
    const QVariant value = UserDefaults_getValue(key);
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return QVariantList();
}

QVariantMap UserDefaults_getDict(const QString &key)
{
    const QVariant value = UserDefaults_getValue(key);
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash)
        return value.toMap();
    return QVariantMap();
}

bool writeFile(const QVariant &value, const QString &key)
{
    const auto store = UserDefaultsStore::standard();
    if (!store->setValue(key, value)) {
        qCDebug(lcHelp).noquote() << QStringLiteral("writeFile--Exception: %1")
                                           .arg(QStringLiteral("value of type %1 for key %2 is not a property-list value")
                                                    .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "none"), key));
    }
    return store->synchronize();
}

QVariant readFile(const QString &key)
{
    return UserDefaults_getValue(key);
}

int Notification_observerCount(const QString &name)
{
    NotificationCenter &c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    int count = 0;
    for (const Registration &r : c.registrations)
        count += r.name == name && (!r.isQObject || r.object) ? 1 : 0;
    return count;
}

int Notification_registrationCount(const void *observer)
{
    NotificationCenter &c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!observer)
        return static_cast<int>(c.registrations.size());
    int count = 0;
    for (const Registration &r : c.registrations)
        count += r.observer == observer ? 1 : 0;
    return count;
}
