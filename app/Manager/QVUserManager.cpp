#include "Manager/QVUserManager.h"

#include <QMutexLocker>

#include "CommonTool/HelpMethod.h"

QVUserManager *QVUserManager::share()
{
    static QVUserManager *instance = new QVUserManager;
    return instance;
}

QString QVUserManager::account() const
{
    QMutexLocker lock(&m_mutex);
    if (m_user && !m_user->account.isEmpty())
        return m_user->account;
    return m_account;
}

void QVUserManager::setAccount(const QString &account)
{
    QMutexLocker lock(&m_mutex);
    m_account = account;
}

std::optional<QVUser> QVUserManager::user() const
{
    QMutexLocker lock(&m_mutex);
    return m_user;
}

void QVUserManager::setUser(const std::optional<QVUser> &user)
{
    QMutexLocker lock(&m_mutex);
    m_user = user;
}

void QVUserManager::savePackageArray(const QVariantList &packages)
{
    QMutexLocker lock(&m_mutex);
    m_packages = packages;
}

std::optional<QVariantList> QVUserManager::getCurrentPackageArray() const
{
    QMutexLocker lock(&m_mutex);
    return m_packages;
}

void QVUserManager::setCDSDic(const QVariantMap &cds)
{
    QMutexLocker lock(&m_mutex);
    m_cds = cds;
}

QVariantMap QVUserManager::CDSDic() const
{
    QMutexLocker lock(&m_mutex);
    return m_cds;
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
    std::function<void()> handler;
    {
        QMutexLocker lock(&m_mutex);
        handler = m_reloginHandler;
    }
    if (handler)
        handler();
}

void QVUserManager::setReloginHandler(std::function<void()> handler)
{
    QMutexLocker lock(&m_mutex);
    m_reloginHandler = std::move(handler);
}

void QVUserManager::clear()
{
    QMutexLocker lock(&m_mutex);
    m_login.store(false);
    m_account.clear();
    m_user.reset();
    m_packages.reset();
    m_cds.clear();
    lineUp.store(false);
    reconnect.store(false);
    blType.store(0);
    hwConfig.store(0);
    isChangePackageIng.store(false);
    m_reloginRunning.store(false);
}
