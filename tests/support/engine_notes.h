#pragma once
// Every post of a few notifications, in delivery order, for as long as the recorder lives; posts may come
// from any thread.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <vector>

#include "CommonTool/HelpMethod.h"
#include "support/qtloop.h"

namespace qvtest {

struct Note
{
    QString name;
    QVariantMap info;
};

class EngineNotes
{
public:
    // waitMs bounds each wait().
    explicit EngineNotes(QStringList names, int waitMs = 20000) : m_waitMs(waitMs)
    {
        names.removeDuplicates();
        for (const QString &name : names)
            Notification_register(name, static_cast<const void *>(this), [this, name](const QVariantMap &info) {
                std::lock_guard guard(m_lock);
                m_notes.push_back({name, info});
            });
    }
    ~EngineNotes() { Notification_removeAll(static_cast<const void *>(this)); }
    EngineNotes(const EngineNotes &) = delete;
    EngineNotes &operator=(const EngineNotes &) = delete;

    // The posts of that name, oldest first.
    std::vector<Note> all(const QString &name) const
    {
        std::lock_guard guard(m_lock);
        std::vector<Note> out;
        for (const Note &note : m_notes)
            if (note.name == name)
                out.push_back(note);
        return out;
    }
    int count(const QString &name) const { return int(all(name).size()); }
    // The user information of the latest post of that name (empty when none).
    QVariantMap last(const QString &name) const
    {
        const std::vector<Note> notes = all(name);
        return notes.empty() ? QVariantMap() : notes.back().info;
    }
    // The nth (1-based) post of that name, waiting for it on the main loop.
    std::optional<Note> wait(const QString &name, int nth = 1) const
    {
        if (nth < 1 || !pumpUntil([&] { return count(name) >= nth; }, m_waitMs))
            return std::nullopt;
        return all(name)[size_t(nth - 1)];
    }

private:
    const int m_waitMs;
    mutable std::mutex m_lock;
    std::vector<Note> m_notes;
};

} // namespace qvtest
