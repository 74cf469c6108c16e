/*
 * Checks that a list model keeps its views up to date and that a ModelBinder fills it from stored
 * data or from a notification's payload. Records are QVariantMaps whose keys become item roles,
 * and one value supplies the display text. Notification registrations and user defaults are shared
 * beyond a single test, so the test that uses both compares counts with a starting value and
 * blanks its key at the end.
 */
#include <QComboBox>
#include <QListView>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "CommonTool/HelpMethod.h"
#include "Engine/Bridge/EngineNotifications.h"
#include "UI/ListModel.h"

namespace {

using namespace EngineNames;

QVariantMap room(const QString &mid, const QString &name, const QString &ping)
{
    return {{"mMid", mid}, {"mName", name}, {"mIP", "10.0.0." + mid}, {"mPort", 7000}, {"mPing", ping},
            {"mIdcState", "连接畅通"}};
}

// One model, two different views: a change of the model shows in both without any call on the views.
TEST(ListModel, ChangeReachesTwoViews)
{
    UI::MachineRoomModel rooms;
    rooms.setRecords({room("1", "华东一区", "20"), room("2", "华南二区", "35")});

    QComboBox picker;
    picker.setModel(&rooms);
    QSortFilterProxyModel byPing;
    byPing.setSourceModel(&rooms);
    // The pings are strings and the proxy compares strings as text; for the two-digit values here
    // that matches the numeric order.
    byPing.setSortRole(rooms.role("mPing"));
    // Needed for the re-sort below: without it the proxy would keep its order when dataChanged
    // arrives.
    byPing.setDynamicSortFilter(true);
    byPing.sort(0);
    QListView list;
    list.setModel(&byPing);

    EXPECT_EQ(picker.currentText(), QStringLiteral("华东一区"));
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("华东一区"));

    // Same count: the rows that differ change in place.
    QSignalSpy changed(&rooms, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&rooms, &QAbstractItemModel::modelReset);
    // Room 1 changes and room 2 is identical, so one dataChanged is expected. Room 1's ping goes
    // from 20 to 90, past 35, which moves room 2 to the top of the sorted list.
    rooms.setRecords({room("1", "华东一区（维护）", "90"), room("2", "华南二区", "35")});
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(picker.currentText(), QStringLiteral("华东一区（维护）"));
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("华南二区")) << "re-sorted by ping";

    // A different count resets both.
    rooms.setRecords({room("3", "华北三区", "5")});
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(picker.count(), 1);
    EXPECT_EQ(picker.currentText(), QStringLiteral("华北三区"));
    EXPECT_EQ(list.model()->rowCount(), 1);

    // One value of one record.
    ASSERT_TRUE(rooms.setValue(0, "mName", QStringLiteral("华北新区")));
    EXPECT_EQ(picker.currentText(), QStringLiteral("华北新区"));
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("华北新区"));
    // Only row 0 exists by now, so row 1 is out of range and refused.
    EXPECT_FALSE(rooms.setValue(1, "mName", QStringLiteral("none")));
}

