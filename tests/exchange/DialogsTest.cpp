// The button strip, the exchange confirmation dialogs and the delivery-address dialog.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ExchangeTestSupport.h"
#include "Moudule/IntergralExchange/QVInterExchangeBackView.h"
#include "Moudule/IntergralExchange/QVWriteAddView.h"
#include "support/ui/UiActions.h"

using exchangetest::closed;
using exchangetest::LiveService;
using exchangetest::NotificationLog;
using namespace IntergralExchangeNotifications;

namespace {

// What one press posted: the notification and its flag ("" for none, "-" for no user information).
QStringList postsOf(const NotificationLog &records, const NotificationLog &exchanges,
                    const NotificationLog &back, const NotificationLog &address)
{
    // The order of the output is fixed by the loops, not by the order of posting: records,
    // exchanges, back, address. A flag prints as 1 or 0, so opening the points record gives
    // "record:1" and closing it "record:0".
    QStringList out;
    for (const auto &info : records.posts)
        out << QStringLiteral("record:%1").arg(info.value(QStringLiteral("isIntegralRecordView")).toBool());
    for (const auto &info : exchanges.posts)
        out << QStringLiteral("exchange:%1").arg(info.value(QStringLiteral("isIntegralExchangeRecordView")).toBool());
    for (int i = 0; i < back.count(); ++i)
        out << QStringLiteral("backToMain");
    for (const auto &info : address.posts)
        out << QStringLiteral("address:%1").arg(info.isEmpty() ? QStringLiteral("-") : QStringLiteral("info"));
    return out;
}

TEST(ExchangeStrip, PressSequencesPostWhatTheShopAndWindowExpect)
{
    // Each press: the button, then what that press alone posts.
    struct Step
    {
        const char *button;
        const char *posts;
    };
    struct Sequence
    {
        const char *name;
        QList<Step> steps;
    };
    // Back undoes one thing per press: first the points record, then the exchange record, and it
    // posts backToMain only once both flags are clear. In the last sequence both are set, so three
    // presses give record:0, exchange:0 and backToMain.
    const QList<Sequence> sequences = {
        {"back alone leaves the shop", {{"返回", "backToMain"}}},
        {"back closes the points record first",
         {{"积分纪录", "record:1"}, {"返回", "record:0"}, {"返回", "backToMain"}}},
        {"a record button is a toggle", {{"积分纪录", "record:1"}, {"积分纪录", "record:0"}, {"返回", "backToMain"}}},
        {"my exchanges then back", {{"我的兑换", "exchange:1"}, {"返回", "exchange:0"}, {"返回", "backToMain"}}},
        {"delivery changes no flag", {{"填写收货信息", "address:-"}, {"返回", "backToMain"}}},
        {"flags are independent; back clears the points record first",
         {{"积分纪录", "record:1"},
          {"我的兑换", "exchange:1"},
          {"返回", "record:0"},
          {"返回", "exchange:0"},
          {"返回", "backToMain"}}},
    };
    for (const Sequence &sequence : sequences) {
        // A new strip for each sequence starts with both flags clear, so no sequence depends on
        // the one before it.
        QVInterExchangeBackView strip;
        strip.show();
        for (const Step &step : sequence.steps) {
            // The logs are made anew before each click, so they hold the posts of that press
            // alone. Made outside the loop, they would add up over the steps.
            NotificationLog records(kIntegralRecord), exchanges(kIntegralExchangeRecord), back(kBackToMain),
                address(kWriteAddress);
            ASSERT_TRUE(qvtest::ui::clickText(&strip, QString::fromUtf8(step.button))) << sequence.name;
            EXPECT_EQ(postsOf(records, exchanges, back, address).join(QLatin1Char(',')), QString::fromUtf8(step.posts))
                << sequence.name << " / " << step.button;
        }
        // Every sequence ends with the press that posts backToMain, and at that point neither
        // record view may still be marked as open.
        EXPECT_FALSE(strip.isIntegralRecordView()) << sequence.name;
        EXPECT_FALSE(strip.isIntegralExchangeRecordView()) << sequence.name;
    }
}

// Opens dialogs over a plain cover widget through the fixture's host, which keeps the dialogs and
// alerts the tests look at. Requests go to the fixture's service peer, so a test can check what
// was sent as well as what was shown.
struct DialogFixture : LiveService
{
    QWidget cover;
    void SetUp() override
    {
        LiveService::SetUp();
        // The cover gets its size before any dialog opens, because a dialog takes the cover's
        // rectangle as its geometry.
        cover.resize(1140, 624);
        host.cover = &cover;
    }
    QVIEDetailView *open(const QVInterExchangeModel &good)
    {
        // The host is asked instead of a dialog class, so the choice between the virtual and the
        // physical dialog is under test too. The newest dialog in the host's list is returned, or
        // null when the list is empty.
        host.showIEVirtualDetailView(good);
        return host.dialogs.isEmpty() ? nullptr : host.dialogs.last().data();
    }
    // Waits for the dialog's reply to be handled.
    bool settled(QVIEDetailView *dialog)
    {
        // The dialog may be destroyed while its reply is handled. The guard then turns null, which
        // counts as settled, and isPending() is not called on a deleted object.
        const QPointer<QVIEDetailView> guard(dialog);
        return spinUntil([&] { return !guard || !guard->isPending(); }, 20000);
    }
    using Params = QList<QPair<QString, QString>>;
};

TEST_F(DialogFixture, GoodsTypeChoosesTheDialogAndStockTheConfirmButton)
{
    QVIEDetailView *virtualGood = open(pick(false));
    ASSERT_NE(virtualGood, nullptr);
    EXPECT_NE(qobject_cast<QVIEVirtualDetailView *>(virtualGood), nullptr);
    EXPECT_EQ(virtualGood->confirmLabel()->text(), QStringLiteral("兑换确认"));
    EXPECT_EQ(virtualGood->confirmButton()->text(), QStringLiteral("兑换"));
    EXPECT_TRUE(virtualGood->confirmButton()->isEnabled());
    EXPECT_EQ(virtualGood->geometry(), cover.rect());
    const QVInterExchangeModel good = virtualGood->model();
    EXPECT_EQ(virtualGood->goodsDetailLabel()->text(), QStringLiteral("商品名称：%1\n库存：%2\n积分：%3\n%4")
                                                            .arg(good.title)
                                                            .arg(good.inventory)
                                                            .arg(good.integral)
                                                            .arg(good.dsc));

    QVIEDetailView *physical = open(pick(true));
    ASSERT_NE(physical, nullptr);
    EXPECT_NE(qobject_cast<QVIEActualDetailView *>(physical), nullptr);
    EXPECT_EQ(physical->confirmLabel()->text(), QStringLiteral("确认收货信息"));

    // Any other type than 1 is virtual.
    QVInterExchangeModel odd = good;
    odd.type = 7;
    EXPECT_NE(qobject_cast<QVIEVirtualDetailView *>(open(odd)), nullptr);

    // The loop keeps the last sold-out good of the list. The id check below makes sure that a
    // listed good was found and that this is not still the default model.
    QVInterExchangeModel soldOutGood;
    for (const auto &candidate : allGoods()) {
        if (candidate.soldOut())
            soldOutGood = candidate;
    }
    ASSERT_TRUE(soldOutGood.soldOut() && soldOutGood.id != 0);
    QVIEDetailView *soldOut = open(soldOutGood);
    ASSERT_NE(soldOut, nullptr);
    EXPECT_EQ(soldOut->confirmButton()->text(), QStringLiteral("售罄"));
    EXPECT_FALSE(soldOut->confirmButton()->isEnabled());
    // Calling the action directly gets past the disabled button, so the action itself has to
    // refuse a sold-out good.
    soldOut->ConfirmAction();
    // The condition never holds, so this just keeps events running for a moment. A request sent by
    // mistake gets time to arrive before the check that there is none.
    spinUntil([] { return false; }, 100);
    EXPECT_TRUE(requestsTo(QStringLiteral("exchange")).isEmpty());
}

TEST_F(DialogFixture, ADoublePressSendsOneRequestAndSuccessIsPostedOnce)
{
    // The physical dialog takes its fields from the stored address and sends nothing while one of
    // them is empty, so this has to come before the dialog is opened.
    storeAddress();
    NotificationLog success(kExchangeSuccess);
    const QVInterExchangeModel good = pick(true);
    // A QPointer is needed because the dialog may be deleted once its reply has been handled; a
    // plain pointer could dangle in the checks that follow.
    QPointer<QVIEDetailView> dialog = open(good);
    ASSERT_TRUE(dialog);
    dialog->ConfirmAction();
    dialog->ConfirmAction(); // a second press while the first is pending sends nothing
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    EXPECT_FALSE(closed(dialog)); // it waits for the reply
    ASSERT_TRUE(settled(dialog));
    // The first reply is in by now. The extra wait would let a second request or a second success
    // post show itself before they are counted.
    spinUntil([] { return false; }, 100);
    const auto sent = requestsTo(QStringLiteral("exchange"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().params.first(), qMakePair(QStringLiteral("prizeId"), QString::number(good.id)));
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("兑换成功")});
    EXPECT_EQ(success.count(), 1);
    // The success notification carries no user information, so its receivers cannot learn from it
    // which good was exchanged.
    EXPECT_TRUE(success.posts.first().isEmpty());
    EXPECT_TRUE(closed(dialog)); // closed after the reply
}

