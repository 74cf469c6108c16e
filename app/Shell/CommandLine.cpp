#include "Shell/CommandLine.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

// The options the application object takes out of the arguments itself (Qt's, its X11 platform's), and
// whether each takes a value: known to the parser, so that the arguments are checked before the application
// exists (which needs a display), and never listed by --help.
struct ApplicationOption
{
    const char *name;
    bool takesValue;
};
constexpr ApplicationOption kApplicationOptions[] = {
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},       {"qwindowicon", true},   {"icon", true},
    {"qwindowtitle", true},    {"title", true},          {"session", true},       {"display", true},
    {"name", true},       {"visual", true},             {"style", true},         {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},       {"testability", false},  {"widgetcount", false},
    {"nograb", false},    {"dograb", false},            {"qdevel", false},       {"qdebug", false},
};

} // namespace

CommandLine::CommandLine(const QString &version)
    : m_version(version)
    , m_screenshotOption(QStringLiteral("screenshot"),
                         QStringLiteral("Save a PNG of the first window to <file>, then quit."), QStringLiteral("file"))
    , m_verboseOption(QStringLiteral("verbose"),
                      QStringLiteral("Print the debug lines on the terminal too (as QV_VERBOSE=1 does)."))
    , m_helpOption(m_parser.addHelpOption())
    , m_versionOption(m_parser.addVersionOption())
{
    m_parser.setApplicationDescription(QStringLiteral(
        "云电脑 client: rent and use a remote cloud computer.\n"
        "\n"
        "Warnings and errors are printed on standard error. Debug lines go to the log files in\n"
        "$XDG_STATE_HOME/QVClient (~/.local/state/QVClient): qvclient.log (the application) and\n"
        "volog.txt (the streaming engine), each kept below 4 MiB with one older file (.1) beside it.\n"
        "\n"
        "Environment:\n"
        "  QV_VERBOSE=1  print the debug lines on the terminal too, as --verbose does."));
    m_parser.addOption(m_screenshotOption);
    m_parser.addOption(m_verboseOption);
    for (const ApplicationOption &known : kApplicationOptions) {
        QCommandLineOption option(QString::fromLatin1(known.name));
        if (known.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
    // "-platform xcb" is one option of the application object, never the short options p, l, a, ... (nor
    // "-stylesheet" a request for help).
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

std::optional<int> CommandLine::answerBeforeTheApplication(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Options of the application object (-platform, -display, ...) are left for it; an option neither it nor
    // the client knows, or one without its value, ends the process here, with or without a display.
    if (!m_parser.parse(arguments)) {
        std::fprintf(stderr, "qvclient: %s\n", m_parser.errorText().toLocal8Bit().constData());
        return 1;
    }
    m_verbose = m_parser.isSet(m_verboseOption);
    if (m_parser.isSet(m_helpOption) || m_parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the program as it was started: that takes an application object, and one of
        // Qt Core needs no display.
        QCoreApplication core(argc, argv);
        // --help-all adds Qt's own options: the parser prints them and ends the process with status 0.
        if (m_parser.isSet(QStringLiteral("help-all")))
            m_parser.process(core);
        std::fputs(m_parser.helpText().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (m_parser.isSet(m_versionOption)) {
        std::printf("qvclient %s\n", m_version.toLocal8Bit().constData());
        std::fflush(stdout);
        return 0;
    }
    return std::nullopt;
}

void CommandLine::process(const QCoreApplication &app)
{
    m_parser.process(app);
    m_verbose = m_verbose || m_parser.isSet(m_verboseOption);
}

bool CommandLine::screenshotAsked() const { return m_parser.isSet(m_screenshotOption); }

QString CommandLine::screenshotFile() const { return m_parser.value(m_screenshotOption); }
