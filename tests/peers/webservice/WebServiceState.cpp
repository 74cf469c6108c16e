/*
 * Answers the test service's requests from data held in memory: JSON endpoints, pictures, an
 * update package with its signature, and pages. WebServiceState::handle takes the lock and looks
 * the endpoint up in two tables of method pointers, first the handlers that get no account, then
 * those that run after credentials() has found one; any other name goes to files(). A handler
 * fills the reply and may change the account, and a changed balance is reported to the balance
 * listener while the lock is still held. The setters take the same lock, so a request sees their
 * changes whole or not at all.
 */
#include "WebServiceState.h"

#include "PackageSigner.h"
#include "WebServiceImages.h"
#include "WebServicePages.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QVersionNumber>

#include <algorithm>

namespace peers {

namespace {

// Both writes the times and reads one back: signIn parses Account::lastSignTime with it. A time
// stored in another format would parse as an invalid date, which equals no day, and the
// one-sign-in-a-day check would let the request through.
const QString kDateTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Sets the length of Account::signFlags, the size of the reward tables in signRewards and the
// limit in signIn. Raising it without adding table entries leaves the new days with type 0 and
// count 0, for which signIn credits nothing.
constexpr int kSignDays = 7;
// The refusal text in uFeed spells this number out, so the two have to change together.
constexpr int kFeedbackPerDay = 3;

QString now()
{
    return QDateTime::currentDateTime().toString(kDateTime);
}

// The usual success reply. The result may be any JSON value: an object, a list, a text or a bare
// number, as drawNum sends. Handlers that succeed without a result build their object themselves,
// since this one puts the "result" key in whatever the value.
QJsonObject ok(const QJsonValue &result, const QString &message = QStringLiteral("成功"))
{
    return {{QStringLiteral("retcode"), 0}, {QStringLiteral("message"), message}, {QStringLiteral("result"), result}};
}

// A refusal carries no "result" key. The codes used here are 1 for bad parameters or a refused
// action, 2 for failed credentials, 3 for no newer version and 4 for the daily feedback limit.
QJsonObject fail(int code, const QString &message)
{
    return {{QStringLiteral("retcode"), code}, {QStringLiteral("message"), message}};
}

// One goods item of the points shop.
struct Goods
{
    int id;
    const char *title;
    const char *dsc;
    int integral;
    int type; // 1 shipped to the user's address; 2 (any other) virtual
    int inventory;
};

// The table is constant, so an exchange does not lower the inventory. Two items serve the
// refusals: 106 has none in stock, and 104 costs 20000 points while a new account starts with
// 3000. The id is what the client sends back as "prizeId".
const Goods kGoods[] = {
    {101, "10元充值卡", "兑换后自动充值到账户，可用于购买云电脑时长", 1000, 2, 50},
    {102, "1小时尊享体验券", "尊享配置免费体验一小时，有效期七天", 600, 2, 200},
    {103, "定制鼠标垫", "加厚防滑电竞鼠标垫，包邮到家", 800, 1, 20},
    {104, "机械键盘", "青轴背光机械键盘，限量发售", 20000, 1, 3},
    {105, "高级配置月卡", "高级配置三十天畅玩，每天两小时", 8000, 2, 10},
    {106, "保温杯", "品牌定制保温杯 500ml", 2500, 1, 0},
};

// The two ids go together: drawUPic finds a picture only when both match the same entry. The type
// is kept as text because it is sent as text and drawU compares it in that form.
struct Prize
{
    qint64 rewardId;
    qint64 rewardGroupId;
    const char *name;
    const char *type; // 1 Tarvik点, 2 积分, 3 活动币, 4 实物, 0 谢谢参与
    int num;
    const char *probability;
};

// The order matters twice: turntable lists the prizes in it, and drawU hands them out in it. The
// probabilities add up to 1.00 but are sent for display; drawU does not read them.
const Prize kPrizes[] = {
    {2001, 11, "50Tarvik点", "1", 50, "0.10"},
    {2002, 11, "谢谢参与", "0", 0, "0.30"},
    {2003, 12, "200积分", "2", 200, "0.15"},
    {2004, 13, "5个活动币", "3", 5, "0.15"},
    {2005, 11, "10Tarvik点", "1", 10, "0.15"},
    {2006, 14, "定制鼠标垫", "4", 1, "0.02"},
    {2007, 12, "50积分", "2", 50, "0.10"},
    {2008, 11, "100Tarvik点", "1", 100, "0.03"},
};

QString imageUrl(const WebServiceCall &call, const QString &file)
{
    return call.baseUrl + QStringLiteral("/img/") + file;
}

} // namespace

// The first pair with the key wins. As query parameters stand before form parameters in the list,
// a name given in both takes the query's value. A missing key and an empty value both give an
// empty string; use has() where the difference counts.
QString WebServiceCall::value(const QString &key) const
{
    for (const auto &pair : params)
        if (pair.first == key)
            return pair.second;
    return {};
}

// True for a parameter that is present with an empty value, which value() cannot tell from a
// missing one. uFeed relies on this.
bool WebServiceCall::has(const QString &key) const
{
    for (const auto &pair : params)
        if (pair.first == key)
            return true;
    return false;
}

// The data of one account, changed by the handlers and by the public setters, with the Impl lock
// held in both cases. The defaults are what a new account starts with: 3000 points, 880 balance,
// 12 coins and three draws.
struct WebServiceState::Account
{
    QString uname;
    QString password;
    QString unionid;
    int points = 3000;  // 积分
    int balance = 880;  // Tarvik点
    int coins = 12;     // 活动币
    // One character per sign-in day, '0' open and '1' signed. signIn fills it from the left, so
    // the number of '1's equals signedDays: after three sign-ins it reads "1110000".
    QString signFlags = QString(kSignDays, QLatin1Char('0'));
    // Also the index of the next reward in signRewards, so it must be below kSignDays when it is
    // used as one.
    int signedDays = 0;
    QString lastSignTime; // empty before the first sign-in
    int drawsLeft = 3;
    QJsonArray wins;
    QJsonArray integralRecords; // newest first
    QJsonArray exchanges;       // newest first
    // Counted per account, so an exchange id is unique within its account but two accounts can
    // both hold a 9001.
    int nextExchangeId = 9001;
    // The day feedbackCount belongs to. It starts as a null date, which differs from today, so the
    // first feedback sets both.
    QDate feedbackDay;
    int feedbackCount = 0;
    QDate rewardDay; // day of the last quiz reward
};

// The whole mutable state behind WebServiceState. The public methods take the lock, and the
// methods in here expect it to be held and do not take it themselves: QMutex is not recursive, so
// locking again on the same thread would deadlock.
struct WebServiceState::Impl
{
    mutable QMutex lock;
    QMap<QString, Account> accounts;
    // Called by handle() with the lock held, so a listener must not call back into this object on
    // the same thread. It may be empty, which turns the reports off.
    BalanceListener balanceListener;
    QString latestVersion = QStringLiteral("2.1.0");
    PackageSigner signer;
    QByteArray package;  // bytes of the update package
    QByteArray packageSignature;
    QString packageFile; // its name below download/; empty: the generated tar archive
    // Rendered pictures by file name without "img/". files() and drawUPic share it, so a prize
    // picture has the same bytes whether it is fetched by URL or received in Base64.
    QHash<QString, QByteArray> imageCache;
    // Shared by all accounts, not kept per account: if one account has drawn twice since the
    // start, another account's first draw gets the third prize.
    qint64 nextDrawPick = 0;
    SessionSource sessions;

    using Handler = void (Impl::*)(const WebServiceCall &, WebServiceReply &);
    // Endpoints that handle() calls without an account. activity_list_two is here although it
    // checks a login, because its parameter names and types differ from those credentials() reads.
    QHash<QString, Handler> handlers;
    using AccountHandler = void (Impl::*)(const WebServiceCall &, WebServiceReply &, Account &);
    // Endpoints whose handler runs after credentials() has accepted the request, so it receives a
    // valid account and has no login check of its own.
    QHash<QString, AccountHandler> withAccount;

    Impl();
    void buildPackage();
    QString packagePath() const;
    Account *credentials(const WebServiceCall &call);

    // Endpoints without credentials.
    void renewUpdate(const WebServiceCall &c, WebServiceReply &r);
    void renewVersion(const WebServiceCall &c, WebServiceReply &r);
    void userAgreement(const WebServiceCall &c, WebServiceReply &r);
    void platePc(const WebServiceCall &c, WebServiceReply &r);
    void cardChoice(const WebServiceCall &c, WebServiceReply &r);
    void dueToRemind(const WebServiceCall &c, WebServiceReply &r);
    void appAdvertising(const WebServiceCall &c, WebServiceReply &r);
    void drawContent(const WebServiceCall &c, WebServiceReply &r);
    void turntable(const WebServiceCall &c, WebServiceReply &r);
    void prize(const WebServiceCall &c, WebServiceReply &r);
    void pcVersion(const WebServiceCall &c, WebServiceReply &r);
    void activityListTwo(const WebServiceCall &c, WebServiceReply &r);

