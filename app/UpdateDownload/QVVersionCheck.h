#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class EngineEvents;
class QVWebService;

// The version check against the account web service ("renew_update"), and what its answer announces.
namespace VersionCheck {

// Posted (no user info) when the user has confirmed a box announcing a newer version; the login window
// then hands the application over to the update window.
inline const QString kNotificationName_UpdateVersion = QStringLiteral("kNotificationName_UpdateVersion");

inline const QString kModeForce = QStringLiteral("forceUpdate");
inline const QString kModeAuto = QStringLiteral("autoUpdate");

enum class Mode {
    Force, // the platform said this client is too old: speak only when a newer version exists
    Auto,  // the user asked: report every outcome
};
// "forceUpdate" is the forced mode; any other text is the user's check.
Mode modeFromString(const QString &mode);

enum class Status {
    NoReply,       // no answer, or an answer without a pair of braces in it
    Current,       // retcode 3
    Newer,         // retcode 0 (also no retcode, or braces around something that does not parse)
    NoInformation, // any other retcode
};
const char *statusName(Status status);

// Reads the answer: the text from the first "{" to the last "}" (anything around it is ignored) parsed as
// a JSON object, whose "retcode" is read as an integer (a number, or a text starting with one); a missing
// or unreadable retcode, and an object that does not parse, read as 0.
Status readReply(const QByteArray &body);

enum class Box {
    None,    // nothing is shown
    Message, // the login window's message box
    Confirm, // the login window's confirmation box
};
// What confirming the box does; the box acts on this, never on the words it shows.
enum class Action {
    None,
    StartUpdate, // post kNotificationName_UpdateVersion (the confirmation box only once the cloud-service
                 // agreement counts as accepted; until then it shows the agreement instead)
};

struct Announcement
{
    Box box = Box::None;
    QString text;
    Action action = Action::None;
};
Announcement announcementFor(Mode mode, Status status);

// Asks for the update road: posts kNotificationName_UpdateVersion.
void requestUpdate();

} // namespace VersionCheck

// Runs version checks for the login form: at start-up, when the engine reports that the platform finds
// this client too old (the forced mode), and when the user asks. Each answer is announced through
// announce(); the owner shows the box it names. Everything is asynchronous; an answer that arrives after
// this object has gone is dropped.
class QVVersionCheck : public QObject
{
    Q_OBJECT
public:
    // service: null means QVWebService::share().
    explicit QVVersionCheck(QVWebService *service = nullptr, QObject *parent = nullptr);

    // The version sent (default: QCoreApplication::applicationVersion()).
    void setVersionProvider(std::function<QString()> provider);
    // The distribution channel sent, read fresh for every request (default: config.plist's "channel").
    void setChannelProvider(std::function<QString()> provider);

    // Runs one check; "forceUpdate" or any other text (the user's check).
    void UpdateVersion(const QString &mode);
    // The engine's forced-update report.
    void forceUpdate() { UpdateVersion(VersionCheck::kModeForce); }
    // The user's check.
    void checkVersion() { UpdateVersion(VersionCheck::kModeAuto); }

    // Runs a forced check on every forced-update report of these engine events, while this object lives.
    void observeEngine(EngineEvents *events);

signals:
    // After every check, with what was read.
    void checked(VersionCheck::Mode mode, VersionCheck::Status status);
    // When the check has something to show (box != None).
    void announce(const VersionCheck::Announcement &announcement);

private:
    QVWebService *service() const;

    QVWebService *m_service = nullptr;
    std::function<QString()> m_version;
    std::function<QString()> m_channel;
};
