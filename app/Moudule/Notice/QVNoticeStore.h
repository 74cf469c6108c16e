#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "Engine/PlatformPackets/PlatformPacketServices.h"
#include "ModelStore/QVNoticeModel.h"
#include "Platform/QuitDeadline.h"

// Where a new notice is announced. The main window implements it; tests hand in a recorder. Called on the
// GUI thread only.
class INoticeHost
{
public:
    virtual ~INoticeHost() = default;
    // The main window exists: notices go to its pop-up.
    virtual bool mainWindowShowing() const = 0;
    // Fills the main window's notice pop-up with the notice and lays it over the main view.
    virtual void addNoticeShowView(const QVNoticeModel &notice) = 0;
    // The main window's notice panel re-reads its list.
    virtual void reloadNoticePanel() = 0;
};

namespace NoticeNotifications {
// The stored notices changed (no userInfo).
inline constexpr const char *kNoticeUpdate = "kNotificationName_NoticeUpdate";
// {"info": the notice's text}: the session screen shows it as a banner.
inline constexpr const char *kShowHETView = "kNotificationName_showHETView";
} // namespace NoticeNotifications

// How many notices, and how many bytes of their texts: what a list of notices holds, or the most it may hold.
struct NoticeCount
{
    qint64 notices = 0;
    qint64 bytes = 0;

    // Past the bound: more notices or more bytes than it allows.
    constexpr bool past(const NoticeCount &bound) const { return notices > bound.notices || bytes > bound.bytes; }
    // At the bound or past it in either.
    constexpr bool reaches(const NoticeCount &bound) const
    {
        return notices >= bound.notices || bytes >= bound.bytes;
    }
    constexpr NoticeCount &operator+=(const NoticeCount &other)
    {
        notices += other.notices;
        bytes += other.bytes;
        return *this;
    }
    constexpr NoticeCount &operator-=(const NoticeCount &other)
    {
        notices -= other.notices;
        bytes -= other.bytes;
        return *this;
    }
    friend constexpr NoticeCount operator+(NoticeCount a, const NoticeCount &b)
    {
        return {a.notices + b.notices, a.bytes + b.bytes};
    }
};

// The notice store: turns platform notices and "[[s]]" text messages into records kept per account in the
// model database, decides where each is announced (the session window's banner while a session window
// exists, else the main window), and answers the notice panel. Its state is one process-wide object (made at
// first use and never destroyed, as work queued late in the process may still reach it) that owns the three
// lists notices pass through on their way in and out, each bounded below:
//
// - The intake. The two entry points may be called from any thread (the bridge calls them on its receive
//   thread): they read the account through the session manager's guarded accessor, build a dictionary and
//   put it in the intake without waiting; the GUI thread judges what waits a slice a turn of the event loop
//   (drainWaiting). A notice that came before the account was known (the first of a sign-in, read before the
//   GUI thread took the user's record in) belongs to the account known when it is judged; with none then, it
//   is refused. At most kMaxWaiting waits: beyond it the oldest waiting one is refused to make room for a new
//   one, so that a platform flooding notices costs bounded memory and never holds up the link that brings
//   them. A refused notice is counted (refusedCount) and logged: every notice handed over is stored or
//   refused.
// - The unsaved batch. Every statement runs on the model database's work queue, never on the GUI thread:
//   another process of the user's may hold the file locked, and the window answers (and quits) meanwhile.
//   The GUI thread gathers the notices judged in one turn into a batch (handed over at kWriteBatch); the work
//   queue leaves out those the account holds already (and those the store let go of before), writes the rest
//   and hands them back to the GUI thread to be announced. While a flood lasts (until no notice has been
//   judged for kFloodQuietSeconds, or for kFloodHoldSeconds at most) the work queue holds the new ones
//   unwritten, at most kMaxStored of them: those that the flood's newer ones leave no room for in the
//   store's bounds are let go of before they are written, so that a flood costs the writes of what is kept.
//   What the work queue has been handed and has not taken yet counts against kMaxWaiting too: while it is
//   that far behind, the GUI thread judges no more.
// - The show queue: notices that came while nobody was signed in, newest last; it keeps as many notices and
//   bytes of their texts as the store (kMaxStored), its oldest leaving first.
//
// What the store keeps is bounded too: at most kMaxStored of every account together (the bytes being the
// model database's pages). Each write lets go of as many stored notices as it needs room for, read notices
// first and, among the read and then the unread ones, the oldest first; an unread notice never goes while an
// older one stays, and the newest are kept. Notices let go of are counted (letGoCount) and logged, and known
// (kMaxLetGoKnown of them) when the platform offers them again: a notice the store let go of is not written
// again. What the panel reads is what the store keeps, so a platform that sends the same or fresh notices at
// every sign-in costs no more at the tenth than at the first.
class QVNoticeStore
{
public:
    QVNoticeStore() = delete;

