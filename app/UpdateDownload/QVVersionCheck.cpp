/*
 * Asks the web service whether this client is outdated and turns the answer into a box for the
 * owner to show. UpdateVersion collects the version and channel and sends the request; the reply
 * is reduced to a Status off the GUI thread, and the signals then carry the result out. Reading
 * the reply and choosing the box are stateless functions, so mode and status alone decide what is
 * announced. Nothing here posts the update notification by itself: that waits for a call to
 * requestUpdate.
 */
#include "UpdateDownload/QVVersionCheck.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

#include "CommonTool/HelpMethod.h"
#include "Engine/Events/EngineEvents.h"
#include "Moudule/AutoLogin/ConfigTool.h"
#include "Network/QVWebService.h"

Q_LOGGING_CATEGORY(lcVersionCheck, "qv.update.check")

namespace VersionCheck {

Mode modeFromString(const QString &mode)
{
    // The match is exact and case-sensitive, so "ForceUpdate" counts as the user's check.
    return mode == kModeForce ? Mode::Force : Mode::Auto;
}

const char *statusName(Status status)
{
    switch (status) {
    case Status::NoReply:
        return "no reply";
    case Status::Current:
        return "current";
    case Status::Newer:
        return "newer";
    case Status::NoInformation:
        return "no information";
    }
    return "?";
}

namespace {

// The retcode as the integer the service means: a number counts by its whole part, a text by the integer
// it starts with (after blanks, with an optional sign); anything else, or no retcode at all, reads as 0.
qint64 retcodeOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The range test must precede the cast, because converting NaN or a double beyond qint64
        // is undefined. Within range, 3.9 becomes 3 and -0.5 becomes 0.
        if (!std::isfinite(number) || std::fabs(number) > 1e15)
            return 0;
        return static_cast<qint64>(std::trunc(number));
    }
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        qsizetype end = 0;
        if (end < text.size() && (text[end] == QLatin1Char('-') || text[end] == QLatin1Char('+')))
            ++end;
        // Stopping at 18 characters, sign included, keeps the number within qint64. The test
        // against 128 shuts out digits of other scripts, which isDigit also accepts. "3abc" stops
        // after the 3 and reads as 3.
        while (end < text.size() && end < 18 && text[end].isDigit() && text[end].unicode() < 128)
            ++end;
        bool ok = false;
        const qint64 number = text.left(end).toLongLong(&ok);
        // With no leading digit the cut text is empty or a lone sign; the conversion fails and
        // gives 0.
        return ok ? number : 0;
    }
    return 0;
}

} // namespace

Status readReply(const QByteArray &body)
{
    const qsizetype first = body.indexOf('{');
    const qsizetype last = body.lastIndexOf('}');
    // A missing closing brace leaves last at -1, which the second test catches, as it does a "}"
    // that only comes before the first "{".
    if (first < 0 || last < first)
        return Status::NoReply;
    // An object that does not parse is an empty answer, and an empty answer's retcode reads as 0, like
    // that of an answer without one: both announce a newer version.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.mid(first, last - first + 1), &error);
    const QJsonObject object =
        error.error == QJsonParseError::NoError && document.isObject() ? document.object() : QJsonObject();
    const qint64 retcode = retcodeOf(object.value(QStringLiteral("retcode")));
    if (retcode == 3)
        return Status::Current;
    if (retcode == 0)
        return Status::Newer;
    return Status::NoInformation;
}

Announcement announcementFor(Mode mode, Status status)
{
    // Without a reply neither mode shows a box; the outcome is then visible only through
    // checked().
    if (status == Status::NoReply)
        return {};
    if (mode == Mode::Force) {
        if (status == Status::Newer)
            return {Box::Message, QStringLiteral("当前版本不是最新版本，请点击确认重新下载！"), Action::StartUpdate};
        return {};
    }
    switch (status) {
    case Status::Current:
        return {Box::Message, QStringLiteral("当前客户端已是最新版本！"), Action::None};
    case Status::Newer:
        return {Box::Confirm, QStringLiteral("\n%1\n\n请重新下载!").arg(QStringLiteral("当前版本号不是最新")),
                Action::StartUpdate};
    case Status::NoInformation:
        return {Box::Confirm, QStringLiteral("没有相关信息"), Action::None};
    // Already handled above; the case is listed so that the switch names every status.
    case Status::NoReply:
        break;
    }
    return {};
}

void requestUpdate()
{
    Notification_send(kNotificationName_UpdateVersion);
}

} // namespace VersionCheck

QVVersionCheck::QVVersionCheck(QVWebService *service, QObject *parent) : QObject(parent), m_service(service)
{
}

void QVVersionCheck::setVersionProvider(std::function<QString()> provider)
{
    m_version = std::move(provider);
}

void QVVersionCheck::setChannelProvider(std::function<QString()> provider)
{
    m_channel = std::move(provider);
}

QVWebService *QVVersionCheck::service() const
{
    // Looked up at each call, so the shared service need not exist when this object is
    // constructed.
    return m_service ? m_service : QVWebService::share();
}

void QVVersionCheck::UpdateVersion(const QString &modeText)
{
    using namespace VersionCheck;
    const Mode mode = modeFromString(modeText);
    const QString version = m_version ? m_version() : QCoreApplication::applicationVersion();
    QString channel;
    if (m_channel) {
        channel = m_channel();
    } else {
        // The file is read again for each check, so a changed channel takes effect without a
        // restart.
        ConfigTool config;
        config.ConfigRead(ConfigTool::defaultPath());
        channel = config.channel;
    }
    QVWebService::Call call;
    call.endpoint = QStringLiteral("renew_update");
    call.params = {{QStringLiteral("version"), version},
                   {QStringLiteral("package"), QStringLiteral("3")},
                   {QStringLiteral("channel"), channel}};
    // The reply is read off the GUI thread: a long one must not hold the window.
    service()->callRead<Status>(
        call, this,
        [](const QByteArray &body, const QString &failure) {
            // The test is isNull, not isEmpty: a failure text that is empty but not null still
            // counts as a failure. The lambda captures nothing, so it touches no member from the
            // other thread.
            return failure.isNull() ? readReply(body) : Status::NoReply;
        },
        [this, mode](Status status) {
            qCInfo(lcVersionCheck) << (mode == Mode::Force ? "forced" : "asked")
                                   << "version check:" << statusName(status);
            // Sent before any announcement, and also when no box follows.
            emit checked(mode, status);
            const Announcement announcement = announcementFor(mode, status);
            if (announcement.box != Box::None)
                emit announce(announcement);
        });
}

void QVVersionCheck::observeEngine(EngineEvents *events)
{
    // Each call adds another connection, so observing the same events object twice would run two
    // checks per report.
    if (events)
        connect(events, &EngineEvents::forceAppUpdate, this, &QVVersionCheck::forceUpdate);
}
