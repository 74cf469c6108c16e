#pragma once

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QVWebService;

// One banner of the home content.
struct QVCycleScrllModel
{
    // The picture: a remote address, or the name of a resource picture when it contains "default".
    QString pic;
    // The link; one containing "errorUrl" marks a banner without link.
    QString url;

    // Keys missing from the object leave their field empty; other keys are ignored.
    static QVCycleScrllModel fromJson(const QJsonValue &object);
};

// One video or news entry of the home content.
struct QVVideoModel
{
    QString pic;
    QString describe; // the text under the picture
    QString url;
    QString picName;  // carried only

    static QVVideoModel fromJson(const QJsonValue &object);
};

// A list of the reply and whether the reply held it. A list the reply did not hold (or held as something
// other than a list) is empty with ok false; an empty list of the reply is empty with ok true.
template <typename Record>
struct ContentList
{
    QList<Record> items;
    bool ok = false;
};

// The three lists of one home-content reply.
struct QVHomeContent
{
    ContentList<QVCycleScrllModel> banners;
    ContentList<QVVideoModel> videos;
    ContentList<QVVideoModel> news;

    // Reads rest -> content -> banner / video / news of a reply. Elements that are not objects are skipped.
    static QVHomeContent fromReply(const QJsonValue &reply);
};

// The home content request: a GET of <base>/ucenter/pcVersion/index.php?version= with presentor, vest and
// type, without credentials; the reply has no envelope.
namespace QVHomeContentRequest {

using Success = std::function<void(const QVHomeContent &content)>;
using Failure = std::function<void(const QString &error)>;

// Ends in exactly one handler on the GUI thread, unless context has gone by then. A reply that is not a
// JSON object fails with "数据异常"; no reply fails with the client's text ("网络异常").
void getVersion(QVWebService &service, QObject *context, Success success, Failure failure);

} // namespace QVHomeContentRequest
