/*
 * Keeps the session state shared across threads: the sign-in flag, the user record, packages,
 * hardware choices and relogin progress, along with a few settings saved per account. Setters
 * write the field first and then announce it through emitOnMain(), which brings signals to the
 * application's thread. The web credentials and the per-account settings are both derived from the
 * record currently held. reconnectionServer() opens a relogin cycle and finishRelogin() closes it;
 * clear() drops the user's data and ends a running cycle as well.
 */
#include "Manager/QVUserManager.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QtDebug>

#include "CommonTool/HelpMethod.h"
#include "CommonTool/ProcessInstance.h"

namespace {

// Empties an optional field; true when it held a value.
template <typename T>
bool takeValue(std::optional<T> &field)
{
    // Has to be read before the reset; clear() uses the answer to announce only what was really
    // removed.
    const bool had = field.has_value();
    field.reset();
    return had;
}

// The integer a stored value reads as: numbers as they are, texts by their leading decimal digits, anything
// else 0.
qint64 integerOf(const QVariant &value)
{
    // Texts are scanned by hand because a plain conversion fails on trailing characters: " -7x"
    // reads -7 here. Without leading digits, or with a number too large for 64 bits, the result is
    // 0.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        qsizetype end = 0;
        if (end < text.size() && (text.at(end) == QLatin1Char('-') || text.at(end) == QLatin1Char('+')))
            ++end;
        while (end < text.size() && text.at(end).isDigit())
            ++end;
        return text.left(end).toLongLong();
    }
    // Booleans convert to 1 or 0, which getUserAutoSelectMidState() relies on; a value that cannot
    // convert, such as a list, gives 0.
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok ? n : 0;
}

// Today's local date as the daily-quiz entry stores it.
QString todayText() { return QVUserManager::everydayAnswerText(QDate::currentDate(), QLocale::system().firstDayOfWeek()); }

} // namespace

QVUserManager::QVUserManager(QObject *parent) : QObject(parent) {}

QVUserManager::~QVUserManager() { ProcessInstance<QVUserManager>::uninstall(this); }

QVUserManager *QVUserManager::share()
{
    return ProcessInstance<QVUserManager>::get([] { return new QVUserManager; });
}

void QVUserManager::install(QVUserManager *manager) { ProcessInstance<QVUserManager>::install(manager); }

void QVUserManager::emitOnMain(std::function<void()> emitter)
{
    QCoreApplication *app = QCoreApplication::instance();
    // On the application's thread, or with no application object to queue on, the signal goes out
    // before the setter returns.
    if (!app || QThread::currentThread() == app->thread()) {
        emitter();
        return;
    }
    // Queued on the application object, like the bridge's notifications, so the two keep their order.
    QPointer<QVUserManager> self(this);
    // From another thread the signal goes out later, when the field may already hold a newer
    // value. The pointer is checked only at that moment, so a manager destroyed in between emits
    // nothing.
    QMetaObject::invokeMethod(
        app,
        [self, emitter = std::move(emitter)] {
            if (self)
                emitter();
        },
        Qt::QueuedConnection);
}

// Writing and comparing are one atomic exchange, so when two threads set the same new value only
// one of them announces it. The signal carries the value written here, not a later reading of the
// field.
template <typename T, typename Signal>
void QVUserManager::store(std::atomic<T> &field, T value, Signal signal)
{
    if (field.exchange(value) != value)
        emitOnMain([this, signal, value] { emit(this->*signal)(value); });
}

void QVUserManager::setLogin(bool login)
{
    qInfo("login: %d", int(login));
    store(m_login, login, &QVUserManager::loginChanged);
}
void QVUserManager::setLineUp(bool lineUp) { store(m_lineUp, lineUp, &QVUserManager::lineUpChanged); }
void QVUserManager::noteConnectRequest()
{
    // Cleared before the count goes up, so code that sees the new count does not find a value left
    // from before this request.
    m_queueLeftBy.set(std::nullopt);
    m_connectRequests.fetch_add(1);
}
void QVUserManager::setReconnect(bool reconnect) { store(m_reconnect, reconnect, &QVUserManager::reconnectChanged); }
void QVUserManager::setBlType(quint64 billingWay) { store(m_blType, billingWay, &QVUserManager::blTypeChanged); }
void QVUserManager::setHwConfig(quint64 typeId) { store(m_hwConfig, typeId, &QVUserManager::hwConfigChanged); }
void QVUserManager::setIsChangePackageIng(bool changing)
{
    store(m_changingPackage, changing, &QVUserManager::changingPackageChanged);
}
void QVUserManager::setIsAgreeCloudProcal(bool agreed)
{
    store(m_agreeCloudProcal, agreed, &QVUserManager::agreeCloudProcalChanged);
}
void QVUserManager::setIsNewUser(bool newUser) { store(m_newUser, newUser, &QVUserManager::newUserChanged); }

QString QVUserManager::account() const
{
    // While a record is held its account is the one, even an empty one.
    const std::optional<QVUser> record = m_user.get();
    if (record)
        return record->account;
    return m_account.get();
}

