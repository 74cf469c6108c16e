// The prize wheel's state machine on a clock moved by hand, with the draw answered by the test.
#include <gtest/gtest.h>

#include <cmath>

#include "LuckyDrawTestSupport.h"
#include "Moudule/LuckyDraw/QVLuckyDrawRotaryTableView.h"
#include "Resources/Artwork.h"
#include "support/ui/ManualClock.h"

using luckytest::NotificationLog;
using luckytest::RecordingHost;

namespace {

RotaryModelPtr prizeModel(quint64 id, const char *type = "1")
{
    auto model = std::make_shared<QVLuckyDrawRotaryTableModel>();
    QVLuckDrawPrize prize;
    prize.rewardId = id;
    prize.rewardGroupId = 1;
    prize.rewardName = QStringLiteral("奖品%1").arg(id);
    prize.rewardType = QString::fromLatin1(type);
    model->prize = prize;
    return model;
}

QList<RotaryModelPtr> eightPrizes()
{
    QList<RotaryModelPtr> models;
    for (quint64 id = 101; id <= 108; ++id)
        models.append(prizeModel(id));
    return models;
}

struct WheelFixture : ::testing::Test
{
    ScopedUserDefaults defaults;
    qvtest::ManualClock clock;
    RecordingHost host;
    std::unique_ptr<QVLuckyDrawRotaryTableView> table;
    NotificationLog draws{LuckyDrawNotifications::kLuckyDraw};
    QVLuckDrawDataTool::CountCompletion pending;
    int drawCalls = 0;
    quint64 lastDrawId = 0;

    void SetUp() override
    {
        QVLuckDrawData draw;
        draw.drawId = 7;
        table = std::make_unique<QVLuckyDrawRotaryTableView>(draw, &host, nullptr, &clock);
        table->show(); // its page in view
        table->setDrawer([this](quint64 drawId, QObject *, QVLuckDrawDataTool::CountCompletion done) {
            ++drawCalls;
            lastDrawId = drawId;
            pending = std::move(done);
        });
        table->setDrawCount(3);
    }

    void setModels(const QList<RotaryModelPtr> &models)
    {
        table->setDataSource(models);
        table->setPrizeModels(models);
    }

    void answer(quint64 id, const QString &failure = QString())
    {
        ASSERT_TRUE(pending);
        auto done = std::move(pending);
        pending = nullptr;
        done(id, failure);
    }

    // Clicks, answers with the prize id and runs the spin to its end; returns the run-out's step count.
    int spin(quint64 id)
    {
        table->didClickStartButton();
        answer(id);
        EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::FastSpin);
        clock.advance(QVLuckyDrawRotaryTableView::kFastDuration);
        EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::SlowRunOut);
        const int steps = table->runOutSteps();
        clock.advance(steps * QVLuckyDrawRotaryTableView::kSlowStep + 1e-6);
        EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Idle);
        return steps;
    }

    int litCells() const
    {
        int lit = 0;
        for (int i = 0; i < QVLuckyDrawRotaryTableView::kCellCount; ++i)
            lit += table->cellSelected(i) ? 1 : 0;
        return lit;
    }
};

} // namespace

TEST(WheelGeometry, CellsRunRoundTheStartButton)
{
    // Bottom-left origins of the cells, converted into the widget's top-left geometry (300 high).
    const QPoint bottomLeft[] = {{35, 35}, {113, 35}, {191, 35}, {191, 113}, {191, 191}, {113, 191}, {35, 191}, {35, 113}};
    for (int cell = 0; cell < QVLuckyDrawRotaryTableView::kCellCount; ++cell) {
        SCOPED_TRACE(cell);
        EXPECT_EQ(QVLuckyDrawRotaryTableView::cellRect(cell),
                  QRect(bottomLeft[cell].x(), 300 - bottomLeft[cell].y() - 75, 75, 75));
    }
    EXPECT_TRUE(QVLuckyDrawRotaryTableView::cellRect(8).isNull());
}

