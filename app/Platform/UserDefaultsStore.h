#pragma once

#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The persistent store behind the UserDefaults_* helpers: a map of property-list values kept in memory
// under a read-write lock and written as a whole to an XML property list (atomically) on synchronize().
// Safe to use from any thread. Reads never wait for a file write.
class UserDefaultsStore
{
public:
    // Opens the store kept in `path`; a missing file is an empty store. A file that cannot be read is
    // moved aside to "<path>.bad" (with a warning) so that the next write does not destroy it.
    explicit UserDefaultsStore(const QString &path);
    // A write still due from synchronizeLater() is done first.
    ~UserDefaultsStore();
    UserDefaultsStore(const UserDefaultsStore &) = delete;
    UserDefaultsStore &operator=(const UserDefaultsStore &) = delete;

    // The application's store, <config dir>/UserDefaults.plist, opened on first use.
    static std::shared_ptr<UserDefaultsStore> standard();
    // Replaces the application's store (tests point it at a temporary file); nullptr goes back to the
    // default file on the next use.
    static void setStandard(std::shared_ptr<UserDefaultsStore> store);
    static QString defaultPath();

    QString path() const { return m_path; }

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    QVariantMap snapshot() const;
    // False (and nothing stored) when the value is not a property-list value.
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Writes the current content to the file; true when it is on disk.
    bool synchronize();
    // The same on the store's own writer thread, so that the caller never waits for the file: requests
    // made while a write runs are folded into one more write, which carries the content at its start.
    void synchronizeLater();
    // Waits until no write asked of synchronizeLater() is due or running.
    void waitForLaterWrites();

    // A number object: booleans, integers of every width, characters and reals.
    static bool isNumber(const QVariant &value);
    // The conversion rules of the typed getters.
    static bool toBool(const QVariant &value);
    static qint64 toInteger(const QVariant &value);
    static double toDouble(const QVariant &value);
    static QString toString(const QVariant &value);

private:
    const QString m_path;
    mutable QReadWriteLock m_lock; // guards m_values and m_generation
    QVariantMap m_values;
    quint64 m_generation = 0;
    QMutex m_fileMutex; // serialises file writes; taken before m_lock, never inside it
    quint64 m_writtenGeneration = 0;
    bool m_everWritten = false;

    // The writer thread of synchronizeLater(), started on first use.
    std::mutex m_laterMutex;
    std::condition_variable m_laterWake;
    bool m_laterDue = false;
    bool m_laterWriting = false;
    bool m_laterStop = false;
    std::thread m_laterWriter;
};
