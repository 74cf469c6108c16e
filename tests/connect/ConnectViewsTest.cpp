// The connect road's screens: the confirm pop-up and its terms rule, the billing confirm dialog, the terms
// dialog, the queue panel, the countdown, and the window's controller driven by the bridge's events.
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ConnectTestSupport.h"
#include "Controls/QVButton.h"
#include "Main/ViewController/ConnectStyle.h"
#include "Main/ViewController/QVCloudServiceProcolView.h"
#include "Main/ViewController/QVConnectController.h"
#include "Main/QVHomeConfirmView.h"
#include "Main/QVLineupActivityView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopAlertView.h"
#include "Main/ViewController/ConfirmEnterScreen/QVPopConfirmView.h"
#include "ScreenView/VideoView.h"
#include "UI/Design.h"
#include "home/HomeTestSupport.h"
#include "support/ui/UiActions.h"

using namespace connecttest;

namespace {

// The host is shown because a child widget only counts as visible when its ancestors are shown.
// The terms setting is stored outside the widgets, so each test here starts from "not accepted"
// and ticks or sets it itself.
struct Overlay : ::testing::Test
{
    void SetUp() override
    {
        host.resize(1140, 640);
        host.show();
        CloudTerms::setAccepted(false, false);
    }
    QWidget host;
};

// The last field asks for the terms controls. With it true, Confirm needs accepted terms; the
// FreeTimeUsedUp question further down passes false and is answered without them.
ConnectQuestion connectQuestion()
{
    return {ConnectQuestionKind::ConnectFree, QVConnectFlow::freeConnectText("30"), QString(), true};
}

} // namespace

// ----- confirm pop-up

TEST_F(Overlay, ConnectConfirmationNeedsTheTerms)
{
    QVPopAlertView pop(&host);
    QSignalSpy answers(&pop, &QVPopAlertView::answered);
    QSignalSpy terms(&pop, &QVPopAlertView::termsRequested);

    pop.showQuestion(connectQuestion());
    EXPECT_TRUE(pop.termsControlsShown());
    pop.ConfirmAction();
    EXPECT_FALSE(pop.isVisible());
    EXPECT_EQ(terms.count(), 1);
    EXPECT_EQ(answers.count(), 0) << "the question is dropped while the terms are not accepted";

    // Ticking accepts at once; Cancel always answers "no".
    pop.showQuestion(connectQuestion());
    // The tick is written to the stored terms at the click, not at an answer. That is why the
    // Cancel after it does not undo it, and why the third question, with no new tick, can be
    // confirmed.
    ASSERT_TRUE(qvtest::ui::click(pop.checkButton()));
    EXPECT_EQ(UserDefaults_getString(CloudTerms::kKey), "1");
    pop.CancelAction();
    // The signal carries the question's kind at index 0 and the yes or no at index 1.
    EXPECT_FALSE(answers.last().at(1).toBool());
    pop.showQuestion(connectQuestion());
    pop.ConfirmAction();
    EXPECT_TRUE(answers.last().at(1).toBool());
    EXPECT_EQ(terms.count(), 1);
}

TEST_F(Overlay, ServerLikeTextIsShownAsPlainTextAndDecidesNothing)
{
    QVPopAlertView pop(&host);
    QSignalSpy answers(&pop, &QVPopAlertView::answered);
    // The text holds markup and wording that could belong to another question. infoText() must
    // give it back character for character, and the answer must carry the kind that was passed in,
    // so what happens next never depends on the wording.
    pop.showQuestion({ConnectQuestionKind::FreeTimeUsedUp, "<b>确定要下机吗</b> 请重新下载!", QString(), false});
    EXPECT_EQ(pop.infoText(), "<b>确定要下机吗</b> 请重新下载!");
    pop.ConfirmAction();
    EXPECT_EQ(answers.last().at(0).value<ConnectQuestionKind>(), ConnectQuestionKind::FreeTimeUsedUp);
}

// ----- billing confirm dialog

// Where a part with a bottom-left design frame lies in a host as tall as the main window with its sidebar band
// (1140 x 710): frames over the whole dialog are measured in the nominal 1140 x 640 at the host's foot, frames
// inside a panel from that panel's bottom-left corner.
namespace {
constexpr int kHostHeight = 710;
// Turns a frame measured upwards from the container's bottom-left corner into a Qt rectangle
// measured downwards. QRect::bottom() is the last row inside, hence the + 1. The panel's {370,
// 188, 400, 288} in a host 710 high gets top 710 - (188 + 288) = 234. The line {0, 95, 400, 1}
// inside that panel, whose foot is at 522, gets left 370 and top 522 - 96 = 426.
QRect inHost(const QRectF &frame, const QRect &container = QRect(0, 0, 1140, kHostHeight))
{
    return QRect(container.x() + int(frame.x()), container.bottom() + 1 - int(frame.y() + frame.height()),
                 int(frame.width()), int(frame.height()));
}
// Parts may have different parents, so their own geometry() values cannot be compared; mapping the
// top-left corner to the host puts them all in one coordinate system.
QRect placed(const QWidget *part, const QWidget *host)
{
    return QRect(part->mapTo(host, QPoint(0, 0)), part->size());
}
} // namespace

