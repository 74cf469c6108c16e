/*
 * Collects helpers that read the machine's identity from kernel and system files, run child
 * processes, check and encode text, and build web addresses. The file readers go through
 * rootPath(), so setSystemRoot() redirects them together. The root, URL opener, user source and
 * web service root are shared state under one mutex; they are copied out under the lock and used
 * after it is released. The addresses are built on webServiceRoot(), unless a stored setting names
 * another one.
 */
#include "CommonTool/CommonTool.h"

#include "AppLog/ClientLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <chrono>
#include <mutex>

#include "CommonTool/HelpMethod.h"
#include "Platform/ChildProcess.h"
#include "Network/QVWebService.h"

Q_LOGGING_CATEGORY(lcCommonTool, "qv.commontool")

namespace {

std::mutex g_mutex; // guards the settable seams below
QString g_systemRoot = QStringLiteral("/");
CommonTool::UrlOpener g_urlOpener;
std::function<CommonTool::SignedInUser()> g_userSource;
QString g_webServiceRoot;

QString rootPath(const QString &relative)
{
    // The path is relative, without a leading slash: with the root "/tmp/x", "etc/machine-id"
    // becomes "/tmp/x/etc/machine-id".
    QString root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        root = g_systemRoot;
    }
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + relative;
}

QByteArray readSmallFile(const QString &path)
{
    // A file that cannot be opened looks the same to the callers as an empty one; their format
    // checks reject both.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(64 * 1024); // every file read here is a few lines of kernel text
}

// Interface names come from kernel tables, but they end up in a path: refuse anything that could leave
// the sys/class/net folder.
bool isSafeInterfaceName(const QString &name)
{
    return !name.isEmpty() && name.size() <= 64 && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

// "aa:bb:cc:dd:ee:ff" (any case) to six bytes; empty when it is not exactly that.
QByteArray parseMac(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!pattern.match(QString::fromLatin1(t)).hasMatch())
        return QByteArray();
    // The pattern has already fixed the form, so removing the colons leaves exactly 12 digits and
    // the result is six bytes. The copy is needed because replace() changes the array in place.
    return QByteArray::fromHex(QByteArray(t).replace(':', ""));
}

bool isAllZero(const QByteArray &bytes)
{
    // Also true for an empty array, so the size has to be checked separately.
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

QString formatMac(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(':')).toUpper();
}

// The default-route interface with the lowest metric from /proc/net/route (IPv4), else from
// /proc/net/ipv6_route.
QString defaultRouteInterface()
{
    constexpr quint32 kRtfUp = 0x0001;
    constexpr quint32 kRtfReject = 0x0200;
    // bestMetric starts at the largest value and only a smaller metric replaces it, so the first
    // of several routes with equal metrics wins.
    QString best;
    quint64 bestMetric = ~quint64(0);

    const QList<QByteArray> v4 = readSmallFile(rootPath(QStringLiteral("proc/net/route"))).split('\n');
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    for (qsizetype i = 1; i < v4.size(); ++i) {
        const QList<QByteArray> f = v4.at(i).simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool okFlags = false, okMetric = false;
        const quint32 flags = f.at(3).toUInt(&okFlags, 16);
        const quint64 metric = f.at(6).toULongLong(&okMetric, 10);
        if (!okFlags || !okMetric || f.at(1) != "00000000" || f.at(7) != "00000000" || !(flags & kRtfUp)
            || (flags & kRtfReject))
            continue;
        if (metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromLatin1(f.at(0));
        }
    }
    // Any usable IPv4 default route wins here, whatever the metrics of the IPv6 routes are.
    if (!best.isEmpty())
        return best;

    const QList<QByteArray> v6 = readSmallFile(rootPath(QStringLiteral("proc/net/ipv6_route"))).split('\n');
    // dest destlen src srclen nexthop metric refcnt use flags iface
    for (const QByteArray &line : v6) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10)
            continue;
        bool okFlags = false, okMetric = false;
        const quint32 flags = f.at(8).toUInt(&okFlags, 16);
        // The metric is hexadecimal in this table but decimal in the IPv4 one: "00000400" means
        // 1024.
        const quint64 metric = f.at(5).toULongLong(&okMetric, 16);
        if (!okFlags || !okMetric || f.at(0) != QByteArray(32, '0') || f.at(1) != "00" || !(flags & kRtfUp)
            || (flags & kRtfReject) || f.at(9) == "lo")
            continue;
        if (metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromLatin1(f.at(9));
        }
    }
    return best;
}

