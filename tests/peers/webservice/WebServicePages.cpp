/*
 * Builds the HTML pages of the account web service as UTF-8 bytes. webServicePage picks a page by
 * endpoint name and fills it from the call's values. For the pages of a signed-in user,
 * decodeSignedInKey unpacks the key and signedInPage renders from its result and the account data
 * handed in. Both renderers finish in page(), which supplies the shared frame and style, so values
 * from a request have to be escaped before they reach it. No state is kept between calls.
 */
#include "WebServicePages.h"

#include "WebServiceState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QUrlQuery>

namespace peers {

namespace {

// Turns &, <, > and the double quote into entities but leaves the single quote alone, so
// attributes filled with the result must be written in double quotes.
QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

// A JavaScript string literal holding text as it is, safe inside a <script> element.
QString jsString(const QString &text)
{
    // Qt serialises a string through a document, so the text is wrapped in an array first: the
    // text a"b becomes ["a\"b"], and cutting the first and last character leaves the quoted
    // literal.
    QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    json = json.mid(1, json.size() - 2);
    return json.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
}

// Only the title is escaped here. The body and script go in as they are, so the caller must have
// passed each outside value through escape or jsString.
QByteArray page(const QString &title, const QString &body, const QString &script = {})
{
    // Both texts go into one arg call, which replaces in a single pass: a percent sequence inside
    // the title or body, such as %2F in an address, is not taken for a place marker.
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%1</title>\n"
        "<style>body{margin:0;font-family:'WenQuanYi Micro Hei',sans-serif;background:#2b2e3b;color:#fff;}"
        ".box{max-width:640px;margin:40px auto;padding:24px;background:#343b55;border-radius:10px;}"
        "h1{font-size:22px;color:#ffc41f;}a{color:#ffc41f;}"
        "input{display:block;width:90%;margin:8px 0;padding:8px;border-radius:4px;border:0;}"
        "button{background:#ffc41f;border:0;border-radius:5px;padding:8px 24px;font-size:16px;}"
        ".tile{display:inline-block;width:180px;margin:6px;vertical-align:top;}"
        ".tile img{width:180px;border-radius:6px;}</style></head>\n<body>%2\n")
                       .arg(escape(title), body);
    // Joined on after arg has run, so percent signs in the script stay untouched, and placed
    // behind the body so that its elements come first.
    if (!script.isEmpty())
        html += QStringLiteral("<script>\n") + script + QStringLiteral("\n</script>\n");
    html += QStringLiteral("</body></html>\n");
    return html.toUtf8();
}

// The login views register a message handler; pages post through it when it is there and
// keep working in a plain browser when it is not.
const char *const kPostMessage =
    "function postToClient(message) {\n"
    "  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.callbackHandler)\n"
    "    window.webkit.messageHandlers.callbackHandler.postMessage(message);\n"
    "}\n";

} // namespace

// Plain text with line breaks, not HTML; it does not go through page().
QString webServiceAgreementText()
{
    return QStringLiteral(
        "Tarvik云电脑用户协议\n\n"
        "一、总则\n用户在注册和使用本服务前，应仔细阅读本协议。用户注册或使用本服务即视为同意本协议全部内容。\n\n"
        "二、账号管理\n用户应妥善保管账号和密码，因用户保管不善造成的损失由用户自行承担。\n\n"
        "三、服务内容\n本平台为用户提供远程云电脑租用服务，按所选计费方式收取费用。\n\n"
        "四、用户行为规范\n用户不得利用云电脑从事任何违法违规活动，不得干扰平台正常运行。\n\n"
        "五、隐私保护\n平台依法保护用户个人信息，未经用户同意不会向第三方披露。\n");
}

QString webServiceTermsText()
{
    return QStringLiteral(
        "云存储服务条款\n\n"
        "1. 云盘空间用于保存您在云电脑中的游戏存档和个人文件，下机后数据不会丢失。\n"
        "2. 您上传的文件仅您本人可见，平台不会查看或使用您的文件内容。\n"
        "3. 请勿存放违法违规内容，一经发现平台有权删除并停止服务。\n"
        "4. 账号注销或长期未使用（超过180天）时，云盘数据将被清除。\n"
        "5. 因不可抗力导致的数据损失，平台将尽力恢复但不承担赔偿责任。\n");
}