TEST_F(Overlay, BillingDialogPanelTermsControlsAndAnswersSitAtTheirFrames)
{
    host.resize(1140, kHostHeight);
    QVSelectionModel selection;
    const Home::HwConfig config = Home::HwConfig::fromMap(hwConfig(6, "高级", 10, 10, 10, 10));
    // The three values in braces are whether the user is a member, the activity coins held, and
    // whether paying with coins is offered.
    QVPopConfirmView dialog(&host, config, {false, 100, true}, &selection);
    dialog.showOverHost();
    const QRect box = inHost(QRectF(370, 188, 400, 288));
    const struct
    {
        const char *name;
        QRectF frame;
        bool inPanel;
    } parts[] = {
        {"panel", {370, 188, 400, 288}, false},
        {"CouponImageView", {410, 385, 27, 27}, false},
        {"CouponBtn", {700, 385, 27, 27}, false},
        {"ActivityCoinImageView", {413, 359, 24, 24}, false}, // its picture's size in the middle of its 30 x 30
        {"BangerBtn", {700, 350, 27, 27}, false},
        {"CancelBtn", {397, 201, 140, 40}, false},
        {"ConfirmBtn", {605, 201, 140, 40}, false},
        {"lineView", {0, 95, 400, 1}, true},
        {"checkBtn", {97, 66, 30, 30}, true},
        {"procolBtn", {125, 66, 200, 30}, true},
    };
    // Parts are found by object name, so renaming one in the dialog makes its lookup here fail.
    // The frames marked inPanel are measured from the panel's own corner and go through box; the
    // others are measured from the foot of the whole host.
    for (const auto &part : parts) {
        SCOPED_TRACE(part.name);
        QWidget *widget = dialog.findChild<QWidget *>(QString::fromLatin1(part.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(placed(widget, &host), part.inPanel ? inHost(part.frame, box) : inHost(part.frame));
    }
    // A text lower than its line's frame keeps the frame's left edge and middle.
    for (const char *name : {"TitleLabel", "CouponLabel", "BangerLabel"}) {
        SCOPED_TRACE(name);
        QWidget *label = dialog.findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr);
        const QRectF frame = QString::fromLatin1(name) == QLatin1String("TitleLabel") ? QRectF(535, 440, 171, 17)
                           : QString::fromLatin1(name) == QLatin1String("CouponLabel") ? QRectF(436, 390, 271, 17)
                                                                                       : QRectF(436, 356, 271, 17);
        const QRect want = inHost(frame);
        // Only the left edge and the vertical middle are compared, since the label may be lower
        // than its frame. One row of slack covers QRect::center() rounding to whole pixels when
        // the two heights differ by an odd number.
        EXPECT_EQ(placed(label, &host).left(), want.left());
        EXPECT_LE(std::abs(placed(label, &host).center().y() - want.center().y()), 1);
    }
}

// Each price stands clear of its picture: as drawn, a run of the panel's own colour separates the points
// icon and the coin from their prices (the icon in its own colours, or the remote coin picture).
TEST_F(Overlay, BillingDialogPricesStandClearOfTheirPictures)
{
    host.resize(1140, kHostHeight);
    QVSelectionModel selection;
    // Members pay 4 x 48 = 192 points or 4 x 25 = 100 coins an hour, so both prices have three
    // digits, and the 180 coins held cover the hour.
    const Home::HwConfig config = Home::HwConfig::fromMap(hwConfig(6, "高级", 48, 48, 25, 25));
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote coin picture" : "no coin picture");
        QVPopConfirmView dialog(&host, config, {true, 180, true}, &selection);
        if (remote) {
            QImage square(30, 30, QImage::Format_ARGB32);
            square.fill(QColor(230, 180, 40));
            // This loader answers before it returns, so the picture is already set when the dialog
            // is drawn below.
            dialog.loadCoinIcon([square](QObject *, std::function<void(const QImage &)> done) { done(square); });
        }
        dialog.showOverHost();
        const QImage drawn = host.grab().toImage();
        const QColor panel = Design::rgb(43, 46, 59);
        // A column counts as bare when each of its pixels is within a summed channel difference of
        // 24 from the panel's colour. (51, 54, 67) is 8 off in each channel, 24 in all, and still
        // passes; one step more in a channel makes the column count as drawn on. The slack keeps
        // faint edge smoothing from ending a run.
        const auto bare = [&](int x, const QRect &rows) {
            for (int y = rows.top(); y <= rows.bottom(); ++y) {
                const QColor c = drawn.pixelColor(x, y);
                if (std::abs(c.red() - panel.red()) + std::abs(c.green() - panel.green())
                        + std::abs(c.blue() - panel.blue()) > 24)
                    return false;
            }
            return true;
        };
        for (const auto &[icon, price] : {std::pair{"CouponImageView", "CouponLabel"}, std::pair{"ActivityCoinImageView", "BangerLabel"}}) {
            SCOPED_TRACE(price);
            QWidget *picture = dialog.findChild<QWidget *>(QString::fromLatin1(icon));
            QWidget *label = dialog.findChild<QWidget *>(QString::fromLatin1(price));
            ASSERT_TRUE(picture && label);
            const QRect rows = placed(label, &host);
            // From the middle of the picture rightwards: past its last drawn column, the bare run up to the
            // price's first one.
            int x = placed(picture, &host).center().x();
            // With a picture, this walks out of it to the first bare column. Without one, the
            // middle of the empty place is bare already, so the loop stops at once and the gap
            // below is counted from there.
            while (x < rows.right() && !bare(x, rows))
                ++x;
            int gap = 0;
            while (x < rows.right() && bare(x, rows)) {
                ++x;
                ++gap;
            }
            // The second loop ends either at a drawn column, which is the price, or at the label's
            // right edge. Reaching the edge means that nothing was drawn, and without this check
            // an empty label would pass as a very wide gap.
            EXPECT_LT(x, rows.right()) << "no price drawn";
            EXPECT_GE(gap, 8) << "the price touches its picture";
        }
    }
}

TEST_F(Overlay, ConfirmPopUpTermsControlsSitAtTheirFramesOnThePanelClearOfTheTextAndAnswers)
{
    host.resize(1140, kHostHeight);
    QVPopAlertView pop(&host);
    pop.showQuestion(connectQuestion());
    QWidget *link = pop.findChild<QWidget *>(QStringLiteral("procolBtn"));
    ASSERT_NE(link, nullptr);
    // The box's top is 710 - (300 + 30) = 380. It covers x 470 to 499 and the link starts at 490,
    // so the two share ten columns.
    EXPECT_EQ(placed(pop.checkButton(), &host), inHost(QRectF(470, 300, 30, 30)));
    EXPECT_EQ(placed(link, &host), inHost(QRectF(490, 300, 200, 30)));
    const QRect panel = placed(pop.confirmButton()->parentWidget(), &host);
    QWidget *info = pop.findChild<QWidget *>(QStringLiteral("info_label"));
    ASSERT_NE(info, nullptr);
    // The box and the link are each compared with the text and the answer buttons but not with
    // each other, because their own frames overlap.
    for (QWidget *terms : {static_cast<QWidget *>(pop.checkButton()), link}) {
        EXPECT_TRUE(panel.contains(placed(terms, &host)));
        for (QWidget *other : {info, static_cast<QWidget *>(pop.confirmButton()), static_cast<QWidget *>(pop.cancelButton())})
            EXPECT_FALSE(placed(terms, &host).intersects(placed(other, &host))) << other->objectName().toStdString();
    }
    // The tick box lies over the link where they meet: a click on its middle reaches it.
    const QPoint middle = pop.checkButton()->mapTo(&host, pop.checkButton()->rect().center());
    // childAt() returns the topmost visible child at a point, which is the widget a real click
    // there would go to.
    EXPECT_EQ(host.childAt(middle), pop.checkButton());
}

TEST_F(Overlay, BillingDialogPricesPerHourForMembersAndGuests)
{
    QVSelectionModel selection;
    // Fees are per quarter hour and the dialog shows four quarters. Members read the second number
    // of each pair, 4 x 10 = 40 points and 4 x 9 = 36 coins; guests read the first, 4 x 15 = 60
    // points and 4 x 12 = 48 coins.
    Home::HwConfig config = Home::HwConfig::fromMap(hwConfig(2, "标准", 15, 10, 12, 9));
    QVPopConfirmView member(&host, config, {true, 0, true}, &selection);
    EXPECT_EQ(member.couponText(), "40/小时（VIP）");
    EXPECT_EQ(member.bangerText(), "36/小时（VIP）");
    QVPopConfirmView guest(&host, config, {false, 0, true}, &selection);
    EXPECT_EQ(guest.couponText(), "60/小时（您未激活会员资格）");
    EXPECT_EQ(guest.bangerText(), "48/小时（您未激活会员资格）");
}