TEST_F(DialogFixture, VirtualGoodsSendPrizeIdMacAndTokenWithTheCredentials)
{
    // No address is stored here: a virtual good needs no delivery data, and its dialog confirms
    // without any.
    const QVInterExchangeModel good = pick(false);
    QPointer<QVIEDetailView> dialog = open(good);
    ASSERT_TRUE(dialog);
    dialog->ConfirmAction();
    EXPECT_TRUE(closed(dialog)); // a virtual good's dialog goes at once
    // whatever the service answered is shown, though the dialog has gone
    ASSERT_TRUE(spinUntil([&] { return host.alerts.size() == 1; }, 20000));
    const auto sent = requestsTo(QStringLiteral("exchange"));
    ASSERT_EQ(sent.size(), 1);
    // The comparison is ordered: the call's own parameters come first and the credentials follow.
    // No delivery fields are sent, unlike for a physical good.
    EXPECT_EQ(sent.first().params, Params({{QStringLiteral("prizeId"), QString::number(good.id)},
                                           {QStringLiteral("mac"), QString()},
                                           {QStringLiteral("token"), QString()}}) +
                                       credentialParams());
}

TEST_F(DialogFixture, ARefusalIsShownAsTheServiceWroteItAndPostsNothing)
{
    storeAddress();
    NotificationLog success(kExchangeSuccess);
    QPointer<QVIEDetailView> dialog = open(pick(true, false, false)); // costs more than the account has
    ASSERT_TRUE(dialog);
    dialog->ConfirmAction();
    ASSERT_TRUE(settled(dialog));
    // A refusal is still a reply, so the dialog closes just as it does after a success. What
    // differs is the alert, which is the service's own message, and that no success is posted.
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("积分不足，兑换失败")});
    EXPECT_EQ(success.count(), 0);
    EXPECT_TRUE(closed(dialog));
}