QString resourcesDir()
{
    // applicationDirPath() needs an application object; before one exists the current folder is
    // used.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Device identity

void CommonTool::setSystemRoot(const QString &root)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_systemRoot = root.isEmpty() ? QStringLiteral("/") : root;
}

QString CommonTool::systemRoot()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_systemRoot;
}

QString CommonTool::routerEn()
{
    // An empty name is turned into a null string because getMacStr() tells "no default route" by
    // isNull().
    const QString name = defaultRouteInterface();
    return name.isEmpty() ? QString() : name;
}

QString CommonTool::appleScriptForRourerAtMainThread()
{
    // Runs no script and switches no thread; the lookup happens on the calling thread.
    return routerEn();
}

// There are three outcomes: the all-zero text without a default route, a null string when the
// interface or its address cannot be used, and otherwise upper-case pairs such as
// "AA:BB:CC:DD:EE:FF". A caller has to tell the first two apart.
QString CommonTool::getMacStr()
{
    const QString name = appleScriptForRourerAtMainThread();
    // No default route: the all-zero identity, which the web logins refuse (they pair a QR scan with it).
    if (name.isNull())
        return QStringLiteral("00:00:00:00:00:00");
    // The name is checked before it becomes part of a path; the order of the two conditions
    // matters.
    if (!isSafeInterfaceName(name) || !QFileInfo::exists(rootPath(QStringLiteral("sys/class/net/") + name))) {
        qCWarning(lcCommonTool) << "Error: if_nametoindex error" << name;
        return QString();
    }
    const QByteArray mac = parseMac(readSmallFile(rootPath(QStringLiteral("sys/class/net/%1/address").arg(name))));
    if (mac.size() != 6) {
        qCWarning(lcCommonTool) << "no link-level address on" << name;
        return QString();
    }
    return formatMac(mac);
}

QString CommonTool::GetUUID()
{
    // trimmed() removes the line end that would make the pattern fail. A missing or malformed id
    // gives an empty but non-null text; a valid one is returned as 32 upper-case digits without
    // dashes.
    const QString id = QString::fromLatin1(readSmallFile(rootPath(QStringLiteral("etc/machine-id")))).trimmed();
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!pattern.match(id).hasMatch())
        return QString(QLatin1String(""));
    return id.toUpper();
}

// Picks the Ethernet-type interface with the lowest kernel index, regardless of routing, so it may
// name a different interface than getMacStr().
QString CommonTool::MACADDRESS()
{
    struct Candidate
    {
        int index;
        QString name;
        QByteArray mac;
    };
    QList<Candidate> candidates;
    const QDir net(rootPath(QStringLiteral("sys/class/net")));
    const QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        const QString base = net.filePath(name) + QLatin1Char('/');
        bool okType = false, okIndex = false;
        const int type = readSmallFile(base + QStringLiteral("type")).trimmed().toInt(&okType);
        const int index = readSmallFile(base + QStringLiteral("ifindex")).trimmed().toInt(&okIndex);
        // Loopback and most tunnels report another type and drop out here.
        if (!okType || type != 1) // ARPHRD_ETHER
            continue;
        const QByteArray mac = parseMac(readSmallFile(base + QStringLiteral("address")));
        if (mac.size() != 6 || isAllZero(mac))
            continue;
        // An interface whose index cannot be read is kept but sorted behind those with a readable
        // one.
        candidates.append({okIndex ? index : INT_MAX, name, mac});
    }
    if (candidates.isEmpty())
        return QString();
    // The stable sort keeps the order of the directory listing for equal indexes, so the choice
    // does not vary between calls on the same listing.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.index < b.index; });
    const Candidate &first = candidates.first();
    // The interface and its address name the machine: no log line carries them.
    ClientLog::traceLine(QStringLiteral("hardwareAssets"));
    // Twelve lower-case digits without colons, such as "aabbccddeeff", unlike the form getMacStr()
    // returns.
    return QString::fromLatin1(first.mac.toHex());
}

// ---------------------------------------------------------------------------------------------------
// Commands, browser, machine

