/*
 * Checks a set of static helpers: machine identity, text conversion and validation, links to web
 * pages, a command runner and cursor installation. The helpers keep process-wide state, so
 * fixtures redirect it before each test and reset it afterwards: the system root points to a
 * temporary tree, and opened addresses go into a list instead of a browser. Many checks tell a
 * null string from an empty or placeholder one, since the helpers use the difference to report why
 * there is no value. Commands run on a worker thread, because the runner refuses the main thread
 * unless told otherwise.
 */
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLoggingCategory>
#include <QWidget>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CommonTool/ApplyTool.h"
#include "CommonTool/CommonTool.h"
#include "CommonTool/HelpMethod.h"
#include "TestSupport.h"
#include "support/signed_in_key.h"

namespace {

// ---- a fake machine: proc, sys and etc below a temporary root -----------------------------------------

const char *kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Each test gets its own empty directory as the system root and writes only the files it needs, so
// a file left out acts as one missing from the machine. The root is static state, so `TearDown`
// has to reset it before the temporary directory is deleted with the fixture.
struct Identity : ::testing::Test
{
    QTemporaryDir root;
    ScopedUserDefaults defaults;

    void SetUp() override { CommonTool::setSystemRoot(root.path()); }
    void TearDown() override { CommonTool::setSystemRoot(QString()); }

    // Creates the parent directories as needed and replaces a file that exists, so a test can
    // write the same path twice to change the machine midway. The content is flushed when `file`
    // goes out of scope, before any helper reads it. A failed assert here leaves only this method,
    // not the calling test.
    void write(const QString &relative, const QByteArray &content)
    {
        const QString path = root.path() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Puts the header line in front, so empty `lines` gives a table that exists but has no routes.
    // That differs from never calling this, which leaves the table missing.
    void routes(const QByteArray &lines) { write(QStringLiteral("proc/net/route"), kRouteHeader + lines); }
    // Writes the three files that describe one interface. The address is taken as raw bytes, so a
    // test must supply the line feed itself and can also store a blank address.
    void interface(const QString &name, const QByteArray &address, int type = 1, int index = 2)
    {
        write(QStringLiteral("sys/class/net/%1/address").arg(name), address);
        write(QStringLiteral("sys/class/net/%1/type").arg(name), QByteArray::number(type) + "\n");
        write(QStringLiteral("sys/class/net/%1/ifindex").arg(name), QByteArray::number(index) + "\n");
    }
};

const QRegularExpression kMacPattern(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));

} // namespace

