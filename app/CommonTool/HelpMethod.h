#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QObject;

// Runtime helpers used by every screen: the main queue, delayed tasks, the notification bus and the
// user defaults. The main queue is the Qt GUI thread (the thread of the QCoreApplication object).

using DispatchTask = std::function<void()>;

// On the main thread: runs the task inline. On any other thread: hands it to the main thread and blocks
// until it has run (a blocking queued call), so it never returns before the task has run. An empty task
// does nothing. A thread the main thread is waiting for must not call it (deadlock). Once the application
// is quitting, a call from another thread no longer waits: the task is dropped with a warning.
// Without a QCoreApplication there is no main loop and the task runs inline.
void dispatch_async_on_main(const DispatchTask &task);

// Runs the task on the global worker pool (QThreadPool::globalInstance()) and returns at once.
void dispatch_async_on_global(DispatchTask task);

// True on the main (GUI) thread.
bool dispatch_isMain();

// Handle of one delayed main-thread task. state(): 0 pending, 1 fired, 2 cancelled.
class dispatchAfter
{
public:
    quint64 state() const { return m_state.load(); }
    // Cancelled: the task will not run when its time comes; after it fired this only records 2. On the main
    // thread the task's timer goes too, so a cancelled task does not wake the process when its time comes
    // (from another thread the timer still fires, and finds the task cancelled).
    void cancel();
    // Marks the task as fired; the scheduled task calls it just before it runs the caller's task.
    void full() { m_state.store(1); }
    // Marks a pending task as fired: false when it was cancelled (or had fired) first, and must not run.
    bool claim()
    {
        quint64 pending = 0;
        return m_state.compare_exchange_strong(pending, 1);
    }
    // The timer that will run the task (main thread only; set by dispatch_after_on_main).
    void setTimer(QObject *timer);

private:
    std::atomic<quint64> m_state{0};
    QPointer<QObject> m_timer; // read and written on the main thread only
};

// The moment `seconds` from now, in whole nanoseconds truncated toward zero: now for zero, less or NaN, the
// clock's end at most.
std::chrono::steady_clock::time_point dispatch_deadline(double seconds);

// Runs the task on the main thread no earlier than `seconds` from now (truncated to whole nanoseconds),
// through a precise timer; tasks due within 2 ms of one another share one timer (the main loop wakes once for
// them, each at most 2 ms after its time, in the order of their times). A delay of zero or less runs it on the
// next turn of the main loop, never inline.
// May be called from any thread. The scheduled task keeps the handle alive until it has come due.
std::shared_ptr<dispatchAfter> dispatch_after_on_main(DispatchTask task, double seconds);

// Notification bus. Delivery is synchronous on the posting thread, in registration order.
using NotificationMethod = std::function<void(const QVariantMap &userInfo)>;

void Notification_send(const QString &name, const QVariantMap &userInfo = QVariantMap());
// As Notification_send, through dispatch_async_on_main (a worker waits until every observer has run).
void Notification_send_on_main(const QString &name, const QVariantMap &userInfo = QVariantMap());
// The observer is an identity only: registrations are removed per (name, observer). A QObject observer is
// also dropped from the bus when it is destroyed. Registering the same pair twice delivers twice.
void Notification_register(const QString &name, const void *observer, NotificationMethod method);
void Notification_register(const QString &name, const QObject *observer, NotificationMethod method);
// Removes every registration of that observer for that name; its other names stay.
void Notification_remove(const QString &name, const void *observer);
void Notification_remove(const QString &name, const QObject *observer);
// Removes every registration of that observer, whatever the name.
void Notification_removeAll(const void *observer);
void Notification_removeAll(const QObject *observer);

// User defaults: a persistent, thread-safe store of property-list values (QString, bool, integers,
// double, QDateTime, QByteArray, QVariantList, QVariantMap). Every setter writes the file at once.

// Stores the value (an invalid QVariant removes the key) and writes the store to disk.
void UserDefaults_save(const QVariant &value, const QString &key);
// The stored value, or an invalid QVariant when the key is absent.
QVariant UserDefaults_getValue(const QString &key);
// Numbers: non-zero. Texts: "yes"/"true" in any case, else the leading decimal integer is non-zero.
// Anything else (absent included): false.
bool UserDefaults_getBool(const QString &key);
// Numbers (reals truncated, booleans 1/0); texts: their leading decimal integer; else 0.
qint64 UserDefaults_getInteger(const QString &key);
float UserDefaults_getFloat(const QString &key);
double UserDefaults_getDouble(const QString &key);
// Texts as stored, numbers as their decimal text; a null QString for absent keys and other kinds.
QString UserDefaults_getString(const QString &key);
// The array / dictionary, or an empty one when the key is absent or holds another kind.
QVariantList UserDefaults_getArray(const QString &key);
QVariantMap UserDefaults_getDict(const QString &key);

// As UserDefaults_save, but a value the store cannot hold is refused (the store is left unchanged and
// "writeFile--Exception: ..." goes to the debug log); the store is written either way and the result of that write
// is returned.
bool writeFile(const QVariant &value, const QString &key);
QVariant readFile(const QString &key);

// Live registrations on the notification bus of one observer (any name), or of every observer when the
// observer is null. For tests that check a released screen left nothing behind.
int Notification_registrationCount(const void *observer = nullptr);
