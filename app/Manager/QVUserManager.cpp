#include "Manager/QVUserManager.h"

#include "CommonTool/HelpMethod.h"
#include "CommonTool/ProcessInstance.h"

namespace {

// Empties an optional field; true when it held a value.
template <typename T>
bool takeValue(std::optional<T> &field)
{
    const bool had = field.has_value();
    field.reset();
    return had;
}

} // namespace

QVUserManager::QVUserManager(QObject *parent) : QObject(parent) {}

QVUserManager::~QVUserManager() { ProcessInstance<QVUserManager>::uninstall(this); }

QVUserManager *QVUserManager::share()
{
    return ProcessInstance<QVUserManager>::get([] { return new QVUserManager; });
}

void QVUserManager::install(QVUserManager *manager) { ProcessInstance<QVUserManager>::install(manager); }

template <typename T, typename Signal>
void QVUserManager::store(std::atomic<T> &field, T value, Signal signal)
{
    if (field.exchange(value) != value)
        emit(this->*signal)(value);
}

void QVUserManager::setLogin(bool login) { store(m_login, login, &QVUserManager::loginChanged); }
void QVUserManager::setLineUp(bool lineUp) { store(m_lineUp, lineUp, &QVUserManager::lineUpChanged); }
void QVUserManager::setReconnect(bool reconnect) { store(m_reconnect, reconnect, &QVUserManager::reconnectChanged); }
void QVUserManager::setBlType(quint64 billingWay) { store(m_blType, billingWay, &QVUserManager::blTypeChanged); }
void QVUserManager::setHwConfig(quint64 typeId) { store(m_hwConfig, typeId, &QVUserManager::hwConfigChanged); }
void QVUserManager::setIsChangePackageIng(bool changing)
{
    store(m_changingPackage, changing, &QVUserManager::changingPackageChanged);
}

QString QVUserManager::account() const
{
    const std::optional<QVUser> record = m_user.get();
    if (record && !record->account.isEmpty())
        return record->account;
    return m_account.get();
}

void QVUserManager::setAccount(const QString &account)
{
    if (m_account.exchange(account) != account)
        emit accountChanged();
}

void QVUserManager::setUser(const std::optional<QVUser> &user)
{
    m_user.set(user);
    emit userChanged();
}

void QVUserManager::savePackageArray(const QVariantList &packages)
{
    m_packages.set(packages);
    emit packagesChanged();
}

void QVUserManager::setCDSDic(const QVariantMap &cds)
{
    if (m_cds.exchange(cds) != cds)
        emit cdsChanged();
}

void QVUserManager::saveCloudComputerReloadState(bool reload)
{
    const QString name = account();
    if (name.isEmpty())
        return;
    const QString key = QString::fromLatin1(kReloadStateKey);
    QVariantMap states = UserDefaults_getValue(key).toMap();
    states.insert(name, reload ? 0 : 1);
    UserDefaults_save(states, key);
}

void QVUserManager::reconnectionServer()
{
    if (!login())
        return;
    bool expected = false;
    if (!m_reloginRunning.compare_exchange_strong(expected, true))
        return;
    m_reloginAttempts.store(0);
    const std::function<void()> handler = m_reloginHandler.get();
    if (handler)
        handler();
}

void QVUserManager::clear()
{
    setLogin(false);
    setAccount(QString());
    if (m_user.with(takeValue<QVUser>))
        emit userChanged();
    if (m_packages.with(takeValue<QVariantList>))
        emit packagesChanged();
    setCDSDic(QVariantMap());
    setLineUp(false);
    setReconnect(false);
    setBlType(0);
    setHwConfig(0);
    setIsChangePackageIng(false);
    m_reloginRunning.store(false);
}
