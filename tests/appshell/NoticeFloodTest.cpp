// A platform that floods the client with distinct notices once it is signed in: every notice reaches the
// account's store and the main window's notice panel, while the panel reads the whole list a few times, not
// once a notice (which held a copy of the list per notice, growing with the square of their number).
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "Main/ViewController.h"
#include "Moudule/Notice/QVNoticeStore.h"
#include "Moudule/Notice/QVNoticeView.h"
#include "Platform/UserDefaultsStore.h"
#include "RootTestKit.h"
#include "Shell/AppServices.h"
#include "vomessage.h"

namespace {

constexpr int kNotices = 2000;
constexpr int kWaitMs = 90000;

TEST(NoticeFlood, ThousandsOfPlatformNoticesReachStoreAndPanelWithAFewReadsOfTheList)
{
    const std::shared_ptr<UserDefaultsStore> previousDefaults = UserDefaultsStore::standard();
    roottest::IdleEngine engine;
    {
        AppServices services(&engine);
        QVUser record;
        record.account = QStringLiteral("flooded");
        services.user.setUser(record);
        services.user.setAccount(record.account);
        services.user.setLogin(true);
        ASSERT_TRUE(QVNoticeStore::ensureSchema());
        bool cleared = false;
        QVNoticeStore::removeAll([&cleared] { cleared = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return cleared; }, kWaitMs));

        MainWindowDeps deps;
        deps.user = &services.user;
        deps.startupFetches = false;
        ViewController window(deps);
        window.viewDidLoad();
        window.resize(ViewController::kContentWidth, ViewController::kContentHeight);
        window.show();
        QVNoticeView *panel = window.noticeView();
        ASSERT_NE(panel, nullptr);
        // The user opens the notice list through the sidebar before the flood begins.
        window.navigationToolAction(NavigationOperation::PostInfo);
        ASSERT_TRUE(panel->isVisible());
        const quint64 readsBefore = QVNoticeStore::listReads();

        // As the bridge hands platform packets over: from its receive thread, as fast as they come.
        std::thread receiver([&services] {
            for (int i = 1; i <= kNotices; ++i) {
                const QByteArray packet =
                    roottest::noticePacket(i, QStringLiteral("通知 %1").arg(i), QStringLiteral("正文 %1").arg(i));
                services.bridge.dispatchMessage(UC::MsgRecvPlatformPacket, packet.constData(), int(packet.size()));
            }
        });
        receiver.join();

        // Every notice reaches the panel, newest first, and only the rows in view have widgets.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->dataArr().size() == kNotices; }, kWaitMs))
            << "the panel lists " << panel->dataArr().size() << " of " << kNotices << " after "
            << QVNoticeStore::listReads() - readsBefore << " reads";
        EXPECT_EQ(panel->dataArr().first()->title, QStringLiteral("通知 %1").arg(kNotices));
        EXPECT_EQ(panel->dataArr().last()->title, QStringLiteral("通知 1"));
        EXPECT_FALSE(panel->cells().isEmpty());
        EXPECT_LT(panel->cells().size(), 12);
        // The whole list was read about once a second while notices came, not once a notice.
        const quint64 reads = QVNoticeStore::listReads() - readsBefore;
        EXPECT_LE(reads, quint64(kNotices / 50)) << reads << " reads of the list for " << kNotices << " notices";
        // All of them are stored, each once.
        EXPECT_EQ(QVNoticeStore::getDatasource().size(), kNotices);

        bool clearedAgain = false;
        QVNoticeStore::removeAll([&clearedAgain] { clearedAgain = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return clearedAgain; }, kWaitMs));
        services.user.setLogin(false);
    }
    UserDefaultsStore::setStandard(previousDefaults);
}

} // namespace
