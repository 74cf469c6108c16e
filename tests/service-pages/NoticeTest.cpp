#include <QTest>

#include <thread>

#include "Moudule/Notice/QVNoticeView.h"
#include "ServicePagesSupport.h"
#include "support/ui/UiActions.h"

using namespace servicetest;

namespace {

// The main window's side of notices.
struct RecordingNoticeHost : INoticeHost
{
    bool mainWindowShowing() const override { return mainWindow; }
    void addNoticeShowView(const QVNoticeModel &notice) override { popups.append(notice.title); }
    void reloadNoticePanel() override { ++reloads; }
    bool mainWindow = false;
    QStringList popups;
    int reloads = 0;
};

struct NoticeStore : ::testing::Test
{
    ScopedUserManager users;
    RecordingNoticeHost host;

    void SetUp() override
    {
        // What an earlier test left on its way (notices judged, writes on the model database's work queue and
        // the announcements behind them) lands before this one starts.
        QCoreApplication::processEvents();
        (void)QVNoticeStore::getDatasource();
        QCoreApplication::processEvents();
        ASSERT_TRUE(QVNoticeStore::ensureSchema());
        ASSERT_TRUE(QVNoticeModel::clearTable());
        QVNoticeStore::clearShowQueue();
        QVNoticeStore::setHost(&host);
    }
    void TearDown() override
    {
        QVNoticeStore::setHost(nullptr);
        QVNoticeStore::clearShowQueue();
    }
    static int rowsOf(const QString &account)
    {
        return static_cast<int>(
            NXDBModel::findByCriteriaDict(QVNoticeModel::recordType(), {{QStringLiteral("account"), account}}).size());
    }
    static QVNoticeModel::Ptr onlyRowOf(const QString &account)
    {
        const auto rows =
            NXDBModel::findByCriteriaDict(QVNoticeModel::recordType(), {{QStringLiteral("account"), account}});
        return rows.size() == 1 ? std::dynamic_pointer_cast<QVNoticeModel>(rows.first()) : nullptr;
    }
};

} // namespace