TEST_F(Identity, EthernetDefaultRoute)
{
    // Both rows name eth0, but only the second has an all-zero destination and mask, which makes
    // it the default route. The first is the local subnet.
    routes("eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
           "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    interface(QStringLiteral("eth0"), "52:54:00:ab:cd:ef\n");
    EXPECT_EQ(CommonTool::routerEn(), QStringLiteral("eth0"));
    // The file holds lower case and a trailing line feed; the result is upper case and trimmed.
    EXPECT_EQ(CommonTool::getMacStr(), QStringLiteral("52:54:00:AB:CD:EF"));
}

TEST_F(Identity, LowestMetricDefaultRouteWins)
{
    // All three rows are default routes. `down0` has the smallest metric, 1, but its flags 0002
    // lack the lowest bit that 0003 has, so it is passed over. Of the other two, metric 100 beats
    // 600, though eth0 is listed first.
    routes("eth0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
           "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
           "down0\t00000000\t0102A8C0\t0002\t0\t0\t1\t00000000\t0\t0\t0\n");
    interface(QStringLiteral("eth0"), "52:54:00:00:00:01\n");
    interface(QStringLiteral("wlan0"), "a4:b1:c1:00:00:02\n", 1, 3);
    EXPECT_EQ(CommonTool::getMacStr(), QStringLiteral("A4:B1:C1:00:00:02"));
}

TEST_F(Identity, NoDefaultRouteGivesTheAllZeroAddress)
{
    routes("eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
    interface(QStringLiteral("eth0"), "52:54:00:00:00:01\n");
    // No default route gives a null interface name but an all-zero address string. A null address
    // is kept for another case: a route exists, but its interface yields no address.
    EXPECT_TRUE(CommonTool::routerEn().isNull());
    EXPECT_EQ(CommonTool::getMacStr(), QStringLiteral("00:00:00:00:00:00"));
}

TEST_F(Identity, MissingRouteTableIsLikeNoDefaultRoute)
{
    EXPECT_EQ(CommonTool::getMacStr(), QStringLiteral("00:00:00:00:00:00"));
}

TEST_F(Identity, TunnelInterfaceWithoutAddressGivesNone)
{
    routes("tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n");
    // The route is found, but the address file holds only a line feed. The answer is null and not
    // the all-zero string.
    interface(QStringLiteral("tun0"), "\n", 65534);
    EXPECT_TRUE(CommonTool::getMacStr().isNull());
}

TEST_F(Identity, RouteToAnUnknownInterfaceGivesNone)
{
    // The route names an interface that has no directory under `sys/class/net`.
    routes("ghost0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    EXPECT_TRUE(CommonTool::getMacStr().isNull());
    // Replaces the first table. The name ".." would lead out of `sys/class/net` if it were simply
    // joined to the path, and it must count as having no address.
    routes("..\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    EXPECT_TRUE(CommonTool::getMacStr().isNull());
}

TEST_F(Identity, AnAllZeroAddressIsSentAsItIs)
{
    // Here the zeros come from the interface's own file. The result looks the same as without a
    // default route, so a caller can't tell these two cases apart by the address.
    routes("veth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    interface(QStringLiteral("veth0"), "00:00:00:00:00:00\n");
    EXPECT_EQ(CommonTool::getMacStr(), QStringLiteral("00:00:00:00:00:00"));
}

TEST_F(Identity, Ipv6OnlyDefaultRoute)
{
    // An IPv4 table with only its header makes the lookup go on to the IPv6 one.
    routes("");
    // The first row has a prefix length of 40 (hexadecimal) and so isn't a default route. The
    // second has a zero destination and length but belongs to `lo`, and must be skipped. The
    // third, through a gateway on eth1, is the one to find.
    write(QStringLiteral("proc/net/ipv6_route"),
          "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
          "00000100 00000001 00000000 00000001     eth1\n"
          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
          "ffffffff 00000001 00000000 00200200       lo\n"
          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
          "00000400 00000001 00000000 00450003     eth1\n");
    interface(QStringLiteral("eth1"), "02:00:5e:10:00:01\n");
    EXPECT_EQ(CommonTool::routerEn(), QStringLiteral("eth1"));
    EXPECT_EQ(CommonTool::getMacStr(), QStringLiteral("02:00:5E:10:00:01"));
}

TEST_F(Identity, PlatformUuidFromMachineId)
{
    // A null `QString` equals an empty one, so these comparisons accept either.
    EXPECT_EQ(CommonTool::GetUUID(), QStringLiteral("")) << "missing";
    write(QStringLiteral("etc/machine-id"), "not-a-machine-id\n");
    EXPECT_EQ(CommonTool::GetUUID(), QStringLiteral("")) << "malformed";
    write(QStringLiteral("etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    // Only 32 hexadecimal digits pass; they come back in upper case, with no dashes added.
    EXPECT_EQ(CommonTool::GetUUID(), QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
}

TEST_F(Identity, FirstEthernetAddressForTheTrace)
{
    // With no interfaces at all the result is null, unlike `getMacStr`, which gives zeros when
    // there is no default route.
    EXPECT_TRUE(CommonTool::MACADDRESS().isNull());
    interface(QStringLiteral("lo"), "00:00:00:00:00:00\n", 772, 1);
    interface(QStringLiteral("wlan0"), "A4:B1:C1:00:00:02\n", 1, 4);
    interface(QStringLiteral("eth0"), "52:54:00:00:00:01\n", 1, 3);
    interface(QStringLiteral("dummy"), "00:00:00:00:00:00\n", 1, 2);
    // The lowest interface index with a usable address wins, not the order of writing. `lo` (1)
    // and `dummy` (2) have all-zero addresses, so eth0 (3) comes before wlan0 (4). This form has
    // no colons.
    EXPECT_EQ(CommonTool::MACADDRESS(), QStringLiteral("525400000001"));
}

TEST_F(Identity, MachineModelIsStored)
{
    // The method returns nothing of use here; its result is read from the stored setting. Without
    // the product file an empty string is expected, and the second call must overwrite it.
    CommonTool::getMacModel();
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("MacModel")), QStringLiteral(""));
    write(QStringLiteral("sys/class/dmi/id/product_name"), "MacBookPro11,1 MacBook Pro\n");
    CommonTool::getMacModel();
    EXPECT_EQ(UserDefaults_getString(QStringLiteral("MacModel")), QStringLiteral("MacBook Pro"));
}

// ---- text helpers --------------------------------------------------------------------------------------

TEST(CommonToolText, Base64)
{
    EXPECT_EQ(CommonTool::base64StringFromText(QString()), QStringLiteral(""));
    EXPECT_EQ(CommonTool::base64StringFromText(QStringLiteral("")), QStringLiteral(""));
    EXPECT_EQ(CommonTool::base64StringFromText(QStringLiteral("abc")), QStringLiteral("YWJj"));
    // The text is encoded as UTF-8 first: "你" is the three bytes E4 BD A0, which give exactly four
    // characters without padding.
    EXPECT_EQ(CommonTool::base64StringFromText(QStringLiteral("你")), QStringLiteral("5L2g"));
    EXPECT_EQ(CommonTool::base64EncodedStringFrom(QByteArray("ab")), QStringLiteral("YWI="));
    EXPECT_EQ(CommonTool::base64EncodedStringFrom(QByteArray("a")), QStringLiteral("YQ=="));
    EXPECT_EQ(CommonTool::base64EncodedStringFrom(QByteArray()), QStringLiteral(""));
    // These bytes split into the six-bit values 62, 63, 62, 63, which shows that the standard
    // alphabet is used and not the URL variant with '-' and '_'.
    EXPECT_EQ(CommonTool::base64EncodedStringFrom(QByteArray("\xfb\xff\xbf", 3)), QStringLiteral("+/+/"));
    // 200 bytes become 268 characters, long enough to reveal an encoder that wraps its lines.
    EXPECT_FALSE(CommonTool::base64EncodedStringFrom(QByteArray(200, 'x')).contains(QLatin1Char('\n')));
}

TEST(CommonToolText, CutOffStringBetweenBoth)
{
    struct Case
    {
        QString text, start, end, expected;
    };
    // The cut runs from the first start mark to the last end mark, so "x{a}{b}y" gives "a}{b" and
    // not "a". Adjacent marks give an empty string. A missing mark, or an end that comes before
    // the start, gives null.
    const Case cases[] = {
        {QStringLiteral("x{a}{b}y"), QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("a}{b")},
        {QStringLiteral("curl: {\"v\":1}\n"), QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("\"v\":1")},
        {QStringLiteral("{}"), QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("")},
        {QStringLiteral("x{a"), QStringLiteral("{"), QStringLiteral("}"), QString()},
        {QStringLiteral("x}a"), QStringLiteral("{"), QStringLiteral("}"), QString()},
        {QStringLiteral("}x{"), QStringLiteral("{"), QStringLiteral("}"), QString()},
        {QString(), QStringLiteral("{"), QStringLiteral("}"), QString()},
    };
    for (const Case &c : cases) {
        const QString got = CutOffStringBetweenBoth(c.text, c.start, c.end);
        EXPECT_EQ(got, c.expected) << c.text.toStdString();
        // Needed besides the comparison above, because a null and an empty `QString` compare
        // equal.
        EXPECT_EQ(got.isNull(), c.expected.isNull()) << c.text.toStdString();
    }
}

TEST(CommonToolText, SplitArray)
{
    const QVariantList five{1, 2, 3, 4, 5};
    // The last part takes the remainder, so five items in twos give sizes 2, 2 and 1. A size above
    // the item count gives one part, and an even split adds no empty part at the end.
    EXPECT_EQ(CommonTool::splitArray(five, 2), (QList<QVariantList>{{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(CommonTool::splitArray(QVariantList{1, 2, 3, 4}, 2), (QList<QVariantList>{{1, 2}, {3, 4}}));
    EXPECT_EQ(CommonTool::splitArray(five, 9), (QList<QVariantList>{five}));
    EXPECT_TRUE(CommonTool::splitArray(QVariantList(), 2).isEmpty());
    // A size of zero or less can't divide the list and gives no parts at all.
    EXPECT_TRUE(CommonTool::splitArray(five, 0).isEmpty());
    EXPECT_TRUE(CommonTool::splitArray(five, -1).isEmpty());
}

TEST(CommonToolText, Validators)
{
    struct Case
    {
        QString text;
        bool alphabet, digitalNum, digital, deptNum, illegal;
    };
    // The first three validators accept 1 to 256 characters; `deptNumInputShouldNumber` has no
    // such upper limit, as the 257 sevens show. The last column is true for empty text and for
    // text with anything besides ASCII letters, digits and Chinese characters; "龥" still counts as
    // one, "〇" doesn't. "12\n" is there because a pattern ending in `$` would also match before a
    // final line feed.
    const Case cases[] = {
        {QStringLiteral(""), false, false, false, false, true},
        {QString(257, QLatin1Char('a')), false, false, false, false, false},
        {QString(256, QLatin1Char('a')), true, false, false, false, false},
        {QString(256, QLatin1Char('7')), true, true, true, true, false},
        {QString(257, QLatin1Char('7')), false, false, false, true, false},
        {QStringLiteral("ab12"), true, false, false, false, false},
        {QStringLiteral("0123"), true, true, true, true, false},
        {QStringLiteral("a_b"), false, false, false, false, true},
        {QStringLiteral("a b"), false, false, false, false, true},
        {QStringLiteral("你好abc"), false, false, false, false, false},
        {QStringLiteral("龥"), false, false, false, false, false},
        {QStringLiteral("〇"), false, false, false, false, true},
        {QStringLiteral("１２"), false, false, false, false, true},
        {QStringLiteral("12\n"), false, false, false, false, true},
        {QStringLiteral("-1"), false, false, false, false, true},
    };
    for (const Case &c : cases) {
        // Shortened so that a failure on the rows of 256 or 257 characters stays readable.
        const std::string what = c.text.left(20).toStdString();
        EXPECT_EQ(CommonTool::isAlphabet(c.text), c.alphabet) << what;
        EXPECT_EQ(CommonTool::isDigitalNum(c.text), c.digitalNum) << what;
        EXPECT_EQ(CommonTool::isDigital(c.text), c.digital) << what;
        EXPECT_EQ(CommonTool::deptNumInputShouldNumber(c.text), c.deptNum) << what;
        EXPECT_EQ(CommonTool::judgeTheillegalCharacter(c.text), c.illegal) << what;
    }
}

TEST(CommonToolText, RandomNumIsEightDigits)
{
    // Leading zeros count: a number printed without padding would sometimes be shorter than eight
    // digits, and repeated calls make that likely to show.
    const QRegularExpression eight(QStringLiteral("^[0-9]{8}$"));
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(eight.match(CommonTool::randomNum()).hasMatch());
}

TEST(CommonToolText, RandomNumTracesTheClockAndTheDigits)
{
    // Debug output of this category has to be switched on for the trace to be captured. The rules
    // are global to the process, so they are cleared again below.
    QLoggingCategory::setFilterRules(QStringLiteral("qv.commontool.debug=true"));
    QString digits;
    QStringList lines;
    {
        // The inner block ends the capture before the rules are reset; `digits` and `lines` are
        // declared outside so that they outlive it.
        LogCapture log;
        digits = CommonTool::randomNum();
        lines = log.messages();
    }
    QLoggingCategory::setFilterRules(QString());
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    // The returned digits must be the part after the decimal point in the logged clock value, so
    // both lines describe the same call.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^now:\\d+\\.%1$").arg(digits)).match(lines.at(0)).hasMatch())
        << lines.at(0).toStdString();
    EXPECT_EQ(lines.at(1), QStringLiteral("randompassword:") + digits);
}

TEST(CommonToolText, PreferredLanguage)
{
    ScopedUserDefaults defaults;
    EXPECT_FALSE(getPreferredLanguage().isEmpty()) << "the system's list when none is stored";
    UserDefaults_save(QVariantList{QStringLiteral("zh-Hans-CN"), QStringLiteral("en")}, QStringLiteral("AppleLanguages"));
    // The setting is a list in order of preference, and the first entry is returned as stored,
    // with its script and region.
    EXPECT_EQ(getPreferredLanguage(), QStringLiteral("zh-Hans-CN"));
}

// ---- signed-in page ------------------------------------------------------------------------------------

namespace {

// Lets the tests call the page-opening helpers without a browser: each address is recorded in
// `opened` and reported as opened. The opener captures `this`, so `TearDown` must remove it before
// the fixture is gone, or a later call would use a dead object. A user id is stored because the
// key of the signed-in page carries it.
struct Recharge : ::testing::Test
{
    ScopedUserDefaults defaults;
    QList<QUrl> opened;

    void SetUp() override
    {
        CommonTool::setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        CommonTool::setWebServiceRoot(QStringLiteral("http://127.0.0.1:8080/"));
        UserDefaults_save(QStringLiteral("10086"), QStringLiteral("kUserDefaultsKey_userId"));
    }
    void TearDown() override
    {
        CommonTool::setUrlOpener({});
        CommonTool::setWebServiceRoot(QString());
    }
};

// Without an end anchor, since a value may follow the eight digits. The check for the empty
// password part adds the anchor.
const QRegularExpression kPrefixed(QStringLiteral("^[0-9]{8}"));

} // namespace

// The key's layout; who is signed in (password, WeChat and QQ ids) comes from the login service and is
// checked where a real login sets it (tests/account/LoginRoadTest.cpp).
TEST_F(Recharge, KeyCarriesEveryParameterWithItsPrefixAndSurvivesTheQueryDecoder)
{
    // Stays in place through all rounds, so the loop at the end sees every message logged while
    // keys were built.
    LogCapture log;
    // The prefixes are checked by shape and not by value. Repeating gives differing prefixes a
    // chance to produce different Base64 text, including the characters that need escaping.
    for (int round = 0; round < 20; ++round) {
        // Without this the size check would fail in the second round, and `first()` would return
        // an old address.
        opened.clear();
        CommonTool::recharge(2, 0, QStringLiteral("3"));
        ASSERT_EQ(opened.size(), 1);
        const QUrl url = opened.first();
        // The configured root ends in a slash, and the result must not contain a double one. The
        // next check skips the four characters of "key=", whose own '=' is legitimate.
        EXPECT_EQ(url.toString(QUrl::RemoveQuery), QStringLiteral("http://127.0.0.1:8080/ucenter/userLogin.php"));
        // Base64's '+', '/' and '=' would change under a query decoder: they travel percent-encoded.
        EXPECT_FALSE(url.query(QUrl::FullyEncoded).mid(4).contains(QRegularExpression(QStringLiteral("[+/=]"))));
        const auto key = qvtest::signedInKey(url);
        ASSERT_TRUE(key);
        // The first parameter is the only one compared without a prefix.
        EXPECT_EQ(key->param(1), QStringLiteral("0"));
        // Number 4 is left out because it has its own accessor and is checked at the end of the
        // round.
        for (int n : {2, 3, 5, 6, 7})
            EXPECT_TRUE(kPrefixed.match(key->param(n)).hasMatch()) << n;
        // Eight characters are the prefix alone, so the value behind it is empty.
        EXPECT_EQ(key->param(2).size(), 8) << "no third-party id for an account login";
        EXPECT_EQ(key->value(3), QStringLiteral("10086"));
        // The first and third arguments of `recharge`, 2 and "3", come back as parameters 5 and 6.
        EXPECT_EQ(key->value(5), QStringLiteral("2"));
        EXPECT_EQ(key->value(6), QStringLiteral("3"));
        EXPECT_EQ(key->value(7), QStringLiteral("4"));
        // Nobody signed in: the password part is the prefix alone.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{8}$")).match(key->param4Text()).hasMatch());
    }
    // The key carries the sign-in data, so neither it nor its password part may show up in a log
    // message.
    for (const QString &line : log.messages()) {
        EXPECT_FALSE(line.contains(QStringLiteral("param4"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("key="))) << line.toStdString();
    }
}

// Each outside address has one setting; unset (or blank) it falls back to what ships: the chat page and
// the product site below the account service, no QQ number.
TEST(OutsideAddresses, ASettingReplacesTheShippedAddress)
{
    ScopedUserDefaults defaults;
    // Stored without a trailing slash, while the expected addresses have exactly one after the
    // host, so the join has to add it.
    UserDefaults_save(QStringLiteral("https://svc.example"), QStringLiteral("kUserDefaultsKey_AccountServiceURL"));
    // Blanks count as unset, and " 800800 " is trimmed. A full chat address is used unchanged,
    // query included, whereas the site root gains a trailing slash. The explainer address is built
    // on that root, so it follows the same setting.
    const struct
    {
        const char *key;
        const char *value; // the deployment's setting ("" unset)
        QString (*read)();
        const char *expected;
    } cases[] = {
        {CommonTool::kCustomerServiceUrlKey, "", &CommonTool::customerServiceAddress, "https://svc.example/ucenter/kefu.php"},
        {CommonTool::kCustomerServiceUrlKey, "  ", &CommonTool::customerServiceAddress, "https://svc.example/ucenter/kefu.php"},
        {CommonTool::kCustomerServiceUrlKey, "https://chat.example/?id=9&lang=zh", &CommonTool::customerServiceAddress,
         "https://chat.example/?id=9&lang=zh"},
        {CommonTool::kProductSiteUrlKey, "", &CommonTool::productSiteRoot, "https://svc.example/"},
        {CommonTool::kProductSiteUrlKey, "https://www.example", &CommonTool::productSiteRoot, "https://www.example/"},
        {CommonTool::kProductSiteUrlKey, "https://www.example", &CommonTool::cloudPanExplainerAddress,
         "https://www.example/video/js7m.mp4"},
        {CommonTool::kSupportQQKey, "", &CommonTool::supportQQ, ""},
        {CommonTool::kSupportQQKey, " 800800 ", &CommonTool::supportQQ, "800800"},
    };
    // The rows share one store, so a value lasts until a later row overwrites its key. Unset is
    // tested here by saving an empty string, not by removing the key.
    for (const auto &c : cases) {
        UserDefaults_save(QString::fromLatin1(c.value), QString::fromLatin1(c.key));
        EXPECT_EQ(c.read(), QString::fromLatin1(c.expected)) << c.key << " = '" << c.value << "'";
    }
}

TEST_F(Recharge, InvalidAddressesOpenNothing)
{
    CommonTool::OpenUrl(QString());
    CommonTool::OpenUrl(QStringLiteral("not a url"));
    CommonTool::OpenUrl(QStringLiteral("http://exa mple.com/%zz"));
    EXPECT_TRUE(opened.isEmpty());
    // A valid address at the end shows that the recording opener is in place, so the empty list
    // above means refusal and not a lost call.
    CommonTool::OpenUrl(QStringLiteral("https://example.com/page?a=1"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(), QStringLiteral("https://example.com/page?a=1"));
}

// ---- command runner ------------------------------------------------------------------------------------

namespace {

// Runs the command on a separate thread, as the runner demands by default, and waits for it. The
// join must come before `result` is read, since the thread writes to it by reference.
CommonTool::CommandResult runOnWorker(const QStringList &args, int delayMs, int timeoutMs = CommonTool::kCommandTimeoutMs)
{
    CommonTool::CommandResult result;
    std::thread worker([&] { result = CommonTool::runCommand(args, delayMs, timeoutMs); });
    worker.join();
    return result;
}

} // namespace

TEST(CommandRunner, RefusedOnTheMainThreadByDefault)
{
    LogCapture log;
    // A refusal shows in both forms: `started` is false in the full result, and the text form
    // returns null.
    const auto result = CommonTool::runCommand({QStringLiteral("/bin/true")}, 0);
    EXPECT_FALSE(result.started);
    EXPECT_TRUE(CommonTool::sendCommand({QStringLiteral("/bin/true")}, 0).isNull());
    // The last argument lifts the refusal for this one call, which then blocks the main thread for
    // up to five seconds.
    const auto allowed = CommonTool::runCommand({QStringLiteral("/bin/echo"), QStringLiteral("ok")}, 0, 5000, true);
    EXPECT_TRUE(allowed.started);
    EXPECT_EQ(allowed.output, QStringLiteral("ok\n"));
}

TEST(CommandRunner, EnvironmentIsExactlyThreeVariables)
{
    const auto result = runOnWorker({QStringLiteral("/usr/bin/env")}, 0);
    ASSERT_TRUE(result.started);
    QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // `env` prints in no promised order; sorted, the names come out as PATH, PWD, SHELL.
    lines.sort();
    ASSERT_EQ(lines.size(), 3) << result.output.toStdString();
    // Compared in full, because the search order decides which program a bare name starts. PWD is
    // only required to be absolute, as it depends on where the test runs.
    EXPECT_EQ(lines.at(0), QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin:/usr/local/bin/platform-tools"));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("PWD=/")));
    EXPECT_EQ(lines.at(2), QStringLiteral("SHELL=/bin/bash"));
}

TEST(CommandRunner, ArgumentsAreNeverParsedByAShell)
{
    // Holds a quote, a semicolon and both forms of command substitution. A shell would act on
    // them; passed as a single argument, they are printed back unchanged.
    const QString hostile = QStringLiteral("x'; echo injected; '$(id)`id`");
    const auto result = runOnWorker({QStringLiteral("/bin/echo"), hostile}, 0);
    EXPECT_EQ(result.output, hostile + QLatin1Char('\n'));
    EXPECT_EQ(result.exitCode, 0);
}

TEST(CommandRunner, OutputAndErrorShareOnePipeAndStdinIsClosed)
{
    // The shell writes "a" to standard output and "b" to standard error. One shared pipe keeps
    // them in the order written, which two separate pipes couldn't guarantee. The exit code 3 must
    // come through as well.
    const auto merged = runOnWorker({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo a; echo b >&2; exit 3")}, 0);
    EXPECT_EQ(merged.output, QStringLiteral("a\nb\n"));
    EXPECT_EQ(merged.exitCode, 3);
    // Without a file name `cat` reads standard input until it ends. If the input stayed open, it
    // would wait until the three-second limit and set `timedOut`.
    const auto cat = runOnWorker({QStringLiteral("/bin/cat")}, 0, 3000);
    EXPECT_FALSE(cat.timedOut) << "cat must see end of input at once";
    EXPECT_EQ(cat.output, QStringLiteral(""));
}

TEST(CommandRunner, WaitsForTheDelay)
{
    const auto start = std::chrono::steady_clock::now();
    const auto result = runOnWorker({QStringLiteral("/bin/true")}, 150);
    // Only a lower bound is checked, since starting the thread and the program adds an unknown
    // amount. The steady clock isn't affected by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_TRUE(result.started);
}

TEST(CommandRunner, HungProgramIsKilledAtTheTimeOut)
{
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    CommonTool::CommandResult result;
    // Starts as a non-null text, so the null found later must come from `sendCommand`.
    QString text = QStringLiteral("unset");
    std::thread worker([&] {
        // Both calls run one after the other and should take about 200 ms each.
        result = CommonTool::runCommand({QStringLiteral("/bin/sleep"), QStringLiteral("30")}, 0, 200);
        text = CommonTool::sendCommand({QStringLiteral("/bin/sleep"), QStringLiteral("30")}, 0, 200);
    });
    worker.join();
    EXPECT_TRUE(result.started);
    // A timed-out command still counts as started, which sets it apart from a refused or missing
    // program. The text form can't show this and gives null.
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(text.isNull());
    // Ten seconds leaves room for a slow machine, yet is well below the 30 that a single sleep
    // would take if it weren't killed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(CommandRunner, MissingProgramDoesNotStart)
{
    LogCapture log;
    const auto result = runOnWorker({QStringLiteral("/nonexistent/program")}, 0, 2000);
    EXPECT_FALSE(result.started);
    // An empty list names no program; this must be reported as not started too.
    EXPECT_FALSE(runOnWorker({}, 0).started);
}

// ---- cursor tool ---------------------------------------------------------------------------------------

TEST(ApplyTool, ByteBlockTextBackToBytes)
{
    // Spaces are ignored and both letter cases accepted, but any fault empties the whole result
    // instead of keeping the bytes read so far. The row without angle brackets needs a real check
    // for them: just cutting off the first and last character would leave 162636, three valid
    // bytes.
    const struct
    {
        const char *text;
        QByteArray bytes;
    } cases[] = {
        {"<61626364 65>", QByteArray("abcde")},
        {"< 0a0B ff >", QByteArray::fromHex("0a0bff")},
        {"<>", QByteArray()},
        {"61626364", QByteArray()},  // no enclosing characters
        {"<6162636>", QByteArray()}, // an odd digit
        {"<zz>", QByteArray()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ApplyTool::dataWithHexString(QString::fromLatin1(c.text)), c.bytes) << c.text;
}

TEST(ApplyTool, ArrowInstallersGiveTheApplicationsWindowsTheirArrow)
{
    const QString arrow = QString::fromLatin1(ApplyTool::kArrowIdentifier);
    ApplyTool *tool = ApplyTool::shareApplyInstance();
    EXPECT_FALSE(tool->applyCapeForIdentifier({}, arrow, false)) << "no description";
    // The picture has 32 pixels a side and is described below as 16 points, so it stands for a
    // double-density image.
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    picture.save(&buffer, "PNG");
    // A complete description, so the refusal that follows can only be due to the empty identifier.
    const QVariantMap description{{"Representations", QVariantList{png}}, {"HotSpotX", 1}, {"HotSpotY", 2},
                                  {"PointsWide", 16}, {"PointsHigh", 16}};
    EXPECT_FALSE(tool->applyCapeForIdentifier(description, QString(), false)) << "no identifier";
    // Here the identifier is fine but the bytes can't be decoded as an image.
    EXPECT_FALSE(tool->applyCapeForIdentifier({{"Representations", QVariantList{QByteArray("not a picture")}}}, arrow, true));

    QWidget window;
    // Shown before the installers run, so they have to reach a window that already exists.
    window.show();
    const struct
    {
        void (*install)();
        QPoint hotSpot;
        int points;
    } installers[] = {{&CommonTool::setCursor, {0, 0}, 23}, {&CommonTool::resetBackCursor, {3, 0}, 20}};
    // The tool is a shared instance, so the second installer meets the arrow left by the first.
    // Hot spot and size differ between the rows, so an installer that did nothing would be
    // noticed.
    for (const auto &c : installers) {
        c.install();
        const std::optional<QCursor> cursor = tool->cursorFor(arrow);
        // An assert, because the lines below dereference the optional.
        ASSERT_TRUE(cursor);
        EXPECT_EQ(cursor->hotSpot(), c.hotSpot);
        // The size is compared in points, that is pixels divided by the pixmap's device pixel
        // ratio, so it holds for a high-density picture as well.
        EXPECT_EQ(cursor->pixmap().deviceIndependentSize().toSize(), QSize(c.points, c.points));
        EXPECT_EQ(window.cursor().hotSpot(), c.hotSpot) << "the application's window shows the arrow";
    }
}
