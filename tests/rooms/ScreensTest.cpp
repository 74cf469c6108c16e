// Screenshots of the list picker, the map page with its dots and side panel, and the map during a latency
// run with results on the dots. No text may be clipped.
#include <QCoreApplication>
#include <QLabel>

#include "Moudule/Setting/NewSetting/QVSetView.h"
#include "Moudule/Setting/NewSetting/QVSettingOtherView.h"
#include "Moudule/Setting/QVSettingView.h"
#include "RoomsTestSupport.h"
#include "UI/ClipCheck.h"
#include "support/ui/ScreenGrab.h"
#include "support/ui/UiActions.h"

using namespace roomstest;

namespace {

QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name) +
           (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

// A failure prints the description of the clipped texts, so the log tells which ones they are.
void expectNoClipping(QWidget *root)
{
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

// Handling one event can post another, such as a layout request followed by a repaint, so the
// queue is worked through several times. This waits for no time to pass; tests move their manual
// clock for that.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

struct Screens : RoomsFixture
{
    void SetUp() override
    {
        // The base SetUp empties the stored list, so it has to run before the rooms are stored.
        RoomsFixture::SetUp();
        const QStringList std{QStringLiteral("标准"), QStringLiteral("免费")};
        const QStringList all{QStringLiteral("标准"), QStringLiteral("尊享"), QStringLiteral("免费"), QStringLiteral("高级")};
        // The measured rooms come first, by rising latency, then one with no latency yet (110),
        // one in maintenance (state 0) and one hidden (state 2). The list test picks tiles by this
        // order, with tile numbers one above the position here: 长沙一区 at position 1 is tile 2 and
        // 上海一区 at position 6 is tile 7. Reordering the rooms changes what those clicks hit.
        storeRooms({room(102, QStringLiteral("北京一区"), 12, 1, QStringLiteral("北京市"), QStringLiteral("北京市"), all,
                         QStringLiteral("荒原求生、长歌行、机甲纪元")),
                    room(101, QStringLiteral("长沙一区"), 18, 1, QStringLiteral("湖南省"), QStringLiteral("长沙市"), all,
                         QStringLiteral("星海远征、铁骑风云、幻境奇缘")),
                    room(104, QStringLiteral("广州一区"), 35, 1, QStringLiteral("广东省"), QStringLiteral("广州市"), std,
                         QStringLiteral("星海远征、枪火前线、地城勇者")),
                    room(106, QStringLiteral("成都一区"), 64, 1, QStringLiteral("四川省"), QStringLiteral("成都市"), std,
                         QStringLiteral("荒原求生、枪火前线、蜀道山河")),
                    room(109, QStringLiteral("西安一区"), 96, 1, QStringLiteral("陕西省"), QStringLiteral("西安市"), std,
                         QStringLiteral("剑影江湖、长安风云")),
                    room(110, QStringLiteral("沈阳一区"), 0, 1, QStringLiteral("辽宁省"), QStringLiteral("沈阳市"), std,
                         QStringLiteral("地城勇者、枪火前线")),
                    room(103, QStringLiteral("上海一区"), 0, 0, QStringLiteral("上海市"), QStringLiteral("上海市"), all,
                         QStringLiteral("幻境奇缘、云海仙途、极速狂飙")),
                    room(105, QStringLiteral("杭州一区"), 0, 2, QStringLiteral("浙江省"), QStringLiteral("杭州市"), std,
                         QStringLiteral("长歌行、剑影江湖"))});
        UserDefaults_save(QStringLiteral("湖南省 - 长沙市"), RoomKeys::kPosition);
    }
};

// The side column's queue and selected-room lines start their text in line with the games text, off the
// column's left edge.
void expectSideLinesInset(QWidget *page)
{
    auto *games = page->findChild<QLabel *>(QStringLiteral("GameDescriptionLabel"));
    ASSERT_NE(games, nullptr);
    const int gamesLeft = qvtest::ui::inkLeft(games, page);
    // A negative value means that the label drew nothing, which would make the comparisons below
    // meaningless.
    ASSERT_GE(gamesLeft, 0);
    for (const char *name : {"showLineupNumLabel", "SelectRoomLabel"}) {
        auto *line = page->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(line, nullptr) << name;
        const int left = qvtest::ui::inkLeft(line, page);
        ASSERT_GE(left, 0) << name << " shows nothing";
        // One pixel of slack, since the first glyphs of two lines need not begin at exactly the
        // same place.
        EXPECT_GE(left, gamesLeft - 1) << name;
        // Measured from the label's own left edge in page coordinates: a label placed at x = 800
        // must draw its first ink at 810 or later.
        EXPECT_GE(left - line->mapTo(page, QPoint(0, 0)).x(), 10) << name << " touches the column's edge";
    }
}

} // namespace

TEST_F(Screens, ListPicker)
{
    QVSettingView page(QVSettingView::Actions{[](const QString &) {}, [] {}, [] {}}, &clock);
    page.show();
    page.clickTile(2); // 长沙一区
    // The ids are those room() gives to 标准 (2) and 尊享 (4), both offered by the room just picked.
    // Sent after the click, so that the lengths arrive with that room selected.
    Notification_send(QStringLiteral("kNotificationName_lineupNum"),
                      QVariantMap{{"lineupNumArray", QVariantList{QVariantMap{{"ConfigId", 2}, {"WaitNum", 3}},
                                                                  QVariantMap{{"ConfigId", 4}, {"WaitNum", 1}}}}});
    settle();
    expectNoClipping(&page);
    expectSideLinesInset(&page);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("rooms-list")).isEmpty());

    // Comes after the first picture is taken, because the notice changes the page.
    page.clickTile(7); // maintenance: the notice
    settle();
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("rooms-list-notice")).isEmpty());
}

