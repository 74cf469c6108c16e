/*
 * Runs the statistics upload against a small HTTP server in the test's own process and checks when
 * the records file is deleted and when it is kept. A test picks the server's reply, points the
 * shared web service at its root, has the statistics tool write a records file and then uploads
 * it. Server and upload share the test's thread, so nothing is answered unless the event loop
 * turns, which upload() does while it waits. The base URL outlives a test and is therefore reset
 * after each one.
 */
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "Network/QVWebService.h"
#include "TestSupport.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"

namespace {

// A one-endpoint web service on loopback: records each request and answers with a fixed body.
class FakeWebService
{
public:
    explicit FakeWebService(QByteArray answer) : m_answer(std::move(answer))
    {
        // Port 0 lets the system pick a free port; root() reads the chosen one back, so it is only
        // meaningful after this call.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // A request may arrive in several pieces, so each socket has its own buffer, kept
                // alive by the lambda that fills it.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                    if (headerEnd < 0)
                        return;
                    const QByteArray head = buffer->left(headerEnd);
                    // Stays 0 when no Content-Length header is found, and the request then counts
                    // as complete at the end of its headers.
                    qsizetype length = 0;
                    for (const QByteArray &line : head.split('\n')) {
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    // The 4 is the blank line's "\r\n\r\n": with 120 header bytes and a length of
                    // 50, nothing is answered before 174 bytes are in.
                    if (buffer->size() - headerEnd - 4 < length)
                        return;
                    m_requestLines.append(QString::fromLatin1(head.left(head.indexOf('\r'))));
                    m_bodies.append(buffer->mid(headerEnd + 4, length));
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(m_answer.size()) + "\r\n\r\n" + m_answer);
                    // Closes only after the pending answer has been written.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString root() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }
    QStringList requestLines() const { return m_requestLines; }
    QList<QByteArray> bodies() const { return m_bodies; }

private:
    QTcpServer m_server;
    QByteArray m_answer;
    QStringList m_requestLines;
    QList<QByteArray> m_bodies;
};

struct StatisticsUpload : ::testing::Test
{
    QTemporaryDir dir;
    void TearDown() override { QVWebService::share()->setBaseUrl(QUrl()); }

    // Saves events numbered 200, 201 and so on, and returns the path of the file that holds them.
    QString recordsFile(int count)
    {
        QVPVStatisticsTool tool(dir.path());
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(tool.saveStatisticsWithEventId(200 + i, QVPVStatisticsTool::kNoConfigType));
        return tool.statisticFilePath();
    }

    // Uploads and waits for the outcome: 1 deleted, 0 kept.
    int upload(const QString &path)
    {
        // -1 means no outcome yet; after a timeout it is returned as it is and matches neither
        // expected value.
        int outcome = -1;
        QVPVStatisticsTool tool(dir.path());
        tool.uploadFileWithPath(path, [&](bool deleted) { outcome = deleted ? 1 : 0; });
        EXPECT_TRUE(spinUntil([&] { return outcome != -1; }, 15000));
        return outcome;
    }
};

} // namespace

TEST_F(StatisticsUpload, AcceptedRecordsAreDeleted)
{
    FakeWebService service(R"({"retcode":0})");
    QVWebService::share()->setBaseUrl(QUrl(service.root()));
    const QString path = recordsFile(2);
    EXPECT_EQ(upload(path), 1);
    EXPECT_FALSE(QFile::exists(path));
    // Both records travel in a single POST.
    ASSERT_EQ(service.requestLines().size(), 1);
    EXPECT_EQ(service.requestLines().first(), QStringLiteral("POST /ucenter/app_api/browse_json.php HTTP/1.1"));
    const QByteArray body = service.bodies().first();
    EXPECT_FALSE(body.contains('\n'));
    const QVariantList records = QJsonDocument::fromJson(body).toVariant().toList();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(1).toMap().value(QStringLiteral("event_number")).toInt(), 201);
}

TEST_F(StatisticsUpload, RecordsAreKeptUnlessTheReplySaysRetcodeZero)
{
    // A refusal, an object without retcode, text that is no JSON, and an array whose zero is not a
    // retcode.
    const QByteArray answers[] = {R"({"retcode":1})", R"({"message":"x"})", "not json", R"([0])"};
    for (const QByteArray &answer : answers) {
        // A new server for each answer starts its request count at zero, but also has another
        // port, so the base URL is set again.
        FakeWebService service(answer);
        QVWebService::share()->setBaseUrl(QUrl(service.root()));
        const QString path = recordsFile(1);
        EXPECT_EQ(upload(path), 0) << answer.toStdString();
        EXPECT_TRUE(QFile::exists(path)) << answer.toStdString();
        EXPECT_EQ(service.requestLines().size(), 1);
        // The kept file would otherwise still be in the shared folder when the next round saves
        // its record.
        QFile::remove(path);
    }
}

TEST_F(StatisticsUpload, SeparatorsOnlyAreDeletedWithoutARequest)
{
    FakeWebService service(R"({"retcode":0})");
    QVWebService::share()->setBaseUrl(QUrl(service.root()));
    const QString path = dir.path() + QStringLiteral("/empty.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("------\n------");
    file.close();
    EXPECT_EQ(upload(path), 1);
    EXPECT_FALSE(QFile::exists(path));
    // A file that does not exist is reported as kept, not as deleted.
    EXPECT_EQ(upload(dir.path() + QStringLiteral("/missing.txt")), 0);
    // The condition never holds: this turns the loop for about 50 ms so that a late request would
    // still reach the server before the count is checked.
    spinUntil([] { return false; }, 50);
    EXPECT_TRUE(service.requestLines().isEmpty());
}
