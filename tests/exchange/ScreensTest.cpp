// Screenshots of the points exchange against the live test web service: the shop, both exchange dialogs,
// the delivery-address dialog and the two record pages. No text may be clipped.
#include <gtest/gtest.h>

#include "ExchangeTestSupport.h"
#include "Moudule/IntergralExchange/QVInterExchangeBackView.h"
#include "Moudule/IntergralExchange/QVIntegralExchangeRecordView.h"
#include "Moudule/IntergralExchange/QVIntegralRecordView.h"
#include "Moudule/IntergralExchange/QVIntergralExchangeView.h"
#include "Moudule/IntergralExchange/QVWriteAddView.h"
#include "UI/ClipCheck.h"
#include "support/ui/ManualClock.h"
#include "support/ui/ScreenGrab.h"

namespace {

QString scaled(const char *name)
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return QString::fromLatin1(name) +
           (scale.isEmpty() || scale == "1" ? QString() : QStringLiteral("@%1x").arg(QString::fromLatin1(scale)));
}

// Uses EXPECT rather than ASSERT, so a page with clipped text fails the test but its screenshot
// and the later pages are still taken. The failure message describes the clipped texts.
void expectNoClipping(QWidget *root)
{
    const auto clipped = Design::findClippedText(root);
    EXPECT_TRUE(clipped.isEmpty()) << Design::describe(clipped).toStdString();
}

// The shop as the main window shows it: in its content area, taller than the shop's design.
constexpr int kContentHeight = 640;

// Views built by the tests hold on to the window and the clock. Members are destroyed in reverse
// order, so the window goes before the clock; keep the clock declared first.
struct Screens : exchangetest::LiveService
{
    qvtest::ManualClock clock;
    QWidget window;

    void SetUp() override
    {
        LiveService::SetUp();
        window.resize(810, kContentHeight);
        host.cover = &window;
    }

    // Lets animations and pending events run out. The predicate never becomes true, so the loop
    // lasts the whole ms of real time, while each poll moves the manual clock on by 0.1 s;
    // animation time therefore depends on the number of polls, not on ms.
    void settle(int ms = 300)
    {
        spinUntil([this] {
            clock.advance(0.1);
            return false;
        }, ms);
    }
};

TEST_F(Screens, ShopDialogsAndRecordPages)
{
    storeAddress();
    // An exchange of each kind first, so that the record pages have rows.
    for (bool physical : {true, false}) {
        // A QPointer, because the dialog may be deleted once its exchange is done; the pointer
        // then turns null instead of dangling.
        QPointer<QVIEDetailView> dialog = QVIEDetailView::showOver(&host, &window, pick(physical));
        dialog->ConfirmAction();
        // Two outcomes end the wait: the dialog has closed, or it is still open with its request
        // answered. The closed check comes first, so isPending() is not asked of a dialog that is
        // gone.
        ASSERT_TRUE(spinUntil([&] { return exchangetest::closed(dialog) || !dialog->isPending(); }, 20000));
        if (dialog)
            dialog->CancelAction();
    }

    auto *shop = new QVIntergralExchangeView(&host, &window, &clock);
    shop->setGeometry(0, 0, 810, kContentHeight);
    auto *grid = shop->interExchangeCollectionView();
    // Waits for the goods and their pictures. The empty grid needs its own check: without it the
    // loop below would find no item lacking a picture and end the wait before any goods had
    // arrived.
    ASSERT_TRUE(spinUntil([&] {
        if (grid->items().isEmpty())
            return false;
        for (auto *item : grid->items()) {
            if (!item->hasPicture())
                return false;
        }
        return true;
    }, 20000));
    window.show();
    settle();
    expectNoClipping(shop);
    // Only asks that a picture was taken; it is not compared with a reference image.
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("exchange_shop")).isEmpty());

    // Index of the first good of the wanted kind that is not sold out, or 0 when none matches.
    // With a sold-out physical good, a virtual one and a physical one in stock, indexOf(true)
    // gives 2 and indexOf(false) gives 1.
    auto indexOf = [&](bool physical) {
        for (int i = 0; i < grid->contentArray().size(); ++i) {
            if (grid->contentArray().at(i).isPhysical() == physical && !grid->contentArray().at(i).soldOut())
                return i;
        }
        return 0;
    };
    grid->didSelectItem(indexOf(false));
    settle();
    expectNoClipping(host.dialogs.last());
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("exchange_dialog_virtual")).isEmpty());
    // Cancelled before the next selection, so that the two exchange dialogs are not open together
    // in the next screenshot.
    host.dialogs.last()->CancelAction();

    grid->didSelectItem(indexOf(true));
    settle();
    expectNoClipping(host.dialogs.last());
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("exchange_dialog_physical")).isEmpty());
    host.dialogs.last()->CancelAction();

    QPointer<QVWriteAddView> address = QVWriteAddView::showOver(&host, &window);
    settle();
    expectNoClipping(address);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("exchange_address")).isEmpty());
    address->CancelAction();
    settle();

    shop->interExchangeBackView()->integralRecordAction();
    QVIntegralRecordView *points = shop->integralRecordView();
    QVIntegralExchangeRecordView *orders = shop->integralExchangeRecordView();
    // Waits for the rows of both record pages, though only the points page has been asked for, so
    // the exchange page is already filled when it is opened below. The clock moves inside the
    // predicate, so timed work goes on during the wait.
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(0.1);
        return !points->rows().isEmpty() && !orders->rows().isEmpty();
    }, 20000));
    settle();
    expectNoClipping(points);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("exchange_points_record")).isEmpty());

    shop->interExchangeBackView()->myExchangeAction();
    settle();
    expectNoClipping(orders);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("exchange_exchange_record")).isEmpty());
}

// Each record page meets a different failure: the points query gets an answer with a nonzero
// retcode, the exchange query loses its connection. Both faults are set before the shop exists, so
// no request of its can be answered normally first.
TEST_F(Screens, RecordPagesThatFailedToLoad)
{
    peer.setFault(QStringLiteral("integralDetails"), peers::WebServicePeer::Fault::RetcodeNonZero);
    peer.setFault(QStringLiteral("changeQuery"), peers::WebServicePeer::Fault::ConnectionReset);
    auto *shop = new QVIntergralExchangeView(&host, &window, &clock);
    shop->setGeometry(0, 0, 810, kContentHeight);
    window.show();
    shop->interExchangeBackView()->integralRecordAction();
    QVIntegralRecordView *points = shop->integralRecordView();
    QVIntegralExchangeRecordView *orders = shop->integralExchangeRecordView();
    // Tests for null, not for empty: a failure text that is set but empty would also count as
    // failed.
    ASSERT_TRUE(spinUntil([&] { return !points->failureText().isNull() && !orders->failureText().isNull(); }, 20000));
    settle();
    expectNoClipping(points);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("exchange_points_record_failed")).isEmpty());
    shop->interExchangeBackView()->integralRecordAction(); // back to the goods
    shop->interExchangeBackView()->myExchangeAction();
    // Waits on the label the user sees, since failureText() was already set by the earlier wait
    // and would say nothing about what this page now displays.
    ASSERT_TRUE(spinUntil([&] { return orders->noRecordLabel()->text() == QStringLiteral("网络异常"); }, 20000));
    settle();
    expectNoClipping(orders);
    EXPECT_FALSE(qvtest::grabScreen(&window, scaled("exchange_exchange_record_failed")).isEmpty());
}

} // namespace