// Compares the endpoint exactly, without the .php that the links in these pages carry. On a match
// it replaces html and returns true.
bool webServicePage(const WebServiceCall &call, QByteArray &html)
{
    const QString &e = call.endpoint;
    const QString token = call.value(QStringLiteral("token"));
    const QString presentor = call.value(QStringLiteral("presentor"));

    if (e == QLatin1String("newPcWxLogin/index")) {
        // Percent-encoding keeps a token with a slash or question mark inside one file name: a/b
        // becomes qr_a%2Fb.png. renderWebServiceImage draws a code pattern for names starting with
        // qr and derives it from the name, so the picture varies with the token.
        const QString qr = call.baseUrl + QStringLiteral("/img/qr_") + QString::fromLatin1(QUrl::toPercentEncoding(token)) + QStringLiteral(".png");
        // All four values must go into one arg call: with chained calls, the %2F of an encoded
        // token would be read as marker %2. The script waits for the load event, so qrShown is
        // posted only once the browser has finished with the image.
        html = page(QStringLiteral("微信扫码登录"),
                    QStringLiteral("<div class=\"box\" style=\"text-align:center\"><h1>微信扫码登录</h1>"
                                   "<img id=\"qr\" src=\"%1\" width=\"240\" height=\"240\" alt=\"二维码\">"
                                   "<p>请使用微信扫描二维码登录</p><p style=\"font-size:12px;color:#aaa\">设备标识：%2</p>"
                                   "<p><a href=\"%3/ucenter/userReg.php?type=4&presentor=%4\">还没有账号？立即注册</a></p></div>")
                        .arg(escape(qr), escape(token), escape(call.baseUrl), escape(QString::fromLatin1(QUrl::toPercentEncoding(presentor)))),
                    QString::fromLatin1(kPostMessage)
                        + QStringLiteral("window.addEventListener('load', function () { postToClient({event: 'qrShown'}); });"));
        return true;
    }
    // First step of the QQ sign-in: the token travels on as the state parameter of the authorize
    // address.
    if (e == QLatin1String("qq/test")) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("101010"));
        query.addQueryItem(QStringLiteral("state"), token);
        const QString authorize = call.baseUrl + QStringLiteral("/qq/oauth2.0/authorize.php?") + query.toString(QUrl::FullyEncoded);
        // The same address is written in two ways. In the href its & must become an entity, while
        // script text is not entity-decoded and takes the raw address as a literal. The link
        // remains for a browser that does not follow the redirect after 300 ms.
        html = page(QStringLiteral("QQ登录"),
                    QStringLiteral("<div class=\"box\" style=\"text-align:center\"><h1>QQ帐号登录</h1>"
                                   "<p>正在跳转到QQ授权页面……</p><p><a id=\"go\" href=\"%1\">如未自动跳转，请点击这里</a></p></div>")
                        .arg(escape(authorize)),
                    QStringLiteral("setTimeout(function () { window.location.href = %1; }, 300);").arg(jsString(authorize)));
        return true;
    }
    if (e == QLatin1String("qq/oauth2.0/authorize")) {
        // The state that qq/test set from the token goes back to the client in the authorized
        // message. jsString brings its own quotes, so the marker in the script has none. The
        // button text changes even when no message handler is there.
        html = page(QStringLiteral("QQ授权"),
                    QStringLiteral("<div class=\"box\" style=\"text-align:center\"><h1>授权并登录</h1>"
                                   "<p>Tarvik云电脑 将获得您的昵称、头像信息</p>"
                                   "<button id=\"authorize\" onclick=\"authorize()\">授权并登录</button></div>"),
                    QString::fromLatin1(kPostMessage)
                        + QStringLiteral("function authorize() {\n"
                                         "  postToClient({event: 'authorized', state: %1});\n"
                                         "  document.getElementById('authorize').textContent = '已授权，请稍候';\n"
                                         "}")
                              .arg(jsString(call.value(QStringLiteral("state")))));
        return true;
    }
    if (e == QLatin1String("newPC_client_web/index")) {
        QString tiles;
        const char *const titles[] = {"新春畅玩季", "3A大作云端即玩", "邀请好友得时长", "尊享配置限时体验"};
        // The number i names both the banner picture and the link, and titles is indexed one
        // lower: i = 2 gives banner2.png with the second title. The bound must match the length of
        // titles. This page does not read the banner parameter, so a tile's link leads to the same
        // page again.
        for (int i = 1; i <= 4; ++i)
            tiles += QStringLiteral("<a class=\"tile\" href=\"%1/newPC_client_web/index.php?banner=%2\"><img src=\"%1/img/banner%2.png\"><br>%3</a>")
                         .arg(escape(call.baseUrl)).arg(i).arg(QString::fromUtf8(titles[i - 1]));
        html = page(QStringLiteral("Tarvik云电脑"),
                    QStringLiteral("<div class=\"box\"><h1>Tarvik云电脑 · 随时随地畅玩大作</h1>"
                                   "<p>无需高配电脑，登录即可使用云端高性能主机。</p>%1</div>").arg(tiles));
        return true;
    }
    if (e == QLatin1String("userReg")) {
        // The presentor from the sign-up link is kept in a hidden field, so the submitted form
        // still carries it.
        html = page(QStringLiteral("注册账号"),
                    QStringLiteral("<div class=\"box\"><h1>注册Tarvik云电脑账号</h1><form method=\"post\" action=\"userReg.php\">"
                                   "<input name=\"phone\" placeholder=\"手机号\"><input name=\"code\" placeholder=\"验证码\">"
                                   "<input name=\"pwd\" type=\"password\" placeholder=\"设置密码\">"
                                   "<input type=\"hidden\" name=\"presentor\" value=\"%1\">"
                                   "<button type=\"submit\">注册</button></form></div>").arg(escape(presentor)));
        return true;
    }
    if (e == QLatin1String("userPwdfind")) {
        html = page(QStringLiteral("找回密码"),
                    QStringLiteral("<div class=\"box\"><h1>找回密码</h1><form method=\"post\" action=\"userPwdfind.php\">"
                                   "<input name=\"phone\" placeholder=\"绑定的手机号\"><input name=\"code\" placeholder=\"验证码\">"
                                   "<input name=\"pwd\" type=\"password\" placeholder=\"新密码\">"
                                   "<button type=\"submit\">重置密码</button></form></div>"));
        return true;
    }
    if (e == QLatin1String("kefu")) {
        html = page(QStringLiteral("在线客服"),
                    QStringLiteral("<div class=\"box\"><h1>Tarvik云电脑 · 在线客服</h1><p>客服小姐姐在线时间：每天 9:00 - 24:00。</p>"
                                   "<p>请描述您遇到的问题，我们会尽快为您解答。</p>"
                                   "<input placeholder=\"请输入您的问题\"><button>发送</button></div>"));
        return true;
    }
    if (e == QLatin1String("video/js7m.mp4")) {
        html = page(QStringLiteral("什么是Tarvik云盘？"),
                    QStringLiteral("<div class=\"box\"><h1>什么是Tarvik云盘？</h1><p>云盘保存您在云电脑里的游戏存档和个人文件，"
                                   "下机后不会丢失，下次上机自动恢复。</p><p>（讲解视频 js7m）</p></div>"));
        return true;
    }
    if (e == QLatin1String("getcode")) {
        html = page(QStringLiteral("领取兑换码"),
                    QStringLiteral("<div class=\"box\"><h1>领取兑换码</h1><p>关注公众号并回复“兑换码”即可领取。</p>"
                                   "<img src=\"%1/img/qr_getcode.png\" width=\"200\" height=\"200\"></div>").arg(escape(call.baseUrl)));
        return true;
    }
    // An empty endpoint is answered like index.
    if (e.isEmpty() || e == QLatin1String("index")) {
        html = page(QStringLiteral("Tarvik云电脑官网"),
                    QStringLiteral("<div class=\"box\"><h1>Tarvik云电脑</h1><p>高性能云端主机，按需计费，即开即玩。</p>"
                                   "<p><a href=\"%1/ucenter/userReg.php?type=4&presentor=\">注册账号</a> · "
                                   "<a href=\"%1/ucenter/userPwdfind.php\">找回密码</a></p></div>").arg(escape(call.baseUrl)));
        return true;
    }
    // html is left untouched for an unknown name.
    return false;
}

