#pragma once
// The client's command line. --help and --version are answered before the application object exists, so
// they need no display; --verbose is read then too, before any message is written. The rest is read once the
// application has taken its own options (-platform and the like) out of the arguments.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

class QCoreApplication;

class CommandLine
{
public:
    // version: what --version prints after the program's name.
    explicit CommandLine(const QString &version);

    // Reads the arguments without an application object. An unknown option or a missing value: the message
    // on standard error and the exit status returned (1). --help (-h, -?, --help-all) or --version (-v): the
    // answer is printed on standard output and the exit status returned (0). Otherwise nothing, and
    // verbose() tells whether --verbose was given.
    std::optional<int> answerBeforeTheApplication(int argc, char **argv);
    // Reads what the application left of the arguments; an unknown option or a missing value ends the
    // process with a message and status 1.
    void process(const QCoreApplication &app);

    bool verbose() const { return m_verbose; }
    bool screenshotAsked() const;
    QString screenshotFile() const;

private:
    QString m_version;
    QCommandLineParser m_parser;
    QCommandLineOption m_screenshotOption;
    QCommandLineOption m_verboseOption;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    bool m_verbose = false;
};
