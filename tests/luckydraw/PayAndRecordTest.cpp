// The tier list, the record pager, the record rows and their copy button.
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QSignalSpy>

#include <numeric>

#include <gtest/gtest.h>

#include "LuckyDrawTestSupport.h"
#include "Moudule/LuckyDraw/QVLuckyDrawPayView.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRecordView.h"
#include "Moudule/LuckyDraw/QVRecordPager.h"
#include "support/ui/UiActions.h"

using luckytest::RecordingHost;

namespace {

// Builds the tier with the client's own initWithDict from a JSON object, so the tests also cover
// how numbers, strings and absent keys are read.
QVLuckyDrawPayModel tier(const QJsonObject &draw)
{
    return QVLuckyDrawPayModel::initWithDict(draw);
}

} // namespace

TEST(PayTiers, TextsComeFromTheTierAsWritten)
{
    // "money" comes as a number and "send" is absent: the amount must keep its fraction, and the
    // coins fall back to "0" rather than to an empty text.
    const QVLuckyDrawPayModel half = tier({{"money", 10.5}, {"draw", 2}});
    EXPECT_EQ(half.payNumber, "10.5");
    EXPECT_EQ(half.coinNumber, "0");
    EXPECT_EQ(half.payText(), "充值10.5元");
    // Here "money" and "draw" are strings while "send" is a number; both JSON forms must end in
    // the same kind of text.
    const QVLuckyDrawPayModel big = tier({{"money", "30"}, {"send", 300}, {"draw", "1"}});
    EXPECT_EQ(big.coinText(), "得300Tarvik点");
    EXPECT_EQ(big.luckyText(), "抽奖1次");

    // The number stands out at size 14 inside size-10 brown text; anything from the service is escaped.
    const QString rich = QVLuckyDrawPayCell::attributedText("充值", "<b>30</b>", "元");
    EXPECT_TRUE(rich.contains("&lt;b&gt;30&lt;/b&gt;"));
    EXPECT_TRUE(rich.contains("font-size:14px"));
    EXPECT_TRUE(rich.contains("font-size:10px"));
    EXPECT_TRUE(rich.contains("#542a0c"));
}

TEST(PayTiers, TheFirstTierIsMarkedAndAClickMarksAnother)
{
    QVLuckyDrawPayView view;
    view.resize(250, 220);
    // The spy is attached before the first fill, so a signal sent while rows are being built would
    // be counted too.
    QSignalSpy marked(&view, &QVLuckyDrawPayView::payMarked);

    // With no tiers there is no marked one: selectModel() is an empty optional, which callers must
    // check before reading it.
    view.setDataSource({});
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_FALSE(view.selectModel().has_value());

    view.setDataSource({tier({{"money", 6}}), tier({{"money", 10.5}}), tier({{"money", 30}})});
    view.show();
    ASSERT_EQ(view.rows().size(), 3);
    EXPECT_EQ(view.selectModel()->payNumber, "6");
    // The row's image is what shows the mark: moneySel for the marked tier, moneyNor for the
    // others.
    EXPECT_EQ(view.rows()[0]->imageName(), "moneySel");
    EXPECT_EQ(view.rows()[1]->imageName(), "moneyNor");
    EXPECT_EQ(marked.count(), 0); // marking the first is not announced

    ASSERT_TRUE(qvtest::ui::click(view.rows()[1]));
    ASSERT_EQ(marked.count(), 1);
    EXPECT_EQ(marked.at(0).at(0).toString(), "10.5"); // the amount as written, not cut to 10
    EXPECT_EQ(view.rows()[0]->imageName(), "moneyNor");
    EXPECT_EQ(view.rows()[1]->imageName(), "moneySel");

    ASSERT_TRUE(qvtest::ui::click(view.rows()[1])); // the marked row again: told again
    EXPECT_EQ(marked.count(), 2);

    // A new list discards the mark on 10.5 along with the old rows and starts again from its own
    // first tier.
    view.setDataSource({tier({{"money", 100}})});
    EXPECT_EQ(view.rows().size(), 1);
    EXPECT_EQ(view.selectModel()->payNumber, "100");
}