TEST_F(Overlay, BillingDialogCoinsOnlyWhenTheyCoverAnHour)
{
    QVSelectionModel selection;
    selection.setBillingWay(2);
    Home::HwConfig config = Home::HwConfig::fromMap(hwConfig(6, "高级", 10, 10, 10, 10)); // 40 coins per hour
    CloudTerms::setAccepted(true, false);
    {
        QVPopConfirmView dialog(&host, config, {false, 39, true}, &selection);
        // 39 coins are one short of the hour's 40, so the choice is ignored: the money type stays
        // at points and the selection keeps way 2.
        dialog.SelectActivityCoin();
        EXPECT_EQ(dialog.monyType(), "CloudSpot");
        EXPECT_EQ(selection.billingWay(), 2u);
    }
    // Exactly 40 coins are enough, so the limit itself counts as covering the hour.
    QVPopConfirmView dialog(&host, config, {false, 40, true}, &selection);
    QSignalSpy answers(&dialog, &QVPopConfirmView::answered);
    dialog.showOverHost();
    ASSERT_TRUE(qvtest::ui::click(dialog.bangerButton()));
    EXPECT_EQ(dialog.monyType(), "ActivityCoin");
    // The way is written to the shared selection by the click, before any answer. Cancel then
    // reports MoneyType::Cancel but does not put the old way back.
    EXPECT_EQ(selection.billingWay(), 7u);
    dialog.CancelAction();
    ASSERT_EQ(answers.count(), 1);
    EXPECT_EQ(answers.last().at(0).value<MoneyType>(), MoneyType::Cancel);
    EXPECT_EQ(selection.billingWay(), 7u) << "the way chosen in the dialog stays";
}

// The coin row's icon: its place stays empty (drawn as the panel beneath it) until the remote picture
// arrives, and for good when none comes; a dialog gone before the answer is left alone; with the coins not
// offered nothing is asked.
TEST_F(Overlay, BillingDialogCoinIconFromTheLoaderElseNothing)
{
    host.resize(1140, kHostHeight);
    QVSelectionModel selection;
    const Home::HwConfig config = Home::HwConfig::fromMap(hwConfig(6, "高级", 10, 10, 10, 10));
    QImage coin(64, 64, QImage::Format_ARGB32);
    coin.fill(Qt::yellow);

    // Requests are kept unanswered so that the test picks the moment of each answer. The QPointer
    // turns null when the context object is destroyed, which shows whether a request is tied to
    // its dialog's life.
    std::vector<std::pair<QPointer<QObject>, std::function<void(const QImage &)>>> asked;
    const QVPopConfirmView::IconLoader loader = [&asked](QObject *context, std::function<void(const QImage &)> done) {
        asked.emplace_back(context, std::move(done));
    };
    // How far the coin row's place is from the bare panel, at its most different pixel.
    const auto markInPlace = [this](QVPopConfirmView &dialog) {
        // The dialog has to be shown before the grab, or the image would hold the bare host and
        // not the panel. The result is the largest summed channel difference in the icon's place.
        // Plain yellow (255, 255, 0) against the panel's (43, 46, 59) gives 212 + 209 + 59 = 480,
        // well over the 200 expected with a picture, while an empty place must stay within 6.
        dialog.showOverHost();
        const QImage drawn = host.grab().toImage();
        const QRect place = dialog.coinIconLabel()->geometry();
        const QColor panel = Design::rgb(43, 46, 59);
        int most = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                most = std::max(most, std::abs(c.red() - panel.red()) + std::abs(c.green() - panel.green()) +
                                          std::abs(c.blue() - panel.blue()));
            }
        return most;
    };

    QVPopConfirmView dialog(&host, config, {false, 100, true}, &selection);
    dialog.loadCoinIcon(loader);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(dialog.coinIconLabel()->text().isEmpty());
    EXPECT_LE(markInPlace(dialog), 6) << "nothing in the coin's place before its picture";
    asked[0].second(coin);
    EXPECT_TRUE(dialog.hasRemoteCoinIcon());
    EXPECT_FALSE(dialog.coinIconLabel()->pixmap().isNull());
    EXPECT_GT(markInPlace(dialog), 200) << "the picture in its place";
    dialog.close();

    QVPopConfirmView none(&host, config, {false, 100, true}, &selection);
    none.loadCoinIcon(loader);
    ASSERT_EQ(asked.size(), 2u);
    // A null image is how the loader says that no picture came.
    asked[1].second(QImage());
    EXPECT_FALSE(none.hasRemoteCoinIcon());
    EXPECT_TRUE(none.coinIconLabel()->text().isEmpty());
    EXPECT_LE(markInPlace(none), 6) << "no picture came: the place stays empty";
    none.close();

    // Made on the heap so that it can be destroyed while its request is still open. The callback
    // outlives it in asked, so the call made after the delete must find the dialog gone and do
    // nothing.
    auto *gone = new QVPopConfirmView(&host, config, {false, 100, true}, &selection);
    gone->loadCoinIcon(loader);
    ASSERT_EQ(asked.size(), 3u);
    delete gone;
    EXPECT_TRUE(asked[2].first.isNull()) << "the request's context goes with the dialog";
    asked[2].second(coin); // a late answer reaches nothing

    // The third value is false, so coins are not offered and the loader is not called: the count
    // stays at the three requests made above.
    QVPopConfirmView closed(&host, config, {false, 100, false}, &selection);
    closed.loadCoinIcon(loader);
    EXPECT_EQ(asked.size(), 3u) << "no coin option, no icon request";
}

TEST_F(Overlay, BillingDialogIconsStandInTheBlanksOfTheBalanceAndTheTip)
{
    QVSelectionModel selection;
    const Home::HwConfig config = Home::HwConfig::fromMap(hwConfig(6, "高级", 10, 10, 10, 10));
    QVPopConfirmView dialog(&host, config, {false, 100, true}, &selection);
    EXPECT_EQ(dialog.myCoinLabel()->text(), "(我的         100)");
    EXPECT_EQ(dialog.tipsLabel()->text(),
              "温馨提示，当选择     计算费用时，不够15分钟扣点时，将自动转为       计费");

    // Every icon laid over a line lies inside one run of blanks of that line, clear of its words.
    struct Line
    {
        QLabel *label;
        int icons;
    };
    // The number is how many icons belong on each line: one in the balance, two in the tip.
    // Counting them keeps the test from passing when an icon has gone missing or moved off its
    // line.
    for (const Line &line : {Line{dialog.myCoinLabel(), 1}, Line{dialog.tipsLabel(), 2}}) {
        const QString text = line.label->text();
        const QFontMetrics metrics(line.label->font());
        // The blanks are located by measuring the text in front of them, which only works for a
        // single line. Text that wrapped or was cut short would put its words at other places than
        // those measured.
        ASSERT_LE(metrics.horizontalAdvance(text), line.label->width()) << text.toStdString() << " does not fit one line";
        int found = 0;
        // The icons are siblings of the line's label, so they are searched for among the direct
        // children of its parent. Skipped are the label itself, labels that do not touch the line,
        // and labels wider than the line is high, which are not the small icons meant here.
        for (QLabel *icon : line.label->parentWidget()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (icon == line.label || !icon->geometry().intersects(line.label->geometry())
                || icon->width() > line.label->height())
                continue;
            const int left = icon->x() - line.label->x();
            const int right = left + icon->width();
            bool inBlanks = false;
            // Walks over each run of blanks. The widths of the text before the run and up to its
            // end give its pixel range from the label's left edge, and the icon has to lie wholly
            // within one such range. Setting start to end moves the search past the run, so the
            // loop always comes to an end.
            for (int start = text.indexOf(QLatin1Char(' ')); start >= 0; start = text.indexOf(QLatin1Char(' '), start)) {
                int end = start;
                while (end < text.size() && text[end] == QLatin1Char(' '))
                    ++end;
                const int from = metrics.horizontalAdvance(text.left(start));
                const int to = metrics.horizontalAdvance(text.left(end));
                inBlanks = inBlanks || (left >= from && right <= to);
                start = end;
            }
            EXPECT_TRUE(inBlanks) << "an icon at " << left << ".." << right << " covers words of " << text.toStdString();
            ++found;
        }
        EXPECT_EQ(found, line.icons) << text.toStdString();
    }
}

