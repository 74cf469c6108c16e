#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <ostream>

#include "Platform/UserDefaultsStore.h"
#include "support/log_capture.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Turns the main loop until the condition holds or the time limit has passed; true when it held.
inline bool spinUntil(const std::function<bool()> &condition, int limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Points the application's user defaults at a fresh file for the life of the object.
class ScopedUserDefaults
{
public:
    ScopedUserDefaults()
    {
        m_path = m_dir.path() + QStringLiteral("/UserDefaults.plist");
        UserDefaultsStore::setStandard(std::make_shared<UserDefaultsStore>(m_path));
    }
    ~ScopedUserDefaults() { UserDefaultsStore::setStandard(nullptr); }
    QString path() const { return m_path; }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

