// The user pop-over's rows from the session's user record.

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "CommonTool/HelpMethod.h"
#include "Manager/QVUserManager.h"
#include "Login/PopView/OptionPopover.h"
#include "foundation/TestSupport.h"

namespace {

// All six parameters are strings, so two swapped arguments still compile; the order is coupon,
// trial flag, start date, months, minutes, password. The account is always "tester".
QVUser record(const QString &coupon, const QString &trial, const QString &start, const QString &months,
              const QString &minutes, const QString &pwd)
{
    QVUser user;
    user.account = QStringLiteral("tester");
    user.coupon = coupon;
    user.freeTriaFlag = trial;
    user.packageStartDate = start;
    user.packageMonths = months;
    user.packageMinute = minutes;
    user.pwd = pwd;
    return user;
}

} // namespace

TEST(UserPopover, RowsFromTheUserRecord)
{
    struct Case
    {
        const char *name;
        QVUser user;
        // Indexed like the names and icons in the loop below, so the order of the values matters:
        // entry 4 is the package's end time, entry 5 its remaining minutes.
        QStringList shown; // the six values as the rows show them
    };
    // The end time is the start plus the months, kept to a real day: 2024-01-31 plus one month
    // gives 2024-02-29, and 2025-12-15 plus three crosses into 2026. An empty or unreadable start
    // gives "--" whatever the months say. An empty coupon shows as "0", while empty minutes leave
    // the text without a number, and a trial flag other than "0" or "1" is shown as it is.
    const QList<Case> cases = {
        {"full record", record("120", "1", "2024-01-31 10:00:00", "1", "300", "secret"),
         {"120", "******", "可使用", "", "2024-02-29 10:00:00", "剩余300分钟"}},
        {"coupon missing, trial used", record("", "0", "2025-12-15 08:30:00", "3", "0", ""),
         {"0", "******", "已使用", "", "2026-03-15 08:30:00", "剩余0分钟"}},
        {"other trial flag, no package", record("5", "2", "", "3", "", "pw"), {"5", "******", "2", "", "--", "剩余分钟"}},
        {"unreadable start date", record("5", "", "2025/01/01", "1", "10", "pw"), {"5", "******", "", "", "--", "剩余10分钟"}},
        // Around New Year the calendar year counts, not the week-based one.
        {"end of December", record("1", "1", "2024-12-30 00:00:00", "0", "1", "pw"),
         {"1", "******", "可使用", "", "2024-12-30 00:00:00", "剩余1分钟"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QVPopUserModel> rows = QVPopUserModel::MyData(c.user);
        // Stops the test here on a wrong count, because the loop indexes rows 0 to 5 without
        // checking.
        ASSERT_EQ(rows.size(), 6);
        const QStringList names = {"Tarvik点", "密码", "免费体验", "优惠套餐", "套餐到期时间", "套餐剩余时间"};
        const QStringList icons = {"QV_point", "change_code", "free_use", "free_package", "page_endtime", "page_time"};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(rows[i].Name, names[i]);
            EXPECT_EQ(rows[i].Icon, icons[i]);
            EXPECT_EQ(rows[i].shownDetail(), c.shown[i]) << "row " << i;
        }
        EXPECT_EQ(rows[1].Detail, c.user.pwd) << "the row keeps the password; only the cell masks it";
    }
    // Without a user record the rows are still built, and the first falls back to "0" as it does
    // for an empty coupon.
    EXPECT_EQ(QVPopUserModel::MyData(std::nullopt)[0].Detail, QStringLiteral("0"));
}

// Rows follow every change of the user record, shown or not; the two names keep the first show's values.
TEST(UserPopover, RefreshChangesRowsNotNames)
{
    ScopedUserDefaults defaults;
    QVUserManager manager;
    manager.setUser(record("10", "1", "", "", "5", "pw"));
    manager.setAccount(QStringLiteral("tester"));
    // The value comes first and the key second. It must be stored before the first show, which is
    // when the pop-over takes its names.
    writeFile(QStringLiteral("小明"), QStringLiteral("userName"));

    QWidget anchor;
    anchor.resize(40, 40);
    anchor.show();
    // Declared after the manager it points to, so it is destroyed before it.
    OptionPopover popover(&manager);
    popover.showPopup(&anchor);
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(popover.userName(), QStringLiteral("小明"));
    EXPECT_EQ(popover.userAccount(), QStringLiteral("tester"));
    EXPECT_EQ(popover.detailShown(0), QStringLiteral("10"));
    EXPECT_EQ(popover.detailShown(1), QStringLiteral("******"));
    EXPECT_GE(popover.y(), anchor.mapToGlobal(QPoint(0, anchor.height())).y()) << "under the button";

    popover.dismissPopup();
    EXPECT_FALSE(popover.isShown());
    // Name, account and record all change while the pop-over is hidden, so the checks below can
    // tell what follows the change from what stays.
    writeFile(QStringLiteral("别人"), QStringLiteral("userName"));
    QVUser changed = record("99", "0", "", "", "1", "pw");
    changed.account = QStringLiteral("tester");
    manager.setUser(changed);
    manager.setAccount(QStringLiteral("someone-else"));
    // Waits for the first row to go from "10" to "99", since the refresh need not have happened
    // when setUser returns; the checks after it read at once.
    EXPECT_TRUE(spinUntil([&] { return popover.detailShown(0) == QStringLiteral("99"); }));
    EXPECT_EQ(popover.detailShown(2), QStringLiteral("已使用"));
    EXPECT_EQ(popover.userName(), QStringLiteral("小明"));
    EXPECT_EQ(popover.userAccount(), QStringLiteral("tester"));
    EXPECT_FALSE(popover.isShown()) << "the pop-over never opens by itself";
}