TEST_F(Overlay, BillingDialogConfirmNeedsTheTerms)
{
    QVSelectionModel selection;
    selection.setBillingWay(7);
    Home::HwConfig config = Home::HwConfig::fromMap(hwConfig(2, "标准", 3, 2));
    {
        // Way 7 was set beforehand and coins are not offered here, so the tests on this dialog
        // also show that opening and confirming it leave the selection alone.
        QVPopConfirmView dialog(&host, config, {false, 0, false}, &selection);
        QSignalSpy answers(&dialog, &QVPopConfirmView::answered);
        QSignalSpy terms(&dialog, &QVPopConfirmView::termsRequested);
        dialog.showOverHost();
        EXPECT_FALSE(dialog.bangerButton()->isVisible()) << "activity coins closed: points only";
        // Without accepted terms this asks for the terms and sends no answer at all, so whoever
        // waits for answered hears neither a yes nor a cancel.
        dialog.ConfirmAction();
        EXPECT_EQ(answers.count(), 0);
        EXPECT_EQ(terms.count(), 1);
    }
    QVPopConfirmView dialog(&host, config, {false, 0, false}, &selection);
    QSignalSpy answers(&dialog, &QVPopConfirmView::answered);
    QStringList announced;
    QObject observer;
    // The notification's map carries the new state under the same key as the stored setting, but
    // as "true", where the stored text for accepted is "1".
    Notification_register(CloudTerms::kChangedNotification, &observer,
                          [&](const QVariantMap &info) { announced << info.value(CloudTerms::kKey).toString(); });
    dialog.showOverHost();
    dialog.checkAction(); // tick, then confirm in the same dialog
    dialog.ConfirmAction();
    EXPECT_EQ(announced, QStringList{"true"});
    ASSERT_EQ(answers.count(), 1);
    // The answer follows the dialog's own choice, which starts at points. The selection still says
    // 7, as only a click on one of the two ways writes to it.
    EXPECT_EQ(answers.last().at(0).value<MoneyType>(), MoneyType::CloudSpot);
    EXPECT_EQ(selection.billingWay(), 7u) << "confirming without a click changes no way";
}

// ----- terms dialog

TEST_F(Overlay, TermsAgreeWaitsForTheTextAndAFailureOffersARetry)
{
    int calls = 0;
    std::function<void(const QString &, const QString &)> pending;
    // The loader only keeps the callback, which takes the text and an error, so the dialog stays
    // in its loading state until pending is called. A retry runs the loader again and replaces the
    // kept callback. The dialog is on the heap because it deletes itself after an answer.
    auto *dialog = new QVCloudServiceProcolView(&host, [&](QObject *, auto done) {
        ++calls;
        pending = done;
    });
    QPointer<QVCloudServiceProcolView> guard(dialog);
    dialog->showOverHost();
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    // Called directly because the button is disabled: the handler itself also has to refuse while
    // there is no text.
    dialog->ConfirmAction();
    EXPECT_FALSE(CloudTerms::accepted()) << "nothing to agree to yet";

    pending(QString(), "网络异常");
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    EXPECT_TRUE(dialog->statusText().contains("网络异常"));
    ASSERT_TRUE(qvtest::ui::click(dialog->retryButton()));
    EXPECT_EQ(calls, 2);
    pending("第一条 服务内容……", QString());
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    EXPECT_EQ(dialog->procolMsg(), "第一条 服务内容……");

    ASSERT_TRUE(qvtest::ui::click(dialog->confirmButton()));
    EXPECT_TRUE(CloudTerms::accepted());
    EXPECT_EQ(UserDefaults_getString(CloudTerms::kKey), "1");
    // The dialog goes by deferred deletion, which needs an event loop that this test does not run.
    // Sending those events by hand carries the deletion out, so the guard can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(Overlay, TermsRefusedStoresNoAndReturnsHome)
{
    // Starts from accepted terms so that the refusal has something to overwrite; from the
    // fixture's "not accepted" the check below would pass without any change being stored.
    CloudTerms::setAccepted(true, false);
    QStringList posted;
    QObject observer;
    Notification_register("kNotificationName_backToMain", &observer, [&](const QVariantMap &) { posted << "back"; });
    auto *dialog = new QVCloudServiceProcolView(&host, [](QObject *, auto done) { done("条款", QString()); });
    dialog->showOverHost();
    dialog->CancelAction();
    EXPECT_FALSE(CloudTerms::accepted());
    EXPECT_EQ(UserDefaults_getString(CloudTerms::kKey), "0");
    EXPECT_EQ(posted, QStringList{"back"});
}

TEST_F(Overlay, TermsDialogPartsSitAtTheirPlacesInThePanel)
{
    // The panel (480 x 327) stands at its frame in the window's nominal area at the host's foot; its parts
    // are placed from its bottom-left corner, so seen from its top: y = 327 - (bottom + height).
    struct Place
    {
        const char *name;
        QRect rect;
    };
    // Worked out from the top, the title starts at 33, the text fills rows 68 to 242, the line is
    // at 266 and the answers start at 276.
    const Place places[] = {
        {"titleLabel", QRect(0, 327 - (254 + 40), 480, 40)},
        {"procolMsgTextView", QRect(20, 327 - (84 + 175), 440, 175)},
        {"lineView", QRect(0, 327 - (60 + 1), 480, 1)},
        {"CancelBtn", QRect(66, 327 - (11 + 40), 140, 40)},
        {"ConfirmBtn", QRect(274, 327 - (11 + 40), 140, 40)},
    };
    host.resize(1140, kHostHeight);
    auto *dialog = new QVCloudServiceProcolView(&host, [](QObject *, auto done) { done("条款", QString()); });
    dialog->showOverHost();
    QWidget *panel = dialog->confirmButton()->parentWidget();
    // The panel's top in the host is 710 - (156 + 327) = 227.
    EXPECT_EQ(panel->geometry(), inHost(QRectF(330, 156, 480, 327)));
    for (const Place &p : places) {
        QWidget *part = panel->findChild<QWidget *>(QString::fromLatin1(p.name));
        ASSERT_NE(part, nullptr) << p.name;
        EXPECT_EQ(part->geometry(), p.rect) << p.name;
    }
    // The answers stay clear of the text they answer.
    EXPECT_LT(panel->findChild<QWidget *>(QStringLiteral("procolMsgTextView"))->geometry().bottom(),
              panel->findChild<QWidget *>(QStringLiteral("lineView"))->geometry().top());
    dialog->CancelAction();
}

// ----- queue panel and countdown

TEST(QueuePanel, PartsSitAtTheirPlacesInTheLeftBox)
{
    // The layout (330 x 650, origin bottom-left, its top 20 points above the 630-point panel) as seen from
    // the panel's top: y = 650 - 20 - (bottom + height).
    struct Place
    {
        const char *name;
        QRect rect;
    };
    // From the panel's top the grey square comes to 160 and the text under it to 265, the
    // auto-enter row to 305 and 315, the two buttons to 365 and 415, and the last label to 470.
    // The left edge 330 / 2 - 90 is 75.
    const Place places[] = {
        {"sub_box", QRect(135, 650 - 20 - (390 + 80), 80, 80)},
        {"showLabel", QRect(75, 650 - 20 - (340 + 25), 200, 25)},
        {"ChooseBtn", QRect(60, 650 - 20 - (650 / 2 - 40 + 40), 40, 40)},
        {"lineUpLabel", QRect(330 / 2 - 90, 650 - 20 - (650 / 2 - 50 + 40), 200, 40)},
        {"CancelBtn", QRect(330 / 2 - 90, 650 - 20 - (650 / 2 - 100 + 40), 200, 40)},
        {"switchRoomBtn", QRect(330 / 2 - 90, 650 - 20 - (650 / 2 - 150 + 40), 200, 40)},
        {"switchLabel", QRect(330 / 2 - 90, 650 - 20 - (120 + 40), 200, 40)},
    };
    QVLineupActivityView panel;
    panel.resize(330, 630);
    panel.show();
    for (const Place &p : places) {
        QWidget *part = panel.findChild<QWidget *>(QString::fromLatin1(p.name));
        ASSERT_NE(part, nullptr) << p.name;
        EXPECT_EQ(part->geometry(), p.rect) << p.name;
    }
    // A wider left box keeps the layout centred.
    panel.resize(390, 630);
    // The box is 60 wider, and centring puts half of that on the left: 75 + 30 = 105.
    EXPECT_EQ(panel.findChild<QWidget *>(QStringLiteral("CancelBtn"))->geometry().left(), 75 + 30);
    // A taller one keeps every part's distance from the foot.
    panel.resize(330, 640);
    // With ten more points of height the distance from the foot stays, so seen from the top each
    // part moves down by ten; the grey square goes from 160 to 170.
    for (const Place &p : places)
        EXPECT_EQ(panel.findChild<QWidget *>(QString::fromLatin1(p.name))->geometry(), p.rect.translated(0, 10)) << p.name;
}

// The spinner turns on a white 50-point square 10 points in from the grey square's left and bottom edges.
TEST(QueuePanel, SpinnerTurnsOnItsWhiteSquareInsideTheGreyOne)
{
    QVLineupActivityView panel;
    panel.resize(330, 630);
    panel.show();
    const QRect grey = panel.findChild<QWidget *>(QStringLiteral("sub_box"))->geometry();
    // The grey square is 80 high, so a top offset of 20 and a height of 50 leave the 10 points at
    // its foot.
    EXPECT_EQ(panel.spinnerFrame(), QRect(grey.left() + 10, grey.top() + 20, 50, 50));
    const QImage drawn = panel.grab().toImage();
    const auto near = [](const QColor &c, const QColor &want) {
        return std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) <= 6;
    };
    // The white square's corners (clear of the spokes) and the grey square's rim outside it.
    const QRect white = panel.spinnerFrame();
    // Points two pixels in from the corners avoid both the square's edge and the round spinner in
    // its middle.
    for (const QPoint &p : {white.topLeft() + QPoint(2, 2), white.topRight() + QPoint(-2, 2),
                            white.bottomLeft() + QPoint(2, -2), white.bottomRight() + QPoint(-2, -2)})
        EXPECT_TRUE(near(drawn.pixelColor(p), Qt::white)) << p.x() << "," << p.y();
    // The first point lies in the 20 rows above the white square, the second in the 20 columns to
    // its right, so both show the grey alone.
    for (const QPoint &p : {QPoint(grey.center().x(), grey.top() + 10), QPoint(grey.right() - 10, grey.center().y())})
        EXPECT_TRUE(near(drawn.pixelColor(p), QColor(150, 150, 150))) << p.x() << "," << p.y();
}