TEST(WheelGeometry, RunOutStepsLandOnTheWonCell)
{
    struct Case
    {
        int select, result, steps;
    };
    const Case cases[] = {{5, 2, 5}, {2, 5, 11}, {3, 3, 8}, {0, 7, 15}, {7, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.select << "->" << c.result);
        const int steps = QVLuckyDrawRotaryTableView::runOutSteps(c.select, c.result);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ((c.select + steps) % 8, c.result);
    }
}

TEST_F(WheelFixture, IdleBackgroundFlashesEveryFifthOfASecond)
{
    EXPECT_EQ(table->backgroundName(), "lightBack1");
    EXPECT_EQ(litCells(), 8); // all lit at creation
    clock.advance(0.2);
    EXPECT_EQ(table->backgroundName(), "lightBack2");
    clock.advance(0.2);
    EXPECT_EQ(table->backgroundName(), "lightBack1");
    clock.advance(0.2);
    EXPECT_EQ(table->backgroundName(), "lightBack2");
}

// Hidden (its page left, the window minimised) the lights are left alone and nothing wakes for their flash;
// shown again they are where the flashes in between would have left them, and flash on the same grid.
TEST_F(WheelFixture, TheLightsFlashOnlyWhileTheTableIsShown)
{
    // Flashes are due every 0.2 s from the table's making (the clock's time 0 here).
    const auto other = [](const QString &name) {
        return name == QLatin1String("lightBack1") ? QStringLiteral("lightBack2") : QStringLiteral("lightBack1");
    };
    struct Case
    {
        const char *name;
        double away; // seconds hidden, from 0.05 s after a flash
        int flashes; // the flashes due while hidden
    };
    const Case cases[] = {{"one flash", 0.3, 1}, {"two flashes", 0.5, 2}, {"three flashes", 0.7, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(0.25); // the next flash, and 0.05 s
        const QString before = table->backgroundName();
        table->hide();
        EXPECT_EQ(clock.pending(), 0) << "a timer still runs for the hidden lights";
        int changes = 0;
        for (int step = 0; step < int(std::lround(c.away * 10)); ++step) {
            clock.advance(0.1);
            changes += table->backgroundName() != before ? 1 : 0;
        }
        EXPECT_EQ(changes, 0) << "the hidden lights flash";
        table->show();
        EXPECT_EQ(table->backgroundName(), c.flashes % 2 ? other(before) : before)
            << "the lights are not where the flashes in between left them";
        // The next flash comes on the grid of the first ones: 0.05 s from now in each case.
        const QString shown = table->backgroundName();
        clock.advance(0.04);
        EXPECT_EQ(table->backgroundName(), shown) << "a flash off the grid";
        clock.advance(0.02);
        EXPECT_EQ(table->backgroundName(), other(shown)) << "no flash on the grid";
        clock.advance(0.19); // on the next flash, less 0.05 s
    }
}

// A draw left running when its page is left ends while hidden: the lights are not flashed, and shown again
// they flash from where the end of the draw put them.
TEST_F(WheelFixture, ADrawThatEndsWhileHiddenLeavesTheLightsStillUntilShown)
{
    setModels(eightPrizes());
    table->didClickStartButton();
    answer(103);
    table->hide();
    clock.advance(QVLuckyDrawRotaryTableView::kFastDuration + 20 * QVLuckyDrawRotaryTableView::kSlowStep);
    ASSERT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Idle);
    EXPECT_EQ(table->backgroundName(), "lightBack1");
    EXPECT_EQ(clock.pending(), 0) << "a timer still runs for the hidden lights";
    table->show();
    EXPECT_TRUE(table->flashing());
    clock.advance(0.2);
    EXPECT_NE(table->backgroundName(), "lightBack1");
}