TEST_F(Screens, MapPageWithDotsAndSidePanel)
{
    // Selected before the page is built, so that the page opens with this room as the current
    // choice.
    QVSettingModel::selectWithMid(QStringLiteral("101"));
    QVSetView page(QVSetView::Actions{[](const QString &) {}, [] {}, [] {}}, &clock);
    page.show();
    Notification_send(QStringLiteral("kNotificationName_lineupNum"),
                      QVariantMap{{"lineupNumArray", QVariantList{QVariantMap{{"ConfigId", 2}, {"WaitNum", 3}}}}});
    settle();
    expectNoClipping(&page);
    expectSideLinesInset(&page);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("rooms-map")).isEmpty());
}

TEST_F(Screens, MapLatencyResults)
{
    QVSetView page(QVSetView::Actions{[](const QString &) {}, [] {}, [] {}}, &clock);
    page.show();
    QVSettingOtherView *panel = page.SettingOtherView();
    // The fake services only note the request, so the run moves on through the notifications
    // below.
    panel->TestSpeedAction();
    // In stored order, which is the order the run takes the rooms in. The delays are strings, from
    // fast to slow, so that the dots show a spread of results.
    const struct
    {
        int id;
        const char *delay;
    } results[] = {{102, "9"}, {101, "38"}, {104, "55"}, {106, "88"}};
    for (const auto &r : results)
        Notification_send(QStringLiteral("kNotificationName_singleTestSeepData"),
                          QVariantMap{{"ID", r.id}, {"delay", r.delay}, {"speed", "800"}});
    settle();
    // 西安一区 is under test (blinking), 沈阳一区 waits.
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("rooms-map-testing")).isEmpty());
    // The 8 seconds are the run's limit for one room. Giving up 西安一区 moves the run on to 沈阳一区,
    // whose answer must come after this step to count for the room under test.
    clock.advance(8.0); // 西安 silent
    Notification_send(QStringLiteral("kNotificationName_singleTestSeepData"), QVariantMap{{"ID", 110}, {"delay", "24"}, {"speed", "800"}});
    settle();
    // 沈阳一区 was the last room to test, as the maintenance and hidden rooms are left out, so its
    // answer ends the run and clears the flag.
    EXPECT_FALSE(services.testing);
    EXPECT_FALSE(qvtest::grabScreen(&page, scaled("rooms-map-results")).isEmpty());
}