CommonTool::CommandResult CommonTool::runCommand(const QStringList &arguments, int delayMs, int timeoutMs,
                                                 bool allowOnMainThread)
{
    // The early returns hand this back with started not set, which is how sendCommand() recognises
    // a command that did not run.
    CommandResult result;
    if (arguments.isEmpty() || arguments.first().isEmpty()) {
        qCWarning(lcCommonTool) << "runCommand: no program";
        return result;
    }
    if (!allowOnMainThread && dispatch_isMain()) {
        qCWarning(lcCommonTool) << "runCommand: refused on the main thread:" << arguments.first();
        return result;
    }
    QProcess process;
    // The child gets only these variables and inherits none from this process, so a program that
    // needs HOME or LANG will not find it.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PWD"), resourcesDir());
    env.insert(QStringLiteral("PATH"),
               QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin:/usr/local/bin/platform-tools"));
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    process.setProcessEnvironment(env);
    // Error output is mixed into the normal output, so result.output holds both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    ChildProcess::keepDescriptorsPrivate(process);
    // Program and arguments are passed separately and no shell is involved: wildcards, pipes and
    // quotes in an argument reach the program literally.
    process.start(arguments.first(), arguments.mid(1));
    // Waiting for the start has its own limit of the same length; the time spent here is not taken
    // off the run time below.
    if (!process.waitForStarted(timeoutMs > 0 ? timeoutMs : kCommandTimeoutMs)) {
        qCWarning(lcCommonTool) << "runCommand: cannot start" << arguments.first() << process.errorString();
        return result;
    }
    result.started = true;
    // Closes the child's standard input, so a program that reads it gets end of file instead of
    // waiting until the time-out.
    process.closeWriteChannel();

    const auto started = std::chrono::steady_clock::now();
    if (delayMs > 0)
        QThread::msleep(static_cast<unsigned long>(delayMs));
    const int timeout = timeoutMs > 0 ? timeoutMs : kCommandTimeoutMs;
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The delay counts against the time-out: with 5000 ms and a delay of 1200 ms about 3800 ms are
    // left. spent is capped at the time-out before the cast to int, so the result lies between 0
    // and the time-out.
    const int left = std::max<int>(0, timeout - static_cast<int>(std::min<qint64>(spent, timeout)));
    QByteArray output;
    // waitForFinished() also returns false when the process has already ended, so the state is
    // checked before the wait and again after it; only a process still running counts as timed
    // out. At least 1 ms is waited even when the delay used up all the time.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(std::max(left, 1))) {
        if (process.state() != QProcess::NotRunning) {
            result.timedOut = true;
            qCWarning(lcCommonTool) << "runCommand: time-out after" << timeout << "ms:" << arguments.first();
            process.kill();
            // Gives the killed child up to a second to end, so that its exit status can be
            // collected.
            process.waitForFinished(1000);
        }
    }
    output += process.readAll();
    result.output = QString::fromUtf8(output);
    // A child that crashed or was killed has no meaningful exit code and reports -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString CommonTool::sendCommand(const QStringList &arguments, int delayMs, int timeoutMs, bool allowOnMainThread)
{
    const CommandResult result = runCommand(arguments, delayMs, timeoutMs, allowOnMainThread);
    // Output collected before a time-out is dropped. A non-zero exit code is not treated as a
    // failure here; callers that need it use runCommand().
    if (!result.started || result.timedOut)
        return QString();
    return result.output;
}

void CommonTool::setUrlOpener(UrlOpener opener)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_urlOpener = std::move(opener);
}

CommonTool::UrlOpener CommonTool::urlOpener()
{
    // Returns a copy, so the caller runs the opener without holding the lock.
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_urlOpener;
}

void CommonTool::getMacModel()
{
    const QString product =
        QString::fromUtf8(readSmallFile(rootPath(QStringLiteral("sys/class/dmi/id/product_name")))).trimmed();
    QString model;
    if (product.contains(QLatin1String("MacBook Pro")))
        model = QStringLiteral("MacBook Pro");
    else if (product.contains(QLatin1String("iMac")))
        model = QStringLiteral("iMac");
    else
        model = QStringLiteral("");
    // Saved even when the model is unknown, so an empty text replaces whatever was stored before.
    UserDefaults_save(model, QStringLiteral("MacModel"));
}

// ---------------------------------------------------------------------------------------------------
// Text and collections