TEST(QueuePanel, PositionTickBoxAndButtons)
{
    // The tick is a stored setting shared with other tests, so it is set before the panel is
    // built; the first click must then take it to "0" and the second back to "1".
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("lineupIsSelect"));
    QVLineupActivityView panel;
    panel.show();
    QSignalSpy exits(&panel, &QVLineupActivityView::exitLineup);
    panel.showLineup(3, 2);
    EXPECT_EQ(panel.showText(), "排在第3名，等待2分钟");
    EXPECT_TRUE(panel.isSpinning());

    ASSERT_TRUE(qvtest::ui::click(panel.chooseButton()));
    EXPECT_EQ(UserDefaults_getString("lineupIsSelect"), "0");
    ASSERT_TRUE(qvtest::ui::click(panel.chooseButton()));
    EXPECT_EQ(UserDefaults_getString("lineupIsSelect"), "1");

    ASSERT_TRUE(qvtest::ui::click(panel.cancelButton()));
    ASSERT_TRUE(qvtest::ui::click(panel.switchRoomButton()));
    ASSERT_EQ(exits.count(), 2);
    // Both buttons emit the same signal. Its argument tells them apart: false for just leaving the
    // queue, true for leaving it to switch rooms.
    EXPECT_FALSE(exits.at(0).at(0).toBool());
    EXPECT_TRUE(exits.at(1).at(0).toBool());

    panel.setAutoEnterHidden(true);
    EXPECT_TRUE(panel.autoEnterHidden());
}

TEST_F(Overlay, CountdownCountsExpiresOnceAndEnterStopsIt)
{
    qvtest::ManualClock clock;
    QVHomeConfirmView view(&host, &clock);
    QSignalSpy expired(&view, &QVHomeConfirmView::expired);
    QSignalSpy entered(&view, &QVHomeConfirmView::enterRequested);

    // A start of 0 expires at once and stays with the expiry text; enter only closes it.
    EXPECT_FALSE(view.showWithTimer(0));
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.text().contains("系统已自动为您取消排队"));
    EXPECT_EQ(expired.count(), 1);
    ASSERT_TRUE(qvtest::ui::click(view.enterButton()));
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(entered.count(), 0) << "an expired countdown cannot confirm a machine";
    expired.clear();

    ASSERT_TRUE(view.showWithTimer(3));
    EXPECT_TRUE(view.text().contains("(3)"));
    clock.advance(1);
    EXPECT_TRUE(view.text().contains("(2)"));
    view.showWithTimer(3); // a second start replaces the count
    clock.advance(1);
    // After the restart one second takes 3 to 2. If the first start's ticks were still coming as
    // well, the text would already read 1.
    EXPECT_TRUE(view.text().contains("(2)")) << "the count does not run twice as fast";
    clock.advance(1);
    EXPECT_TRUE(view.text().contains("(1)"));
    clock.advance(1);
    // A count that runs out hides the view, unlike the start of 0 above, which stays open with the
    // same expiry text.
    EXPECT_FALSE(view.isVisible());
    EXPECT_TRUE(view.text().contains("系统已自动为您取消排队"));
    EXPECT_EQ(expired.count(), 1);
    clock.advance(5);
    EXPECT_EQ(expired.count(), 1);
    // Calls the handler directly, as a closed view cannot be clicked. Once expired, it must not
    // emit enterRequested.
    view.enterAction();
    EXPECT_EQ(entered.count(), 0) << "a closed countdown cannot confirm a machine";

    view.showWithTimer(10);
    ASSERT_TRUE(qvtest::ui::click(view.enterButton()));
    EXPECT_EQ(entered.count(), 1);
    EXPECT_FALSE(view.isCounting());
    // Twenty seconds is past the end of the count of ten, so a timer left running after Enter
    // would have raised the expired count to 2.
    clock.advance(20);
    EXPECT_EQ(expired.count(), 1);
}

