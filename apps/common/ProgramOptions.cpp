/*
 * Parses the command line twice with one option table. AnswerHelp runs before the application
 * object exists: it strips the options Qt takes for itself, answers --help and --version on
 * stdout, and otherwise passes the rest to ParseProgramOptions so that bad input is refused early.
 * ParseProgramOptions checks each option's text with the console parsers and fills TParsedOptions.
 * It stops at the first bad option, returning exit code 2 and printing the usage on stderr.
 * TParser holds the table, and --events and --midi are added only when AInfo asks for them.
 */
#include "apps/common/ProgramOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace programs {

namespace {

// Holds the parser and its options; AnswerHelp and ParseProgramOptions each build their own.
struct TParser {
    QCommandLineParser Options;
    QCommandLineOption Help, Version;
    QCommandLineOption ArtNet{
        "artnet",
        "Drive the Art-Net node at ADDRESS (IPv4; a broadcast address reaches every node "
        "of that network) on SUBNET and UNIVERSE (0 and 0 when left out) as the active output.",
        "ADDRESS[:SUBNET:UNIVERSE]"};
    QCommandLineOption sACN{
        "sacn",
        "Drive sACN (E1.31) universe UNIVERSE (1 to 63999) by multicast at PRIORITY (0 to 200, 100 when "
        "left out) as the active output.",
        "UNIVERSE[:PRIORITY]"};
    QCommandLineOption OSC{
        "osc",
        "Add the controller (or pxsim) listening at ADDRESS:PORT (IPv4) that discovery may not reach, "
        "of TYPE (a type name such as PX-40 Plus, or its code; PX-40 when left out), and make it the "
        "active output.",
        "ADDRESS:PORT[:TYPE]"};
    QCommandLineOption Activate{
        "activate",
        "Make the first output whose hardware ID or name is ID the active one, once: an output present "
        "at start-up or the first to appear later (a discovered controller, a USB adapter).",
        "ID"};
    QCommandLineOption Events{"events",
                              "Open the scheduler file FILE (.sch) into the events scheduler at start-up and "
                              "execute its events, as \"Execute Events!\" does.",
                              "FILE"};
    QCommandLineOption Demo{"demo",
                            "Try the program without hardware: start the controller simulator (pxsim, "
                            "installed beside the program) on loopback with shows in its memory, "
                            "add it as \"Demo controller (simulated)\" and make it the active output. "
                            "The simulator ends with the program."};
    QCommandLineOption Midi{"midi",
                            "Open the first MIDI input and the first MIDI output whose names contain NAME (a "
                            "fader box), at start-up or as soon as they appear.",
                            "NAME"};

    explicit TParser(const TProgramInfo& AInfo)
        : Help(Options.addHelpOption()), Version(Options.addVersionOption()) {
        QCoreApplication::setApplicationName(AInfo.Program);
        QCoreApplication::setApplicationVersion("1.0.0");
        Options.setApplicationDescription(AInfo.Description);
        Options.addOption(ArtNet);
        Options.addOption(sACN);
        Options.addOption(OSC);
        Options.addOption(Activate);
        // When left unregistered, --events and --midi are refused by the parse as unknown options.
        if (AInfo.Scheduler) Options.addOption(Events);
        Options.addOption(Demo);
        if (AInfo.Midi) Options.addOption(Midi);
    }

    // Without an application object Qt cannot name the program in the usage line.
    QByteArray HelpText(const TProgramInfo& AInfo) const {
        QString text = Options.helpText();
        text.replace("<executable_name>", AInfo.Program);
        return text.toLocal8Bit();
    }

    int Refuse(const TProgramInfo& AInfo, const QString& AWhat) const {
        std::fprintf(stderr, "%s: %s\n\n%s", AInfo.Program, AWhat.toLocal8Bit().constData(),
                     HelpText(AInfo).constData());
        // Exit code 2 marks a refused command line. The message comes first, then a blank line and
        // the full help text.
        return 2;
    }
};

// The options the application object takes for itself (QGuiApplication, QApplication and the X11
// platform), with "-" or "--"; those marked take a value, as the next argument or after "=".
struct TQtOption {
    const char* Name;
    bool Value;
};
// Matched against the name after its dashes, so "-style" and "--style" both count.
constexpr TQtOption QtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},
    {"qwindowicon", true},     {"geometry", true},
    {"title", true},           {"icon", true},
    {"display", true},         {"name", true},
    {"session", true},         {"style", true},
    {"stylesheet", true},      {"qmljsdebugger", true},
    {"reverse", false},        {"testability", false},
    {"nograb", false},         {"dograb", false},
    {"widgetcount", false},    {"sync", false},
};

