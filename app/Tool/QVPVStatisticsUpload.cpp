// The upload of stored statistics records: the part of QVPVStatisticsTool that needs the HTTP client.
#include "Tool/QVPVStatisticsTool.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "CommonTool/CommonTool.h"

Q_DECLARE_LOGGING_CATEGORY(lcStatistics)

namespace {

QNetworkAccessManager *network()
{
    // Lives as long as the process; created on the main thread at first use.
    static QNetworkAccessManager *manager = new QNetworkAccessManager;
    return manager;
}

// Accepts a zero sent as an integer, as a double or as text: 0, 0.0 and " 0 " all pass. An empty
// string, a word, a null or a boolean gives false, which makes the caller keep the file.
bool retcodeIsZero(const QVariant &retcode)
{
    switch (retcode.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return retcode.toLongLong() == 0;
    case QMetaType::Double:
        return retcode.toDouble() == 0.0;
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong value = retcode.toString().trimmed().toLongLong(&ok);
        return ok && value == 0;
    }
    default:
        return false;
    }
}

} // namespace

// Sends all readable records of the file in one POST. `done` may be empty; otherwise it is called
// once, either before this method returns, when there is nothing to send or the file cannot be
// opened, or later from the reply's finished signal.
void QVPVStatisticsTool::uploadFileWithPath(const QString &path, std::function<void(bool deleted)> done)
{
    const auto finish = [done](bool deleted) {
        if (done)
            done(deleted);
    };
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        finish(false);
        return;
    }
    const QString content = QString::fromUtf8(file.readAll());
    file.close();

    QVariantList records;
    // Six hyphens separate the records. "{a}------{b}------" splits into three pieces, the last of
    // them empty, which is why blank pieces are passed over without a warning.
    const QStringList pieces = content.split(QStringLiteral("------"));
    for (const QString &piece : pieces) {
        if (piece.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(piece.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            qCWarning(lcStatistics) << "skipping an unreadable record in" << path << ":" << error.errorString();
            // One bad piece does not hold back the others.
            continue;
        }
        records.append(document.toVariant());
    }
    // With no record left there is nothing to post, so this case ends without a request.
    if (records.isEmpty()) {
        QFile::remove(path);
        finish(true);
        return;
    }

    QNetworkRequest request(QUrl(CommonTool::webServiceRoot() + QStringLiteral("ucenter/app_api/browse_json.php")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A transfer that times out is aborted and still emits finished, with an error set, so `done`
    // is called and the file stays.
    request.setTransferTimeout(kUploadTimeoutMs);
    QNetworkReply *reply = network()->post(request, arrayToJSONString(records).toUtf8());
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, path, finish] {
        // The deletion waits for the event loop, so the reply can still be read in the rest of
        // this handler.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(lcStatistics) << "statistics upload failed:" << reply->errorString();
            finish(false);
            return;
        }
        // Only an explicit retcode 0 deletes the records: a reply without one, or one that is not JSON,
        // is no proof that they arrived.
        const QVariantMap answer = QJsonDocument::fromJson(reply->readAll()).toVariant().toMap();
        if (!answer.contains(QStringLiteral("retcode")) || !retcodeIsZero(answer.value(QStringLiteral("retcode")))) {
            qCWarning(lcStatistics) << "statistics upload not accepted; the records are kept";
            finish(false);
            return;
        }
        QFile::remove(path);
        finish(true);
    });
}