TEST(NoticeParse, TextMessagesSplitIntoTitleTextAndTime)
{
    struct Case
    {
        const char *message;
        QVariantMap expected;
    };
    const Case cases[] = {
        {"[[s]]P##Q##R", {{"title", "P"}, {"text", "Q"}, {"time", "R"}, {"id", "R"}}},
        {"[[s]]P##Q::Z##R", {{"title", "P"}, {"text", "Q"}, {"timeOut", "Z"}, {"time", "R"}, {"id", "R"}}},
        {"[[s]]Title##Body::30##2021-05-01 10:00:00##extra",
         {{"title", "Title"}, {"text", "Body"}, {"timeOut", "30"}, {"time", "2021-05-01 10:00:00"},
          {"id", "2021-05-01 10:00:00"}}},
        {"[[s]]Only", {{"title", "Only"}}},
        {"[[s]]A##B", {{"title", "A"}, {"text", "B"}}},
        {"[[s]]A[[s]]##B", {{"title", "A"}, {"text", "B"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QVNoticeStore::dictionaryFromText(QString::fromUtf8(c.message)), c.expected) << c.message;

    const QVariantMap packet = QVNoticeStore::dictionaryFromPacket(7, QStringLiteral("T"), 2, QStringLiteral("X"),
                                                                   QString(), 1, 0, QStringLiteral("K"),
                                                                   QStringLiteral("2026-12-12 10:00:00"));
    const QVariantMap expected{{"id", "7"},   {"type", "2"}, {"mode", "1"},  {"num", "0"},
                               {"title", "T"}, {"text", "X"}, {"extra_text", "K"}, {"time", "2026-12-12 10:00:00"}};
    EXPECT_EQ(packet, expected); // a missing sender leaves its key out
}

TEST_F(NoticeStore, RoutingBySessionMainWindowLoggedOutAndNoAccount)
{
    NotificationLog banner(NoticeNotifications::kShowHETView);
    NotificationLog update(NoticeNotifications::kNoticeUpdate);

    // No account known: dropped without a trace.
    QVNoticeStore::insetWithNotice(QStringLiteral("[[s]]lost##x##t"));
    QTest::qWait(50);
    EXPECT_EQ(NXDBModel::findAll(QVNoticeModel::recordType()).size(), 0);

    // Signed in with no session window: the main window's pop-up at once, the list re-read about a second
    // later, no banner (the banner during a session: the session tools' tests, with a real session window).
    users.signIn(QStringLiteral("alice"));
    host.mainWindow = true;
    QVNoticeStore::insetWithId(5, QStringLiteral("M"), 1, QStringLiteral("body"), QStringLiteral("op"), 0, 10, QString(),
                               QStringLiteral("2026-12-12 11:00:00"));
    ASSERT_TRUE(spinUntil([&] { return host.popups == QStringList{QStringLiteral("M")}; }));
    EXPECT_EQ(host.reloads, 0);
    ASSERT_TRUE(spinUntil([&] { return host.reloads == 1; }));
    EXPECT_EQ(rowsOf(QStringLiteral("alice")), 1);
    EXPECT_TRUE(banner.posts.isEmpty());
    EXPECT_EQ(onlyRowOf(QStringLiteral("alice"))->status, QStringLiteral("1"));

    // Logged out, account still known: stored, queued and announced as a list change.
    users.logOutKeepingAccount();
    const int updatesBefore = static_cast<int>(update.posts.size());
    QVNoticeStore::insetWithNotice(QStringLiteral("[[s]]L##later##t3"));
    ASSERT_TRUE(spinUntil([&] { return rowsOf(QStringLiteral("alice")) == 2; }));
    // Announced once the model database's work queue has found it new.
    ASSERT_TRUE(spinUntil([&] { return !QVNoticeStore::needShowDataSource().isEmpty(); }));
    EXPECT_EQ(QVNoticeStore::needShowDataSource().size(), 1);
    EXPECT_EQ(update.posts.size(), updatesBefore + 1);
    EXPECT_EQ(host.popups.size(), 1);
    EXPECT_TRUE(QVNoticeStore::getDatasource().isEmpty()); // nobody signed in

    // Signed in again: the notice is in the list, newest first.
    users.signIn(QStringLiteral("alice"));
    const auto list = QVNoticeStore::getDatasource();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0)->title, QStringLiteral("L"));
    EXPECT_EQ(list.at(1)->title, QStringLiteral("M"));
    EXPECT_EQ(list.at(1)->num, QStringLiteral("10"));

    // The queued notice can be taken once, and is then read.
    const auto queued = QVNoticeStore::takeNextQueued();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->title, QStringLiteral("L"));
    EXPECT_EQ(QVNoticeStore::getDatasource().first()->status, QStringLiteral("0"));
    EXPECT_FALSE(QVNoticeStore::takeNextQueued());
}

