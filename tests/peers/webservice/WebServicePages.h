#pragma once
// The product web site's pages as the test service serves them: the WeChat and QQ login pages
// that the embedded login views load, the login pane, and the pages the client opens in the
// browser (register, password reset, recharge, code). Plus the agreement and terms texts.

#include <QByteArray>
#include <QString>

namespace peers {

struct WebServiceCall;

bool webServicePage(const WebServiceCall &call, QByteArray &html); // false: no such page
QString webServiceAgreementText(); // user agreement (userAgreement type 1)
QString webServiceTermsText();     // cloud service terms (userAgreement type 6)

} // namespace peers
