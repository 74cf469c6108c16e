#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>

// Class-level tools of the whole application: device identity, platform UUID, the command runner,
// opening web addresses, Base64, input validators, the signed-in web page and the screen and alert
// helpers. No instances.
class CommonTool
{
public:
    CommonTool() = delete;

    // --- Device identity -------------------------------------------------------------------------
    // Files are read below systemRoot() ("/" by default): proc/net/route, proc/net/ipv6_route,
    // sys/class/net/<if>/{address,type,ifindex}, etc/machine-id, sys/class/dmi/id/product_name.
    static void setSystemRoot(const QString &root);
    static QString systemRoot();

    // Six upper-case hex pairs joined by ":": the hardware address of the default-route interface;
    // "00:00:00:00:00:00" with no default route. A null QString when the interface has no readable
    // address. Safe on any thread; reads files only.
    static QString getMacStr();
    // The default-route interface name (the one with the lowest metric), or a null QString.
    static QString routerEn();
    // Same as routerEn(): the lookup needs no main thread here.
    static QString appleScriptForRourerAtMainThread();
    // The machine id (etc/machine-id) as 32 upper-case hex characters; "" when missing or malformed.
    static QString GetUUID();
    // Lower-case hex, no separators, of the first Ethernet-class interface (by index) with a non-zero
    // address; a null QString when there is none.
    static QString MACADDRESS();

    // --- Commands, browser, machine --------------------------------------------------------------
    static constexpr int kCommandTimeoutMs = 10000;
    struct CommandResult
    {
        QString output;        // standard output and error, merged, as UTF-8 text
        bool started = false;  // the program ran
        bool timedOut = false; // killed at the time-out
        int exitCode = -1;
    };
    // Runs a program with an argument vector (arguments[0] is the program; no shell is involved), stdin
    // closed, stdout and stderr merged, in an environment of exactly PWD, PATH and SHELL. Sleeps for
    // delayMs, then collects the output until the program ends or timeoutMs has passed (then it is
    // killed). Refuses to run on the main thread unless allowOnMainThread is set.
    static CommandResult runCommand(const QStringList &arguments, int delayMs, int timeoutMs = kCommandTimeoutMs,
                                    bool allowOnMainThread = false);
    // The output of runCommand(); a null QString when the program did not start, was refused or timed out.
    static QString sendCommand(const QStringList &arguments, int delayMs, int timeoutMs = kCommandTimeoutMs,
                               bool allowOnMainThread = false);

    // Opens a web address through the URL opener (an invalid or empty address opens nothing). The
    // default opener is the desktop's browser (DesktopBrowser::open), so OpenUrl and recharge live in the
    // application library (qvapp).
    using UrlOpener = std::function<bool(const QUrl &url)>;
    // Returns whether a browser took the address.
    static bool OpenUrl(const QString &address);
    // Replaces the opener (tests install a spy); an empty function restores the default.
    static void setUrlOpener(UrlOpener opener);
    static UrlOpener urlOpener();
    // What a page says when a browser was to open and none could be started.
    static inline const QString kNoBrowserText = QStringLiteral("无法打开浏览器，请检查系统的默认浏览器设置");
    // OpenUrl, and when no browser took the address, `tell` (when given) gets kNoBrowserText to show.
    static bool OpenUrlOrTell(const QString &address, const std::function<void(const QString &)> &tell);

    // Stores "MacBook Pro", "iMac" or "" under the user-defaults key "MacModel" from the DMI product name.
    static void getMacModel();

    // Width and height (double) of the available area of the last screen. Needs a QGuiApplication.
    static QVariantList screenResolution();
    // Modal message box "消息" with the buttons "确定" and "取消"; the answer is only traced. Needs a
    // QApplication.
    static void showAlert(const QString &text);
    // The two arrow pictures as this application's arrow cursor (ApplyTool): setCursor the first, hot spot
    // (0, 0) on 23 x 23 points; resetBackCursor the second, hot spot (3, 0) on 20 x 20 points.
    static void setCursor();
    static void resetBackCursor();

    // --- Text and collections --------------------------------------------------------------------
    // The 8 digits after the decimal point of the seconds since 2001-01-01 00:00:00 UTC.
    static QString randomNum();
    // "" for an empty text, else the Base64 of its UTF-8 bytes.
    static QString base64StringFromText(const QString &text);
    // RFC 4648 Base64 with padding and no line breaks; "" for empty data.
    static QString base64EncodedStringFrom(const QByteArray &data);
    // Consecutive chunks of `size` elements; no chunks for an empty array or a size below 1.
    static QList<QVariantList> splitArray(const QVariantList &array, int size);

    // --- Validators --------------------------------------------------------------------------------
    static bool isAlphabet(const QString &text);
    static bool isDigitalNum(const QString &text);
    static bool isDigital(const QString &text);
    static bool deptNumInputShouldNumber(const QString &text);
    // True when the text is empty or holds anything but ASCII letters, digits and CJK U+4E00..U+9FA5.
    static bool judgeTheillegalCharacter(const QString &text);

    // --- Signed-in web page ------------------------------------------------------------------------
    // What the page needs of the signed-in user; the account subsystem installs the source.
    struct SignedInUser
    {
        QString wechatUid;
        QString qqUid;
        QString pwd;
    };
    static void setSignedInUserSource(std::function<SignedInUser()> source);
    // Root of the account web service, ending in "/": the one set here, else the web-service client's
    // address setting (QVWebService::kBaseUrlKey), else the placeholder "https://ucenter.invalid/".
    static void setWebServiceRoot(const QString &root);
    static QString webServiceRoot();
    // The signed-in page address: <root>ucenter/userLogin.php?key=<percent-encoded Base64 of the key>.
    // page: 0 recharge, 1 sidebar recharge, 2 personal centre; loginType: 0 account, 1 WeChat, 2 QQ.
    // The key carries the password: it is never logged.
    static QString rechargeAddress(int page, int loginType, const QString &money);
    static bool recharge(int page, int loginType, const QString &money);
    // recharge, and when no browser started, `tell` (when given) gets kNoBrowserText to show.
    static bool rechargeOrTell(int page, int loginType, const QString &money,
                               const std::function<void(const QString &)> &tell);

    // --- Outside addresses ---------------------------------------------------------------------------
    // One user-defaults key per concept; a deployment sets them (docs/ARCHITECTURE.md, "Addresses a
    // deployment sets"). A blank setting counts as unset.
    // The customer-service chat page (login window, help menu, "人工客服", the lucky draw's help link).
    static constexpr const char *kCustomerServiceUrlKey = "kUserDefaultsKey_CustomerServiceURL";
    // The product web site's root (the cloud-disk explainer video lives below it).
    static constexpr const char *kProductSiteUrlKey = "kUserDefaultsKey_ProductSiteURL";
    // The support's QQ number shown on the About page.
    static constexpr const char *kSupportQQKey = "kUserDefaultsKey_SupportQQ";
    // The setting, else the chat page of the account web service: <root>ucenter/kefu.php.
    static QString customerServiceAddress();
    // The setting, else the account web service's root; always ending in "/".
    static QString productSiteRoot();
    // <product site>video/js7m.mp4
    static QString cloudPanExplainerAddress();
    // The setting, else "" (no number is shipped).
    static QString supportQQ();
};

// The text between the end of the first `start` and the beginning of the last `end`; a null QString when
// the text is null, either marker is missing, or the last `end` begins before the first `start` ends.
QString CutOffStringBetweenBoth(const QString &text, const QString &start, const QString &end);
// The user's first preferred language: the user-defaults array "AppleLanguages", else the system's.
QString getPreferredLanguage();