    // Endpoints with credentials.
    void region(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void ip(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void activityIcon(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void cloudQa(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void cloudReward(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void currency(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void signA(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void signPic(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void signInNDays(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void signInToReward(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void signIn(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void activityC(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void activityCoin(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void drawNum(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void drawU(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void drawUSelect(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void drawUPic(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void exchange(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void integralDetails(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void changeQuery(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void linkR(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void uFeed(const WebServiceCall &c, WebServiceReply &r, Account &a);
    void cloudSw(const WebServiceCall &c, WebServiceReply &r, Account &a);

    bool files(const WebServiceCall &c, WebServiceReply &r);
    QJsonArray signRewards(const WebServiceCall &c) const;
    void addIntegral(Account &a, const QString &title, int delta);
};

// Fills the two dispatch tables and builds the first package. A new endpoint needs its entry here;
// without one, handle() passes its name on to files(). No lock is taken, as nobody else can reach
// the object while it is being constructed.
WebServiceState::Impl::Impl()
{
    handlers = {
        {QStringLiteral("renew_update"), &Impl::renewUpdate},
        {QStringLiteral("renew_version"), &Impl::renewVersion},
        {QStringLiteral("userAgreement"), &Impl::userAgreement},
        {QStringLiteral("platePc"), &Impl::platePc},
        {QStringLiteral("cardChoice"), &Impl::cardChoice},
        {QStringLiteral("dueToRemind"), &Impl::dueToRemind},
        {QStringLiteral("app_advertising"), &Impl::appAdvertising},
        {QStringLiteral("draw_content"), &Impl::drawContent},
        {QStringLiteral("turntable"), &Impl::turntable},
        {QStringLiteral("prize"), &Impl::prize},
        {QStringLiteral("pcVersion/index"), &Impl::pcVersion},
        {QStringLiteral("activity_list_two"), &Impl::activityListTwo},
    };
    withAccount = {
        {QStringLiteral("region"), &Impl::region},
        {QStringLiteral("ip"), &Impl::ip},
        {QStringLiteral("activityIcon"), &Impl::activityIcon},
        {QStringLiteral("cloud_qa"), &Impl::cloudQa},
        {QStringLiteral("cloud_reward"), &Impl::cloudReward},
        {QStringLiteral("currency"), &Impl::currency},
        {QStringLiteral("signA"), &Impl::signA},
        {QStringLiteral("signPic"), &Impl::signPic},
        {QStringLiteral("signInNDays"), &Impl::signInNDays},
        {QStringLiteral("signInToReward"), &Impl::signInToReward},
        {QStringLiteral("signIn"), &Impl::signIn},
        {QStringLiteral("activityC"), &Impl::activityC},
        {QStringLiteral("activityCoin"), &Impl::activityCoin},
        {QStringLiteral("draw_num"), &Impl::drawNum},
        {QStringLiteral("draw_u"), &Impl::drawU},
        {QStringLiteral("draw_u_select"), &Impl::drawUSelect},
        {QStringLiteral("draw_u_pic"), &Impl::drawUPic},
        {QStringLiteral("exchange"), &Impl::exchange},
        {QStringLiteral("integralDetails"), &Impl::integralDetails},
        {QStringLiteral("changeQuery"), &Impl::changeQuery},
        {QStringLiteral("linkR"), &Impl::linkR},
        {QStringLiteral("uFeed"), &Impl::uFeed},
        {QStringLiteral("cloud_sw"), &Impl::cloudSw},
    };
    buildPackage();
}

// The one source of the package's path. renewVersion builds the download link from it and files()
// compares requests with it, so the link and the served name stay in step. With version 2.1.0 and
// no file name set it gives "download/qvclient-2.1.0.tar".
QString WebServiceState::Impl::packagePath() const
{
    return QStringLiteral("download/") + (packageFile.isEmpty() ? QStringLiteral("qvclient-%1.tar").arg(latestVersion)
                                                                 : packageFile);
}

// A small tar archive holding the new version's notes, signed with the start-up key.
void WebServiceState::Impl::buildPackage()
{
    // Clearing the name makes packagePath() fall back to the generated archive, so a package given
    // earlier through setUpdatePackage is no longer offered.
    packageFile.clear();
    const QByteArray content = QStringLiteral("Tarvik云电脑 %1\n更新内容：\n- 优化画面流畅度\n- 修复已知问题\n")
                                   .arg(latestVersion)
                                   .toUtf8();
    // A tar header is one 512-byte block with fields at fixed offsets. Starting from zeros ends
    // each shorter text field with the NUL it needs, such as seven digits in an eight-byte field,
    // and leaves the unused fields empty.
    QByteArray header(512, '\0');
    // Copies without a range check and without adding a terminator: the offset plus the text
    // length must stay within the 512 bytes.
    auto put = [&header](int offset, const QByteArray &text) {
        std::copy(text.begin(), text.end(), header.begin() + offset);
    };
    put(0, "RELEASE-NOTES.txt");
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // Tar numbers are octal text, here 11 digits and the zero byte already in place. A content of
    // 100 bytes is written as "00000000144". It must be the size in bytes of the UTF-8 text, which
    // is larger than its number of characters.
    put(124, QByteArray::number(content.size(), 8).rightJustified(11, '0'));
    put(136, QByteArray::number(QDateTime::currentSecsSinceEpoch(), 8).rightJustified(11, '0'));
    // The checksum is defined over the header with its own eight bytes taken as spaces, so they
    // are set to spaces before the sum and the result is written over them afterwards.
    put(148, "        ");
    header[156] = '0';
    put(257, "ustar");
    put(263, "00");
    // The bytes are added as unsigned values. With all other fields in place by now, any later
    // change to the header would make the sum wrong.
    unsigned sum = 0;
    for (char ch : header)
        sum += static_cast<unsigned char>(ch);
    // Six octal digits, a NUL and a space fill the eight-byte field exactly. Six digits are
    // enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray(1, '\0') + " ");
    QByteArray body = content;
    // Pads the content to a whole block. For 100 bytes that is 412 zeros; the outer remainder
    // turns the 512 that a full block would get into 0. The 1024 zeros added next are the two
    // empty blocks that end a tar archive.
    body.append(QByteArray((512 - content.size() % 512) % 512, '\0'));
    package = header + body + QByteArray(1024, '\0');
    // The signature covers the archive exactly as files() serves it, so it has to be made again
    // whenever the package bytes change.
    packageSignature = signer.sign(package);
}

// Finds the account by name and checks it by the login type: "0" compares "uword" with the
// password, "1" and "2" compare "unionid" with the union id. An empty stored value matches
// nothing, so an account without a union id cannot be entered with an empty one. Null stands for
// an unknown name, a wrong secret and another type alike. The pointer leads into the accounts map
// and may be used only while the lock is held.
WebServiceState::Account *WebServiceState::Impl::credentials(const WebServiceCall &c)
{
    auto it = accounts.find(c.value(QStringLiteral("uname")));
    if (it == accounts.end())
        return nullptr;
    const QString type = c.value(QStringLiteral("type"));
    if (type == QLatin1String("0"))
        return c.value(QStringLiteral("uword")) == it->password && !it->password.isEmpty() ? &*it : nullptr;
    if (type == QLatin1String("1") || type == QLatin1String("2"))
        return c.value(QStringLiteral("unionid")) == it->unionid && !it->unionid.isEmpty() ? &*it : nullptr;
    return nullptr;
}

// Changes the points and records the change in one step, so the history shows what moved. A gain
// gets a "+" and a loss carries its own minus: 200 is recorded as "+200", -1000 as "-1000". There
// is no lower bound here; exchange() checks that the points suffice before it calls this.
void WebServiceState::Impl::addIntegral(Account &a, const QString &title, int delta)
{
    a.points += delta;
    // Put in front because integralDetails pages through the list from the newest entry.
    a.integralRecords.prepend(QJsonObject{{QStringLiteral("title"), title},
                                          {QStringLiteral("integral"), (delta > 0 ? QStringLiteral("+") : QString())
                                                                           + QString::number(delta)},
                                          {QStringLiteral("changeTime"), now()}});
}

// ---- endpoints without credentials ----

void WebServiceState::Impl::renewUpdate(const WebServiceCall &c, WebServiceReply &r)
{
    // Versions compare number by number, not as text, so 2.10.0 is newer than 2.9.0. A text that
    // does not begin with a number gives a null version and is refused with the parameter error.
    const QVersionNumber asked = QVersionNumber::fromString(c.value(QStringLiteral("version")));
    if (asked.isNull() || c.value(QStringLiteral("package")) != QLatin1String("3")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    // With 2.1.0 as the latest version, a client on 2.1.0 or 2.2.0 gets retcode 3 and one on 2.0.9
    // gets retcode 0. Here 0 means that an update exists; its link comes from renewVersion.
    if (asked >= QVersionNumber::fromString(latestVersion))
        r.object = fail(3, QStringLiteral("当前已是最新版本"));
    else
        r.object = QJsonObject{{QStringLiteral("retcode"), 0},
                               {QStringLiteral("message"), QStringLiteral("发现新版本 %1").arg(latestVersion)}};
}

// Describes the package that files() serves at this moment. The link and the version both follow
// setLatestVersion and setUpdatePackage, so a link fetched before such a call may no longer lead
// to a file.
void WebServiceState::Impl::renewVersion(const WebServiceCall &c, WebServiceReply &r)
{
    if (c.value(QStringLiteral("package")) != QLatin1String("3")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    r.object = ok(QJsonObject{
        {QStringLiteral("downloadLink"), c.baseUrl + QLatin1Char('/') + packagePath()},
        {QStringLiteral("version"), latestVersion},
        {QStringLiteral("content"), QStringLiteral("优化画面流畅度，修复已知问题")}});
}

// The result is the plain text itself, not an object: type "6" selects the terms and "1" the
// agreement, and other values are refused.
void WebServiceState::Impl::userAgreement(const WebServiceCall &c, WebServiceReply &r)
{
    const QString type = c.value(QStringLiteral("type"));
    if (type == QLatin1String("6"))
        r.object = ok(webServiceTermsText());
    else if (type == QLatin1String("1"))
        r.object = ok(webServiceAgreementText());
    else
        r.object = fail(1, QStringLiteral("参数错误"));
}

// The position is given by "id" as a number and the configuration by "typeId" as text. The two do
// not run in parallel: the first entry has typeId 5.
void WebServiceState::Impl::platePc(const WebServiceCall &c, WebServiceReply &r)
{
    if (c.value(QStringLiteral("type")) != QLatin1String("1")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    r.object = ok(QJsonArray{
        QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("plate"), QStringLiteral("免费")}, {QStringLiteral("typeId"), QStringLiteral("5")}},
        QJsonObject{{QStringLiteral("id"), 2}, {QStringLiteral("plate"), QStringLiteral("高级")}, {QStringLiteral("typeId"), QStringLiteral("6")}},
        QJsonObject{{QStringLiteral("id"), 3}, {QStringLiteral("plate"), QStringLiteral("标准")}, {QStringLiteral("typeId"), QStringLiteral("2")}},
        QJsonObject{{QStringLiteral("id"), 4}, {QStringLiteral("plate"), QStringLiteral("尊享")}, {QStringLiteral("typeId"), QStringLiteral("4")}},
    });
}

void WebServiceState::Impl::cardChoice(const WebServiceCall &c, WebServiceReply &r)
{
    // The card's number goes into both "fid" and the picture name, so card "2" points to
    // img/card2.png. The sort value is passed as a number and sent as text.
    auto card = [&c](const QString &fid, const QString &content, const QString &text, const QString &choice, int sort) {
        return QJsonObject{{QStringLiteral("fid"), fid},
                           {QStringLiteral("url"), c.baseUrl + QStringLiteral("/ucenter/userLogin.php")},
                           {QStringLiteral("butPic"), imageUrl(c, QStringLiteral("card%1.png").arg(fid))},
                           {QStringLiteral("choice"), choice},
                           {QStringLiteral("butContent"), content},
                           {QStringLiteral("butText"), text},
                           {QStringLiteral("sort"), QString::number(sort)}};
    };
    r.object = ok(QJsonArray{card(QStringLiteral("1"), QStringLiteral("充值100元送20元"), QStringLiteral("立即充值"), QStringLiteral("1"), 1),
                             card(QStringLiteral("2"), QStringLiteral("开通会员享八折"), QStringLiteral("开通会员"), QStringLiteral("2"), 2),
                             card(QStringLiteral("3"), QStringLiteral("包月畅玩更划算"), QStringLiteral("购买套餐"), QStringLiteral("3"), 3)});
}

void WebServiceState::Impl::dueToRemind(const WebServiceCall &, WebServiceReply &r)
{
    r.object = ok(QJsonObject{{QStringLiteral("content"), QStringLiteral("您的余额即将不足，充值100元即送20元，活动截止到本月底。")},
                              {QStringLiteral("choice"), QStringLiteral("1")}});
}

// Asks for package "4", while renewUpdate and renewVersion ask for "3".
void WebServiceState::Impl::appAdvertising(const WebServiceCall &c, WebServiceReply &r)
{
    if (c.value(QStringLiteral("package")) != QLatin1String("4")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    r.object = ok(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("31")},
                                         {QStringLiteral("pic"), imageUrl(c, QStringLiteral("advert1.png"))},
                                         {QStringLiteral("url"), c.baseUrl + QStringLiteral("/newPC_client_web/index.php")},
                                         {QStringLiteral("type"), QStringLiteral("1")},
                                         {QStringLiteral("standby"), QString()},
                                         {QStringLiteral("standby1"), QString()},
                                         {QStringLiteral("switchKey"), QStringLiteral("1")},
                                         {QStringLiteral("key"), QStringLiteral("startup")}}});
}

// The drawId of 7 given here is what turntable and drawU require back as "drawid". Changing it in
// one place makes the other two answer that the activity does not exist.
void WebServiceState::Impl::drawContent(const WebServiceCall &c, WebServiceReply &r)
{
    if (c.value(QStringLiteral("typeId")) != QLatin1String("1")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    r.object = ok(QJsonObject{{QStringLiteral("drawId"), 7},
                              {QStringLiteral("drawName"), QStringLiteral("幸运大转盘")},
                              {QStringLiteral("drawContent"),
                               QStringLiteral("1. 每充值一次即可获得对应抽奖次数；\n2. 奖品将在24小时内发放到账户；\n"
                                              "3. 实物奖品请在兑换记录中填写收货地址；\n4. 活动最终解释权归平台所有。")},
                              {QStringLiteral("ico"), imageUrl(c, QStringLiteral("icon_draw.png"))},
                              {QStringLiteral("fid"), QStringLiteral("3")}});
}

// Lists the prizes in table order with both ids. The client can match the rewardId that drawU
// returns against this list, and needs rewardId and rewardGroupId together to get a picture from
// drawUPic.
void WebServiceState::Impl::turntable(const WebServiceCall &c, WebServiceReply &r)
{
    if (c.value(QStringLiteral("drawid")) != QLatin1String("7")) {
        r.object = fail(1, QStringLiteral("活动不存在"));
        return;
    }
    QJsonArray rewards;
    for (const Prize &p : kPrizes)
        rewards.append(QJsonObject{{QStringLiteral("rewardId"), p.rewardId},
                                   {QStringLiteral("rewardGroupId"), p.rewardGroupId},
                                   {QStringLiteral("rewardName"), QString::fromUtf8(p.name)},
                                   {QStringLiteral("rewardType"), QString::fromUtf8(p.type)},
                                   {QStringLiteral("rewardNum"), p.num},
                                   {QStringLiteral("rewardProbability"), QString::fromUtf8(p.probability)},
                                   {QStringLiteral("rewardPicVersion"), QStringLiteral("1")}});
    r.object = ok(QJsonObject{{QStringLiteral("reward"), rewards}});
}

// The three fixed parameters have to match exactly. The numeric fields of the goods are sent as
// text, and exchange() compares the client's "prizeId" with the id in the same text form.
void WebServiceState::Impl::prize(const WebServiceCall &c, WebServiceReply &r)
{
    if (c.value(QStringLiteral("presentor")) != QLatin1String("269358") || c.value(QStringLiteral("vest")) != QLatin1String("3")
        || c.value(QStringLiteral("type")) != QLatin1String("1")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    QJsonArray list;
    for (const Goods &g : kGoods)
        list.append(QJsonObject{{QStringLiteral("id"), QString::number(g.id)},
                                {QStringLiteral("title"), QString::fromUtf8(g.title)},
                                {QStringLiteral("dsc"), QString::fromUtf8(g.dsc)},
                                {QStringLiteral("pic"), imageUrl(c, QStringLiteral("goods%1.png").arg(g.id))},
                                {QStringLiteral("picName"), QStringLiteral("goods%1.png").arg(g.id)},
                                {QStringLiteral("integral"), QString::number(g.integral)},
                                {QStringLiteral("type"), QString::number(g.type)},
                                {QStringLiteral("inventory"), QString::number(g.inventory)}});
    r.object = ok(list);
}

// The content sits under "rest" instead of "result", so the reply is put together by hand rather
// than with ok().
void WebServiceState::Impl::pcVersion(const WebServiceCall &c, WebServiceReply &r)
{
    if (c.value(QStringLiteral("presentor")) != QLatin1String("269358") || c.value(QStringLiteral("vest")) != QLatin1String("3")
        || c.value(QStringLiteral("type")) != QLatin1String("1")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    const QString site = c.baseUrl + QStringLiteral("/newPC_client_web/index.php");
    QJsonArray banner;
    const char *const bannerTitles[] = {"新春畅玩季", "3A大作云端即玩", "邀请好友得时长", "尊享配置限时体验"};
    for (int i = 1; i <= 4; ++i)
        banner.append(QJsonObject{{QStringLiteral("pic"), imageUrl(c, QStringLiteral("banner%1.png").arg(i))},
                                  {QStringLiteral("url"), site + QStringLiteral("?banner=%1").arg(i)},
                                  {QStringLiteral("title"), QString::fromUtf8(bannerTitles[i - 1])}});
    // Builds one strip of entries, numbered from 1. The prefix names both the picture and the
    // query: "video" with the first text gives video1.png and "?video=1".
    auto strip = [&](const char *prefix, const QStringList &texts) {
        QJsonArray list;
        for (int i = 0; i < texts.size(); ++i) {
            const QString pic = QStringLiteral("%1%2.png").arg(QLatin1String(prefix)).arg(i + 1);
            list.append(QJsonObject{{QStringLiteral("pic"), imageUrl(c, pic)},
                                    {QStringLiteral("describe"), texts.at(i)},
                                    {QStringLiteral("url"), site + QStringLiteral("?%1=%2").arg(QLatin1String(prefix)).arg(i + 1)},
                                    {QStringLiteral("picName"), pic}});
        }
        return list;
    };
    const QJsonArray video = strip("video", {QStringLiteral("云电脑新手入门教程"), QStringLiteral("如何选择最快的机房"),
                                              QStringLiteral("高画质串流设置指南"), QStringLiteral("手柄与键鼠操作技巧")});
    const QJsonArray news = strip("news", {QStringLiteral("平台维护公告：本周四凌晨升级"), QStringLiteral("新机房上线：华东二区开放"),
                                            QStringLiteral("会员权益全面升级"), QStringLiteral("端午活动预告")});
    r.object = QJsonObject{{QStringLiteral("retcode"), 0},
                           {QStringLiteral("message"), QStringLiteral("成功")},
                           {QStringLiteral("rest"),
                            QJsonObject{{QStringLiteral("content"), QJsonObject{{QStringLiteral("banner"), banner},
                                                                                {QStringLiteral("video"), video},
                                                                                {QStringLiteral("news"), news}}}}}};
}

// Runs from the table without accounts and does its own login check, with the same retcode 2 and
// message that handle() gives. Type "2", which credentials() takes, is refused here.
void WebServiceState::Impl::activityListTwo(const WebServiceCall &c, WebServiceReply &r)
{
    // This endpoint takes the password as "pwd" and marks third-party logins with type "1".
    auto it = accounts.find(c.value(QStringLiteral("uname")));
    const QString type = c.value(QStringLiteral("type"));
    const bool valid = it != accounts.end()
                       && ((type == QLatin1String("0") && !it->password.isEmpty() && c.value(QStringLiteral("pwd")) == it->password)
                           || (type == QLatin1String("1") && !it->unionid.isEmpty() && c.value(QStringLiteral("unionid")) == it->unionid));
    if (!valid) {
        r.object = fail(2, QStringLiteral("账号或密码错误"));
        return;
    }
    // The nested "draw" object holds the amount paid, what is added and the number of draws. The
    // tiers are not sorted by amount, and the last activity below is a title without a "draw"
    // object, so a client has to cope with both.
    auto tier = [](int money, int send, int draw) {
        return QJsonObject{{QStringLiteral("title"), QStringLiteral("充值%1元").arg(money)},
                           {QStringLiteral("draw"), QJsonObject{{QStringLiteral("money"), money},
                                                                {QStringLiteral("send"), send},
                                                                {QStringLiteral("draw"), draw}}}};
    };
    r.object = ok(QJsonObject{{QStringLiteral("activities"),
                               QJsonArray{tier(30, 300, 1), tier(6, 60, 0), tier(100, 1200, 5),
                                          QJsonObject{{QStringLiteral("title"), QStringLiteral("首充礼包")}}}}});
}

// ---- endpoints with credentials ----

void WebServiceState::Impl::region(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("typeId")) != QLatin1String("1") || c.value(QStringLiteral("ip")).isEmpty()) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    r.object = ok(QJsonObject{{QStringLiteral("province"), QStringLiteral("湖南省")},
                              {QStringLiteral("city"), QStringLiteral("长沙市")},
                              {QStringLiteral("district"), QStringLiteral("岳麓区")}});
}

void WebServiceState::Impl::ip(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("typeId")) != QLatin1String("1") || c.value(QStringLiteral("ip")).isEmpty()) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    r.object = ok(QJsonObject{{QStringLiteral("operator"), QStringLiteral("电信")}});
}

void WebServiceState::Impl::activityIcon(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("device")) != QLatin1String("PC")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    r.object = ok(imageUrl(c, QStringLiteral("coin_icon.png")));
}

void WebServiceState::Impl::cloudQa(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("typeId")) != QLatin1String("1")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    auto qa = [](const QString &ask, const QString &right, const QString &wrong1, const QString &wrong2) {
        return QJsonObject{{QStringLiteral("ask"), ask},
                           {QStringLiteral("c_answer"), right},
                           {QStringLiteral("w_answer1"), wrong1},
                           {QStringLiteral("w_answer2"), wrong2},
                           {QStringLiteral("type"), QStringLiteral("1")}};
    };
    r.object = ok(QJsonObject{{QStringLiteral("content"), QJsonArray{
        qa(QStringLiteral("云电脑的画面是在哪里计算出来的？"), QStringLiteral("云端服务器"), QStringLiteral("本地显卡"), QStringLiteral("路由器")),
        qa(QStringLiteral("暂时离开时云电脑会怎样？"), QStringLiteral("继续运行并计费"), QStringLiteral("自动关机"), QStringLiteral("暂停计费")),
        qa(QStringLiteral("画面卡顿时首先应该怎么做？"), QStringLiteral("切换延迟更低的机房"), QStringLiteral("重启电脑"), QStringLiteral("调高分辨率")),
    }}});
}

// Pays once per calendar day. The day is stored before the reward is added, and a second request
// on that day gets retcode 1 and leaves the balance as it is. From the starting balance of 880 the
// first reward makes 890.
void WebServiceState::Impl::cloudReward(const WebServiceCall &, WebServiceReply &r, Account &a)
{
    const QDate today = QDate::currentDate();
    if (a.rewardDay == today) {
        r.object = fail(1, QStringLiteral("今日答题奖励已领取"));
        return;
    }
    a.rewardDay = today;
    a.balance += 10;
    r.object = QJsonObject{{QStringLiteral("retcode"), 0}, {QStringLiteral("message"), QStringLiteral("领取成功")}};
}

void WebServiceState::Impl::currency(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    const char *const contents[] = {"充值30元", "充值50元", "充值100元", "充值200元", "充值500元", "开通会员", "购买套餐"};
    const char *const texts[] = {"得300点", "得520点", "得1080点", "得2200点", "得5800点", "享八折", "更划算"};
    QJsonArray source;
    // The two text arrays run in parallel and must both have seven entries. The first five are
    // recharges with choice 1; for the last two, i - 3 gives 2 (i = 5) and 3 (i = 6).
    for (int i = 0; i < 7; ++i)
        source.append(QJsonObject{{QStringLiteral("butContent"), QString::fromUtf8(contents[i])},
                                  {QStringLiteral("butPic"), imageUrl(c, QStringLiteral("btn_currency%1.png").arg(i + 1))},
                                  {QStringLiteral("butText"), QString::fromUtf8(texts[i])},
                                  {QStringLiteral("choice"), QString::number(i < 5 ? 1 : i - 3)},
                                  {QStringLiteral("fid"), QString::number(i + 1)}});
    QJsonArray introduce{
        QJsonObject{{QStringLiteral("content"), QStringLiteral("100 Tarvik点 = 1 元，可用于按时计费")},
                    {QStringLiteral("ico"), imageUrl(c, QStringLiteral("ico_coin.png"))}},
        QJsonObject{{QStringLiteral("content"), QStringLiteral("充值金额越大，赠送越多")},
                    {QStringLiteral("ico"), imageUrl(c, QStringLiteral("ico_gift.png"))}},
        QJsonObject{{QStringLiteral("content"), QStringLiteral("余额永久有效，不会过期")},
                    {QStringLiteral("ico"), imageUrl(c, QStringLiteral("ico_time.png"))}},
    };
    r.object = ok(QJsonObject{{QStringLiteral("sourceM"), source}, {QStringLiteral("introduceM"), introduce}});
}

void WebServiceState::Impl::signA(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("typeId")) != QLatin1String("1")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    // The dates are reckoned from today, from three days back to thirty ahead, so the activity is
    // running on whatever day the service is used. The id "12" below is the one signInToReward
    // asks for.
    const QDate today = QDate::currentDate();
    r.object = ok(QJsonArray{QJsonObject{
        {QStringLiteral("switchType"), QStringLiteral("1")},
        {QStringLiteral("id"), QStringLiteral("12")},
        {QStringLiteral("title"), QStringLiteral("七日签到领好礼")},
        {QStringLiteral("toShowTime"), today.addDays(-3).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00")},
        {QStringLiteral("showEndTime"), today.addDays(30).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59")},
        {QStringLiteral("startTime"), today.addDays(-3).toString(QStringLiteral("yyyy-MM-dd"))},
        {QStringLiteral("endTime"), today.addDays(30).toString(QStringLiteral("yyyy-MM-dd"))},
        {QStringLiteral("ico"), imageUrl(c, QStringLiteral("icon_sign.png"))},
        {QStringLiteral("fid"), QStringLiteral("2")}}});
}

void WebServiceState::Impl::signPic(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("device")) != QLatin1String("PC")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    r.object = ok(QJsonObject{
        {QStringLiteral("aRule"), QStringLiteral("1. 活动期间每天可签到一次；\n2. 连续签到奖励逐日提升；\n3. 断签不清零，已签天数累计；\n"
                                                 "4. 活动币奖励需活动币活动开启后发放。")},
        {QStringLiteral("awardPic"), imageUrl(c, QStringLiteral("sign_bg.png"))},
        {QStringLiteral("butPic"), imageUrl(c, QStringLiteral("btn_sign.png"))},
        {QStringLiteral("butPic2"), imageUrl(c, QStringLiteral("btn_signed.png"))},
        {QStringLiteral("cpm"), imageUrl(c, QStringLiteral("reward_popup.png"))},
        {QStringLiteral("rulePic"), imageUrl(c, QStringLiteral("rule_tab.png"))},
        {QStringLiteral("title"), QStringLiteral("七日签到")}});
}

// Reports the progress that signIn keeps. "isText" carries the number of signed days as text, and
// lastSignTime is empty until the first sign-in.
void WebServiceState::Impl::signInNDays(const WebServiceCall &, WebServiceReply &r, Account &a)
{
    r.object = ok(QJsonObject{{QStringLiteral("isText"), QString::number(a.signedDays)},
                              {QStringLiteral("lastSignTime"), a.lastSignTime},
                              {QStringLiteral("signInFlags"), a.signFlags}});
}

// The single source of the sign-in rewards: signInToReward shows this list and signIn pays from
// it, so what is offered and what is credited cannot differ. Type 1 goes to the balance, 2 to the
// points and 3 to the coins.
QJsonArray WebServiceState::Impl::signRewards(const WebServiceCall &c) const
{
    // Day i (0-based): kind and amount.
    const int types[kSignDays] = {1, 2, 1, 3, 2, 1, 1};
    // Read together with the types: the fourth day is type 3 with count 5, so five coins. A full
    // run of seven adds 180 to the balance, 150 points and 5 coins.
    const int counts[kSignDays] = {10, 50, 20, 5, 100, 50, 100};
    QJsonArray list;
    for (int i = 0; i < kSignDays; ++i)
        list.append(QJsonObject{{QStringLiteral("id"), QString::number(301 + i)},
                                {QStringLiteral("orderId"), QString::number(i + 1)},
                                {QStringLiteral("type"), QString::number(types[i])},
                                {QStringLiteral("count"), QString::number(counts[i])},
                                {QStringLiteral("pic"), imageUrl(c, QStringLiteral("reward_day%1.png").arg(i + 1))},
                                {QStringLiteral("getRewardPic"), imageUrl(c, QStringLiteral("reward_got%1.png").arg(i + 1))}});
    return list;
}

void WebServiceState::Impl::signInToReward(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("activityId")) != QLatin1String("12")) {
        r.object = fail(1, QStringLiteral("暂无活动"));
        return;
    }
    r.object = ok(signRewards(c));
}

// Signs in for the next open day. The day counter moves by one per sign-in, whatever time has
// passed since the last, so a missed day neither resets nor skips a reward. Nothing is changed
// until both refusals have been ruled out.
void WebServiceState::Impl::signIn(const WebServiceCall &c, WebServiceReply &r, Account &a)
{
    const QDate today = QDate::currentDate();
    // This comes before the check for a full run, so a repeat on the day of the seventh sign-in is
    // told to come back tomorrow, and a request on a later day that all days are signed.
    if (!a.lastSignTime.isEmpty() && QDateTime::fromString(a.lastSignTime, kDateTime).date() == today) {
        r.object = fail(1, QStringLiteral("今日已签到，请明天再来"));
        return;
    }
    // Besides refusing, this keeps signedDays within the reward list and signFlags, both of which
    // are indexed with it below.
    if (a.signedDays >= kSignDays) {
        r.object = fail(1, QStringLiteral("您已全部签到"));
        return;
    }
    // signedDays is still the number of days already signed, which is the 0-based index of the day
    // being signed. With 3 it selects the fourth entry, and the coins of a new account go from 12
    // to 17.
    const QJsonObject reward = signRewards(c).at(a.signedDays).toObject();
    const int count = reward.value(QStringLiteral("count")).toString().toInt();
    switch (reward.value(QStringLiteral("type")).toString().toInt()) {
    case 1: a.balance += count; break;
    case 2: addIntegral(a, QStringLiteral("签到奖励"), count); break;
    case 3: a.coins += count; break;
    default: break;
    }
    // The flag must be set before the counter goes up; the other way round it would mark the
    // following day, and on the seventh sign-in fall outside the seven flags.
    a.signFlags[a.signedDays] = QLatin1Char('1');
    ++a.signedDays;
    a.lastSignTime = now();
    r.object = QJsonObject{{QStringLiteral("retcode"), 0}, {QStringLiteral("message"), QStringLiteral("签到成功")}};
}

// Like signA, the period moves with today's date, from seven days back to 21 ahead. The id and
// title are the same as in activityCoin, which describes the page of this activity.
void WebServiceState::Impl::activityC(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("typeId")) != QLatin1String("1")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    const QDate today = QDate::currentDate();
    r.object = ok(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("5")},
                                         {QStringLiteral("switchType"), QStringLiteral("1")},
                                         {QStringLiteral("title"), QStringLiteral("集活动币 换好礼")},
                                         {QStringLiteral("startTime"), today.addDays(-7).toString(QStringLiteral("yyyy-MM-dd"))},
                                         {QStringLiteral("endTime"), today.addDays(21).toString(QStringLiteral("yyyy-MM-dd"))},
                                         {QStringLiteral("activeCname"), QStringLiteral("福币")},
                                         {QStringLiteral("ico"), imageUrl(c, QStringLiteral("icon_coin.png"))},
                                         {QStringLiteral("fid"), QStringLiteral("4")},
                                         {QStringLiteral("cmpUse"), QStringLiteral("1")}}});
}

void WebServiceState::Impl::activityCoin(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    if (c.value(QStringLiteral("device")) != QLatin1String("PC")) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    // One number serves as fid, choice and picture number, so button 3 shows img/btn_coin3.png.
    // The positions are texts with a decimal point, not numbers.
    auto button = [&c](int fid, const QString &x, const QString &y) {
        return QJsonObject{{QStringLiteral("fid"), QString::number(fid)},
                           {QStringLiteral("choice"), QString::number(fid)},
                           {QStringLiteral("butPic"), imageUrl(c, QStringLiteral("btn_coin%1.png").arg(fid))},
                           {QStringLiteral("butX"), x},
                           {QStringLiteral("butY"), y}};
    };
    r.object = ok(QJsonObject{{QStringLiteral("id"), QStringLiteral("5")},
                              {QStringLiteral("title"), QStringLiteral("集活动币 换好礼")},
                              {QStringLiteral("basePic"), imageUrl(c, QStringLiteral("bg_coin_base.png"))},
                              {QStringLiteral("activityX"), QStringLiteral("80")},
                              {QStringLiteral("activityY"), QStringLiteral("8")},
                              {QStringLiteral("activityCoinX"), QStringLiteral("6")},
                              {QStringLiteral("activityCoinY"), QStringLiteral("10")},
                              {QStringLiteral("activityCoinPic"), imageUrl(c, QStringLiteral("coin_strip.png"))},
                              {QStringLiteral("activityCoinPicX"), QStringLiteral("6")},
                              {QStringLiteral("activityCoinPicY"), QStringLiteral("10")},
                              {QStringLiteral("activityCentent"),
                               QStringLiteral("1. 签到、抽奖和答题均可获得福币；\n2. 福币可在活动页兑换时长和礼品；\n3. 活动结束后福币清零。")},
                              {QStringLiteral("activeBackground"), imageUrl(c, QStringLiteral("bg_coin.png"))},
                              // The page's five buttons in their order: recharge, lucky draw, sign-in, exchange,
                              // use the cloud computer.
                              {QStringLiteral("btn"), QJsonArray{button(1, QStringLiteral("3.7"), QStringLiteral("19.3")),
                                                                 button(2, QStringLiteral("32.1"), QStringLiteral("22.8")),
                                                                 button(3, QStringLiteral("51.9"), QStringLiteral("19.3")),
                                                                 button(4, QStringLiteral("75.9"), QStringLiteral("19.3")),
                                                                 button(5, QStringLiteral("35.3"), QStringLiteral("56.1"))}}});
}

// The result is a bare JSON number, not an object or a text.
void WebServiceState::Impl::drawNum(const WebServiceCall &, WebServiceReply &r, Account &a)
{
    r.object = ok(a.drawsLeft);
}

// Takes one draw from the account, picks the prize, credits it and returns its rewardId as the
// result. Both refusals come before anything is changed, so a refused draw costs nothing and does
// not move the prize order on.
void WebServiceState::Impl::drawU(const WebServiceCall &c, WebServiceReply &r, Account &a)
{
    if (c.value(QStringLiteral("drawid")) != QLatin1String("7")) {
        r.object = fail(1, QStringLiteral("活动不存在"));
        return;
    }
    if (a.drawsLeft <= 0) {
        r.object = fail(1, QStringLiteral("抽奖次数已用完"));
        return;
    }
    --a.drawsLeft;
    // The prizes come round in a fixed order, so a run of draws is repeatable.
    const Prize &p = kPrizes[nextDrawPick++ % std::size(kPrizes)];
    // Wrapping the type in QByteArray compares the characters; a plain comparison of the two C
    // strings would compare addresses. A draw without a prize is left out of the wins, but it
    // still uses up a draw and returns its rewardId.
    if (QByteArray(p.type) != "0")
        a.wins.prepend(QJsonObject{{QStringLiteral("luckDate"), now()},
                                   {QStringLiteral("luckRewardName"), QString::fromUtf8(p.name)},
                                   {QStringLiteral("luckRewardText"), QStringLiteral("幸运大转盘奖励")},
                                   {QStringLiteral("luckRewardNum"), p.num},
                                   {QStringLiteral("luckRewardSend"), QByteArray(p.type) == "4" ? QStringLiteral("0") : QStringLiteral("1")}});
    // If a new account makes the first three draws since the start, they give 50 on the balance
    // (880 to 930), nothing, and 200 points (3000 to 3200). A type "4" prize is shipped, so it
    // changes no balance and its record above has "luckRewardSend" at "0".
    if (QByteArray(p.type) == "1")
        a.balance += p.num;
    else if (QByteArray(p.type) == "2")
        addIntegral(a, QStringLiteral("抽奖获得"), p.num);
    else if (QByteArray(p.type) == "3")
        a.coins += p.num;
    r.object = ok(p.rewardId);
}

// Returns the wins from start up to but not including end, newest first. Both numbers must be
// given and valid. With two wins, 0 to 10 returns both, and a start past the end of the list
// returns an empty one, not an error.
void WebServiceState::Impl::drawUSelect(const WebServiceCall &c, WebServiceReply &r, Account &a)
{
    bool okStart = false, okEnd = false;
    const int start = c.value(QStringLiteral("start")).toInt(&okStart);
    const int end = c.value(QStringLiteral("end")).toInt(&okEnd);
    if (!okStart || !okEnd || start < 0 || end < start) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    QJsonArray details;
    // The upper bound is cut to the list's size, so a client may ask for a full page without
    // knowing how many wins there are.
    for (int i = start; i < qMin(end, static_cast<int>(a.wins.size())); ++i)
        details.append(a.wins.at(i));
    r.object = ok(QJsonObject{{QStringLiteral("details"), details}});
}

void WebServiceState::Impl::drawUPic(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    // Text that is not a number becomes 0, which is no prize's id, so it ends in the "no such
    // prize" reply without a check of its own.
    const qint64 id = c.value(QStringLiteral("rewardid")).toLongLong();
    const qint64 group = c.value(QStringLiteral("rewardgroupid")).toLongLong();
    for (const Prize &p : kPrizes) {
        if (p.rewardId == id && p.rewardGroupId == group) {
            const QString file = QStringLiteral("prize%1.png").arg(id);
            // A reference into the cache: assigning to it below stores the rendered picture, so
            // later requests for this prize reuse it.
            QByteArray &bytes = imageCache[file];
            if (bytes.isEmpty())
                bytes = renderWebServiceImage(file);
            r.object = ok(QJsonObject{{QStringLiteral("rewardPic"), QString::fromLatin1(bytes.toBase64())}});
            return;
        }
    }
    r.object = fail(1, QStringLiteral("奖品不存在"));
}

// Trades points for goods. The checks run in a fixed order, goods, stock, points, address, and the
// first that fails decides the message. Nothing is written until they have all passed, so a
// refused exchange leaves points and records alone.
void WebServiceState::Impl::exchange(const WebServiceCall &c, WebServiceReply &r, Account &a)
{
    const Goods *goods = nullptr;
    for (const Goods &g : kGoods)
        if (QString::number(g.id) == c.value(QStringLiteral("prizeId")))
            goods = &g;
    if (!goods) {
        r.object = fail(1, QStringLiteral("商品不存在"));
        return;
    }
    if (goods->inventory <= 0) {
        r.object = fail(1, QStringLiteral("库存不足，兑换失败"));
        return;
    }
    if (a.points < goods->integral) {
        r.object = fail(1, QStringLiteral("积分不足，兑换失败"));
        return;
    }
    // Only goods that are shipped need a phone, a name and an address. For virtual goods these may
    // be missing, and the record then holds empty texts for them.
    const bool shipped = goods->type == 1;
    if (shipped && (c.value(QStringLiteral("phone")).isEmpty() || c.value(QStringLiteral("name")).isEmpty()
                    || c.value(QStringLiteral("add")).isEmpty())) {
        r.object = fail(1, QStringLiteral("请填写完整的收货信息"));
        return;
    }
    // The minus sign makes it a deduction: item 101 takes a new account from 3000 to 2000 points
    // and leaves a "-1000" entry in the history that integralDetails shows.
    addIntegral(a, QStringLiteral("兑换%1").arg(QString::fromUtf8(goods->title)), -goods->integral);
    // Put in front, so changeQuery returns the newest exchange first. The id is taken before the
    // counter goes up, which makes the first one 9001.
    a.exchanges.prepend(QJsonObject{{QStringLiteral("id"), QString::number(a.nextExchangeId++)},
                                    // No tracking number yet: a new record is pending ("fill" 1 only once one exists).
                                    {QStringLiteral("fill"), QStringLiteral("0")},
                                    {QStringLiteral("type"), QString::number(goods->type)},
                                    {QStringLiteral("consigneeAdd"), c.value(QStringLiteral("add"))},
                                    {QStringLiteral("consigneeName"), c.value(QStringLiteral("name"))},
                                    {QStringLiteral("consigneePhone"), c.value(QStringLiteral("phone"))},
                                    {QStringLiteral("creteTime"), now()},
                                    {QStringLiteral("message"), shipped ? QStringLiteral("待发货") : QStringLiteral("已发放到账户")},
                                    {QStringLiteral("title"), QString::fromUtf8(goods->title)},
                                    {QStringLiteral("courier"), shipped ? QStringLiteral("顺丰速运") : QString()},
                                    {QStringLiteral("courierNumber"), QString()}});
    r.object = QJsonObject{{QStringLiteral("retcode"), 0}, {QStringLiteral("message"), QStringLiteral("兑换成功")}};
}

// Pages through the points history like drawUSelect does through the wins: startNum is included,
// endNum is not, and the range is cut to what exists. The current total comes along as text even
// when the page is empty.
void WebServiceState::Impl::integralDetails(const WebServiceCall &c, WebServiceReply &r, Account &a)
{
    bool okStart = false, okEnd = false;
    const int start = c.value(QStringLiteral("startNum")).toInt(&okStart);
    const int end = c.value(QStringLiteral("endNum")).toInt(&okEnd);
    if (!okStart || !okEnd || start < 0 || end < start) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    QJsonArray records;
    for (int i = start; i < qMin(end, static_cast<int>(a.integralRecords.size())); ++i)
        records.append(a.integralRecords.at(i));
    r.object = ok(QJsonObject{{QStringLiteral("Record"), records}, {QStringLiteral("integral"), QString::number(a.points)}});
}

// Returns the complete list without paging; it is empty until the first successful exchange.
void WebServiceState::Impl::changeQuery(const WebServiceCall &, WebServiceReply &r, Account &a)
{
    r.object = ok(a.exchanges);
}

// Describes one session by its link id. The session source is asked first; without a source, or
// when it does not know the id, a fixed sample takes its place, so any id that is not empty gets a
// record.
void WebServiceState::Impl::linkR(const WebServiceCall &c, WebServiceReply &r, Account &)
{
    const QString lid = c.value(QStringLiteral("lid"));
    if (lid.isEmpty()) {
        r.object = fail(1, QStringLiteral("暂无记录"));
        return;
    }
    // The source runs with the lock held, so it must not call back into this object on the same
    // thread.
    if (const std::optional<SessionRecord> session = sessions ? sessions(lid) : std::nullopt) {
        // A session still running is described as it stands now. Times are whole seconds, as the
        // record shows them, so the charge follows the duration the user reads.
        const QDateTime start = session->start.addMSecs(-session->start.time().msec());
        QDateTime end = session->end.isValid() ? session->end : QDateTime::currentDateTime();
        // Cutting both ends to whole seconds keeps the charge in line with the times shown. From
        // 10:00:00.900 to 10:00:01.100 the exact gap is 0 whole seconds, but the user reads
        // 10:00:00 and 10:00:01, and so 1 second is charged.
        end = end.addMSecs(-end.time().msec());
        const qint64 points = sessionPoints(start.secsTo(end), session->billingWay, session->typeId, session->pointsPerQuarter);
        r.object = ok(QJsonObject{{QStringLiteral("id"), QString::number(session->roomId)},
                                  {QStringLiteral("hwConfigId"), QString::number(session->typeId)},
                                  {QStringLiteral("switchId"), QStringLiteral("2")},
                                  {QStringLiteral("createDate"), start.toString(kDateTime)},
                                  {QStringLiteral("payCount"), QStringLiteral("548")},
                                  {QStringLiteral("couponFee"), QString::number(points)},
                                  {QStringLiteral("exitDate"), end.toString(kDateTime)},
                                  {QStringLiteral("exitReason"), QStringLiteral("用户主动下机")},
                                  {QStringLiteral("machineID"), session->machine},
                                  {QStringLiteral("linkID"), lid}});
        return;
    }
    // The sample session ended half a minute ago and lasted 2 h 17 min 5 s, that is 8225 seconds.
    // As it is reckoned from the current time, two requests for the same id return different
    // times.
    const QDateTime end = QDateTime::currentDateTime().addSecs(-30);
    const QDateTime start = end.addSecs(-(2 * 3600 + 17 * 60 + 5));
    r.object = ok(QJsonObject{{QStringLiteral("id"), QStringLiteral("88231")},
                              {QStringLiteral("hwConfigId"), QStringLiteral("6")},
                              {QStringLiteral("switchId"), QStringLiteral("2")},
                              {QStringLiteral("createDate"), start.toString(kDateTime)},
                              {QStringLiteral("payCount"), QStringLiteral("548")},
                              {QStringLiteral("couponFee"), QStringLiteral("0")},
                              {QStringLiteral("exitDate"), end.toString(kDateTime)},
                              {QStringLiteral("exitReason"), QStringLiteral("用户主动下机")},
                              {QStringLiteral("machineID"), QStringLiteral("HN-CS-0217")},
                              {QStringLiteral("linkID"), lid}});
}

void WebServiceState::Impl::uFeed(const WebServiceCall &c, WebServiceReply &r, Account &a)
{
    // "lid" has to be present but may be empty, which is why this asks has() and not value(),
    // unlike linkR.
    if (!c.has(QStringLiteral("lid"))) {
        r.object = fail(1, QStringLiteral("参数错误"));
        return;
    }
    const QDate today = QDate::currentDate();
    // The count belongs to one calendar day and starts again when the date differs from the stored
    // one. This must come before the limit check, or an account that reached the limit once would
    // stay refused.
    if (a.feedbackDay != today) {
        a.feedbackDay = today;
        a.feedbackCount = 0;
    }
    // The first three feedbacks of a day raise the count to 3 and the fourth is refused with
    // retcode 4. Refused requests do not count.
    if (a.feedbackCount >= kFeedbackPerDay) {
        r.object = fail(4, QStringLiteral("每天最多提交三次反馈，请明天再试"));
        return;
    }
    ++a.feedbackCount;
    r.object = QJsonObject{{QStringLiteral("retcode"), 0}, {QStringLiteral("message"), QStringLiteral("提交成功")}};
}

void WebServiceState::Impl::cloudSw(const WebServiceCall &, WebServiceReply &r, Account &)
{
    // The number given is sent as both "type" and "typeId". The entries below mix the "sw" values
    // 0, 1 and 2 and the "partIn" values 0 and 1, so a client gets to see several states in one
    // reply.
    auto task = [](int typeId, const QString &t1, const QString &t2, const QString &volume, const QString &sw, const QString &partIn) {
        return QJsonObject{{QStringLiteral("title1"), t1},
                           {QStringLiteral("title2"), t2},
                           {QStringLiteral("volume"), volume},
                           {QStringLiteral("type"), QString::number(typeId)},
                           {QStringLiteral("sw"), sw},
                           {QStringLiteral("partIn"), partIn},
                           {QStringLiteral("typeId"), QString::number(typeId)}};
    };
    r.object = ok(QJsonArray{
        task(1, QStringLiteral("单次充值一次100元可获得"), QStringLiteral("去充值 >"), QStringLiteral("100G"), QStringLiteral("1"), QStringLiteral("0")),
        task(2, QStringLiteral("开通会员可获得"), QStringLiteral("去充值 >"), QStringLiteral("30G"), QStringLiteral("1"), QStringLiteral("1")),
        task(3, QStringLiteral("关注订阅号可获得"), QStringLiteral("去关注 >"), QStringLiteral("20G"), QStringLiteral("1"), QStringLiteral("0")),
        task(4, QStringLiteral("1天将App分享好友可获得"), QStringLiteral("使用手机APP登录分享"), QStringLiteral("5G"), QStringLiteral("1"), QStringLiteral("0")),
        task(5, QStringLiteral("2天将App分享好友可获得"), QStringLiteral("使用手机APP登录分享"), QStringLiteral("5G"), QStringLiteral("0"), QStringLiteral("0")),
        task(6, QStringLiteral("3天将App分享好友可获得"), QStringLiteral("使用手机APP登录分享"), QStringLiteral("20G"), QStringLiteral("1"), QStringLiteral("0")),
        task(7, QStringLiteral("完善个人资料可获得"), QStringLiteral("去完善 >"), QStringLiteral("2G"), QStringLiteral("2"), QStringLiteral("0")),
    });
}

// Pictures, the update package and the site's pages.
bool WebServiceState::Impl::files(const WebServiceCall &c, WebServiceReply &r)
{
    const QString &e = c.endpoint;
    if (e.startsWith(QLatin1String("img/"))) {
        const QString file = e.mid(4);
        // This name and the next skip the renderer and the cache to return bodies that are not
        // ordinary pictures. The second is HTML under an image content type, so a client has to
        // notice it from the bytes.
        if (file == QLatin1String("oversize.png")) {
            r.contentType = "image/png";
            r.body = oversizePngHeader();
            return true;
        }
        if (file == QLatin1String("notimage.png")) {
            r.contentType = "image/png";
            r.body = QByteArrayLiteral("<html><body><h1>图片不存在</h1></body></html>");
            return true;
        }
        // Picture names are flat: a name with a further slash is turned away before it reaches the
        // cache or the renderer.
        if (file.contains(QLatin1Char('/')))
            return false;
        // The subscript creates an empty entry for a new name, and the reference lets the rendered
        // bytes go straight into the cache.
        QByteArray &bytes = imageCache[file];
        if (bytes.isEmpty())
            bytes = renderWebServiceImage(file);
        // The renderer had nothing for this name. The entry made above is removed so that unknown
        // names do not pile up in the cache; after that the reference is dangling and must not be
        // used.
        if (bytes.isEmpty()) {
            imageCache.remove(file);
            return false;
        }
        r.contentType = file.endsWith(QLatin1String(".png")) ? "image/png" : "image/jpeg";
        r.body = bytes;
        return true;
    }
    const QString packageName = packagePath();
    // Only the current package is served. Once the version or the file name changes, the former
    // path no longer matches here.
    if (e == packageName) {
        r.contentType = packageFile.isEmpty() ? "application/x-tar" : "application/vnd.debian.binary-package";
        r.body = package;
        // mid(9) cuts off "download/", which is nine characters long, and leaves the bare file
        // name. The header line has to bring its own line end.
        r.extraHeaders = "Content-Disposition: attachment; filename=\"" + packageName.mid(9).toUtf8() + "\"\r\n";
        return true;
    }
    if (e == packageName + QStringLiteral(".sig")) {
        r.contentType = "application/octet-stream";
        r.body = packageSignature;
        return true;
    }
    if (e == QLatin1String("userLogin")) {
        // The key names whom the page signs in: an account by its password, a WeChat or QQ login by its id.
        const std::optional<SignedInPageKey> key = decodeSignedInKey(c.value(QStringLiteral("key")));
        // Stays null when the key cannot be read or fits no account; the page is then made with an
        // empty name and zero amounts instead of being refused.
        const Account *who = nullptr;
        // The key is compared without a user name, so the first match counts. The map is sorted by
        // name: if two accounts share a password, the page shows the one whose name comes first.
        for (const Account &a : accounts) {
            if (key && ((key->loginType == 0 && !a.password.isEmpty() && a.password == key->password)
                        || ((key->loginType == 1 || key->loginType == 2) && !a.unionid.isEmpty() && a.unionid == key->thirdId))) {
                who = &a;
                break;
            }
        }
        r.contentType = "text/html; charset=utf-8";
        r.body = signedInPage(key, who ? who->uname : QString(), who ? who->balance : 0, who ? who->points : 0);
        return true;
    }
    QByteArray html;
    if (!webServicePage(c, html))
        return false;
    r.contentType = "text/html; charset=utf-8";
    r.body = html;
    return true;
}

// The state owns its Impl through a plain pointer and deletes it in the destructor. Both stand in
// this file because Impl is a complete type only here.
WebServiceState::WebServiceState() : d(new Impl) {}

WebServiceState::~WebServiceState()
{
    delete d;
}

void WebServiceState::addAccount(const QString &uname, const QString &password, const QString &unionid)
{
    QMutexLocker lock(&d->lock);
    // An account that exists keeps its data and takes the new password (and union id, if given).
    if (auto it = d->accounts.find(uname); it != d->accounts.end()) {
        it->password = password;
        if (!unionid.isEmpty())
            it->unionid = unionid;
        return;
    }
    Account account;
    account.uname = uname;
    account.password = password;
    account.unionid = unionid;
    // A little history, so the record pages are not empty on first sight.
    account.integralRecords = QJsonArray{
        QJsonObject{{QStringLiteral("title"), QStringLiteral("每日登录奖励")}, {QStringLiteral("integral"), QStringLiteral("+20")},
                    {QStringLiteral("changeTime"), QDateTime::currentDateTime().addDays(-1).toString(kDateTime)}},
        QJsonObject{{QStringLiteral("title"), QStringLiteral("充值赠送")}, {QStringLiteral("integral"), QStringLiteral("+500")},
                    {QStringLiteral("changeTime"), QDateTime::currentDateTime().addDays(-4).toString(kDateTime)}},
    };
    d->accounts.insert(uname, account);
}

// The version is stored before the package is rebuilt, as the archive's text and its path are both
// made from it. Any package set through setUpdatePackage is replaced.
void WebServiceState::setLatestVersion(const QString &version)
{
    QMutexLocker lock(&d->lock);
    d->latestVersion = version;
    d->buildPackage();
}

// Replaces version, name, bytes and signature under one lock, so no request can get the new
// package with the old signature. An empty file name would make packagePath() use the generated
// archive's name for these bytes.
void WebServiceState::setUpdatePackage(const QString &version, const QString &fileName, const QByteArray &bytes,
                                       UpdateSigning signing)
{
    QMutexLocker lock(&d->lock);
    d->latestVersion = version;
    d->packageFile = fileName;
    d->package = bytes;
    if (signing == UpdateSigning::OtherKey) {
        // A signer apart from d->signer, whose key is the one publicKeyPem() returns. The package
        // bytes stay untouched; only the signature comes from elsewhere.
        PackageSigner stranger;
        d->packageSignature = stranger.sign(bytes);
        return;
    }
    // Has to come before the byte is changed below: the signature must belong to the original
    // bytes for the served package to fail against it.
    d->packageSignature = d->signer.sign(bytes);
    // An empty package has no byte to change, and indexing it would be out of range.
    if (signing == UpdateSigning::TamperedAfterSigning && !d->package.isEmpty()) {
        // One byte in the middle, where a package's payload lies.
        const qsizetype at = d->package.size() / 2;
        // XOR with a value other than zero changes the byte whatever it was: 0x00 becomes 0x5a. A
        // package of 1000 bytes is changed at index 500. The caller's array keeps its bytes,
        // because QByteArray makes its own copy when it is written to.
        d->package[at] = static_cast<char>(d->package.at(at) ^ 0x5a);
    }
}

QByteArray WebServiceState::publicKeyPem() const
{
    QMutexLocker lock(&d->lock);
    return d->signer.publicKeyPem();
}

void WebServiceState::setSessionSource(SessionSource source)
{
    QMutexLocker lock(&d->lock);
    d->sessions = std::move(source);
}

// Overwrites all three balances without calling the balance listener, so amounts set from the
// cloud are not reported back to it. No record is added to the points history either. An unknown
// name returns false and creates no account.
bool WebServiceState::setBalances(const QString &uname, const AccountBalances &balances)
{
    QMutexLocker lock(&d->lock);
    auto it = d->accounts.find(uname);
    if (it == d->accounts.end())
        return false;
    it->points = balances.points;
    it->balance = balances.balance;
    it->coins = balances.coins;
    return true;
}

// Returns a copy taken under the lock, so the three amounts belong to the same moment. A handler
// may change the account as soon as the lock is released.
std::optional<AccountBalances> WebServiceState::balances(const QString &uname) const
{
    QMutexLocker lock(&d->lock);
    auto it = d->accounts.constFind(uname);
    if (it == d->accounts.constEnd())
        return std::nullopt;
    return AccountBalances{it->points, it->balance, it->coins};
}

void WebServiceState::setBalanceListener(BalanceListener listener)
{
    QMutexLocker lock(&d->lock);
    d->balanceListener = std::move(listener);
}

// The lock is held from the lookup to the end of the listener's call, so requests are answered one
// after another and a handler can read and change an account without further locking. False means
// that no endpoint, file or page has the name.
bool WebServiceState::handle(const WebServiceCall &call, WebServiceReply &reply)
{
    QMutexLocker lock(&d->lock);
    if (auto it = d->handlers.constFind(call.endpoint); it != d->handlers.constEnd()) {
        // Marks that the answer is in reply.object. files() fills body and contentType instead and
        // leaves this flag alone.
        reply.isJson = true;
        (d->*(*it))(call, reply);
        return true;
    }
    if (auto it = d->withAccount.constFind(call.endpoint); it != d->withAccount.constEnd()) {
        reply.isJson = true;
        Account *account = d->credentials(call);
        // Failed credentials are still an answered request: the client gets a JSON reply with
        // retcode 2, and the handler is not run.
        if (!account) {
            reply.object = fail(2, QStringLiteral("账号或密码错误"));
            return true;
        }
        // Comparing the amounts before and after spares the handlers from reporting changes
        // themselves, and a new handler is covered without extra code.
        const AccountBalances before{account->points, account->balance, account->coins};
        (d->*(*it))(call, reply, *account);
        const AccountBalances after{account->points, account->balance, account->coins};
        // The listener gets the new totals, not the difference, and only when one of them has
        // moved. A sign-in worth 10 on a new account reports a balance of 890; a draw that wins
        // nothing reports nothing. It hears of the change before the reply is returned.
        if (after != before && d->balanceListener)
            d->balanceListener(account->uname, after);
        return true;
    }
    return d->files(call, reply);
}

} // namespace peers