// The count keeps a second a tick on its own grid: ticks that each run late do not stretch it.
TEST_F(Overlay, CountdownKeepsItsPeriodWhenEachTickRunsLate)
{
    qvtest::ManualClock clock;
    qvtest::LateClock late(clock, 0.4);
    QVHomeConfirmView view(&host, &late);
    QSignalSpy expired(&view, &QVHomeConfirmView::expired);
    ASSERT_TRUE(view.showWithTimer(10));
    // Ticks at 1.4, 2.4, ... 10.4 s (one-shots re-armed from each late tick would come at 1.4, 2.8, ...).
    clock.advance(10.3);
    // By 10.3 s nine ticks have run, the last at 9.4, which leaves 1. If each late tick started
    // the next second, they would come 1.4 s apart, and only seven would have run, leaving 3. The
    // further 0.2 s takes the clock past 10.4, where the tenth tick ends the count.
    EXPECT_TRUE(view.text().contains("(1)")) << view.text().toStdString();
    EXPECT_EQ(expired.count(), 0);
    clock.advance(0.2);
    EXPECT_EQ(expired.count(), 1);
}

// ----- the window's controller, driven by the bridge's events

namespace {

// Runs the controller with its pages and dialogs on the base fixture's parts. The controller makes
// its own flow from the same requests, commands, user and selection, so sent() and commands show
// what that flow does. The host declared here hides the base's recording host: host.calls in these
// tests lists the window's pages, not the lines described for RecordingHost.
class Road : public Flow
{
protected:
    void SetUp() override
    {
        Flow::SetUp();
        // The event object is put in place before the controller is built, so that it is already
        // there for anything the controller connects to.
        EngineEvents::install(&events);
        host.window.show();
        QVConnectController::Deps deps;
        deps.flow.requests = &requests;
        deps.flow.commands = &commands;
        deps.flow.user = &user;
        deps.flow.selection = &selection;
        deps.flow.clock = &clock;
        deps.flow.speedTestRunning = [] { return false; };
        // Read anew at each request, so a test may change record after set-up and before it
        // presses connect.
        deps.flow.userRecord = [this] { return record; };
        deps.home.table.speedTestRunning = [] { return false; };
        deps.home.table.startSpeedTest = [] {};
        // The offers and the coin icon are answered at once with nothing, so no test here waits
        // for outside data.
        deps.home.loadOffers = [](QObject *, auto done) { done({}); };
        deps.handOver = [this](const QString &type) { handOvers << type; };
        deps.showSummary = [this] { ++summaries; };
        deps.coinIconLoader = [](QObject *, std::function<void(const QImage &)> done) { done(QImage()); };
        controller = std::make_unique<QVConnectController>(host, deps, nullptr);
        queue.reset(controller->makeQueuePage());
        home.reset(controller->makeHomePage());
    }
    // The installed pointer leads to a member of this fixture, so it is taken out before the
    // members are destroyed.
    void TearDown() override { EngineEvents::install(nullptr); }

    EngineEvents events;
    FakeEngineEvents fake{&events};
    hometest::RecordingMainHost host;
    // Declared after events and host so that it is destroyed before them, and before the two pages
    // so that these go first of all.
    std::unique_ptr<QVConnectController> controller;
    std::unique_ptr<QWidget> queue;
    std::unique_ptr<QWidget> home;
    QStringList handOvers;
    int summaries = 0;
};

} // namespace

TEST_F(Road, ConfirmedRequestQueueCountdownEnterAndHandOver)
{
    CloudTerms::setAccepted(true, false);
    // With auto-enter off, a free machine opens the countdown; with "1" the flow would confirm the
    // machine at once and there would be no button to click.
    UserDefaults_save(QStringLiteral("0"), QVConnectFlow::kAutoEnterKey);
    selection.setBillingWay(2);
    selection.setTypeId(5);
    controller->homePage()->startConnect();
    ASSERT_NE(controller->popAlertView(), nullptr);
    ASSERT_TRUE(controller->popAlertView()->isVisible());
    ASSERT_TRUE(qvtest::ui::click(controller->popAlertView()->confirmButton()));
    // Two bytes of packet number, low byte first (0x02D2 = 722), two bytes of body length (2),
    // then the body: billing way 2 and configuration 5.
    EXPECT_EQ(sent(), (std::vector<std::string>{"D2 02 02 00 02 05"}));

    fake.lineUpTime(3, 2);
    EXPECT_EQ(host.calls.last(), "page:queue");
    EXPECT_EQ(controller->queuePage()->showText(), "排在第3名，等待2分钟");
    // While the user waits, the session's graphics are made ready (once the queue panel has been drawn).
    QCoreApplication::processEvents();
    EXPECT_TRUE(VideoView::graphicsPrepared());
    fake.lineUpSuccess(30);
    ASSERT_NE(controller->countdownView(), nullptr);
    EXPECT_TRUE(controller->countdownView()->isVisible());
    ASSERT_TRUE(qvtest::ui::click(controller->countdownView()->enterButton()));
    // Packet 0x0301 = 769 with a length of 0: entering the machine is confirmed without a body.
    EXPECT_EQ(sent().back(), "01 03 00 00");

    fake.lineUpMessage("正在启动云电脑");
    // A message with text is progress for the user to read; only the empty one means that the
    // session can be handed over.
    EXPECT_TRUE(handOvers.isEmpty());
    fake.lineUpMessage(QString());
    EXPECT_EQ(handOvers, QStringList{"startConnect"});
}

TEST_F(Road, TermsNotAcceptedOpensTheTermsDialogAndSendsNothing)
{
    selection.setBillingWay(2);
    selection.setTypeId(5);
    controller->homePage()->startConnect();
    // The pop-up drops its question and asks for the terms; the controller answers that by opening
    // the terms dialog on the main window, which is why it is looked up there and not in the
    // pop-up.
    ASSERT_TRUE(qvtest::ui::click(controller->popAlertView()->confirmButton()));
    EXPECT_TRUE(sink.packets.empty());
    auto dialogs = host.window.findChildren<QVCloudServiceProcolView *>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0]->isVisible());
}

TEST_F(Road, LeavingTheQueueAndAClosedQueueBringTheHomePanelBack)
{
    CloudTerms::setAccepted(true, false);
    selection.setBillingWay(2);
    selection.setTypeId(5);
    controller->homePage()->startConnect();
    controller->popAlertView()->ConfirmAction();
    fake.lineUpTime(1, 1);
    controller->queuePage()->CancelAction();
    // Leaving goes out as an engine command and not as a platform packet, and the home page is
    // back without waiting for a reply.
    EXPECT_EQ(commands.methods(), QStringList{"vClienSendExitLineUp"});
    EXPECT_EQ(host.calls.last(), "page:home");

    // What crossed the leave brings no queue back and hands nothing over.
    fake.lineUpTime(1, 1);
    EXPECT_EQ(host.calls.last(), "page:home");
    fake.lineUpClose();
    EXPECT_EQ(host.calls.last(), "page:home");
    EXPECT_FALSE(user.lineUp());
    fake.lineUpMessage(QString());
    EXPECT_TRUE(handOvers.isEmpty());

    // Asked for again (once the button is back), the free configuration's queue comes without its auto-enter.
    clock.advance(1);
    controller->homePage()->startConnect();
    controller->popAlertView()->ConfirmAction();
    fake.lineUpTime(1, 1);
    EXPECT_EQ(host.calls.last(), "page:queue");
    EXPECT_TRUE(controller->queuePage()->autoEnterHidden()) << "free configuration: no auto-enter after leaving";
}