TEST(ListModel, RolesFollowTheDeclaredKeys)
{
    struct Case
    {
        const char *name;
        std::shared_ptr<UI::ListModel> model;
        QVariantMap record;
        QByteArray key;
        QString display;
    };
    const Case cases[] = {
        {"rooms", std::make_shared<UI::MachineRoomModel>(), room("7", "西南七区", "12"), "mIP", "西南七区"},
        {"packages", std::make_shared<UI::PackageModel>(),
         {{"code", "P1"}, {"packageName", "包月套餐"}, {"packageMonths", 1}}, "code", "包月套餐"},
        {"configurations", std::make_shared<UI::HwConfigListModel>(),
         {{"typeId", 2}, {"typeName", "标准"}, {"guestFee", 30}}, "guestFee", "标准"},
        {"notices", std::make_shared<UI::NoticeListModel>(), {{"id", "9"}, {"title", "维护通知"}, {"text", "今晚维护"}},
         "text", "维护通知"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second entry is a string, not a map, so it must not become an empty row.
        c.model->setRecords({c.record, QStringLiteral("not a record")});
        ASSERT_EQ(c.model->rowCount(), 1) << "entries that are no records are skipped";
        const QModelIndex first = c.model->index(0, 0);
        EXPECT_EQ(first.data().toString(), c.display);
        const int role = c.model->role(c.key);
        // Fatal, because an unknown key gives -1 and the lookups below would then mean nothing.
        ASSERT_GT(role, Qt::UserRole);
        EXPECT_EQ(first.data(role), c.record.value(QString::fromUtf8(c.key)));
        EXPECT_EQ(c.model->roleNames().value(role), c.key);
        EXPECT_EQ(c.model->role("no such key"), -1);
        EXPECT_FALSE(first.data(Qt::UserRole + 500).isValid());
    }
}

TEST(ModelBinder, RefillsFromUserDefaultsOnTheNotificationUntilTheModelGoes)
{
    UserDefaults_save(QVariantList{room("1", "华东一区", "20")}, kUserDefaultsKey_TestSpeedData);
    // Taken before the binding, so that an equal count after the model is gone shows that the
    // binder's registration went with it.
    const int before = Notification_registrationCount();
    auto rooms = std::make_unique<UI::MachineRoomModel>();
    UI::ModelBinder::bindToUserDefaults(rooms.get(), kNotificationName_TestSpeedDataSuccess,
                                        kUserDefaultsKey_TestSpeedData);
    EXPECT_EQ(rooms->rowCount(), 1) << "filled at once";

    UserDefaults_save(QVariantList{room("1", "华东一区", "20"), room("2", "华南二区", "35")},
                      kUserDefaultsKey_TestSpeedData);
    EXPECT_EQ(rooms->rowCount(), 1) << "the store alone does not touch the model";
    Notification_send(kNotificationName_TestSpeedDataSuccess);
    EXPECT_EQ(rooms->rowCount(), 2);

    rooms.reset();
    EXPECT_EQ(Notification_registrationCount(), before);
    Notification_send(kNotificationName_TestSpeedDataSuccess); // must not touch the deleted model
    // An invalid value replaces the two rooms, so later readers of the key do not find them.
    UserDefaults_save(QVariant(), kUserDefaultsKey_TestSpeedData);
}

TEST(ModelBinder, TakesTheListOfTheNotification)
{
    UI::PackageModel packages;
    UI::ModelBinder::bindToUserInfo(&packages, kNotificationName_UpdatePackageData, QStringLiteral("PackageData"));
    Notification_send(kNotificationName_UpdatePackageData,
                      {{"packetID", "394"},
                       {"PackageData", QVariantList{QVariantMap{{"code", "A"}, {"packageName", "周末包"}}}}});
    ASSERT_EQ(packages.rowCount(), 1);
    EXPECT_EQ(packages.index(0, 0).data().toString(), QStringLiteral("周末包"));
    // The payload lacks the bound key PackageData, which leaves the rows alone and is not taken as
    // an empty list.
    Notification_send(kNotificationName_UpdatePackageData, {{"packetID", "401"}});
    EXPECT_EQ(packages.rowCount(), 1) << "no list: the model stays";
}

TEST(ModelBinder, NotificationFromAnotherThreadReachesTheModelOnItsThread)
{
    UI::NoticeListModel notices;
    const QString name = QStringLiteral("uikit.test.notices");
    UI::ModelBinder::bindToUserInfo(&notices, name, QStringLiteral("list"));
    std::thread poster([&name] {
        Notification_send(name, {{"list", QVariantList{QVariantMap{{"title", "新消息"}}}}});
    });
    poster.join();
    // join() has returned, so the notification was sent; the row is still absent because the
    // update waits for this thread's event loop, which has not run yet.
    EXPECT_EQ(notices.rowCount(), 0) << "not touched from the posting thread";
    // Runs the event loop until the row appears, for two seconds at most.
    QTRY_COMPARE_WITH_TIMEOUT(notices.rowCount(), 1, 2000);
}

} // namespace