TEST_F(DialogFixture, WithoutAReplyTheDialogStaysAndCanBeConfirmedAgain)
{
    storeAddress();
    NotificationLog success(kExchangeSuccess);
    const QVInterExchangeModel good = pick(true);
    // The fault covers only the exchange call, and the good has been picked before it is set.
    peer.setFault(QStringLiteral("exchange"), peers::WebServicePeer::Fault::ConnectionReset);
    QPointer<QVIEDetailView> dialog = open(good);
    ASSERT_TRUE(dialog);
    dialog->ConfirmAction();
    ASSERT_TRUE(settled(dialog));
    // This has to be an assertion that ends the test, because the lines below use the dialog and
    // it would be gone if it had closed.
    ASSERT_FALSE(closed(dialog));
    EXPECT_FALSE(dialog->isHidden());
    // The failed attempt must end the pending state. Otherwise the button would stay disabled and
    // the next ConfirmAction would be swallowed like a double press.
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    EXPECT_EQ(host.alerts, QStringList{QStringLiteral("网络异常")});
    EXPECT_EQ(success.count(), 0);

    peer.clearFaults();
    // Counting from here keeps the check independent of whether the peer recorded the request
    // whose connection was reset. The retry must add exactly one.
    const auto tried = requestsTo(QStringLiteral("exchange")).size();
    dialog->ConfirmAction();
    ASSERT_TRUE(settled(dialog));
    EXPECT_EQ(requestsTo(QStringLiteral("exchange")).size(), tried + 1);
    EXPECT_EQ(success.count(), 1);
}