QString CommonTool::randomNum()
{
    // Seconds since 2001-01-01 00:00:00 UTC (Unix 978307200) with 8 decimals; the decimals are the result.
    using namespace std::chrono;
    const qint64 ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()
                      - qint64(978307200) * 1000000000;
    const qint64 whole = ns / 1000000000;
    // Dropping the last of the nine nanosecond digits leaves eight: 123456789 becomes 12345678.
    qint64 fraction = (ns % 1000000000) / 10;
    // With a clock set before 2001 the remainder is negative, because % keeps the sign in C++.
    // Adding 100000000 brings it back to the range 1 to 99999999.
    if (fraction < 0)
        fraction += 100000000;
    // Padded with zeros to a fixed width of eight, so 500 becomes "00000500"; rechargeAddress()
    // puts these digits in front of its values.
    const QString digits = QStringLiteral("%1").arg(fraction, 8, 10, QLatin1Char('0'));
    qCDebug(lcCommonTool).noquote() << QStringLiteral("now:%1.%2").arg(whole).arg(digits);
    qCDebug(lcCommonTool).noquote() << QStringLiteral("randompassword:%1").arg(digits);
    return digits;
}

QString CommonTool::base64StringFromText(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("");
    return base64EncodedStringFrom(text.toUtf8());
}

QString CommonTool::base64EncodedStringFrom(const QByteArray &data)
{
    if (data.isEmpty())
        return QStringLiteral("");
    return QString::fromLatin1(data.toBase64());
}

QList<QVariantList> CommonTool::splitArray(const QVariantList &array, int size)
{
    QList<QVariantList> chunks;
    // A size below 1 would keep the loop from moving forward.
    if (size < 1)
        return chunks;
    // mid() stops at the end of the list, so the last chunk may be shorter: 7 items with size 3
    // give chunks of 3, 3 and 1.
    for (qsizetype i = 0; i < array.size(); i += size)
        chunks.append(array.mid(i, size));
    return chunks;
}

// ---------------------------------------------------------------------------------------------------
// Validators: each pattern must match the whole text.

namespace {

bool wholeMatch(const QString &pattern, const QString &text)
{
    // anchoredPattern() wraps the pattern in a group between \A and \z, so the anchors cover all
    // its alternatives. A lone $ would accept a line end after the last character; here "12"
    // followed by a newline fails.
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    return re.match(text).hasMatch();
}

} // namespace

bool CommonTool::isAlphabet(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Accepts 1 to 256 ASCII letters and digits in any mixture. The empty alternatives between the
    // double bars can match only an empty text, which is refused above.
    static const QString pattern =
        QStringLiteral("(^[A-Za-z]{1,256}$)||(^[0-9]{1,256}$)||([A-Za-z0-9]{1,256}$)");
    return wholeMatch(pattern, text);
}

bool CommonTool::isDigitalNum(const QString &text)
{
    return !text.isEmpty() && wholeMatch(QStringLiteral("(^[0-9]{1,256}$)"), text);
}

bool CommonTool::isDigital(const QString &text)
{
    // The + after the braces makes the quantifier possessive, so it does not give digits back; the
    // limit stays at 256 and the result equals that of isDigitalNum().
    return !text.isEmpty() && wholeMatch(QStringLiteral("^[0-9]{1,256}+$"), text);
}

bool CommonTool::deptNumInputShouldNumber(const QString &text)
{
    // Unlike the two checks above there is no upper length. The star would accept an empty text,
    // hence the separate test.
    return !text.isEmpty() && wholeMatch(QStringLiteral("[0-9]*"), text);
}

bool CommonTool::judgeTheillegalCharacter(const QString &text)
{
    // True means the text is not allowed. Blanks and punctuation give true, and so does an empty
    // text, since the pattern needs at least one character.
    return !wholeMatch(QStringLiteral("^[A-Za-z0-9\\x{4e00}-\\x{9fa5}]+$"), text);
}

// ---------------------------------------------------------------------------------------------------
// Signed-in web page

void CommonTool::setSignedInUserSource(std::function<SignedInUser()> source)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_userSource = std::move(source);
}

void CommonTool::setWebServiceRoot(const QString &root)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_webServiceRoot = root;
}