TEST_F(WheelFixture, ADrawSpinsFastThenSlowAndStopsOnTheWonCell)
{
    setModels(eightPrizes());
    table->didClickStartButton();
    EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Waiting);
    EXPECT_FALSE(table->startButton()->isEnabled());
    EXPECT_EQ(drawCalls, 1);
    EXPECT_EQ(lastDrawId, 7u);
    table->didClickStartButton(); // pending: nothing
    EXPECT_EQ(drawCalls, 1);

    answer(103); // cell 2
    EXPECT_EQ(draws.count(), 1);
    EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::FastSpin);
    EXPECT_FALSE(table->flashing());
    EXPECT_EQ(table->backgroundName(), "lightBack1");
    clock.advance(0.05);
    EXPECT_EQ(table->selectIndex(), 1);
    EXPECT_EQ(litCells(), 1);
    clock.advance(0.05);
    EXPECT_EQ(table->selectIndex(), 2);

    clock.advance(QVLuckyDrawRotaryTableView::kFastDuration - 0.1);
    ASSERT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::SlowRunOut);
    const int from = table->selectIndex();
    const int steps = table->runOutSteps();
    EXPECT_EQ(steps, QVLuckyDrawRotaryTableView::runOutSteps(from, 2));
    EXPECT_EQ(table->resultIndex(), 2);
    ASSERT_TRUE(table->selectModel());
    EXPECT_EQ(table->selectModel()->rewardId(), 103u);
    clock.advance(0.15);
    EXPECT_EQ(table->selectIndex(), (from + 1) % 8);

    clock.advance((steps - 1) * 0.15 + 1e-6);
    EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Idle);
    EXPECT_EQ(table->selectIndex(), 2);
    EXPECT_TRUE(table->cellSelected(2));
    EXPECT_EQ(litCells(), 1);
    EXPECT_TRUE(table->startButton()->isEnabled());
    EXPECT_TRUE(table->flashing());
    EXPECT_EQ(draws.count(), 1);
    EXPECT_EQ(table->drawCount(), 3); // the table never counts draws itself
    EXPECT_TRUE(host.alerts.isEmpty());

    // The next spin starts where this one stopped.
    table->didClickStartButton();
    answer(107);
    clock.advance(0.05);
    EXPECT_EQ(table->selectIndex(), 3);
    clock.advance(QVLuckyDrawRotaryTableView::kFastDuration + 15 * 0.15);
    EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Idle);
    EXPECT_EQ(table->selectIndex(), 6);
    EXPECT_EQ(draws.count(), 2);
}

TEST_F(WheelFixture, TheLitCellShowsItsPicturePlainlyTheMomentTheLightReachesIt)
{
    // Prize pictures of one flat colour: a lit cell shows it as it is, an unlit one under the half gray veil,
    // and nothing else is drawn over either (no ring, no easing between the two).
    QList<RotaryModelPtr> models = eightPrizes();
    QImage red(75, 75, QImage::Format_RGB32);
    red.fill(QColor(200, 0, 0));
    for (const RotaryModelPtr &model : models)
        model->image = red;
    setModels(models);
    const QColor lit(200, 0, 0);
    const QColor veiled((200 * 127 + 128 * 128) / 255, 128 * 128 / 255, 128 * 128 / 255);
    auto pixel = [&](int cell, QPoint offset) {
        const QImage shot = table->grab().toImage();
        const QPoint at = QVLuckyDrawRotaryTableView::cellRect(cell).topLeft() + offset;
        return shot.pixelColor(qRound(at.x() * shot.devicePixelRatio()), qRound(at.y() * shot.devicePixelRatio()));
    };
    auto near = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3;
    };
    EXPECT_TRUE(near(pixel(3, {37, 37}), lit)) << pixel(3, {37, 37}).name().toStdString(); // all lit at creation

    table->didClickStartButton();
    answer(103);
    clock.advance(0.05); // the light steps onto cell 1
    ASSERT_EQ(table->selectIndex(), 1);
    for (const QPoint offset : {QPoint(37, 37), QPoint(2, 37), QPoint(37, 2)}) {
        SCOPED_TRACE(testing::Message() << offset.x() << "," << offset.y());
        EXPECT_TRUE(near(pixel(1, offset), lit)) << pixel(1, offset).name().toStdString();
        EXPECT_TRUE(near(pixel(3, offset), veiled)) << pixel(3, offset).name().toStdString();
    }
}