TEST_F(NoticeStore, ANoticeSentAgainAtTheNextSignInIsListedAndAnnouncedOnce)
{
    users.signIn(QStringLiteral("alice"));
    host.mainWindow = true;
    const auto send = [](qint32 id, const QString &title) {
        QVNoticeStore::insetWithId(id, title, 1, QStringLiteral("body"), QStringLiteral("op"), 0, 10, QString(),
                                   QStringLiteral("2026-12-12 11:00:00"));
    };
    send(5, QStringLiteral("M"));
    ASSERT_TRUE(spinUntil([&] { return rowsOf(QStringLiteral("alice")) == 1; }));
    // Read, then the platform sends it again at the next sign-in, with one new notice.
    auto first = QVNoticeStore::getDatasource().first();
    first->status = QStringLiteral("0");
    first->update();
    send(5, QStringLiteral("M"));
    send(6, QStringLiteral("N"));
    ASSERT_TRUE(spinUntil([&] { return rowsOf(QStringLiteral("alice")) == 2; }));
    QTest::qWait(50);
    const auto list = QVNoticeStore::getDatasource();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0)->title, QStringLiteral("N"));
    EXPECT_EQ(list.at(1)->title, QStringLiteral("M"));
    EXPECT_EQ(list.at(1)->status, QStringLiteral("0")); // still read
    EXPECT_EQ(host.popups, (QStringList{QStringLiteral("M"), QStringLiteral("N")}));

    // Another account gets the same notice as its own.
    users.signIn(QStringLiteral("bob"));
    send(5, QStringLiteral("M"));
    ASSERT_TRUE(spinUntil([&] { return rowsOf(QStringLiteral("bob")) == 1; }));

    // Copies stored twice before are listed once.
    users.signIn(QStringLiteral("carol"));
    for (int i = 0; i < 2; ++i) {
        QVariantMap d = QVNoticeStore::dictionaryFromPacket(9, QStringLiteral("Old"), 1, QStringLiteral("x"),
                                                            QStringLiteral("op"), 0, 0, QString(), QStringLiteral("t"));
        d.insert(QStringLiteral("account"), QStringLiteral("carol"));
        QVNoticeModel::fromDictionary(d)->save();
    }
    EXPECT_EQ(rowsOf(QStringLiteral("carol")), 2);
    EXPECT_EQ(QVNoticeStore::getDatasource().size(), 1);
}

TEST_F(NoticeStore, AccountsAreIsolatedAndQuotesAreData)
{
    const QString quoted = QStringLiteral("o'neil\" or '1'='1");
    for (const QString &account : {quoted, QStringLiteral("bob")}) {
        users.signIn(account);
        for (int i = 0; i < 3; ++i) {
            QVariantMap d = QVNoticeStore::dictionaryFromText(QStringLiteral("[[s]]%1 %2##x##t").arg(account).arg(i));
            d.insert(QStringLiteral("account"), account);
            QVNoticeStore::handWithDict(d);
        }
    }
    users.signIn(quoted);
    const auto mine = QVNoticeStore::getDatasource();
    ASSERT_EQ(mine.size(), 3);
    for (const auto &n : mine)
        EXPECT_EQ(n->account, quoted);
    bool cleared = false;
    QVNoticeStore::removeAll([&] { cleared = true; });
    ASSERT_TRUE(spinUntil([&] { return cleared; }));
    EXPECT_TRUE(QVNoticeStore::getDatasource().isEmpty());
    users.signIn(QStringLiteral("bob"));
    EXPECT_EQ(QVNoticeStore::getDatasource().size(), 3);
}

TEST_F(NoticeStore, EntryPointsFromAnotherThreadReturnWithoutWaitingForTheGuiThread)
{
    users.signIn(QStringLiteral("threaded"));
    constexpr int kNotices = 40;
    std::thread receiver([] {
        for (int i = 0; i < kNotices; ++i) {
            if (i % 2)
                QVNoticeStore::insetWithNotice(QStringLiteral("[[s]]n%1##x##t").arg(i));
            else
                QVNoticeStore::insetWithId(i, QStringLiteral("n%1").arg(i), 0, QStringLiteral("x"), QString(), 0, 0,
                                           QString(), QStringLiteral("t"));
        }
    });
    // The GUI thread is not running its loop here: the receive thread must still finish.
    receiver.join();
    EXPECT_EQ(rowsOf(QStringLiteral("threaded")), 0);
    ASSERT_TRUE(spinUntil([&] { return rowsOf(QStringLiteral("threaded")) == kNotices; }));
    const auto list = QVNoticeStore::getDatasource();
    ASSERT_EQ(list.size(), kNotices);
    EXPECT_EQ(list.first()->title, QStringLiteral("n%1").arg(kNotices - 1)); // arrival order kept
}