TEST_F(DialogFixture, PhysicalDialogChecksFieldsInOrderAndSendsTheDeliveryData)
{
    storeAddress();
    const QVInterExchangeModel good = pick(true);
    auto *dialog = qobject_cast<QVIEActualDetailView *>(open(good));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->phoneField()->text(), QStringLiteral("13800000000"));
    EXPECT_EQ(dialog->contactField()->text(), QStringLiteral("张三"));
    EXPECT_EQ(dialog->addressField()->toPlainText(), QStringLiteral("北京市海淀区中关村大街1号"));

    struct Case
    {
        const char *phone, *contact, *address, *alert;
    };
    // The fields are checked in the order phone, address, contact, and the first one that is empty
    // gives the only alert. With "138" and both others empty the alert is about the address, so
    // the contact's turn comes only when the address is filled, as in the last row.
    const Case cases[] = {{"", "张三", "北京", "请正确填写接收人电话信息"},
                          {"", "", "", "请正确填写接收人电话信息"},
                          {"138", "", "", "请正确填写接收人地址信息"},
                          {"138", "张三", "", "请正确填写接收人地址信息"},
                          {"138", "", "北京", "请正确填写接收人信息"}};
    for (const Case &c : cases) {
        // Clearing before each row lets the check demand exactly one alert. Without it, the alerts
        // of earlier rows would still be in the list.
        host.alerts.clear();
        dialog->phoneField()->setText(QString::fromUtf8(c.phone));
        dialog->contactField()->setText(QString::fromUtf8(c.contact));
        dialog->addressField()->setPlainText(QString::fromUtf8(c.address));
        dialog->ConfirmAction();
        EXPECT_EQ(host.alerts, QStringList{QString::fromUtf8(c.alert)}) << c.phone << "/" << c.contact;
    }
    // None of the five refused presses may have sent anything, and a late request gets time to
    // show up.
    spinUntil([] { return false; }, 100);
    EXPECT_TRUE(requestsTo(QStringLiteral("exchange")).isEmpty());

    // An empty phone raises no digit warning; one with a letter warns but does not block.
    dialog->phoneField()->clear();
    dialog->contextDidChange();
    EXPECT_TRUE(host.modalAlerts.isEmpty());
    host.alerts.clear();
    dialog->phoneField()->setText(QStringLiteral("12a"));
    dialog->contextDidChange();
    // The digit warning goes to modalAlerts, while the refusals above went to alerts. The two
    // lists are checked separately.
    EXPECT_EQ(host.modalAlerts, QStringList{QStringLiteral("请确保输入数字！")});
    dialog->contactField()->setText(QStringLiteral("李四"));
    dialog->addressField()->setPlainText(QStringLiteral("上海市"));
    dialog->ConfirmAction();
    ASSERT_TRUE(settled(dialog));
    const auto sent = requestsTo(QStringLiteral("exchange"));
    ASSERT_EQ(sent.size(), 1);
    // The contact is sent as "name" and the address as "add", between the prizeId and the mac and
    // token that virtual goods send as well. The phone goes out as typed, "12a", which shows that
    // the warning did not hold it back.
    EXPECT_EQ(sent.first().params, Params({{QStringLiteral("prizeId"), QString::number(good.id)},
                                           {QStringLiteral("phone"), QStringLiteral("12a")},
                                           {QStringLiteral("name"), QStringLiteral("李四")},
                                           {QStringLiteral("add"), QStringLiteral("上海市")},
                                           {QStringLiteral("mac"), QString()},
                                           {QStringLiteral("token"), QString()}}) +
                                       credentialParams());
    // What was typed in the dialog is used for this exchange only.
    EXPECT_EQ(QVIntergralExchangeDataTool::deliveryAddress().contact, QStringLiteral("张三"));
}

TEST_F(DialogFixture, CancelSendsNothingAndTheVeilKeepsClicks)
{
    QPointer<QVIEDetailView> dialog = open(pick(false));
    ASSERT_TRUE(dialog);
    // The other dialog tests call ConfirmAction directly. This one clicks on widgets, so the cover
    // that holds the dialog is shown first.
    cover.show();
    ASSERT_TRUE(qvtest::ui::click(dialog)); // on the dimmed area: nothing happens
    EXPECT_FALSE(closed(dialog));
    ASSERT_TRUE(qvtest::ui::clickText(dialog, QStringLiteral("取消")));
    EXPECT_TRUE(closed(dialog));
    spinUntil([] { return false; }, 100);
    EXPECT_TRUE(requestsTo(QStringLiteral("exchange")).isEmpty());
}

