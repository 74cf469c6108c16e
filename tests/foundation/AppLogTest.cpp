/*
 * Checks how a web reply is turned into a single callback, what an application log record holds,
 * and where event statistics are written. A reply gives either a result or a failure text, and a
 * null text is what marks success. The statistics entry points are held to writing nothing, while
 * saveStatisticsWithEventId() is called directly to test the record format and its file. The
 * session source is set through a static function, so it has to be in place before a record is
 * saved and cleared afterwards.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppLog/QVAppLogTool.h"
#include "CommonTool/HelpMethod.h"
#include "TestSupport.h"
#include "Main/PVStatistics/QVPVStatisticsTool.h"

// Success needs a map whose retcode is the number 0 and which has a result. A map that fails gives
// its own message, or a default text when it has none; a reply that is not a map gives a different
// text.
TEST(AppLog, WebReplyRule)
{
    struct Case
    {
        const char *what;
        QVariant reply;
        QVariant result;
        QString failure; // null: success
    };
    const QVariantMap payload{{QStringLiteral("n"), 1}};
    // The text "0" counts as a failure even though it would convert to 0, while the real number
    // 0.0 is accepted. So the type of retcode matters as well as its value.
    const Case cases[] = {
        {"success", QVariantMap{{QStringLiteral("retcode"), 0}, {QStringLiteral("result"), payload}}, payload, QString()},
        {"success, real zero", QVariantMap{{QStringLiteral("retcode"), 0.0}, {QStringLiteral("result"), 5}}, 5, QString()},
        {"no result", QVariantMap{{QStringLiteral("retcode"), 0}}, QVariant(), QStringLiteral("暂无活动")},
        {"failure with message",
         QVariantMap{{QStringLiteral("retcode"), 1}, {QStringLiteral("message"), QStringLiteral("余额不足")}}, QVariant(),
         QStringLiteral("余额不足")},
        {"text zero is not the number",
         QVariantMap{{QStringLiteral("retcode"), QStringLiteral("0")}, {QStringLiteral("result"), 1}}, QVariant(),
         QStringLiteral("暂无活动")},
        {"text one fails", QVariantMap{{QStringLiteral("retcode"), QStringLiteral("1")}, {QStringLiteral("result"), 1}},
         QVariant(), QStringLiteral("暂无活动")},
        {"no retcode", QVariantMap{{QStringLiteral("result"), 1}}, QVariant(), QStringLiteral("暂无活动")},
        {"not a dictionary", QVariantList{1}, QVariant(), QStringLiteral("数据异常")},
        {"nothing", QVariant(), QVariant(), QStringLiteral("数据异常")},
        {"text", QStringLiteral("<html>"), QVariant(), QStringLiteral("数据异常")},
    };
    for (const Case &c : cases) {
        int calls = 0;
        QVariant gotResult;
        // Starts as a text no case expects, so a callback that never ran cannot pass for success,
        // which is a null text.
        QString gotFailure = QStringLiteral("unset");
        QVAppLogTool::handleResult(c.reply, [&](const QVariant &result, const QString &failure) {
            ++calls;
            gotResult = result;
            gotFailure = failure;
        });
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(gotResult, c.result) << c.what;
        EXPECT_EQ(gotFailure, c.failure) << c.what;
        // QString compares a null and an empty string as equal, so the comparison above would let
        // an empty failure text pass as success. This line tells the two apart.
        EXPECT_EQ(gotFailure.isNull(), c.failure.isNull()) << c.what;
    }
}

// The log id saved in the user defaults must come back unchanged in the record.
TEST(AppLog, RecordIsBuiltAndNothingIsSent)
{
    ScopedUserDefaults defaults;
    UserDefaults_save(QStringLiteral("MAC_3_2024-01-01 00:00:00"), QStringLiteral("UserDefaults_logId"));
    const QVariantMap record = QVAppLogTool::appLogRecord(QStringLiteral("hello"));
    EXPECT_EQ(record.value(QStringLiteral("type")), QVariant(QStringLiteral("4")));
    EXPECT_EQ(record.value(QStringLiteral("content")), QVariant(QStringLiteral("hello")));
    EXPECT_EQ(record.value(QStringLiteral("log_id")), QVariant(QStringLiteral("MAC_3_2024-01-01 00:00:00")));
    // The time is not fixed by the test, so only its form is checked, such as 2024-01-01 00:00:00.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(record.value(QStringLiteral("log_time")).toString())
                    .hasMatch());
    bool called = false;
    QVAppLogTool::getAppLogWithContent(QStringLiteral("x"), [&](const QVariant &, const QString &) { called = true; });
    // Checked right after the call with no event loop in between, so this shows that the callback
    // does not run before the function returns.
    EXPECT_FALSE(called);
}

TEST(Statistics, EntryPointsWriteNothing)
{
    // The tool's folder is one level below the temporary one, which already exists. Its absence at
    // the end therefore shows that neither the constructor nor the calls created it.
    QTemporaryDir dir;
    QVPVStatisticsTool tool(dir.path() + QStringLiteral("/PVStatistics"));
    tool.statisticsWithEventId(1);
    tool.statisticsWithEventIdConfigType(2, 3);
    tool.statisticsWithEventIdDisconnectType(4, -1);
    tool.uploadPVStatistic();
    QVPVStatisticsTool::share()->statisticsWithEventId(5);
    EXPECT_FALSE(QFileInfo::exists(tool.basePath()));
}

TEST(Statistics, RecordsGoToOneFilePerRun)
{
    QTemporaryDir dir;
    // A fixed session makes the uid and uname in the records predictable.
    QVPVStatisticsTool::setSessionSource([] { return QVPVStatisticsTool::Session{true, QStringLiteral("77"), QStringLiteral("player")}; });
    QVPVStatisticsTool tool(dir.path() + QStringLiteral("/PVStatistics"));
    ASSERT_TRUE(tool.saveStatisticsWithEventId(101, QVPVStatisticsTool::kNoConfigType));
    ASSERT_TRUE(tool.saveStatisticsWithEventId(102, 3));
    // Cleared as soon as both records are saved, so that an ASSERT failing further down cannot
    // leave this session to later tests.
    QVPVStatisticsTool::setSessionSource({});

    const QString path = tool.statisticFilePath();
    // Date and time follow each other with no separator, as in 2024-01-0112-30-45.txt.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/PVStatistics/\\d{4}-\\d\\d-\\d\\d\\d\\d-\\d\\d-\\d\\d\\.txt$")).match(path).hasMatch())
        << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(content.endsWith(QStringLiteral("------")));
    // Each record is followed by the separator, so the file as a whole is not one JSON document.
    // Two records split into three parts, the last one empty; skipping empty parts leaves the two.
    const QStringList pieces = content.split(QStringLiteral("------"), Qt::SkipEmptyParts);
    ASSERT_EQ(pieces.size(), 2);
    const QVariantMap first = QJsonDocument::fromJson(pieces.at(0).toUtf8()).toVariant().toMap();
    const QVariantMap second = QJsonDocument::fromJson(pieces.at(1).toUtf8()).toVariant().toMap();
    EXPECT_EQ(first.value(QStringLiteral("event_number")).toInt(), 101);
    // kNoConfigType leaves the key out altogether. Reading the value would not show this, since a
    // missing key also converts to 0.
    EXPECT_FALSE(first.contains(QStringLiteral("config_type")));
    EXPECT_EQ(first.value(QStringLiteral("plat_type")), QVariant(QStringLiteral("4")));
    EXPECT_EQ(first.value(QStringLiteral("uid")), QVariant(QStringLiteral("77")));
    EXPECT_EQ(first.value(QStringLiteral("uname")), QVariant(QStringLiteral("player")));
    EXPECT_TRUE(first.contains(QStringLiteral("edition_number")));
    EXPECT_TRUE(first.contains(QStringLiteral("event_time")));
    EXPECT_EQ(second.value(QStringLiteral("config_type")).toInt(), 3);
    // Looks at the raw text, because the line breaks are lost once the record is parsed.
    EXPECT_TRUE(pieces.at(0).contains(QLatin1Char('\n'))) << "pretty-printed";
}

// Unlike the records in the file, this form has to stay on one line. Parsing it back to two
// elements shows that it is still valid JSON without the breaks.
TEST(Statistics, ArrayToJsonHasNoLineBreaks)
{
    const QString json = QVPVStatisticsTool::arrayToJSONString(
        QVariantList{QVariantMap{{QStringLiteral("a"), 1}}, QVariantMap{{QStringLiteral("b"), QStringLiteral("x")}}});
    EXPECT_FALSE(json.contains(QLatin1Char('\n')));
    EXPECT_EQ(QJsonDocument::fromJson(json.toUtf8()).toVariant().toList().size(), 2);
}