// Notices that come while nobody is signed in (the account still known) wait in the show queue, which keeps
// the newest of them within the store's bounds, in notices and in bytes of their texts: a platform flooding a
// signed-out client costs bounded memory there too.
TEST_F(NoticeStore, TheShowQueueKeepsTheNewestWithinTheStoresBounds)
{
    struct Case
    {
        const char *what;
        int notices;
        int textChars;
    };
    const Case cases[] = {
        {"short", int(QVNoticeStore::kMaxStored.notices) + 40, 8},
        {"long", 200, 30000},
    };
    users.signIn(QStringLiteral("queued"));
    users.logOutKeepingAccount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QVNoticeStore::clearShowQueue();
        const auto title = [&c](int i) { return QStringLiteral("%1 %2").arg(QLatin1String(c.what)).arg(i); };
        const QString text(c.textChars, QLatin1Char('x'));
        std::thread receiver([&] {
            for (int i = 1; i <= c.notices; ++i)
                QVNoticeStore::insetWithId(i, title(i), 1, text, QStringLiteral("op"), 0, 0, QString(),
                                           QStringLiteral("2026-12-12 11:00:00"));
        });
        receiver.join();
        ASSERT_TRUE(spinUntil(
            [&] {
                const auto queued = QVNoticeStore::needShowDataSource();
                return !queued.isEmpty() && queued.last()->title == title(c.notices);
            },
            120000));

        const auto queued = QVNoticeStore::needShowDataSource();
        const qint64 kept = queued.size();
        const qint64 textBytes = 2 * qint64(c.textChars);
        // Within both bounds, and full to one of them.
        EXPECT_LT(kept, c.notices);
        EXPECT_LE(kept, QVNoticeStore::kMaxStored.notices);
        EXPECT_LE(kept * textBytes, QVNoticeStore::kMaxStored.bytes);
        EXPECT_TRUE(kept == QVNoticeStore::kMaxStored.notices ||
                    (kept + 1) * (textBytes + 4096) > QVNoticeStore::kMaxStored.bytes)
            << kept << " kept";
        EXPECT_EQ(QVNoticeStore::showQueueCount().notices, kept);
        EXPECT_LE(QVNoticeStore::showQueueCount().bytes, QVNoticeStore::kMaxStored.bytes);
        // The newest, in arrival order: the oldest left first.
        for (qint64 i = 0; i < kept; ++i)
            ASSERT_EQ(queued.at(i)->title, title(int(c.notices - kept + 1 + i))) << "at " << i;
    }
}

// The main window is made again (a new host) while a list re-read for the old one waits: a notice for the
// new window still has its list re-read.
TEST_F(NoticeStore, ANewHostGetsItsOwnReloadWhileOneForTheOldWaits)
{
    users.signIn(QStringLiteral("alice"));
    host.mainWindow = true;
    QVNoticeStore::handWithDict({{"account", "alice"}, {"id", "1"}, {"title", "old"}});
    ASSERT_TRUE(spinUntil([&] { return host.popups == QStringList{QStringLiteral("old")}; }));
    RecordingNoticeHost next;
    next.mainWindow = true;
    QVNoticeStore::setHost(&next);
    QVNoticeStore::handWithDict({{"account", "alice"}, {"id", "2"}, {"title", "new"}});
    ASSERT_TRUE(spinUntil([&] { return !next.popups.isEmpty(); }));
    EXPECT_EQ(next.popups, QStringList{QStringLiteral("new")});
    ASSERT_TRUE(spinUntil([&] { return next.reloads == 1; }));
    EXPECT_EQ(host.reloads, 0);
    EXPECT_EQ(rowsOf(QStringLiteral("alice")), 2);
    QVNoticeStore::setHost(&host);
}

