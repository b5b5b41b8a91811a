/*
 * Turns a command line into a checked Invocation. A fixed table gives each command its synopsis,
 * its summary, its bounds on positional arguments and its own options. parseInvocation looks the
 * command up in that table and builds a QCommandLineParser from the common options plus the
 * command's own. It then copies whatever was set into the Invocation, and resolves host and ports
 * from the option first, then the environment, then the built-in default. Each problem it finds
 * goes through usage(), which throws a Failure with UsageError; help and version requests return
 * early with only command and helpText filled in.
 */
#include "cli/CliOptions.h"

#include "account/ServiceBase.h"
#include "base/Version.h"
#include "cli/CliFailure.h"
#include "net/ConnectSession.h"

#include <QCommandLineParser>

#ifndef KESTREL_SERVICE_HOST
// The host used when neither --host nor KESTREL_HOST gives one; it is only defined here if the
// build has not defined it already.
#define KESTREL_SERVICE_HOST "127.0.0.1"
#endif

namespace cli {

namespace {

struct OptionDefinition {
    const char *name;
    const char *valueName; // null: a flag
    const char *description;
};

struct CommandDefinition {
    const char *name;
    const char *synopsis;
    const char *summary;
    // Bounds on the positional arguments, checked after parsing; each command in the table takes
    // either none (0, 0) or exactly one (1, 1).
    int minArguments;
    int maxArguments;
    std::vector<OptionDefinition> options;
};

// Shared by add and modify; modify copies this list and appends its own two options.
const std::vector<OptionDefinition> kAddressOptions = {
    {"remark", "TEXT", "Remark shown beside the address."},
    {"remind", "WAY", "Reminder: local, qq, both or none (\"\" for none chosen)."},
    {"sites", "A~B", "Publishing sites to watch it on (\"1\": every site)."},
    {"all-days", nullptr, "Ads of every opening day, not only today to the day after tomorrow."},
};

const std::vector<CommandDefinition> &commands()
{
    // A function-local static built on first use, so the pointers findCommand hands out stay valid
    // for the rest of the program.
    static const std::vector<CommandDefinition> table = {
        {"login",
         "login",
         "Check a user name and password against the web service and the data server, and keep them.",
         0,
         0,
         {}},
        {"logout", "logout", "Forget the kept credentials.", 0, 0, {}},
        {"list", "list", "The monitored addresses, with their ad counts.", 0, 0, {}},
        {"add", "add URL", "Monitor an address (the address dialog's checks apply).", 1, 1, kAddressOptions},
        {"modify", "modify URL", "Change a monitored address; options not given keep their values.", 1, 1,
         [] {
             // An immediately invoked lambda builds modify's list as the address options plus
             // --url and --near-days, so the table entry holds its own copy.
             std::vector<OptionDefinition> options = kAddressOptions;
             options.push_back({"url", "NEW", "A new address in its place."});
             options.push_back({"near-days", nullptr, "Only ads opening today to the day after tomorrow."});
             return options;
         }()},
        {"remove", "remove URL", "Stop monitoring an address.", 1, 1, {}},
        {"search",
         "search KEY",
         "Search the collected ads (terms joined with \\).",
         1,
         1,
         {{"date", "MM/DD", "Opening day."},
          {"time", "HH:MM", "Opening time: HH:MM (half hours), 全天固顶, 通宵 or 通宵固顶."},
          {"sites", "A~B", "Publishing sites to search (\"1\": every site)."},
          {"limit", "N", "Stop after N rows."}}},
        {"redirects",
         "redirects KEY",
         "Where addresses matching the key redirect to.",
         1,
         1,
         {{"limit", "N", "Stop after N rows."}}},
        {"history",
         "history KEY",
         "Past ads of addresses matching the key.",
         1,
         1,
         {{"limit", "N", "Stop after N rows."}}},
        {"watch",
         "watch",
         "Stay connected and print one line per changed address, with how many of its ads came and "
         "went (the ads themselves with --json), until SIGINT or SIGTERM.",
         0,
         0,
         {{"exec", "CMD",
           "Run CMD (through /bin/sh) per change, with KESTREL_URL, KESTREL_ADS, KESTREL_ADDED, "
           "KESTREL_REMOVED, KESTREL_TIME, KESTREL_REMARK set."}}},
        {"sites", "sites", "The publishing-site catalogue.", 0, 0, {}},
        {"remind",
         "remind",
         "Where the service posts the changes of addresses reminded by qq or both: the account's webhook.",
         0,
         0,
         {{"webhook", "URL", "Post one message per change to this http(s) address."},
          {"format", "FORMAT",
           "json (default: address, remark, time, counts, sites) or text (a chat robot's text message)."},
          {"off", nullptr, "Post no more."},
          {"test", nullptr, "Post a test message now and tell whether it was taken."}}},
    };
    return table;
}

const CommandDefinition *findCommand(const QString &name)
{
    // Exact, case-sensitive match against the table's names; anything else gives nullptr, which
    // parseInvocation reports as an unknown command.
    for (const CommandDefinition &definition : commands())
        if (name == QLatin1String(definition.name))
            return &definition;
    return nullptr;
}

QList<QCommandLineOption> commonOptions()
{
    // Options every command accepts; their values go into the Invocation's own fields rather than
    // into values or flags. Help answers to both -h and --help.
    return {
        {QStringLiteral("host"), QStringLiteral("Service host (KESTREL_HOST)."), QStringLiteral("HOST")},
        {QStringLiteral("web-port"), QStringLiteral("Web service port (KESTREL_WEB_PORT)."),
         QStringLiteral("PORT")},
        {QStringLiteral("data-port"), QStringLiteral("Data server port (KESTREL_DATA_PORT)."),
         QStringLiteral("PORT")},
        {QStringLiteral("tls"), QStringLiteral("Speak TLS to both; the ports then default to %1 and %2.")
                                    .arg(kDefaultTlsWebPort)
                                    .arg(kDefaultTlsDataPort)},
        {QStringLiteral("ca"),
         QStringLiteral("Trust this certificate authority (PEM) too, beside the system's (with --tls)."),
         QStringLiteral("FILE")},
        {QStringLiteral("user"), QStringLiteral("User name, instead of the kept one."),
         QStringLiteral("NAME")},
        {QStringLiteral("password-file"),
         QStringLiteral("Read the password from the file's first line (- for "
                        "standard input)."),
         QStringLiteral("FILE")},
        {QStringLiteral("json"), QStringLiteral("JSON output (JSON lines for watch).")},
        {QStringLiteral("csv"), QStringLiteral("CSV output.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
    };
}

[[noreturn]] void usage(const QString &message)
{
    // Always throws, so callers continue as if the check had passed.
    throw Failure{UsageError, message + QStringLiteral("\n(kestrel-cli --help lists the commands)")};
}

quint16 portFrom(const QString &text, const char *what)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // toUInt fails on text and on negatives, and 0 and anything above 65535 are refused too:
    // "8080" gives 8080, while "0", "65536" and "abc" each end in a usage error naming `what`.
    if (!ok || port == 0 || port > 65535)
        usage(QStringLiteral("%1 is not a port: %2").arg(QLatin1String(what), text));
    return quint16(port);
}

QString commandHelp(const CommandDefinition &definition, const QCommandLineParser &parser)
{
    // The command's own header, followed by the parser's help from its "Options:" heading on; the
    // parser's usage line is dropped because it would name the program without the command.
    QString text = QStringLiteral("Usage: kestrel-cli %1 [options]\n%2\n")
                       .arg(QLatin1String(definition.synopsis), QLatin1String(definition.summary));
    const QString options = parser.helpText();
    const qsizetype at = options.indexOf(QStringLiteral("Options:"));
    // If the parser's text has no "Options:" heading, only the header is returned.
    return text + (at < 0 ? QString() : QStringLiteral("\n") + options.mid(at));
}

} // namespace

QString programHelp()
{
    QString text = QStringLiteral("Usage: kestrel-cli COMMAND [options]\n\n"
                                  "The monitored addresses, searches and change notifications of a Vorlant "
                                  "account.\n\nCommands:\n");
    for (const CommandDefinition &definition : commands())
        text += QStringLiteral("  %1%2\n")
                    .arg(QLatin1String(definition.synopsis), -16)
                    .arg(QLatin1String(definition.summary));
    text += QStringLiteral("\nkestrel-cli COMMAND --help lists a command's options. Exit status: 0 done, 1 "
                           "refused, 2 usage error, 3 service unreachable.\n");
    return text;
}

Invocation parseInvocation(const QStringList &arguments, const QProcessEnvironment &environment)
{
    Invocation invocation;
    // arguments[0] is the program itself, so at least two are needed before a command can be read.
    if (arguments.size() < 2)
        usage(QStringLiteral("no command given"));
    invocation.command = arguments.at(1);
    // Checked before the table lookup so that these words count as requests rather than unknown
    // commands; they are only recognised in the command's position.
    if (invocation.command == u"--help" || invocation.command == u"-h" || invocation.command == u"help") {
        invocation.helpText = programHelp();
        return invocation;
    }
    if (invocation.command == u"--version" || invocation.command == u"-v") {
        invocation.helpText = QStringLiteral("kestrel-cli (Vorlant) %1\n").arg(QLatin1String(base::kVersion));
        return invocation;
    }
    const CommandDefinition *definition = findCommand(invocation.command);
    if (!definition)
        usage(QStringLiteral("unknown command: %1").arg(invocation.command));

    QCommandLineParser parser;
    // Makes a single-dash word such as -json mean --json instead of a bundle of one-letter
    // options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(commonOptions());
    // A definition with a valueName becomes an option that takes a value; one without becomes a
    // plain flag.
    for (const OptionDefinition &option : definition->options) {
        if (option.valueName)
            parser.addOption({QLatin1String(option.name), QString::fromUtf8(option.description),
                              QLatin1String(option.valueName)});
        else
            parser.addOption({QLatin1String(option.name), QString::fromUtf8(option.description)});
    }
    QStringList rest = arguments;
    // The command is removed so that the parser sees the program name followed by options and
    // positionals; otherwise "add" would count as a positional argument of add.
    rest.removeAt(1);
    if (!parser.parse(rest))
        usage(parser.errorText());
    // Help is checked before the argument count, so "add --help" works without a URL.
    if (parser.isSet(QStringLiteral("help"))) {
        invocation.helpText = commandHelp(*definition, parser);
        return invocation;
    }
    invocation.arguments = parser.positionalArguments();
    if (invocation.arguments.size() < definition->minArguments ||
        invocation.arguments.size() > definition->maxArguments)
        usage(QStringLiteral("usage: kestrel-cli %1").arg(QLatin1String(definition->synopsis)));
    // Only the command's own options are copied; set ones with values go to values, set flags go
    // to flags.
    for (const OptionDefinition &option : definition->options) {
        const QString name = QLatin1String(option.name);
        if (!parser.isSet(name))
            continue;
        if (option.valueName)
            invocation.values.insert(name, parser.value(name));
        else
            invocation.flags.insert(name);
    }

    // With neither --json nor --csv, the format stays at the Invocation's default, Table.
    if (parser.isSet(QStringLiteral("json")) && parser.isSet(QStringLiteral("csv")))
        usage(QStringLiteral("--json and --csv exclude each other"));
    if (parser.isSet(QStringLiteral("json")))
        invocation.format = Format::Json;
    else if (parser.isSet(QStringLiteral("csv")))
        invocation.format = Format::Csv;
    invocation.user = parser.value(QStringLiteral("user"));
    invocation.passwordFile = parser.value(QStringLiteral("password-file"));

    // An option that is given wins even if its value is empty; an empty environment variable
    // counts as unset. For example, KESTREL_HOST="" with no --host falls back to the built-in
    // host.
    const auto setting = [&](const char *option, const char *variable, const QString &fallback) {
        if (parser.isSet(QLatin1String(option)))
            return parser.value(QLatin1String(option));
        const QString fromEnvironment = environment.value(QLatin1String(variable));
        return fromEnvironment.isEmpty() ? fallback : fromEnvironment;
    };
    invocation.endpoint.host = setting("host", "KESTREL_HOST", QStringLiteral(KESTREL_SERVICE_HOST));
    // Only an explicit empty value, or an empty built-in host, reaches this check.
    if (invocation.endpoint.host.isEmpty())
        usage(QStringLiteral("the host is empty"));
    const bool tls = parser.isSet(QStringLiteral("tls"));
    // --ca is refused without --tls, while --tls without --ca passes an empty path to
    // ClientTls::load.
    if (parser.isSet(QStringLiteral("ca")) && !tls)
        usage(QStringLiteral("--ca needs --tls"));
    if (tls) {
        QString why;
        invocation.endpoint.tls = ClientTls::load(parser.value(QStringLiteral("ca")), &why);
        // load reports why it failed through `why`, which becomes the message of the usage error.
        if (!invocation.endpoint.tls)
            usage(QStringLiteral("--ca: %1").arg(why));
    }
    // The fallback port depends on --tls: with no option and no variable, --tls gives
    // kDefaultTlsWebPort and plain gives ServiceBase::kDefaultPort. Values from the environment
    // pass through portFrom too, so KESTREL_WEB_PORT=0 is a usage error.
    invocation.endpoint.webPort =
        portFrom(setting("web-port", "KESTREL_WEB_PORT",
                         QString::number(tls ? kDefaultTlsWebPort : ServiceBase::kDefaultPort)),
                 "web port");
    // Same resolution for the data server, with ConnectSession's port as the default when TLS is
    // not used.
    invocation.endpoint.dataPort =
        portFrom(setting("data-port", "KESTREL_DATA_PORT",
                         QString::number(tls ? kDefaultTlsDataPort : ConnectSession::kDefaultPort)),
                 "data port");
    return invocation;
}

} // namespace cli
