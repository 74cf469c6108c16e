// The customer-service, price-list and about pages.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "CommonTool/CommonTool.h"
#include "Network/QVWebService.h"
#include "ContentTestSupport.h"
#include "Moudule/AboutUs/AboutUsView.h"
#include "Moudule/ChargesNotes/QVChargeNoteView.h"
#include "Moudule/CustomerService/QVCustomerServiceView.h"
#include "Moudule/NewsView/QVNewsCollectionView.h"
#include "Moudule/PictureLoop/ContentPicture.h"
#include "support/log_capture.h"
#include "support/ui/UiActions.h"

using contenttest::LiveService;
using contenttest::NotificationCounter;

namespace {

// A price source the tests can change while a page uses it. The page asks for the list after a
// delay, not in its constructor, so the source has to outlive the page.
struct FakeChargeSource final : IChargeNotesSource
{
    QVariantList configs;
    int type = 0;
    QVariantList hwConfigs() const override { return configs; }
    int loginType() const override { return type; }
};

// Builds one entry under the three keys the price page reads; the fees are the raw numbers, before
// conversion to yuan or points.
QVariantMap config(const QString &name, quint64 guest, quint64 vip)
{
    return {{QStringLiteral("typeName"), name}, {QStringLiteral("guestFee"), guest}, {QStringLiteral("vipFee"), vip}};
}

// Writes a config.plist holding only the channel.
void writeChannel(const QString &path, const QString &channel)
{
    // Truncate matters when the file is rewritten with a shorter channel, which would otherwise
    // leave the old tail behind. Escaping the channel keeps the XML well formed: "<b>def</b>" is
    // stored as text, not as an element. The QFile closes when the function returns, so a caller
    // can read the file at once.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>channel</key><string>%1</string></dict></plist>\n")
                   .arg(channel.toHtmlEscaped())
                   .toUtf8());
}

} // namespace

using CustomerService = LiveService;

TEST_F(CustomerService, ShowsTheThreeContactsInOneRow)
{
    QVCustomerServiceView page(context());
    const auto items = page.items();
    ASSERT_EQ(items.size(), 3);
    const char *titles[] = {"人工客服", "公众号", "疑难解答"};
    const char *pictures[] = {"artifNormal", "publicAdds", "problemAswr"};
    const char *hints[] = {"点击跳转网站联系", "使用微信扫描", "使用QQ扫描"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->titleField()->text(), titles[i]);
        EXPECT_EQ(items[i]->csImage()->shownName(), pictures[i]);
        EXPECT_TRUE(items[i]->csImage()->hasPicture()) << pictures[i];
        EXPECT_EQ(items[i]->csUtilty()->text(), hints[i]);
        // Tiles are 234 wide and start 244 apart, at x = 30, 274 and 518, which leaves a gap of 10
        // between them.
        EXPECT_EQ(items[i]->geometry(), QRect(30 + i * 244, 30, 234, 330));
    }
    EXPECT_EQ(items[0]->csDescription()->text(), "点我联系客服小姐姐");
}

