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

// Collects every Qt log message while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    bool contains(const QString &text) const
    {
        for (const QString &m : messages()) {
            if (m.contains(text))
                return true;
        }
        return false;
    }
    // The level of the first message that contains the text (QtFatalMsg when none does).
    QtMsgType levelOf(const QString &text) const
    {
        QMutexLocker lock(&m_mutex);
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (m_messages.at(i).contains(text))
                return m_types.at(i);
        }
        return QtFatalMsg;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (LogCapture *self = s_active) {
            QMutexLocker lock(&self->m_mutex);
            self->m_messages.append(message);
            self->m_types.append(type);
        }
    }
    static inline LogCapture *s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_messages;
    QList<QtMsgType> m_types;
};
