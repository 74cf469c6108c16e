#include "Shell/CommandLine.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

// The options the application object takes out of the arguments itself (Qt's, its X11 platform's), whether
// each takes a value, and what --help-all says of it: known to the parser, so that the arguments are checked
// before the application exists (which needs a display), and never listed by --help.
struct ApplicationOption
{
    const char *name;
    const char *value; // null: takes none
    const char *description;
};
constexpr ApplicationOption kApplicationOptions[] = {
    {"platform", "name", "The windowing platform: xcb (X11), wayland, offscreen, ..."},
    {"platformpluginpath", "path", "A folder to look for windowing platforms in."},
    {"platformtheme", "name", "The desktop theme Qt follows."},
    {"plugin", "name", "Loads an input plugin of Qt's."},
    {"qwindowgeometry", "geometry", "The first window's geometry (WxH+X+Y)."},
    {"geometry", "geometry", "The same as -qwindowgeometry (X11)."},
    {"qwindowicon", "file", "The windows' icon."},
    {"icon", "file", "The same as -qwindowicon (X11)."},
    {"qwindowtitle", "title", "The first window's title."},
    {"title", "title", "The same as -qwindowtitle (X11)."},
    {"session", "id", "Restores the application from an earlier session."},
    {"display", "name", "The X display to show the windows on (X11)."},
    {"name", "name", "The name the windows' class and X resources are read under (X11)."},
    {"visual", "TrueColor", "Forces a TrueColor visual on an 8-bit display (X11)."},
    {"style", "style", "The widgets' style."},
    {"stylesheet", "file", "A style sheet for the widgets."},
    {"qmljsdebugger", "value", "Activates the QML/JS debugger with a specified port (port:1234[,block])."},
    {"reverse", nullptr, "Lays the windows out from right to left."},
    {"testability", nullptr, "Loads Qt's testability driver."},
    {"widgetcount", nullptr, "Prints how many widgets were left when the client ends."},
    {"nograb", nullptr, "Never grabs the mouse or the keyboard (X11)."},
    {"dograb", nullptr, "Grabs the mouse and the keyboard even under a debugger (X11)."},
    {"qdevel", nullptr, "Qt's own debugging aid."},
    {"qdebug", nullptr, "Qt's own debugging aid."},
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
        QCommandLineOption option(QString::fromLatin1(known.name), QString::fromLatin1(known.description));
        if (known.value)
            option.setValueName(QString::fromLatin1(known.value));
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
        QString help = m_parser.helpText();
        // --help-all adds the options of Qt's own that the client takes (Qt Core's parser knows only those of
        // Qt Core: the windowing platform's are added by an application object that needs a display).
        if (m_parser.isSet(QStringLiteral("help-all"))) {
            QCommandLineParser qtOptions;
            for (const ApplicationOption &known : kApplicationOptions) {
                QCommandLineOption option(QString::fromLatin1(known.name), QString::fromLatin1(known.description));
                if (known.value)
                    option.setValueName(QString::fromLatin1(known.value));
                qtOptions.addOption(option);
            }
            QString listed = qtOptions.helpText();
            listed = listed.mid(listed.indexOf(QLatin1Char('\n'), listed.indexOf(QStringLiteral("Options:"))) + 1);
            // One dash, as Qt's options are typed; the descriptions stay in their column.
            static const QRegularExpression twoDashes(QStringLiteral("^  --(\\S+(?: <[^>]+>)?)"),
                                                      QRegularExpression::MultilineOption);
            listed.replace(twoDashes, QStringLiteral("  -\\1 "));
            help += QStringLiteral("\nQt's options:\n") + listed;
        }
        std::fputs(help.toLocal8Bit().constData(), stdout);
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