TEST_F(CustomerService, OnlyChoosingTheFirstTileOpensTheChatOncePerChoice)
{
    // The account service the deployment names; the chat page is the one shipped below it.
    UserDefaults_save(peer.baseUrl().toString(), QVWebService::kBaseUrlKey);
    const QUrl chat(root().toString() + QStringLiteral("ucenter/kefu.php"));
    QVCustomerServiceView page(context());
    page.show();
    // The second and third tiles can be chosen too, but choosing them opens nothing.
    ASSERT_TRUE(qvtest::ui::click(page.items()[1]));
    ASSERT_TRUE(qvtest::ui::click(page.items()[2]));
    EXPECT_TRUE(opener.opened.isEmpty());
    ASSERT_TRUE(qvtest::ui::click(page.items()[0]));
    ASSERT_TRUE(qvtest::ui::click(page.items()[0])); // already chosen: no change, nothing opens
    EXPECT_EQ(opener.opened, QList<QUrl>{chat});
    EXPECT_EQ(page.selectedIndex(), 0);
    // Moving the choice away and back makes the first tile a new choice, so the chat opens a
    // second time.
    ASSERT_TRUE(qvtest::ui::click(page.items()[2]));
    ASSERT_TRUE(qvtest::ui::click(page.items()[0]));
    EXPECT_EQ(opener.opened.size(), 2);

    // A deployment's own chat page replaces the shipped one; a page that is not a web address opens nothing.
    UserDefaults_save(QStringLiteral("chat.example.test/room?id=7"), QString::fromLatin1(CommonTool::kCustomerServiceUrlKey));
    // The first tile is still the chosen one, and clicking it again would do nothing. Choosing
    // another tile first makes the next click count; the same pair of clicks is repeated for the
    // file address below.
    ASSERT_TRUE(qvtest::ui::click(page.items()[1]));
    ASSERT_TRUE(qvtest::ui::click(page.items()[0]));
    ASSERT_EQ(opener.opened.size(), 3);
    EXPECT_EQ(opener.opened.last(), QUrl("https://chat.example.test/room?id=7"));
    UserDefaults_save(QStringLiteral("file:///etc/passwd"), QString::fromLatin1(CommonTool::kCustomerServiceUrlKey));
    ASSERT_TRUE(qvtest::ui::click(page.items()[1]));
    ASSERT_TRUE(qvtest::ui::click(page.items()[0]));
    EXPECT_EQ(opener.opened.size(), 3);
}

TEST_F(CustomerService, LinksPostToTheMainWindowOrOpenTheGiftCodePage)
{
    // Both counters exist before the clicks, so that the notifications posted by the links are
    // counted.
    NotificationCounter priceList(ContentNotifications::kRechargeStandard);
    NotificationCounter back(ContentNotifications::kBackToMain);
    QVCustomerServiceView page(context());
    page.show();
    ASSERT_TRUE(qvtest::ui::click(page.rechargeStanrdBtn()));
    ASSERT_TRUE(qvtest::ui::click(page.backBtn()));
    ASSERT_TRUE(qvtest::ui::click(page.exchangeCodeBtn()));
    EXPECT_EQ(priceList.count, 1);
    EXPECT_EQ(back.count, 1);
    // The notifications carry no data; the name alone tells the main window what to do.
    EXPECT_TRUE(priceList.infos[0].isEmpty());
    EXPECT_TRUE(back.infos[0].isEmpty());
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0].toString(), root().toString() + "ucenter/getcode.php?act=getcode&type=4");
    EXPECT_EQ(page.rechargeStanrdBtn()->text(), "收费标准");
    EXPECT_TRUE(page.rechargeStanrdBtn()->font().underline());

    // Without a service address there is no page to build a link from. The action is called
    // directly and must leave the count at 1.
    client.setBaseUrl(QUrl());
    page.ExchangeCodeAction();
    EXPECT_EQ(opener.opened.size(), 1);
}

TEST(ChargeNoteText, HourlyPricesInYuanAndPoints)
{
    // The yuan figures are the fee divided by 25 and rounded to the nearest whole number: 30 gives
    // 1.2 and shows 1, 40 gives 1.6 and shows 2, 3 gives 0.12 and shows 0. The points are four
    // times the fee and need no rounding, so a fee of 3 still shows 12 points.
    const struct
    {
        quint64 fee;
        const char *yuan;
        quint64 points;
    } cases[] = {{30, "1", 120}, {40, "2", 160}, {250, "10", 1000}, {0, "0", 0}, {125, "5", 500}, {3, "0", 12}};
    for (const auto &c : cases) {
        EXPECT_EQ(ChargeNoteRecord::yuanPerHour(c.fee), c.yuan) << c.fee;
        EXPECT_EQ(ChargeNoteRecord::pointsPerHour(c.fee), c.points) << c.fee;
    }
    // The guest fee is 30 and the member fee 40, so the two texts must differ; swapped fees would
    // show up here.
    const ChargeNoteRecord record{QStringLiteral("高配"), 30, 40};
    EXPECT_EQ(record.guestText(), "\n高配\n\n\t非会员：1元 (120Tarvik点) 小时\n");
    EXPECT_EQ(record.vipText(), "\n\t会 员：2元 (160Tarvik点) 小时");
}