// The command line as the application will leave it: Qt's own options taken out.
QStringList WithoutQtOptions(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // Argument 0 is the program itself, and "-" or "--" standing alone is not an option.
        const bool dashed = i > 0 && arg.startsWith('-') && arg != "-" && arg != "--";
        QString name = dashed ? arg.mid(arg.startsWith("--") ? 2 : 1) : QString();
        const qsizetype equals = name.indexOf('=');
        // For "--style=fusion" the name becomes "style", and the value stays inside the argument
        // that is dropped.
        if (equals >= 0) name.truncate(equals);
        const TQtOption* qt = nullptr;
        for (const TQtOption& o : QtOptions)
            if (dashed && name == QLatin1String(o.Name)) qt = &o;
        if (!qt) {
            arguments << arg;
            continue;
        }
        // A value-taking option written without "=" also drops the next argument, so "-platform
        // xcb" loses both words, while "-reverse" drops only itself. A "-platform" at the very end
        // drops only itself.
        if (qt->Value && equals < 0 && i + 1 < argc) ++i; // its value
    }
    return arguments;
}

} // namespace

std::optional<int> AnswerHelp(int argc, char** argv, const TProgramInfo& AInfo) {
    TParser parser(AInfo);
    const QStringList arguments = WithoutQtOptions(argc, argv);
    // A failed parse here prints nothing; ParseProgramOptions below parses the same arguments
    // again and prints the refusal.
    if (parser.Options.parse(arguments)) {
        if (parser.Options.isSet(parser.Help) || parser.Options.isSet("help-all")) {
            std::fputs(parser.HelpText(AInfo).constData(), stdout);
            return 0;
        }
        if (parser.Options.isSet(parser.Version)) {
            std::printf("%s 1.0.0\n", AInfo.Program);
            return 0;
        }
    }
    // Everything else is read as the application will read it, so that a command line it would
    // refuse is refused here, before the display is opened.
    return ParseProgramOptions(arguments, AInfo).ExitCode;
}

TParsedOptions ParseProgramOptions(const QStringList& AArguments, const TProgramInfo& AInfo) {
    TParser parser(AInfo);
    TParsedOptions parsed;
    QCommandLineParser& options = parser.Options;
    if (!options.parse(AArguments)) {
        // errorText names the unknown option or the missing value.
        parsed.ExitCode = parser.Refuse(AInfo, options.errorText());
        return parsed;
    }
    // No positional arguments are taken, and the first one found is named in the refusal.
    if (!options.positionalArguments().isEmpty()) {
        parsed.ExitCode =
            parser.Refuse(AInfo, "unexpected argument \"" + options.positionalArguments().first() + "\"");
        return parsed;
    }
    if (options.isSet(parser.ArtNet)) {
        // value() gives the last value when the option is given more than once.
        parsed.Options.ArtNet = console::ParseArtNetSpec(options.value(parser.ArtNet).toStdString());
        if (!parsed.Options.ArtNet) {
            parsed.ExitCode = parser.Refuse(
                AInfo, "--artnet wants ADDRESS or ADDRESS:SUBNET:UNIVERSE, for example 192.168.1.20:0:1");
            return parsed;
        }
    }
    if (options.isSet(parser.sACN)) {
        parsed.Options.sACN = console::ParsesACNSpec(options.value(parser.sACN).toStdString());
        if (!parsed.Options.sACN) {
            parsed.ExitCode = parser.Refuse(
                AInfo,
                "--sacn wants UNIVERSE (1 to 63999) or UNIVERSE:PRIORITY (0 to 200), for example 1:100");
            return parsed;
        }
    }
    if (options.isSet(parser.OSC)) {
        parsed.Options.OSC = console::ParseOSCSpec(options.value(parser.OSC).toStdString());
        if (!parsed.Options.OSC) {
            parsed.ExitCode = parser.Refuse(
                AInfo, "--osc wants ADDRESS:PORT or ADDRESS:PORT:TYPE, for example 192.168.1.30:9000:PX-40");
            return parsed;
        }
    }
    if (options.isSet(parser.Activate))
        parsed.Options.Activate = options.value(parser.Activate).toStdString();
    // Events is read only when the scheduler option was registered; otherwise it stays unset.
    if (AInfo.Scheduler && options.isSet(parser.Events))
        parsed.Options.Events = options.value(parser.Events).toStdString();
    // Demo takes no value; it is only set or not set.
    parsed.Options.Demo = options.isSet(parser.Demo);
    if (AInfo.Midi && options.isSet(parser.Midi)) {
        parsed.Options.Midi = options.value(parser.Midi).toStdString();
        // An empty NAME, as in --midi=, is refused.
        if (parsed.Options.Midi->empty()) {
            parsed.ExitCode =
                parser.Refuse(AInfo, "--midi wants a part of the ports' names, for example \"Faders\"");
            return parsed;
        }
    }
    return parsed;
}

} // namespace programs