// Expects base64 of a text with members param1 to param7. The first is a plain number; the other
// six start with eight digits that are not part of the value, and param4 is base64 once more
// around its digits and value. Any deviation gives nullopt, never a partly filled key.
std::optional<SignedInPageKey> decodeSignedInKey(const QString &base64)
{
    // Without the abort flag, Qt skips characters that are not base64 and decodes the rest; here
    // such input is refused. Empty input decodes without error, hence its own check.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || base64.isEmpty())
        return std::nullopt;
    const QString text = QString::fromUtf8(decoded.decoded);
    QMap<int, QString> members;
    // Members are found by pattern, not by a JSON parser: their order is free, a space beside the
    // colon prevents a match, backslash escapes stay undecoded, and a repeated name keeps its last
    // value.
    static const QRegularExpression member(QStringLiteral("\"param([1-7])\":\"([^\"]*)\""));
    for (auto it = member.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        members.insert(m.captured(1).toInt(), m.captured(2));
    }
    static const QRegularExpression prefixed(QStringLiteral("^[0-9]{8}"));
    // A missing member reads as an empty string and fails the prefix test, so this loop also
    // proves that 2 to 7 are present. Eight digits alone pass and give an empty value.
    for (int n = 2; n <= 7; ++n) {
        const QString value = n == 4 ? QString::fromUtf8(QByteArray::fromBase64(members.value(4).toLatin1())) : members.value(n);
        if (!prefixed.match(value).hasMatch())
            return std::nullopt;
    }
    bool ok = false;
    SignedInPageKey key;
    // A missing or non-numeric param1 leaves ok false. Any integer is accepted, even one that
    // names no known login type; signedInPage copes with that.
    key.loginType = members.value(1).toInt(&ok);
    if (members.size() != 7 || !ok)
        return std::nullopt;
    key.thirdId = members.value(2).mid(8);
    key.uid = members.value(3).mid(8);
    // Decode first, then cut: eight base64 characters hold only six bytes, so cutting first would
    // leave two of the digits in front of the password.
    key.password = QString::fromUtf8(QByteArray::fromBase64(members.value(4).toLatin1())).mid(8);
    key.page = members.value(5).mid(8);
    key.amount = members.value(6).mid(8);
    return key;
}

