#pragma once
// The product web site's pages as the test service serves them: the WeChat and QQ login pages
// that the embedded login views load, the login pane, and the pages the client opens in the
// browser (register, password reset, recharge, code). Plus the agreement and terms texts.

#include <QByteArray>
#include <QString>

#include <optional>

namespace peers {

struct WebServiceCall;

// What the key of the signed-in page (ucenter/userLogin.php?key=<Base64>) carries: seven members
// "paramN":"value"; every member but param1 starts with 8 random digits, and param4 is itself Base64.
struct SignedInPageKey
{
    int loginType = -1;   // 0 account, 1 WeChat, 2 QQ
    QString thirdId;      // the WeChat or QQ id
    QString uid;
    QString password;
    QString page;         // 0 recharge, 1 the sidebar's recharge, 2 personal centre
    QString amount;
};
// None when the text is not such a key.
std::optional<SignedInPageKey> decodeSignedInKey(const QString &base64);
// The page a key opens: whom it signed in (`account`, empty when the key names nobody), with the balances.
QByteArray signedInPage(const std::optional<SignedInPageKey> &key, const QString &account, int balance, int points);

bool webServicePage(const WebServiceCall &call, QByteArray &html); // false: no such page
QString webServiceAgreementText(); // user agreement (userAgreement type 1)
QString webServiceTermsText();     // cloud service terms (userAgreement type 6)

} // namespace peers