QString CommonTool::webServiceRoot()
{
    // A root set in the program comes before the stored setting. The result always ends in a
    // slash, so callers append their path without one.
    QString root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        root = g_webServiceRoot;
    }
    // The browser pages live on the same service as the web calls.
    if (root.isEmpty())
        root = UserDefaults_getString(QVWebService::kBaseUrlKey);
    if (root.isEmpty())
        root = QStringLiteral("https://ucenter.invalid/");
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}

QString CommonTool::rechargeAddress(int page, int loginType, const QString &money)
{
    const QString uid = UserDefaults_getString(QStringLiteral("kUserDefaultsKey_userId"));
    SignedInUser user;
    {
        // The source is copied under the lock and called after it is released. Called inside, a
        // source that used one of the locking functions here would block forever, since the mutex
        // is not recursive.
        std::function<SignedInUser()> source;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            source = g_userSource;
        }
        if (source)
            user = source();
    }
    // Stays empty for login types other than 1 and 2, and only type 0 carries a password below;
    // param2 and param4 then hold just the eight digits.
    QString third;
    if (loginType == 1)
        third = user.wechatUid;
    else if (loginType == 2)
        third = user.qqUid;
    const QString password = loginType == 0 ? user.pwd : QString();

    const auto member = [](const char *name, const QString &value) {
        return QStringLiteral("\"%1\":\"%2\"").arg(QLatin1String(name), value);
    };
    // Values with randomNum() in front start after exactly eight digits: page 3 behind "12345678"
    // becomes "123456783". param4 is encoded once by itself and again with the whole list.
    const QStringList members{
        member("param1", QString::number(loginType)),
        member("param2", randomNum() + third),
        member("param3", randomNum() + uid),
        member("param4", base64StringFromText(randomNum() + password)),
        member("param5", randomNum() + QString::number(page)),
        member("param6", randomNum() + money),
        member("param7", randomNum() + QStringLiteral("4")),
    };
    // The key text carries the password: it is never written to a log.
    const QString key = base64StringFromText(members.join(QLatin1Char(',')));
    // Base64 holds '+', '/' and '=', which a query decoder would change: percent-encode the value.
    return webServiceRoot() + QStringLiteral("ucenter/userLogin.php?key=")
           + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

// ---------------------------------------------------------------------------------------------------
// Outside addresses

namespace {

QString setting(const char *key)
{
    // Trimmed so that a setting of blanks only counts as not set.
    return UserDefaults_getString(QString::fromLatin1(key)).trimmed();
}

} // namespace

QString CommonTool::customerServiceAddress()
{
    // A configured address is used as it stands; only the fallback is put together from the
    // service root.
    const QString configured = setting(kCustomerServiceUrlKey);
    return configured.isEmpty() ? webServiceRoot() + QStringLiteral("ucenter/kefu.php") : configured;
}

QString CommonTool::productSiteRoot()
{
    // A slash is added only to the configured root, because webServiceRoot() already ends in one.
    QString root = setting(kProductSiteUrlKey);
    if (root.isEmpty())
        return webServiceRoot();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}

QString CommonTool::cloudPanExplainerAddress()
{
    return productSiteRoot() + QStringLiteral("video/js7m.mp4");
}

QString CommonTool::supportQQ()
{
    // Has no fallback; an empty result means that no contact is configured.
    return setting(kSupportQQKey);
}

// ---------------------------------------------------------------------------------------------------
// Free functions

QString CutOffStringBetweenBoth(const QString &text, const QString &start, const QString &end)
{
    if (text.isNull() || start.isEmpty() || end.isEmpty())
        return QString();
    // Searches for the first start and the last end, so the widest stretch is returned: "a[b]c]d"
    // with "[" and "]" gives "b]c".
    const qsizetype first = text.indexOf(start);
    const qsizetype last = text.lastIndexOf(end);
    if (first < 0 || last < 0)
        return QString();
    const qsizetype from = first + start.size();
    // The last end mark lies before or inside the start mark, as in "x|y" with "|" for both. Marks
    // that touch pass this test and give an empty text.
    if (last < from)
        return QString();
    return text.mid(from, last - from);
}

QString getPreferredLanguage()
{
    // A stored list takes precedence over the system's languages, and its first entry is the
    // preferred one.
    const QVariantList stored = UserDefaults_getArray(QStringLiteral("AppleLanguages"));
    if (!stored.isEmpty())
        return stored.first().toString();
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QString() : languages.first();
}