TEST_F(DialogFixture, AddressDialogValidatesInOrderAndStoresForThisAccount)
{
    QPointer<QVWriteAddView> dialog = QVWriteAddView::showOver(&host, &cover);
    EXPECT_TRUE(dialog->phoneField()->text().isEmpty());
    struct Case
    {
        const char *phone, *contact, *address, *alert;
    };
    // The order is that of the physical dialog: phone, address, contact. Here the refusals go to
    // modalAlerts and not to alerts.
    const Case cases[] = {{"", "张三", "北京", "请正确填写接收人电话信息"},
                          {"138", "张三", "", "请正确填写接收人地址信息"},
                          {"138", "", "北京", "请正确填写接收人信息"},
                          {"138", "", "", "请正确填写接收人地址信息"}};
    for (const Case &c : cases) {
        host.modalAlerts.clear();
        dialog->phoneField()->setText(QString::fromUtf8(c.phone));
        dialog->contactField()->setText(QString::fromUtf8(c.contact));
        dialog->addressField()->setPlainText(QString::fromUtf8(c.address));
        dialog->ConfirmAction();
        EXPECT_EQ(host.modalAlerts, QStringList{QString::fromUtf8(c.alert)}) << c.phone << "/" << c.contact;
        // A refused confirmation must leave the dialog open, and the next row goes on using the
        // same one.
        EXPECT_FALSE(closed(dialog));
    }
    // The rows with phone "138" were refused as well, so nothing may be stored until all three
    // fields are filled.
    EXPECT_TRUE(QVIntergralExchangeDataTool::deliveryAddress().phone.isEmpty());

    // 257 digits break the digits rule: a warning, and still stored as typed.
    host.modalAlerts.clear();
    const QString longPhone(257, QLatin1Char('1'));
    dialog->phoneField()->setText(longPhone);
    dialog->contextDidChange();
    EXPECT_EQ(host.modalAlerts, QStringList{QStringLiteral("请确保输入数字！")});
    // 256 digits is the longest number that passes without a warning, one less than the number
    // above.
    dialog->phoneField()->setText(QString(256, QLatin1Char('1')));
    // Clearing after the text is set leaves only what the contextDidChange call below raises.
    host.modalAlerts.clear();
    dialog->contextDidChange();
    EXPECT_TRUE(host.modalAlerts.isEmpty());
    // The number that breaks the rule is put back, so the confirmation below proves that the
    // digits rule only warns and that all 257 digits are stored uncut.
    dialog->phoneField()->setText(longPhone);
    dialog->contactField()->setText(QStringLiteral("张三"));
    dialog->addressField()->setPlainText(QStringLiteral("北京市"));
    dialog->ConfirmAction();
    EXPECT_TRUE(closed(dialog));
    EXPECT_EQ(QVIntergralExchangeDataTool::deliveryAddress().phone, longPhone);

    // A new dialog opens empty; cancelling keeps the stored data.
    QPointer<QVWriteAddView> again = QVWriteAddView::showOver(&host, &cover);
    EXPECT_TRUE(again->phoneField()->text().isEmpty());
    again->phoneField()->setText(QStringLiteral("999"));
    // The typed "999" is dropped, and the number saved before is still there.
    again->CancelAction();
    EXPECT_EQ(QVIntergralExchangeDataTool::deliveryAddress().phone, longPhone);

    // The next physical dialog of this account shows the saved data; another account's does not.
    const QVInterExchangeModel good = pick(true);
    // This goes to the dialog's own showOver and not through the host's method, and the good's
    // type still has to yield the physical dialog.
    auto *physical = qobject_cast<QVIEActualDetailView *>(QVIEDetailView::showOver(&host, &cover, good));
    ASSERT_NE(physical, nullptr);
    EXPECT_EQ(physical->contactField()->text(), QStringLiteral("张三"));
    // Only the user name changes between the two dialogs; good, host and cover stay the same. The
    // delivery data must therefore be looked up for the current account when a dialog opens.
    user.uname = QStringLiteral("someone-else");
    auto *foreign = qobject_cast<QVIEActualDetailView *>(QVIEDetailView::showOver(&host, &cover, good));
    ASSERT_NE(foreign, nullptr);
    EXPECT_TRUE(foreign->contactField()->text().isEmpty());
    EXPECT_TRUE(foreign->phoneField()->text().isEmpty());
}

TEST(ExchangeDigits, PhoneRule)
{
    // The rule accepts 1 to 256 characters, each of them an ASCII digit: 256 nines pass and 257 do
    // not.
    EXPECT_TRUE(IEIsDigital(QStringLiteral("0")));
    EXPECT_TRUE(IEIsDigital(QString(256, QLatin1Char('9'))));
    EXPECT_FALSE(IEIsDigital(QString(257, QLatin1Char('9'))));
    // Empty text is not a number, so a caller that tolerates an empty field has to test for that
    // first, as the physical dialog raises no warning for an empty phone.
    EXPECT_FALSE(IEIsDigital(QString()));
    EXPECT_FALSE(IEIsDigital(QStringLiteral("12a")));
    // A regular expression that ends in $ would let this through, because $ also matches before a
    // final newline. The whole text has to be digits.
    EXPECT_FALSE(IEIsDigital(QStringLiteral("123\n")));
    EXPECT_FALSE(IEIsDigital(QStringLiteral("１２３"))); // full-width digits are not digits here
}

} // namespace