struct ChargeNotes : LiveService
{
    FakeChargeSource source;
};

TEST_F(ChargeNotes, TakesTheConfigurationsOnceAfterTheDelay)
{
    source.configs = {config("标准", 30, 25), config("高配", 40, 30), config("旗舰", 250, 200)};
    // The page is built with the list already filled, yet it has no tiles until the clock moves,
    // which shows that the source is not read in the constructor.
    QVChargeNoteView page(context(), source);
    EXPECT_TRUE(page.items().isEmpty());
    // 1.4 seconds is just short of the delay and the next 0.1 reaches it, so the two steps pin it
    // at 1.5 seconds.
    clock.advance(1.4);
    EXPECT_TRUE(page.items().isEmpty());
    clock.advance(0.1);
    ASSERT_EQ(page.items().size(), 3);
    // Two tiles fit in a row: the second starts 364 to the right of the first, and the third wraps
    // to the next row, 165 lower. Positions are taken inside the scrolled widget, so they do not
    // depend on the scroll position.
    const QPoint origins[] = {{30, 20}, {394, 20}, {30, 185}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(page.items()[i]->mapTo(page.collectionScrollView()->widget(), QPoint()), origins[i]) << i;
    EXPECT_EQ(page.content()[2].typeName, "旗舰");
    // The fee of 250 comes out as 250 / 25 = 10 yuan and 250 * 4 = 1000 points.
    EXPECT_TRUE(page.items()[2]->titleField()->text().contains("10元 (1000Tarvik点)"));

    // A later change of the list is not taken.
    source.configs.append(config("新", 10, 10));
    clock.advance(10);
    EXPECT_EQ(page.items().size(), 3);
}

// The price tiles write each configuration's two fees and the contacts the tile chosen ("----<i>").
TEST_F(ChargeNotes, PriceTilesAndChosenContactsAreWrittenToTheLog)
{
    // Started before the pages, because the price line is written while the tiles are filled.
    LogCapture log;
    source.configs = {config("标准", 30, 25)};
    QVChargeNoteView prices(context(), source);
    clock.advance(1.5);
    ASSERT_EQ(prices.items().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("model.guestFe: 30, 25")));
    QVCustomerServiceView contacts(context());
    contacts.show();
    ASSERT_GE(contacts.items().size(), 2);
    // The number in the log line is the tile's index counted from 0, so the second tile writes
    // "----1".
    ASSERT_TRUE(qvtest::ui::click(contacts.items()[1]));
    EXPECT_TRUE(log.contains(QStringLiteral("----1")));
}

TEST_F(ChargeNotes, TileTitleFieldsAreFramedInBlack)
{
    // The title fields of the contact, news and price tiles: rounded, with a 1-point border in black.
    source.configs = {config("标准", 30, 25)};
    QVChargeNoteView prices(context(), source);
    clock.advance(1.5);
    ASSERT_EQ(prices.items().size(), 1);
    QVCustomerServiceView contacts(context());
    ASSERT_FALSE(contacts.items().isEmpty());
    QVNewsCollectionView news(context());
    // One entry with a built-in picture name and no link is enough to get a tile.
    news.setDataSource({{QStringLiteral("default_news"), QStringLiteral("新闻"), QString(), {}}});
    ASSERT_EQ(news.items().size(), 1);

    const std::pair<const char *, QLabel *> fields[] = {{"contact", contacts.items()[0]->titleField()},
                                                        {"news", news.items()[0]->titleField()},
                                                        {"price", prices.items()[0]->titleField()}};
    for (const auto &[name, field] : fields) {
        SCOPED_TRACE(name);
        const QImage shot = field->grab().toImage();
        // The grabbed image is in device pixels while the widget's size is in logical ones. At a
        // ratio of 2, a field 200 wide has its top middle at logical x = 100, which is pixel 200
        // in the image.
        const qreal ratio = shot.devicePixelRatio();
        // The middle of the top and of the left edge, clear of the rounded corners.
        for (const QPoint at : {QPoint(field->width() / 2, 0), QPoint(0, field->height() / 2)}) {
            const QColor edge = shot.pixelColor(qFloor(at.x() * ratio), qFloor(at.y() * ratio));
            EXPECT_EQ(edge, QColor(Qt::black)) << edge.name().toStdString();
        }
    }
}