void QVUserManager::setAccount(const QString &account)
{
    // account() answers from the record while one is held, so this signal concerns the separately
    // kept account; an account replaced through setUser() is announced by userChanged alone.
    if (m_account.exchange(account) != account)
        emitOnMain([this] { emit accountChanged(); });
}

void QVUserManager::setUser(const std::optional<QVUser> &user)
{
    // Announced even when the new record equals the old one. The sign-in flag is separate and does
    // not change here.
    m_user.set(user);
    emitOnMain([this] { emit userChanged(); });
}

bool QVUserManager::updateUser(const std::function<void(QVUser &)> &change)
{
    // The change is applied to the stored record in place, and without a record it is not called
    // at all.
    const bool had = m_user.with([&](std::optional<QVUser> &record) {
        if (!record)
            return false;
        change(*record);
        return true;
    });
    // Emitted after with() has returned, so a listener that reads the record does not run inside
    // that call.
    if (had)
        emitOnMain([this] { emit userChanged(); });
    return had;
}

void QVUserManager::savePackageArray(const QVariantList &packages)
{
    m_packages.set(packages);
    emitOnMain([this] { emit packagesChanged(); });
}

std::optional<QVariantMap> QVUserManager::getCurrentPackageDic() const
{
    const std::optional<QVariantList> packages = m_packages.get();
    if (!packages)
        return std::nullopt;
    for (const QVariant &element : *packages) {
        const QVariantMap package = element.toMap();
        // The first package in state 1 wins, whether the state is stored as a number or as text.
        // An element that is not a dictionary becomes an empty one, reads 0 and is passed over.
        if (integerOf(package.value(QStringLiteral("currentState"))) == 1)
            return package;
    }
    return std::nullopt;
}

void QVUserManager::setWebHwConfigArr(const QVariantList &plates)
{
    // The whole list is compared, so storing equal plates again stays silent.
    if (m_webHwConfig.exchange(plates) != plates)
        emitOnMain([this] { emit webHwConfigChanged(); });
}

void QVUserManager::setCDSDic(const QVariantMap &cds)
{
    if (m_cds.exchange(cds) != cds)
        emitOnMain([this] { emit cdsChanged(); });
}

QVWebCredentials QVUserManager::webCredentials() const
{
    // One copy of the record serves the whole function, so name, type and secret come from the
    // same login even if the record is replaced meanwhile.
    const std::optional<QVUser> record = m_user.get();
    QVWebCredentials c;
    if (!record)
        return c;
    c.uname = record->account;
    switch (record->loginType) {
    case 0:
        c.type = QStringLiteral("0");
        c.uword = record->pwd;
        break;
    case 1:
        c.type = QStringLiteral("1");
        c.unionid = record->wechatUid;
        break;
    case 2:
        c.type = QStringLiteral("2");
        c.unionid = record->qqUid;
        break;
    default:
        // Any other login type sends its number with neither password nor union id.
        c.type = QString::number(record->loginType);
        break;
    }
    return c;
}

QVariantMap QVUserManager::userDic(const QVariantMap &parameters) const
{
    // The identity keys are inserted into a copy of the caller's parameters and replace entries of
    // the same name.
    QVariantMap dic = parameters;
    const std::optional<QVUser> record = m_user.get();
    dic.insert(QStringLiteral("uname"), record ? record->account : QString());
    // Without a record this takes the account branch with empty name and password, so the WeChat
    // and QQ branches can use the record unchecked.
    switch (record ? record->loginType : 0) {
    case 0:
        dic.insert(QStringLiteral("type"), QStringLiteral("0"));
        dic.insert(QStringLiteral("uword"), record ? record->pwd : QString());
        break;
    case 1:
        dic.insert(QStringLiteral("unionid"), record->wechatUid);
        dic.insert(QStringLiteral("type"), QStringLiteral("1"));
        break;
    case 2:
        dic.insert(QStringLiteral("unionid"), record->qqUid);
        dic.insert(QStringLiteral("type"), QStringLiteral("2"));
        break;
    default:
        break;
    }
    return dic;
}

// ------------------------------------------------------------------------------------------------------
// Per-account settings

QString QVUserManager::everydayAnswerText(const QDate &day, Qt::DayOfWeek firstDayOfWeek)
{
    // The week holding 1 January of the next year is that year's week 1: a day from its first day on
    // belongs to the next week-numbering year.
    const QDate nextNewYear(day.year() + 1, 1, 1);
    // Days from the start of 1 January's week up to 1 January. For 2025 that day is a Wednesday
    // (3): with Monday first, (3 - 1 + 7) % 7 = 2, so the week starts on 30 December and
    // 2024-12-30 becomes "2025-12-30". With Sunday (7) first the result is 3, and the change comes
    // on 29 December.
    const int intoWeek = (nextNewYear.dayOfWeek() - int(firstDayOfWeek) + 7) % 7;
    const int weekYear = day >= nextNewYear.addDays(-intoWeek) ? day.year() + 1 : day.year();
    return QStringLiteral("%1-%2").arg(weekYear, 4, 10, QLatin1Char('0')).arg(day.toString(QStringLiteral("MM-dd")));
}