TEST_F(WheelFixture, PrizePicturesShrinkToTheirCellButNeverGrowAndTheBackgroundShowsAround)
{
    // Cell 0 holds a small picture, cell 1 a large one; all cells are lit at creation.
    QList<RotaryModelPtr> models = eightPrizes();
    QImage small(40, 40, QImage::Format_RGB32);
    small.fill(QColor(200, 0, 0));
    QImage large(150, 150, QImage::Format_RGB32);
    large.fill(QColor(0, 0, 200));
    models[0]->image = small;
    models[1]->image = large;
    setModels(models);

    const QImage shot = table->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    auto at = [&](int cell, QPoint offset) {
        const QPoint p = QVLuckyDrawRotaryTableView::cellRect(cell).topLeft() + offset;
        return shot.pixelColor(qFloor(p.x() * ratio), qFloor(p.y() * ratio));
    };
    EXPECT_EQ(at(0, {37, 37}), QColor(200, 0, 0));
    EXPECT_EQ(at(1, {37, 37}), QColor(0, 0, 200));
    EXPECT_EQ(at(1, {4, 37}), QColor(0, 0, 200)); // scaled down to the whole cell
    // Around the small picture lies the table's own background picture, not a fill of the cell.
    const QImage background = Artwork::render(QStringLiteral("lightBack1"), ratio, QSize(300, 300)).toImage();
    const QPoint aside = QVLuckyDrawRotaryTableView::cellRect(0).topLeft() + QPoint(4, 37);
    EXPECT_EQ(at(0, {4, 37}), background.pixelColor(qFloor(aside.x() * ratio), qFloor(aside.y() * ratio)));
}

TEST_F(WheelFixture, AFailedDrawSaysWhyAndNeitherSpinsNorCounts)
{
    // An empty cell is on the wheel: a failure's id 0 must not pass for "won nothing".
    QList<RotaryModelPtr> models = eightPrizes().mid(0, 3);
    while (models.size() < 7)
        models.append(QVLuckyDrawRotaryTableModel::nullModel());
    setModels(models);
    struct Case
    {
        const char *failure;
        const char *shown;
    };
    const Case cases[] = {{"抽奖次数已用完", "抽奖次数已用完"}, {"网络异常", "网络异常"}, {"", "网络异常"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        host.alerts.clear();
        table->didClickStartButton();
        answer(0, QString::fromUtf8(c.failure));
        EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Idle);
        EXPECT_TRUE(table->startButton()->isEnabled());
        EXPECT_EQ(host.alerts, QStringList{QString::fromUtf8(c.shown)});
        EXPECT_TRUE(table->flashing());
        clock.advance(3.0);
        EXPECT_EQ(table->selectIndex(), 0);
    }
    EXPECT_EQ(draws.count(), 0);
}

TEST_F(WheelFixture, AnAnswerOfZeroRunsOutOnTheFirstEmptyCell)
{
    QList<RotaryModelPtr> models = eightPrizes().mid(0, 3);
    while (models.size() < 7)
        models.append(QVLuckyDrawRotaryTableModel::nullModel());
    setModels(models);
    EXPECT_TRUE(table->cellModel(7)->isNullModel); // the eighth cell gets an empty model of its own
    spin(0);
    EXPECT_EQ(table->selectIndex(), 3);
    EXPECT_EQ(draws.count(), 1);
}

TEST_F(WheelFixture, RefusalsAndUnknownPrizesSendOrSpinNothing)
{
    table->didClickStartButton();
    EXPECT_EQ(host.alerts, QStringList{"亲，不要点太快哦，奖品准备中"});
    EXPECT_EQ(drawCalls, 0);

    setModels(eightPrizes());
    table->setDrawCount(0);
    table->didClickStartButton();
    EXPECT_EQ(host.alerts.last(), "亲，已经没有抽奖次数了哦");
    EXPECT_EQ(drawCalls, 0);

    table->setDrawCount(1);
    table->didClickStartButton();
    answer(999); // no such prize on the wheel
    EXPECT_EQ(draws.count(), 1);
    EXPECT_EQ(table->state(), QVLuckyDrawRotaryTableView::State::Idle);
    EXPECT_TRUE(table->startButton()->isEnabled());
    EXPECT_TRUE(table->flashing());
}

