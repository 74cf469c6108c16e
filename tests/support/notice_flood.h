#pragma once
// A platform that floods the client with notices, as the road tests and benches against the real engine
// send them: the wire body of a platform notice (1488), the dispatcher's way into the notice store with a
// count of the notices the bridge has handed over, and what the model database holds. Header-only: its users
// link the application and the engine already.

#include <QFileInfo>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Moudule/Notice/QVNoticeStore.h"
#include "platform/Net/wire.h"

namespace qvtest {

// The body of a platform notice (1488): id, title and text as given, type 1, the platform's sender, no
// reward.
inline std::vector<uint8_t> platformNoticeBody(uint32_t id, const std::string &title, const std::string &text)
{
    UC::WireWriter w;
    w.putString("").put(id).putString(title).put<int8_t>(1).putString(text).putString("平台运营中心")
        .put<int8_t>(0).put<uint32_t>(0).putString("");
    return w.bytes();
}

// A notice with its own id and title, and a text of at least `textBytes` bytes.
inline std::vector<uint8_t> platformNoticeBody(uint32_t id, size_t textBytes)
{
    std::string text = "正文 " + std::to_string(id) + " ";
    if (text.size() < textBytes)
        text.resize(textBytes, char('a' + id % 26));
    return platformNoticeBody(id, "通知 " + std::to_string(id), text);
}

// The dispatcher's way into the notice store, counting the notices the bridge has handed over. With
// `holdNextMs` set, the bridge's receive thread is held that long at the next notice before it goes on (as a
// loaded machine may keep the thread off its processors).
struct CountingNoticeSink final : INoticeStore
{
    void insetWithId(qint32 id, const QString &title, qint32 type, const QString &text, const QString &sender,
                     qint32 mode, qint32 number, const QString &extraText, const QString &time) override
    {
        if (const int ms = holdNextMs.exchange(0); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        QVNoticeStore::insetWithId(id, title, type, text, sender, mode, number, extraText, time);
        handedOver.fetch_add(1);
    }
    std::atomic<int> handedOver{0};
    std::atomic<int> holdNextMs{0};
};

// A figure of the model database (a statement's one value), -1 when it cannot be read.
inline qint64 databaseFigure(const QString &sql)
{
    qint64 value = -1;
    NXDBModel::storeQueueFor(QVNoticeModel::recordType())->inDatabase([&](NXSqliteConnection &db) {
        NXResultSet result = db.executeQuery(sql);
        if (result.next())
            value = result.longLongIntAt(0);
    });
    return value;
}

// The notices stored, of every account.
inline qint64 storedNotices()
{
    return databaseFigure(QStringLiteral("select count(*) from %1").arg(QVNoticeModel::sqlTableName()));
}

// The bytes of the model database's pages in use (its file, less the free pages it keeps for reuse).
inline qint64 databasePagesInUse()
{
    const qint64 pages = databaseFigure(QStringLiteral("PRAGMA page_count"));
    const qint64 free = databaseFigure(QStringLiteral("PRAGMA freelist_count"));
    return (pages - free) * databaseFigure(QStringLiteral("PRAGMA page_size"));
}

// The size of the model database's file (NX.sqlite).
inline qint64 databaseFileBytes()
{
    return QFileInfo(NXDBModel::storeQueueFor(QVNoticeModel::recordType())->path()).size();
}

} // namespace qvtest