TEST(RecordPager, PagesOfTwentyFollowTheButtonRules)
{
    // Each step: the action, then the page index and which buttons show.
    enum Action { Load, Next, Previous };
    struct Step
    {
        Action action;
        int index;
        bool previous, next;
    };
    struct Case
    {
        const char *name;
        int records;
        std::vector<Step> steps;
    };
    // With 45 records the pages hold 20, 20 and 5, so Next disappears at index 2. A single page
    // still offers Next after loading: pressing it leaves the index at 0 but swaps the buttons,
    // and Previous swaps them back. With no records, Next leaves both buttons showing.
    const Case cases[] = {
        {"45 records", 45, {{Load, 0, false, true}, {Next, 1, true, true}, {Next, 2, true, false},
                            {Previous, 1, true, true}, {Previous, 0, false, true}}},
        {"one page", 12, {{Load, 0, false, true}, {Next, 0, true, false}, {Previous, 0, false, true}}},
        {"exactly 20", 20, {{Load, 0, false, true}, {Next, 0, true, false}}},
        {"none", 0, {{Load, 0, false, true}, {Next, 0, true, true}, {Previous, 0, false, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh pager, since index and button flags carry over from step to step.
        QVRecordPager pager;
        pager.reset();
        for (const Step &step : c.steps) {
            if (step.action == Load)
                pager.setRecordCount(c.records);
            else if (step.action == Next)
                pager.next();
            else
                pager.previous();
            EXPECT_EQ(pager.index(), step.index);
            EXPECT_EQ(pager.previousVisible(), step.previous);
            EXPECT_EQ(pager.nextVisible(), step.next);
        }
    }

    QVRecordPager pager;
    pager.setRecordCount(45);
    pager.next();
    pager.next();
    // rows() gives the first record and the number of records on the page: index 2 starts at 2 *
    // 20 = 40, and 45 - 40 leaves 5.
    EXPECT_EQ(pager.rows(), std::make_pair(40, 5));
    QList<int> records(45);
    // Every record holds its own position, so the values page() returns are the positions it cut
    // out.
    std::iota(records.begin(), records.end(), 0);
    EXPECT_EQ(pager.page(records), (QList<int>{40, 41, 42, 43, 44}));
    EXPECT_EQ(pager.pageCount(), 3);
}

TEST(RecordPager, AReloadKeepsThePageOrClampsIt)
{
    QVRecordPager pager;
    pager.setRecordCount(45);
    pager.next();
    pager.next();
    pager.setRecordCount(50); // page 3 still exists: everything stays
    EXPECT_EQ(pager.index(), 2);
    EXPECT_FALSE(pager.nextVisible());

    // Index 2 would start at record 40, past the end of 25. The last page left is index 1, which
    // starts at 20 and holds 5.
    pager.setRecordCount(25); // two pages now: back to the last one
    EXPECT_EQ(pager.index(), 1);
    EXPECT_TRUE(pager.previousVisible());
    EXPECT_FALSE(pager.nextVisible());
    EXPECT_EQ(pager.rows(), std::make_pair(20, 5));

    // An emptied list must not leave the index on a page that is gone, nor Previous showing.
    pager.setRecordCount(0);
    EXPECT_EQ(pager.index(), 0);
    EXPECT_FALSE(pager.previousVisible());
    EXPECT_EQ(pager.rows().second, 0);
}

TEST(RecordPager, OneRecordHidesBothUntilTheListGrows)
{
    QVRecordPager pager;
    pager.reset();
    // hideBoth() comes before the count, so setRecordCount(1) must not bring Next back, although
    // an ordinary one-page load shows it.
    pager.hideBoth(); // the answer held exactly one record
    pager.setRecordCount(1);
    EXPECT_FALSE(pager.previousVisible());
    EXPECT_FALSE(pager.nextVisible());
    pager.setRecordCount(1); // another single-record reload keeps them hidden
    EXPECT_FALSE(pager.nextVisible());

    // 25 records make two pages, so the hiding ends; at index 0 only Next returns.
    pager.setRecordCount(25); // page 2 must stay reachable
    EXPECT_TRUE(pager.nextVisible());
    EXPECT_FALSE(pager.previousVisible());
    pager.next();
    EXPECT_EQ(pager.index(), 1);
    EXPECT_FALSE(pager.nextVisible());
}

TEST(RecordRows, CodeOrNotYetAwardedOrNothing)
{
    // The fields are filled by position, so changing their order in QVLuckDrawRecord changes what
    // these rows mean. The last one decides isPrize: "1" and "YES" count as awarded, "0" and an
    // empty text do not.
    QVLuckDrawRecord withCode{"2026-01-01 10:00:00", "激活码礼包", "ABCD-1234", 1, "1"};
    QVLuckDrawRecord waiting{"2026-01-02 10:00:00", "定制鼠标垫", "", 1, "0"};
    QVLuckDrawRecord sent{"2026-01-03 10:00:00", "50Tarvik点", "", 50, "YES"};
    QVLuckDrawRecord missingSend{"", "x", "", 0, ""};
    const auto rows = QVLuckyDrawRecordModel::getDataSourceWithRecords({withCode, waiting, sent, missingSend});
    ASSERT_EQ(rows.size(), 4);
    EXPECT_TRUE(rows[0].isPrize);
    EXPECT_FALSE(rows[1].isPrize);
    EXPECT_TRUE(rows[2].isPrize);
    EXPECT_FALSE(rows[3].isPrize);

    RecordingHost host;
    // One cell takes the three models in turn, so each setModel() must also undo what the previous
    // row left showing or enabled.
    QVLuckyDrawRecordCell cell(&host);
    cell.resize(770, 53);
    // Qt reports a child as visible only once its parents are shown; without this the isVisible()
    // checks for true would fail.
    cell.show();

    cell.setModel(rows[0]);
    EXPECT_EQ(cell.codeLabel()->text(), "激活码: ABCD-1234");
    EXPECT_TRUE(cell.codeLabel()->isVisible());
    EXPECT_TRUE(cell.copyButton()->isVisible());
    EXPECT_TRUE(cell.copyButton()->isEnabled());
    EXPECT_TRUE(cell.copyButton()->styleSheet().contains("rgba(255, 246, 3"));

    cell.setModel(rows[1]);
    EXPECT_EQ(cell.codeLabel()->text(), "未发奖");
    EXPECT_TRUE(cell.codeLabel()->isVisible());
    EXPECT_FALSE(cell.copyButton()->isVisible());
    EXPECT_FALSE(cell.copyButton()->isEnabled());

    // Awarded but without a code: there is nothing to copy and nothing to wait for, so label and
    // button both go.
    cell.setModel(rows[2]);
    EXPECT_FALSE(cell.codeLabel()->isVisible());
    EXPECT_FALSE(cell.copyButton()->isVisible());
    EXPECT_EQ(cell.describeLabel()->text(), "50Tarvik点");
}

TEST(RecordRows, CopyPutsExactlyTheCodeOnTheClipboard)
{
    RecordingHost host;
    QVLuckyDrawRecordCell cell(&host);
    cell.resize(770, 53);
    cell.show();
    // Only the code is set, which is enough for a copy button that can be clicked.
    QVLuckyDrawRecordModel row;
    row.code = QStringLiteral("<i>CODE</i>-9");
    cell.setModel(row);
    // A known text goes in first, so that a code left on the clipboard earlier cannot make the
    // check pass.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(qvtest::ui::click(cell.copyButton()));
    // The clipboard gets the bare code, without the "激活码: " prefix the label puts before it and
    // with its markup characters unchanged.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "<i>CODE</i>-9");
    EXPECT_EQ(host.modalAlerts, QStringList{"复制成功"});
    // Plain text keeps the label from rendering the <i> tags, so the code reads exactly as it is
    // copied.
    EXPECT_EQ(cell.codeLabel()->textFormat(), Qt::PlainText);
}