TEST_F(ChargeNotes, AnEmptyListStaysEmptyAndNamesStayText)
{
    {
        // This page is gone before the list is filled, so the page below is the one that takes the
        // new entry.
        QVChargeNoteView page(context(), source);
        clock.advance(1.5);
        EXPECT_TRUE(page.items().isEmpty());
    }
    // The name holds a tag, quotes and an entity that is already escaped. The field shows rich
    // text, so the name has to be escaped on the way in; the existing "&amp;" turns into
    // "&amp;amp;" and is then displayed exactly as given.
    source.configs = {config("<img src=\"http://x/y.png\">&amp;", 30, 30)};
    QVChargeNoteView page(context(), source);
    clock.advance(1.5);
    ASSERT_EQ(page.items().size(), 1);
    const QString html = page.items()[0]->titleField()->text();
    EXPECT_FALSE(html.contains("<img"));
    EXPECT_TRUE(html.contains("&lt;img src=&quot;http://x/y.png&quot;&gt;&amp;amp;"));
}

TEST_F(ChargeNotes, RechargeLinkUsesTheLoginTypeAndBackPosts)
{
    QList<QUrl> opened;
    // The price page opens its link through CommonTool's process-wide opener, not through the
    // context's spy, so the test installs its own. Returning true reports the address as opened.
    CommonTool::setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    CommonTool::setWebServiceRoot(root().toString());
    // Set before the click; it has to come back as "param1" in the key checked below.
    source.type = 2;
    NotificationCounter back(ContentNotifications::kBackToMain);
    QVChargeNoteView page(context(), source);
    page.show();
    ASSERT_TRUE(qvtest::ui::click(page.rechrgeBtn()));
    ASSERT_TRUE(qvtest::ui::click(page.backBtn()));
    // The opener refers to the local list, so it is removed before that list goes out of scope;
    // the root is reset as well, so later tests do not inherit it.
    CommonTool::setUrlOpener({});
    CommonTool::setWebServiceRoot(QString());
    ASSERT_EQ(opened.size(), 1);
    // The recharge page's key carries the login type as its first member.
    EXPECT_EQ(opened[0].path(), "/ucenter/userLogin.php");
    // Base64 can contain "+", "/" and "=", which may be percent-encoded in a query. Full decoding
    // brings the characters back before the Base64 text is turned into bytes.
    const QString key = QUrlQuery(opened[0]).queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(key.toLatin1()));
    EXPECT_TRUE(decoded.contains(QStringLiteral("\"param1\":\"2\""))) << decoded.toStdString();
    EXPECT_EQ(back.count, 1);
    EXPECT_EQ(page.rechrgeBtn()->text(), "前往充值>>");
}

struct About : LiveService
{
    // The directory lasts as long as the fixture and is deleted with it, so each test starts
    // without a config file.
    QTemporaryDir dir;
    QString configPath() const { return dir.filePath(QStringLiteral("config.plist")); }
};

TEST(AboutText, VersionChannelAndContact)
{
    // An empty channel drops the " for " part as well, while an empty version still leaves the
    // bare "V".
    EXPECT_EQ(AboutUsView::detailText("2.0", "abc", "12345"), "版本号：V2.0 for abc\n联系QQ:12345");
    EXPECT_EQ(AboutUsView::detailText("2.0", "", "12345"), "版本号：V2.0\n联系QQ:12345");
    EXPECT_EQ(AboutUsView::detailText("", "abc", ""), "版本号：V for abc\n联系QQ:");
}