    // The dictionary of a text message (marker removed; pieces split at "##"; the text cut at "::").
    // No "account" key.
    static QVariantMap dictionaryFromText(const QString &message);
    // The dictionary of a platform notice; "time" is the arrival time the caller formatted. No "account".
    static QVariantMap dictionaryFromPacket(qint32 id, const QString &title, int type, const QString &text,
                                            const QString &sender, int rewordMode, int rewordNum,
                                            const QString &extraText, const QString &time);

    // Entry points (any thread). Without a known account, the account is the one known when the notice is
    // judged; none then: the notice is refused.
    static void insetWithNotice(const QString &message);
    static void insetWithId(qint32 id, const QString &title, int type, const QString &text, const QString &sender,
                            int rewordMode, int rewordNum, const QString &extraText, const QString &time);

    // Judges the notices that wait, for at most kDrainSliceMs, and comes back in the next turn of the event
    // loop while any are left (GUI thread; queued by the entry points).
    static void drainWaiting();
    // At quit: judges what waits until kQuitWriteMs before the quit's orderly part ends
    // (QuitDeadline::orderlyMsLeft; the rest is refused) and writes what is unsaved in what is left of it (GUI
    // thread; at aboutToQuit, and when the application object goes).
    static void saveAtQuit();
    // Notices refused since the start: the most that may wait was waiting, nobody was signed in, or the
    // model database did not take them (any thread).
    static quint64 refusedCount();
    // Notices let go of since the start to keep the store within its bounds: stored ones, and those of a
    // flood let go of before they were written (any thread).
    static quint64 letGoCount();

    // Stores and announces one notice (GUI thread). The notices that arrive within one turn of the event
    // loop (during a flood: kWriteBatch of them) go to the work queue together (saveUnsaved), which writes
    // them in arrival order once the flood has ended, in transactions of kWriteBatch, and those new to the
    // account are announced once written.
    static void handWithDict(const QVariantMap &dictionary);
    // Hands the notices judged and not yet written to the work queue, which writes them (and what it holds
    // of a flood) and lets go of stored ones to keep within the bounds in the same transactions (GUI thread;
    // never waits). Runs by itself once a flood has ended, before the store reads, clears or marks notices,
    // and when the application quits.
    static void saveUnsaved();
    // Whether the notice's account already holds it (the same id, title, text and sender). A notice without
    // an id is never taken for another. Writes what was judged, then reads the database here (tools and
    // tests).
    static bool isStoredAlready(const QVNoticeModel &notice);
    static bool sameNotice(const QVNoticeModel &a, const QVNoticeModel &b);
    // The signed-in account's notices, newest first, each once; none when nobody is signed in. Waits for
    // the work queue's writes and reads here (tools and tests; the window reads with the variant below).
    static QVNoticeModel::List getDatasource();
    // The same, read off the GUI thread (an account may hold any number): `done` runs on the GUI thread with
    // the list, unless `context` is gone by then. Called on the GUI thread.
    static void getDatasource(QObject *context, std::function<void(QVNoticeModel::List)> done);
    // Deletes every notice of the signed-in account, off the GUI thread (an account may hold any number);
    // the change is announced and `done` runs on the GUI thread once they are gone. Called on the GUI
    // thread; a notice of the account that arrives meanwhile is judged after the clear.
    static void removeAll(std::function<void()> done = {});
    // Marks `receiver` read (once; written on the work queue) and shows `notice` in the main window's pop-up.
    static void show(const QVNoticeModel::Ptr &receiver, const QVNoticeModel &notice);
    // The show queue: notices stored while nobody was signed in, oldest first, as they are now (GUI thread).
    // Only takeNextQueued takes from it.
    static QVNoticeModel::List needShowDataSource();
    // What the show queue holds: its notices, and the bytes of their texts (GUI thread).
    static NoticeCount showQueueCount();
    // Takes the first queued notice, marks it read and returns it; none when the queue is empty.
    static QVNoticeModel::Ptr takeNextQueued();
    // Empties the show queue (tools and tests).
    static void clearShowQueue();