TEST_F(NoticeStore, PanelShowsListMarksReadOnceAndClears)
{
    users.signIn(QStringLiteral("panel"));
    host.mainWindow = true;
    NotificationLog update(NoticeNotifications::kNoticeUpdate);
    QWidget window;
    window.resize(1140, 670);
    QVNoticeView panel(&window);
    window.show();
    panel.reloadTable();
    ASSERT_TRUE(spinUntil([&] { return panel.NoticeLabel()->isVisible(); }));
    EXPECT_TRUE(panel.cells().isEmpty());
    EXPECT_TRUE(panel.imageView()->isVisible());
    EXPECT_EQ(panel.NoticeLabel()->text(), QStringLiteral("还没有消息哦～"));

    QVariantMap d = QVNoticeStore::dictionaryFromPacket(1, QStringLiteral("<b>标题</b>"), 0, QStringLiteral("内容"),
                                                        QString(), 0, 0, QString(), QStringLiteral("t"));
    d.insert(QStringLiteral("account"), QStringLiteral("panel"));
    users.logOutKeepingAccount(); // stored without a pop-up
    QVNoticeStore::handWithDict(d);
    users.signIn(QStringLiteral("panel"));
    panel.reloadTable();
    ASSERT_TRUE(spinUntil([&] { return panel.cells().size() == 1; }));
    QVNoticeMainCell *cell = panel.cells().first();
    EXPECT_EQ(cell->height(), QVNoticeMainCell::kRowHeight);
    EXPECT_FALSE(panel.imageView()->isVisible());
    EXPECT_FALSE(panel.NoticeLabel()->isVisible());
    EXPECT_EQ(cell->markImage(), QStringLiteral("Notice_Light"));
    EXPECT_EQ(cell->NameLabel->textFormat(), Qt::PlainText);

    const int updatesBefore = static_cast<int>(update.posts.size());
    ASSERT_TRUE(qvtest::ui::click(cell));
    EXPECT_EQ(host.popups, QStringList{QStringLiteral("<b>标题</b>")});
    ASSERT_EQ(panel.cells().size(), 1);
    EXPECT_EQ(panel.cells().first()->markImage(), QStringLiteral("Notice_Default"));
    // The read mark is written on the model database's work queue.
    EXPECT_TRUE(spinUntil([&] { return onlyRowOf(QStringLiteral("panel"))->status == QStringLiteral("0"); }));
    EXPECT_EQ(update.posts.size(), updatesBefore + 1);
    // Opening it again shows it again and writes nothing.
    ASSERT_TRUE(qvtest::ui::click(panel.cells().first()));
    EXPECT_EQ(host.popups.size(), 2);
    EXPECT_EQ(update.posts.size(), updatesBefore + 1);

    panel.removeSqlItem();
    EXPECT_TRUE(panel.cells().isEmpty());
    EXPECT_TRUE(spinUntil([&] { return rowsOf(QStringLiteral("panel")) == 0; }));
}

TEST(NoticePopup, RewardLineAndLongText)
{
    struct Case
    {
        QString mode;
        QString num;
        QString extra;
        QString line;
    };
    const Case cases[] = {
        {"1", "0", "K", QStringLiteral("礼包码: K")},
        {"0", "0", "", QStringLiteral("Tarvik点: 0")},
        {"2", "25", "K", QStringLiteral("Tarvik点: 25")},
        {QString(), QString(), QString(), QString()}, // a text-message notice has no reward
    };
    for (const Case &c : cases) {
        QVNoticeModel n;
        n.mode = c.mode;
        n.num = c.num;
        n.extra_text = c.extra;
        EXPECT_EQ(NoticeText::rewardLine(n), c.line) << c.mode.toStdString();
    }

    QWidget window;
    window.resize(1140, 670);
    QVNoticeShowView popup(&window);
    bool cancelled = false;
    popup.setCancelBlock([&] { cancelled = true; });
    QVNoticeModel n;
    n.title = QStringLiteral("标题");
    n.text = QString(600, QChar(0x5b57));
    popup.setModel(n);
    window.show();
    popup.show();
    QCoreApplication::processEvents();
    const QString shown = popup.detailLabel->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.right(5).toStdString();
    EXPECT_LT(shown.size(), 600);
    ASSERT_TRUE(qvtest::ui::clickName(&popup, QStringLiteral("cannelAction")));
    EXPECT_FALSE(popup.isVisible());
    EXPECT_TRUE(cancelled);
}