// The texts are read again on each repaint of the page, not only when it is shown: a channel changed
// while the page is up shows on its next repaint. A text too long for the label wraps at any character
// and ends its last visible line in "…".
TEST_F(About, ShowsTheVersionAndChannelAndRereadsThemOnEachRepaint)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0"));
    UserDefaults_save(QStringLiteral("800800"), QString::fromLatin1(CommonTool::kSupportQQKey));
    writeChannel(configPath(), QStringLiteral("abc"));
    AboutUsView page(context(), configPath());
    EXPECT_EQ(page.detailLabel()->text(), "版本号：V2.0 for abc\n联系QQ:800800");
    // Plain text keeps a channel such as "<b>def</b>" visible as typed instead of turning it into
    // bold text.
    EXPECT_EQ(page.detailLabel()->textFormat(), Qt::PlainText);
    page.show();

    // Each channel differs from the one before it, so a wait below cannot be satisfied by the text
    // still on the label.
    const struct
    {
        QString channel;
        bool cut;
    } cases[] = {
        {QStringLiteral("<b>def</b>"), false},
        {QStringLiteral("official"), false},
        {QStringLiteral("channel-") + QString(300, QLatin1Char('w')) + QStringLiteral("-end"), true},
    };
    // The label's own font, so that the widths and heights measured below match what it draws.
    const QFontMetrics metrics(page.detailLabel()->font());
    for (const auto &c : cases) {
        writeChannel(configPath(), c.channel);
        const QString full = QStringLiteral("版本号：V2.0 for ") + c.channel + QStringLiteral("\n联系QQ:800800");
        page.update(); // a repaint while the page stays up
        if (c.cut) {
            // A cut text never equals the full one, so the wait looks for its beginning instead.
            ASSERT_TRUE(spinUntil([&] { return page.detailLabel()->text().startsWith(QStringLiteral("版本号：V2.0 for channel-")); }, 5000));
            const QString shown = page.detailLabel()->text();
            // The wrapping is written into the text itself as line breaks, which lets each visible
            // line be measured separately.
            const QStringList lines = shown.split(QLatin1Char('\n'));
            EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
            EXPECT_GT(lines.size(), 1) << shown.toStdString();
            QLabel *label = page.detailLabel();
            // The rectangle is given a height of 1 << 20, far more than needed, so the measured
            // height is that of the whole text and can be compared with the label's.
            EXPECT_LE(metrics.boundingRect(QRect(0, 0, label->width(), 1 << 20), int(label->alignment()), shown).height(),
                      label->height());
            for (const QString &line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), page.detailLabel()->width()) << line.toStdString();
        } else {
            EXPECT_TRUE(spinUntil([&] { return page.detailLabel()->text() == full; }, 5000))
                << page.detailLabel()->text().toStdString();
        }
    }
    // The version belongs to the whole process and is cleared for the tests that follow.
    QCoreApplication::setApplicationVersion(QString());
}

TEST_F(About, WebsiteButtonOpensTheAddressItShows)
{
    NotificationCounter back(ContentNotifications::kBackToMain);
    AboutUsView page(context(), configPath());
    page.show();
    // The button's text is the address itself, so what the user reads and what opens can be
    // compared directly.
    EXPECT_EQ(page.websiteBtn()->text(), root().toString());
    ASSERT_TRUE(qvtest::ui::click(page.websiteBtn()));
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(page.websiteBtn()->text())});
    ASSERT_TRUE(qvtest::ui::click(page.backBtn()));
    EXPECT_EQ(back.count, 1);

    client.setBaseUrl(QUrl());
    // The page picks up the cleared address when it is refreshed. The button is then disabled, so
    // the action is called directly to show that it opens nothing either.
    page.refresh();
    EXPECT_FALSE(page.websiteBtn()->isEnabled());
    page.showOfficeWeb();
    EXPECT_EQ(opener.opened.size(), 1);
}