TEST_F(WheelFixture, TwinPrizesStopOnTheFirstOfTheirCells)
{
    QList<RotaryModelPtr> models = eightPrizes();
    models[5] = models[1]; // the same prize stands in cells 1 and 5
    setModels(models);
    spin(102);
    EXPECT_EQ(table->selectIndex(), 1);
}

TEST_F(WheelFixture, ActivityCoinPrizesAreFlaggedWhileThatActivityIsClosed)
{
    QList<RotaryModelPtr> models = eightPrizes();
    models[2] = prizeModel(203, "3");
    models[4] = prizeModel(205, "13");
    table->setDataSource(models);
    EXPECT_EQ(host.alerts, (QStringList{"活动币活动未开启，但设置了奖励", "活动币活动未开启，但设置了奖励"}));

    host.alerts.clear();
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isActivityCoinStatusModel"));
    table->setDataSource(models);
    EXPECT_TRUE(host.alerts.isEmpty());
}

TEST_F(WheelFixture, ATableThatGoesMidSpinTakesItsTimersWithIt)
{
    setModels(eightPrizes());
    table->didClickStartButton();
    answer(105);
    clock.advance(0.5);
    table.reset();
    clock.advance(10.0);
    EXPECT_EQ(clock.pending(), 0);
}

TEST(WheelModels, PrizesBecomeSevenOrEightCellsWithTheirPictures)
{
    struct Case
    {
        int prizes;
        int models;
        int prizeModels;
    };
    const Case cases[] = {{0, 7, 0}, {3, 7, 3}, {7, 7, 7}, {8, 8, 8}, {10, 8, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prizes);
        QList<QVLuckDrawPrize> prizes;
        for (int i = 0; i < c.prizes; ++i) {
            QVLuckDrawPrize prize;
            prize.rewardId = quint64(500 + i);
            prizes.append(prize);
        }
        int fetches = 0;
        std::vector<std::function<void()>> answers;
        auto fetcher = [&](const QVLuckDrawPrize &prize, QObject *, std::function<void(const QImage &)> done) {
            ++fetches;
            // Odd prizes get no picture; the answers come later and in reverse order.
            QImage picture;
            if (prize.rewardId % 2 == 0) {
                picture = QImage(4, 4, QImage::Format_RGB32);
                picture.fill(Qt::blue);
            }
            answers.push_back([done, picture] { done(picture); });
        };
        std::optional<QList<RotaryModelPtr>> result;
        QVLuckyDrawRotaryTableModel::getRotaryTableModel(prizes, nullptr, [&](const QList<RotaryModelPtr> &models) {
            result = models;
        }, fetcher);
        EXPECT_EQ(fetches, std::min(c.prizes, 8));
        if (c.prizes > 0) {
            EXPECT_FALSE(result.has_value()); // not before every picture has answered
        }
        for (auto it = answers.rbegin(); it != answers.rend(); ++it)
            (*it)();
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->size(), c.models);
        for (int i = 0; i < c.models; ++i) {
            const RotaryModelPtr &model = result->at(i);
            if (i < c.prizeModels) {
                ASSERT_TRUE(model->prize.has_value());
                EXPECT_EQ(model->rewardId(), quint64(500 + i)); // prize order, whatever the answer order
                EXPECT_EQ(model->image.isNull(), i % 2 == 1);
                EXPECT_FALSE(model->isNullModel);
            } else {
                EXPECT_TRUE(model->isNullModel);
                EXPECT_EQ(model->rewardId(), 0u);
            }
        }
    }
}

TEST(WheelModels, PrizesSharingAnIdShareOneModel)
{
    QList<QVLuckDrawPrize> prizes(3);
    prizes[0].rewardId = 1;
    prizes[1].rewardId = 2;
    prizes[2].rewardId = 1;
    std::optional<QList<RotaryModelPtr>> result;
    QVLuckyDrawRotaryTableModel::getRotaryTableModel(
        prizes, nullptr, [&](const QList<RotaryModelPtr> &models) { result = models; },
        [](const QVLuckDrawPrize &, QObject *, std::function<void(const QImage &)> done) { done(QImage()); });
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 7);
    EXPECT_EQ(result->at(0).get(), result->at(2).get());
    EXPECT_NE(result->at(0).get(), result->at(1).get());
}
