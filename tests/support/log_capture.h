/*
 * Records Qt messages by putting its own handler in place of the installed one for the object's
 * lifetime. Qt calls a plain function without context, so the handler finds the object through a
 * shared static pointer and appends each text and its type to two lists of equal length. One mutex
 * guards both lists, because messages may come from other threads. The replaced handler gets
 * nothing until the destructor puts it back.
 */
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every Qt log message while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // Set before the handler goes in, so that the first message already finds its object.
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
    // The messages of one type only (QtWarningMsg: the warnings).
    QStringList messages(QtMsgType type) const
    {
        QMutexLocker lock(&m_mutex);
        QStringList ofType;
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (m_types.at(i) == type)
                ofType.append(m_messages.at(i));
        }
        return ofType;
    }
    bool contains(const QString &text) const
    {
        // Searches a copy, so the mutex is free again while the texts are compared.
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

