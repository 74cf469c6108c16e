// The upload of stored statistics records: the part of QVPVStatisticsTool that needs the HTTP client.
#include "Main/PVStatistics/QVPVStatisticsTool.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>

#include "CommonTool/ReplyEnvelope.h"
#include "Network/QVWebService.h"

// The category is defined in QVPVStatisticsTool.cpp, so this file must be linked with that one.
Q_DECLARE_LOGGING_CATEGORY(lcStatistics)

void QVPVStatisticsTool::uploadFileWithPath(const QString &path, std::function<void(bool deleted)> done)
{
    // Holds its own copy of the callback, so it can still be called after this method has
    // returned, and it tolerates an empty one.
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
    // The separator must match the one saveStatisticsWithEventId appends. It follows each record,
    // so a file with two records splits into three pieces and the last, blank one is skipped
    // below.
    const QStringList pieces = content.split(QStringLiteral("------"));
    for (const QString &piece : pieces) {
        if (piece.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(piece.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            qCWarning(lcStatistics) << "skipping an unreadable record in" << path << ":" << error.errorString();
            // One damaged piece does not hold back the readable ones.
            continue;
        }
        records.append(document.toVariant());
    }
    if (records.isEmpty()) {
        QFile::remove(path);
        finish(true);
        return;
    }

    // The reply handler captures the path and finish by value and not this, so it relies on
    // neither the tool object nor the locals of this call.
    QVWebService::share()->postBody(
        QStringLiteral("browse_json"), QByteArrayLiteral("application/json"), arrayToJSONString(records).toUtf8(),
        nullptr, [path, finish](const QByteArray &body, const QString &failure) {
            // Success is a null text; an empty but non-null one still counts as a failure.
            if (!failure.isNull()) {
                qCWarning(lcStatistics) << "statistics upload failed; the records are kept";
                finish(false);
                return;
            }
            // Only an explicit zero retcode deletes the records: a reply without one, or one that is not a
            // JSON object, is no proof that they arrived.
            QJsonParseError error{};
            const QJsonDocument answer = QJsonDocument::fromJson(body, &error);
            // For an answer that is not an object this is an empty object, so the lookup below is
            // harmless and isObject decides.
            const QJsonObject object = answer.object();
            if (error.error != QJsonParseError::NoError || !answer.isObject()
                || !ReplyEnvelope::retcodeReadsAsZero(object.value(QLatin1String("retcode")))) {
                qCWarning(lcStatistics) << "statistics upload not accepted; the records are kept";
                finish(false);
                return;
            }
            QFile::remove(path);
            finish(true);
        });
}