    // The window that announces notices; null: none. The host must clear it before it goes.
    static void setHost(INoticeHost *host);
    static INoticeHost *host();

    // The notice table and its indexes (the account; the account and id; the read mark), made once per
    // process; a database of an earlier client gets those it lacks.
    static bool ensureSchema();
    // The condition the panel's list is read with: one account's notices (its one "?"), newest first.
    static QString listCondition();
    // The order the store lets notices go in to keep within its bounds: read ones first, then unread ones,
    // and the oldest first among each ("order by ...").
    static QString letGoOrder();

    // ---- Bounds and pace, each in this one place

    // The most notices that wait to be judged, and the most their texts (and dictionaries) may take: an
    // ordinary notice takes about 1.5 KB, so the count is reached first unless the texts are long. What the
    // work queue holds and has not written yet is held to as much.
    static constexpr NoticeCount kMaxWaiting{40000, 64LL * 1024 * 1024};
    // While a flood is being judged, new notices are written this many at a time (and the rest once it
    // ends); notices whose texts take this many bytes are written at once.
    static constexpr NoticeCount kWriteBatch{2000, 2LL * 1024 * 1024};
    // The most the store keeps, of every account together: notices, and bytes of the model database's pages
    // (the file, less the pages it keeps free for reuse). An ordinary notice fills a few hundred bytes, so the
    // count is reached first unless the texts are long; the file grows past the bytes by one write's batch at
    // most, before that write lets go of as much. The show queue keeps as many notices and bytes of texts.
    static constexpr NoticeCount kMaxStored{5000, 8LL * 1024 * 1024};
    // Besides as many as it writes, a write lets go of at most this many notices and bytes of their texts: a
    // database an earlier client filled past the bounds goes down a step at each write, never holding the
    // window for long.
    static constexpr NoticeCount kRoomStep{1000, 4LL * 1024 * 1024};
    // How many notices let go of the store knows again when they are offered again (a few sign-ins' worth
    // of the most a platform sends).
    static constexpr qsizetype kMaxLetGoKnown = 50000;
    // How long one turn of the event loop judges waiting notices.
    static constexpr qint64 kDrainSliceMs = 20;
    // At quit, judging ends this long before the quit's orderly part does: the time kept for writing what
    // was judged (a batch and its sync).
    static constexpr qint64 kQuitWriteMs = QuitDeadline::kDeadlineMs / 6;
    // A flood of notices ends once none has come for this long, or once the first that came this long ago
    // waits to be written: the store then writes what it keeps of the flood, and nothing of what the flood's
    // newer notices leave no room for.
    static constexpr double kFloodQuietSeconds = 0.5;
    static constexpr double kFloodHoldSeconds = 5.0;
    // Delay before the panel re-reads its list after a notice was popped up. Notices that arrive while such a
    // re-read waits are stored before it runs and ask for no other.
    static constexpr double kPanelReloadDelaySeconds = 1.0;

    // How many times an account's whole list has been read since the start (any thread).
    static quint64 listReads();
};

// The platform-packet dispatcher's way into the notice store: platform notices go to insetWithId.
class QVPlatformNoticeSink final : public INoticeStore
{
public:
    void insetWithId(qint32 id, const QString &title, qint32 type, const QString &text, const QString &sender,
                     qint32 rewordMode, qint32 rewordNum, const QString &extraText, const QString &time) override
    {
        QVNoticeStore::insetWithId(id, title, type, text, sender, rewordMode, rewordNum, extraText, time);
    }
};