QByteArray signedInPage(const std::optional<SignedInPageKey> &key, const QString &account, int balance, int points)
{
    // This test must come first, since everything below dereferences key. A missing key and an
    // empty account get the same page.
    if (!key || account.isEmpty())
        return page(QStringLiteral("请先登录"),
                    QStringLiteral("<div class=\"box\"><h1>请先登录</h1><p>登录信息已失效，请在客户端重新打开此页面。</p></div>"));
    static const char *const kWays[] = {"账号登录", "微信登录", "QQ登录"};
    // The range check guards the array index; a login type such as 3 or -1 gets the text for an
    // unknown way.
    const QString way = key->loginType >= 0 && key->loginType <= 2 ? QString::fromUtf8(kWays[key->loginType]) : QStringLiteral("未知方式");
    // This is finished HTML with its outside values escaped, so both pages below insert it without
    // escaping again.
    const QString who = QStringLiteral("<p id=\"who\">已登录：<b>%1</b>（用户ID %2，%3）</p>")
                            .arg(escape(account), escape(key->uid), way);
    // Only "2" selects the personal page; every other value, an empty one included, falls through
    // to the recharge page.
    if (key->page == QLatin1String("2"))
        return page(QStringLiteral("个人中心"),
                    QStringLiteral("<div class=\"box\"><h1>个人中心</h1>%1<p>积分：%2　Tarvik点：%3</p>"
                                   "<p><a href=\"#\">修改密码</a> · <a href=\"#\">绑定手机</a></p></div>")
                        .arg(who).arg(points).arg(balance));
    // An empty amount, from a param6 of nothing but its eight digits, leaves the paragraph out
    // altogether.
    const QString amount = key->amount.isEmpty() ? QString()
                                                 : QStringLiteral("<p>抽奖充值档位：%1</p>").arg(escape(key->amount));
    return page(QStringLiteral("账户充值"),
                QStringLiteral("<div class=\"box\"><h1>账户充值</h1>%1<p>当前余额：%2 Tarvik点</p>%3<p>请选择充值金额：</p>"
                               "<p><button>30元</button> <button>50元</button> <button>100元</button> <button>200元</button></p>"
                               "<p>100 Tarvik点 = 1 元</p></div>")
                    .arg(who).arg(balance).arg(amount));
}

} // namespace peers