// The free configuration's queue asked for again after a leave comes without its auto-enter choice; left, the
// queue of a paid configuration asked for next has the choice back, ticked or not as it stands.
TEST_F(Road, APaidConfigurationsQueueAfterTheFreeOnesHasItsAutoEnterChoiceBack)
{
    CloudTerms::setAccepted(true, false);
    selection.setBillingWay(2);
    selection.setTypeId(5);
    // The first pass asks fresh and sees the choice; the second comes after a leave and finds it
    // hidden. Both leave again, so the paid request below starts from the hidden state.
    for (int asked = 0; asked < 2; ++asked) {
        clock.advance(1);
        controller->homePage()->startConnect();
        controller->popAlertView()->ConfirmAction();
        fake.lineUpTime(1, 1);
        ASSERT_EQ(host.calls.last(), "page:queue");
        EXPECT_EQ(controller->queuePage()->autoEnterHidden(), asked == 1);
        controller->queuePage()->CancelAction();
        ASSERT_EQ(host.calls.last(), "page:home");
    }

    selection.setTypeId(2);
    clock.advance(1);
    controller->homePage()->startConnect();
    QVPopConfirmView *billing = nullptr;
    // Dialogs of this class may stay in the window after they are closed, so the visible one is
    // picked and not simply the first found.
    for (QVPopConfirmView *dialog : host.window.findChildren<QVPopConfirmView *>())
        billing = dialog->isVisible() ? dialog : billing;
    ASSERT_NE(billing, nullptr);
    ASSERT_TRUE(qvtest::ui::click(billing->confirmButton()));
    fake.lineUpTime(2, 1);
    ASSERT_EQ(host.calls.last(), "page:queue");
    QVLineupActivityView *queue = controller->queuePage();
    EXPECT_FALSE(queue->autoEnterHidden()) << "the paid configuration's queue offers no choice of auto-entering";
    // isVisibleTo() asks whether the button would show if the panel did. isVisible() would also
    // depend on whether the test put the page into a shown window.
    EXPECT_TRUE(queue->chooseButton()->isVisibleTo(queue));
}

TEST_F(Road, AMachineFreeWithNoTimeLeftSaysTheQueueWasCancelled)
{
    CloudTerms::setAccepted(true, false);
    UserDefaults_save(QStringLiteral("0"), QVConnectFlow::kAutoEnterKey);
    selection.setBillingWay(2);
    selection.setTypeId(5);
    controller->homePage()->startConnect();
    ASSERT_TRUE(qvtest::ui::click(controller->popAlertView()->confirmButton()));
    fake.lineUpTime(1, 1);
    // Drops the queue request, so that the check for no packets at the end speaks only of what
    // happens from the free machine on.
    sink.packets.clear();

    // Zero seconds expire the countdown the moment it opens. The flow then leaves the queue and
    // brings the home page back, while the view stays up to explain, and its button only closes
    // it.
    fake.lineUpSuccess(0);
    EXPECT_EQ(host.calls.last(), "page:home");
    EXPECT_FALSE(user.lineUp());
    QVHomeConfirmView *countdown = controller->countdownView();
    ASSERT_NE(countdown, nullptr);
    EXPECT_TRUE(countdown->isVisible()) << "the user is told why the queue went";
    EXPECT_TRUE(countdown->text().contains("由于您长时间未进入云电脑"));
    EXPECT_TRUE(countdown->text().contains("系统已自动为您取消排队"));
    ASSERT_TRUE(qvtest::ui::click(countdown->enterButton()));
    EXPECT_FALSE(countdown->isVisible());
    EXPECT_TRUE(sink.packets.empty()) << "no machine is confirmed from an expired countdown";
}

// The machine-free countdown lays a half-transparent mid grey over the whole window: each pixel outside its
// panel is half the window beneath and half RGB(128, 128, 128).
TEST_F(Road, TheMachineFreeCountdownGreysTheWindowHalfOver)
{
    CloudTerms::setAccepted(true, false);
    UserDefaults_save(QStringLiteral("0"), QVConnectFlow::kAutoEnterKey);
    selection.setBillingWay(2);
    selection.setTypeId(5);
    // A strong colour unlike the grey makes the blend easy to see: (20, 200, 60) under the layer
    // should come out near (74, 164, 94).
    Design::setBackground(&host.window, QColor(20, 200, 60));
    host.window.setAutoFillBackground(true);
    controller->homePage()->startConnect();
    ASSERT_TRUE(qvtest::ui::click(controller->popAlertView()->confirmButton()));
    fake.lineUpTime(1, 1);
    fake.lineUpSuccess(30);
    QVHomeConfirmView *countdown = controller->countdownView();
    ASSERT_NE(countdown, nullptr);
    ASSERT_TRUE(countdown->isVisible());

    // Both grabs are of the same window with only the countdown switched off and on, so each pixel
    // is compared with what really lies beneath it and not with an assumed colour.
    countdown->setVisible(false);
    const QImage under = host.window.grab().toImage();
    countdown->setVisible(true);
    const QImage over = host.window.grab().toImage();
    const QPoint corners[] = {{4, 4}, {countdown->width() - 5, 4}, {4, countdown->height() - 5},
                              {countdown->width() - 5, countdown->height() - 5}};
    for (const QPoint &p : corners) {
        const QPoint at = countdown->mapTo(&host.window, p);
        const QColor below = under.pixelColor(at);
        const QColor seen = over.pixelColor(at);
        const auto half = [](int beneath) { return (beneath + 128) / 2; };
        // A difference of 3 is allowed because blending rounds, and a half-transparent layer in
        // 8-bit steps is not exactly one half.
        EXPECT_NEAR(seen.red(), half(below.red()), 3) << at.x() << "," << at.y();
        EXPECT_NEAR(seen.green(), half(below.green()), 3) << at.x() << "," << at.y();
        EXPECT_NEAR(seen.blue(), half(below.blue()), 3) << at.x() << "," << at.y();
    }
}

TEST_F(Road, CancellingTheBillingDialogSendsNothingButCountsAsAConfirmation)
{
    CloudTerms::setAccepted(true, false);
    selection.setBillingWay(2);
    selection.setTypeId(2);
    controller->homePage()->startConnect();
    auto dialogs = host.window.findChildren<QVPopConfirmView *>();
    ASSERT_EQ(dialogs.size(), 1);
    ASSERT_TRUE(qvtest::ui::clickText(dialogs[0], QStringLiteral("取消")));
    EXPECT_TRUE(sink.packets.empty());
    // The flow takes any answer of the billing dialog as the end of its question,
    // MoneyType::Cancel included, so isConfirm() is true although no request went out.
    EXPECT_TRUE(controller->flow()->isConfirm());
}