QString QVUserManager::settingsAccount() const
{
    // After a log-out no record is held: the account of the last WeChat or QQ login is not the user's.
    const std::optional<QVUser> record = m_user.get();
    return record ? record->account : QString();
}

void QVUserManager::savePerAccount(const char *key, const QVariant &value)
{
    const QString name = settingsAccount();
    // With nobody signed in nothing is saved, so no entry is ever filed under an empty name.
    if (name.isEmpty())
        return;
    const QString k = QString::fromLatin1(key);
    // The dictionary under the key holds every account's entry, so it is read, changed and written
    // back whole to keep the others.
    QVariantMap dict = UserDefaults_getDict(k);
    dict.insert(name, value);
    UserDefaults_save(dict, k);
}

void QVUserManager::saveEverydayAnswer() { savePerAccount(kEverydayAnswerKey, todayText()); }

bool QVUserManager::getEverydayAnswer() const
{
    const QString name = settingsAccount();
    if (name.isEmpty())
        return false;
    const QVariant entry = UserDefaults_getDict(QString::fromLatin1(kEverydayAnswerKey)).value(name);
    // An entry from another day does not match today's text, so the answer lapses without being
    // deleted.
    return entry.typeId() == QMetaType::QString && entry.toString() == todayText();
}

// Yes is written as 0 and no as 1; getCloudComputerReloadState() reverses this.
void QVUserManager::saveCloudComputerReloadState(bool reload) { savePerAccount(kReloadStateKey, reload ? 0 : 1); }

bool QVUserManager::getCloudComputerReloadState() const
{
    const QString name = settingsAccount();
    // The raw value is read to tell "nothing stored under this key", which answers no, from a
    // dictionary that lacks this account, which answers yes.
    const QVariant stored = UserDefaults_getValue(QString::fromLatin1(kReloadStateKey));
    if (name.isEmpty() || stored.typeId() != QMetaType::QVariantMap)
        return false;
    // Stored inverted: a missing entry (0) reads yes.
    return integerOf(stored.toMap().value(name)) == 0;
}

void QVUserManager::saveLastSelectTypeId(quint64 typeId) { savePerAccount(kLastSelectTypeKey, typeId); }

quint64 QVUserManager::getLastSelectConfigType() const
{
    const QString name = settingsAccount();
    if (name.isEmpty())
        return 0;
    const qint64 value = integerOf(UserDefaults_getDict(QString::fromLatin1(kLastSelectTypeKey)).value(name));
    // 0 stands for no selection; negative and unreadable entries give it too.
    return value > 0 ? quint64(value) : 0;
}

void QVUserManager::saveUserAutoSelectMidState(bool automatic) { savePerAccount(kAutoSelectMidKey, automatic); }

bool QVUserManager::getUserAutoSelectMidState() const
{
    const QString name = settingsAccount();
    const QVariant stored = UserDefaults_getValue(QString::fromLatin1(kAutoSelectMidKey));
    if (name.isEmpty() || stored.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap dict = stored.toMap();
    // An account without an entry in an existing dictionary counts as automatic; with no
    // dictionary at all the answer above is no.
    if (!dict.contains(name))
        return true;
    return integerOf(dict.value(name)) != 0;
}

// ------------------------------------------------------------------------------------------------------
// Relogin and sign-out

void QVUserManager::reconnectionServer()
{
    if (!login())
        return;
    bool expected = false;
    // Only the caller that flips the flag from false to true goes on, so several reports of one
    // dropped link start a single cycle.
    if (!m_reloginRunning.compare_exchange_strong(expected, true))
        return;
    m_reloginAttempts.store(0);
    emitOnMain([this] { emit reloginRunningChanged(true); });
    // The handler runs on the calling thread with the running flag already set and the count at 0,
    // so a finishRelogin() made from inside it closes this very cycle.
    const std::function<void()> handler = m_reloginHandler.get();
    if (handler)
        handler();
}

void QVUserManager::finishRelogin()
{
    // Does nothing when no cycle runs. The attempt count is left alone, so it can still be read
    // after the cycle ends.
    if (m_reloginRunning.exchange(false))
        emitOnMain([this] { emit reloginRunningChanged(false); });
}

void QVUserManager::clear()
{
    // The sign-in flag falls first, so a reconnectionServer() call made by a listener during the
    // steps below starts no cycle.
    setLogin(false);
    setAccount(QString());
    if (m_user.with(takeValue<QVUser>))
        emitOnMain([this] { emit userChanged(); });
    if (m_packages.with(takeValue<QVariantList>))
        emitOnMain([this] { emit packagesChanged(); });
    // These setters announce only real changes, so clearing an already empty session sends no
    // signals from here on.
    setCDSDic(QVariantMap());
    setWebHwConfigArr(QVariantList());
    setLineUp(false);
    setReconnect(false);
    setBlType(0);
    setHwConfig(0);
    setIsChangePackageIng(false);
    setIsNewUser(false);
    finishRelogin();
    // Reset after finishRelogin(), so a listener called directly at the end of the cycle still
    // reads the last count.
    m_reloginAttempts.store(0);
}
