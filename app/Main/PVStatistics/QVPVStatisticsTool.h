#pragma once

#include <QMutex>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// Page-view and event statistics. The entry points the screens call record nothing; the record store
// behind them (one JSON record per event, appended to this run's file) is kept for a later upload.
class QVPVStatisticsTool
{
public:
    static constexpr qint64 kNoConfigType = -9999;

    // Who is signed in, for the "uid" and "uname" of a record.
    struct Session
    {
        bool login = false;
        QString uid;
        QString account;
    };

    // The process-wide tool; its files go to <documents>/PVStatistics.
    static QVPVStatisticsTool *share();
    // A tool keeping its files in basePath (tests).
    explicit QVPVStatisticsTool(const QString &basePath);

    // Entry points: return at once, record nothing.
    void statisticsWithEventId(quint64 eventId) { (void)eventId; }
    void statisticsWithEventIdConfigType(quint64 eventId, quint64 configType) { (void)eventId, (void)configType; }
    void statisticsWithEventIdDisconnectType(quint64 eventId, qint64 disconnectType) { (void)eventId, (void)disconnectType; }
    void uploadPVStatistic() {}

    QString basePath() const { return m_basePath; }
    // This run's file, named after the Asia/Shanghai time of first use ("2019-03-0514-02-09.txt").
    QString statisticFilePath();

    static void setSessionSource(std::function<Session()> source);
    // The record of one event (config_type left out for kNoConfigType).
    QVariantMap statisticsRecord(qint64 eventId, qint64 type) const;
    // Appends the record as pretty-printed JSON followed by "------" to this run's file.
    bool saveStatisticsWithEventId(qint64 eventId, qint64 type);
    // The array as pretty-printed JSON with every line break removed.
    static QString arrayToJSONString(const QVariantList &array);

    // Sends the records of one file to the account web service through the shared web-service client
    // (POST browse_json, body: arrayToJSONString of the records) and deletes the file when the reply says
    // "retcode" 0. A file of separators only is deleted without a request; a missing file does nothing.
    // Main thread; `done` (optional) is called with true when the file was deleted.
    // Needs the application library (qvapp) for the HTTP client.
    void uploadFileWithPath(const QString &path, std::function<void(bool deleted)> done = {});
    static constexpr int kUploadTimeoutMs = 10000;

private:
    QMutex m_mutex;
    QString m_basePath;
    QString m_filePath;
};