// The billing dialog's choice is the way the session is asked for and kept: the coins (a member's price here, 36
// an hour against the 40 coins held, where a guest's would be 48), the points, or the points again after the
// coins. The way kept decides what the log-off shows later (the points' summary).
namespace {
struct BillingChoice
{
    const char *name;
    // Pressed in this order before Confirm; an empty list confirms the dialog as it opens.
    std::vector<const char *> clicks; // "coins", "points"
    std::string request;
    unsigned way;
};
// GoogleTest finds this function by its name and prints the case's name in messages instead of the
// struct's raw bytes.
void PrintTo(const BillingChoice &c, std::ostream *os)
{
    *os << c.name;
}
class BillingDialogChoice : public Road, public ::testing::WithParamInterface<BillingChoice>
{
protected:
    void TearDown() override
    {
        // The setting is stored beyond the test, so the value from before is put back for the
        // tests that follow.
        UserDefaults_save(coinsOpenBefore, QStringLiteral("isActivityCoinStatusModel"));
        Road::TearDown();
    }
    // Read while the fixture is constructed, which is before SetUp and before the test body sets
    // its own value.
    QVariant coinsOpenBefore = UserDefaults_getString(QStringLiteral("isActivityCoinStatusModel"));
};
} // namespace

TEST_P(BillingDialogChoice, IsTheWayTheSessionIsAskedFor)
{
    const BillingChoice &c = GetParam();
    // Replaces the list from set-up. The four fees differ, so a price taken from the wrong column
    // would show: a member pays 8 x 4 = 32 points an hour here, or 9 x 4 = 36 coins.
    QVHwConfigModel::saveHwConfigData({hwConfig(5, "免费", 0, 0), hwConfig(6, "高级", 10, 8, 12, 9)});
    record["vipLevel"] = 1;
    record["chestTimes"] = 40;
    UserDefaults_save(QStringLiteral("1"), QStringLiteral("isActivityCoinStatusModel"));
    CloudTerms::setAccepted(true, false);
    selection.setBillingWay(2);
    selection.setTypeId(6);
    controller->homePage()->startConnect();
    auto dialogs = host.window.findChildren<QVPopConfirmView *>();
    ASSERT_EQ(dialogs.size(), 1);
    ASSERT_TRUE(dialogs[0]->isVisible());
    for (const char *click : c.clicks) {
        QPushButton *button = std::string(click) == "coins" ? dialogs[0]->bangerButton() : dialogs[0]->couponButton();
        ASSERT_TRUE(qvtest::ui::click(button)) << click;
    }
    ASSERT_TRUE(qvtest::ui::click(dialogs[0]->confirmButton()));
    // The last two bytes are the way and the configuration, so choosing coins changes 02 06 to 07
    // 06. Comparing the whole list also shows that the clicks inside the dialog sent nothing of
    // their own.
    EXPECT_EQ(sent(), (std::vector<std::string>{c.request}));
    EXPECT_EQ(user.blType(), c.way);
    EXPECT_EQ(selection.billingWay(), c.way);
}

// The third case shows that the last click decides: the way goes from 2 to 7 and back to 2. The
// name of each case becomes part of a test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Road, BillingDialogChoice,
                         ::testing::Values(BillingChoice{"Points", {}, "D2 02 02 00 02 06", 2},
                                           BillingChoice{"Coins", {"coins"}, "D2 02 02 00 07 06", 7},
                                           BillingChoice{"CoinsThenPoints", {"coins", "points"}, "D2 02 02 00 02 06", 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// The terms controls come with the first connect confirmation and stay on the pop-up: a log-off question asked
// after one needs the terms accepted like the connect questions, one asked before none does not.
namespace {
struct TermsCase
{
    const char *name;
    bool connectAskedFirst;
    bool accepted;
    bool termsShown; // on the log-off question
    bool stops;      // Confirm stops the cloud computer; otherwise the terms dialog comes
};
void PrintTo(const TermsCase &c, std::ostream *os)
{
    *os << c.name;
}
class TermsOnLaterQuestions : public Road, public ::testing::WithParamInterface<TermsCase>
{
};
} // namespace

TEST_P(TermsOnLaterQuestions, LogOffConfirm)
{
    const TermsCase &c = GetParam();
    CloudTerms::setAccepted(c.accepted, false);
    selection.setBillingWay(2);
    selection.setTypeId(5);
    // The connect question is opened and cancelled only for what it leaves on the pop-up, which
    // the log-off question then uses again.
    if (c.connectAskedFirst) {
        controller->homePage()->startConnect();
        ASSERT_TRUE(controller->popAlertView()->isVisible());
        ASSERT_TRUE(qvtest::ui::click(controller->popAlertView()->cancelButton()));
    }
    // The user is made to hold a session only now, after the connect question, and reloadView()
    // lets the home page take that up before log-off is pressed.
    user.setReconnect(true);
    user.setBlType(2);
    controller->homePage()->reloadView();
    controller->homePage()->DownConnect();
    ASSERT_TRUE(controller->popAlertView()->isVisible());
    EXPECT_EQ(controller->popAlertView()->termsControlsShown(), c.termsShown);
    ASSERT_TRUE(qvtest::ui::click(controller->popAlertView()->confirmButton()));
    EXPECT_EQ(commands.methods().contains("vClienCmdServiceStop"), c.stops);
    // Exactly one of two things happens on Confirm: the stop command goes out and no terms dialog
    // exists, or one terms dialog opens and no command is sent.
    EXPECT_EQ(host.window.findChildren<QVCloudServiceProcolView *>().size(), c.stops ? 0 : 1);
}

// In the second case the controls are left over and the terms are not accepted, so Confirm opens
// the terms dialog. The third has the same controls but accepted terms, so the stop goes through.
INSTANTIATE_TEST_SUITE_P(Road, TermsOnLaterQuestions,
                         ::testing::Values(TermsCase{"BeforeAnyConnectQuestionNotAccepted", false, false, false, true},
                                           TermsCase{"AfterAConnectQuestionNotAccepted", true, false, true, false},
                                           TermsCase{"AfterAConnectQuestionAccepted", true, true, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Road, LogOffPendingUntilTheEngineConfirms)
{
    user.setReconnect(true);
    user.setBlType(2);
    selection.setBillingWay(2);
    selection.setTypeId(2);
    controller->homePage()->reloadView();
    controller->homePage()->DownConnect();
    // No connect question came before in this test, so the pop-up has no terms controls and
    // Confirm goes through whatever the terms setting is.
    ASSERT_TRUE(qvtest::ui::click(controller->popAlertView()->confirmButton()));
    EXPECT_EQ(commands.methods(), QStringList{"vClienCmdServiceStop"});
    // Disabled from the stop command until the engine reports the exit, so a second press cannot
    // send the command again.
    EXPECT_FALSE(controller->homePage()->downConnectButton()->isEnabled());
    // Only this event ends the session for the program: it clears reconnect, brings the connect
    // button back and shows the summary, once.
    fake.exitComputer();
    EXPECT_FALSE(user.reconnect());
    EXPECT_TRUE(controller->homePage()->connectButton()->isVisibleTo(controller->homePage()));
    EXPECT_EQ(summaries, 1);
}
