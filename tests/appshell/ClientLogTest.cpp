// The application's log as main() installs it: every message in qvclient.log of the state folder, warnings
// and errors on the terminal as well, debug lines there only when asked for, and the file kept below its
// cap.
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>

#include "AppLog/ClientLog.h"
#include "Platform/AppPaths.h"
#include "support/scoped_env.h"

namespace {

Q_LOGGING_CATEGORY(lcLogTest, "qv.logtest")

class ClientLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::remove(ClientLog::filePath());
        QFile::remove(ClientLog::filePath() + QStringLiteral(".1"));
    }
    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        ClientLog::setSizeCapForTesting(0);
    }
    static QByteArray fileText(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Writes one message of each kind (and the trace lines) through the installed handler; what reached
    // the terminal comes back (standard output, then standard error).
    static std::pair<std::string, std::string> writeEachKind()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        qDebug("a debug line");
        qInfo("an info line");
        qCDebug(lcLogTest) << "a category's debug line";
        qWarning("a warning line");
        qCritical("an error line");
        ClientLog::traceLine(QStringLiteral("Mac: [build] trace [第1行] a trace line"));
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr()};
    }
};

TEST_F(ClientLogTest, DebugLinesGoToTheFileAndOnlyWarningsAndErrorsToTheTerminal)
{
    qvtest::ScopedEnv quiet("QV_VERBOSE", "0");
    QLoggingCategory::setFilterRules(QStringLiteral("qv.logtest.debug=true"));
    ClientLog::install(false);
    EXPECT_FALSE(ClientLog::verbose());
    const auto [out, err] = writeEachKind();
    QLoggingCategory::setFilterRules(QString());

    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "a warning line\nan error line\n");
    const QByteArray file = fileText(ClientLog::filePath());
    EXPECT_TRUE(ClientLog::filePath().startsWith(AppPaths::stateDir()));
    for (const char *line : {"debug: a debug line", "info: an info line", "debug: qv.logtest: a category's debug line",
                             "warning: a warning line", "error: an error line", "a trace line"})
        EXPECT_TRUE(file.contains(line)) << line << "\n" << file.constData();
}

// Asked for with the option (install(true)) or the variable: every line reaches the terminal, the trace
// lines on standard output as the application always wrote them; the engine sees the variable.
TEST_F(ClientLogTest, AskedForTheDebugLinesReachTheTerminal)
{
    for (const bool byOption : {true, false}) {
        SCOPED_TRACE(byOption ? "--verbose" : "QV_VERBOSE=1");
        qvtest::ScopedEnv variable("QV_VERBOSE", byOption ? "0" : "1");
        ClientLog::install(byOption);
        EXPECT_TRUE(ClientLog::verbose());
        EXPECT_EQ(qgetenv("QV_VERBOSE"), "1");
        const auto [out, err] = writeEachKind();
        EXPECT_NE(out.find("a trace line\n"), std::string::npos) << out;
        EXPECT_NE(err.find("a debug line\n"), std::string::npos) << err;
        EXPECT_NE(err.find("an info line\n"), std::string::npos) << err;
        EXPECT_NE(err.find("a warning line\n"), std::string::npos) << err;
        qInstallMessageHandler(nullptr);
    }
}

// A library's warning the user can do nothing about, once named, is a debug line: in the file, on the terminal
// only when asked for; the same text in a category of its own, and other warnings, stay warnings.
TEST_F(ClientLogTest, ALibrarysLineNamedAsDebugLeavesTheTerminal)
{
    ClientLog::treatAsDebugLine(QStringLiteral("a library found nothing to act on"));
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        qvtest::ScopedEnv variable("QV_VERBOSE", "0");
        ClientLog::install(verbose);
        testing::internal::CaptureStderr();
        qWarning("a library found nothing to act on\n");
        qCWarning(lcLogTest) << "a library found nothing to act on";
        qWarning("a library found something");
        const std::string err = testing::internal::GetCapturedStderr();
        qInstallMessageHandler(nullptr);
        const std::string expected = std::string(verbose ? "a library found nothing to act on\n" : "")
                                     + "qv.logtest: a library found nothing to act on\na library found something\n";
        EXPECT_EQ(err, expected);
        const QByteArray file = fileText(ClientLog::filePath());
        EXPECT_TRUE(file.contains("debug: a library found nothing to act on\n")) << file.constData();
        EXPECT_TRUE(file.contains("warning: qv.logtest: a library found nothing to act on\n")) << file.constData();
    }
}

// A long run keeps at most two caps' worth: a full file becomes qvclient.log.1, replacing the one before.
TEST_F(ClientLogTest, TheFileStaysBelowItsCap)
{
    qvtest::ScopedEnv quiet("QV_VERBOSE", "0");
    constexpr std::size_t kCap = 4000;
    ClientLog::setSizeCapForTesting(kCap);
    ClientLog::install(false);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 300; ++i)
        qDebug("line %03d %s", i, std::string(60, 'x').c_str());
    testing::internal::GetCapturedStdout();
    const QByteArray current = fileText(ClientLog::filePath());
    const QByteArray previous = fileText(ClientLog::filePath() + QStringLiteral(".1"));
    EXPECT_LE(static_cast<std::size_t>(current.size()), kCap);
    EXPECT_LE(static_cast<std::size_t>(previous.size()), kCap);
    EXPECT_GT(static_cast<std::size_t>(previous.size()), kCap / 2);
    EXPECT_TRUE(current.contains("line 299 ")) << current.constData();
    EXPECT_FALSE(QFile::exists(ClientLog::filePath() + QStringLiteral(".2")));
    EXPECT_EQ(QFile(ClientLog::filePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

} // namespace
