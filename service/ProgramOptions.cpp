/*
 * Layers each option's value from its default, the settings file, a fallback and the command line
 * on top of a QCommandLineParser. addOptions, setFallback and setShown come before parse, which
 * rebuilds the values from scratch, keeps a copy once the file is applied, then lets fallbacks and
 * the command line override. Settings are keyed by the long name from nameOf, which is also the
 * key the file must use. printedConfig reads the values parse left in force.
 */
#include "service/ProgramOptions.h"

#include "service/ConfigFile.h"

#include <algorithm>

namespace {

bool isSwitch(const QCommandLineOption &option)
{
    return option.valueName().isEmpty();
}

QString switchText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Prefers the first name longer than one character: names {"p", "web-port"} give "web-port", while
// {"v"} gives "v".
QString ProgramOptions::nameOf(const QCommandLineOption &option)
{
    const QStringList names = option.names();
    const auto longName =
        std::find_if(names.cbegin(), names.cend(), [](const QString &n) { return n.size() > 1; });
    return longName == names.cend() ? names.value(0) : *longName;
}

const ProgramOptions::Values::Setting &ProgramOptions::Values::setting(const QCommandLineOption &option) const
{
    // An option never added through addOptions gets this shared empty Setting with origin Default.
    static const Setting none;
    const auto found = settings.constFind(nameOf(option));
    return found == settings.cend() ? none : *found;
}

bool ProgramOptions::Values::isSet(const QCommandLineOption &option) const
{
    const Setting &s = setting(option);
    // readFile stores switch values as "true" or "false", so comparing with "true" suffices; a
    // non-switch counts as set even when only its fallback gave it.
    if (isSwitch(option))
        return s.value == QLatin1String("true");
    return s.origin != Origin::Default;
}

QString ProgramOptions::Values::value(const QCommandLineOption &option) const
{
    return setting(option).value;
}

ProgramOptions::Origin ProgramOptions::Values::origin(const QCommandLineOption &option) const
{
    return setting(option).origin;
}

QString ProgramOptions::Values::subject(const QCommandLineOption &option) const
{
    const Setting &s = setting(option);
    switch (s.origin) {
    case Origin::File:
        return QStringLiteral("%1:%2: %3").arg(filePath, QString::number(s.line), nameOf(option));
    case Origin::Fallback:
        return fallbackNames.value(nameOf(option));
    case Origin::Default:
    case Origin::CommandLine:
        break;
    }
    return QStringLiteral("--") + nameOf(option);
}

// helpOption comes from parser, so parser must stay declared before it; printOption has no value
// name and so is a switch, and neither it nor configOption goes into options, so neither gets a
// Setting or can be set from the file.
ProgramOptions::ProgramOptions(const QString &section, const QString &description)
    : section(section), helpOption(parser.addHelpOption()),
      configOption(
          QStringLiteral("config"),
          QStringLiteral("Read options from this settings file (see above); the command line's win."),
          QStringLiteral("FILE")),
      printOption(QStringLiteral("print-config"),
                  QStringLiteral("Print every option in force with where it came from (default, the "
                                 "settings file and line, or command line) and end."))
{
    parser.setApplicationDescription(
        description +
        QStringLiteral("\n\nEvery option may also stand in a settings file read with --config FILE, one per "
                       "line as NAME = VALUE under its long name (web-port = 40000, not --web-port); "
                       "switches take true or false (yes or no, 1 or 0), and a value wholly in double "
                       "quotes is the text between them. Lines that start with # or ; are comments. The "
                       "keys stand at the top of the file or under [%1]; any other section, an unknown key "
                       "or a bad value refuses the file. An option on the command line wins over the "
                       "file's; a switch the file turns on is turned off in the file.")
            .arg(section));
    parser.addOptions({configOption, printOption});
}

void ProgramOptions::addOptions(const QList<QCommandLineOption> &more)
{
    parser.addOptions(more);
    options.append(more);
}

void ProgramOptions::setFallback(const QCommandLineOption &option, const QString &value, const QString &name)
{
    // Keyed by long name; parse skips an empty value, leaving the option at its default.
    fallbacks.insert(nameOf(option), value);
    fallbackNames.insert(nameOf(option), name);
}

void ProgramOptions::setShown(const QCommandLineOption &option, std::function<QString(const QString &)> shown)
{
    shownAs.insert(nameOf(option), std::move(shown));
}

bool ProgramOptions::parse(const QStringList &arguments, QString *error)
{
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    help = parser.isSet(helpOption);
    // With --help the file is not read and values keep whatever an earlier parse left.
    if (help)
        return true;
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    print = parser.isSet(printOption);

    // Rebuilt on every call: switches start at "false", other options at their first default
    // value, or empty when they have none.
    values = Values();
    for (const QCommandLineOption &option : std::as_const(options)) {
        Values::Setting setting;
        setting.value = isSwitch(option) ? switchText(false) : option.defaultValues().value(0);
        values.settings.insert(nameOf(option), setting);
    }
    values.fallbackNames = fallbackNames;
    if (parser.isSet(configOption) && !readFile(parser.value(configOption), error))
        return false;
    // Taken before fallbacks and the command line, so fromFile holds only defaults and file values
    // and a bad file value can be reported even when the command line overrides it.
    fileValues = values;

    for (auto it = fallbacks.cbegin(); it != fallbacks.cend(); ++it) {
        Values::Setting &setting = values.settings[it.key()];
        // The file outranks a fallback: only settings still at their default take it.
        if (setting.origin == Origin::Default && !it.value().isEmpty()) {
            setting.value = it.value();
            setting.origin = Origin::Fallback;
        }
    }
    for (const QCommandLineOption &option : std::as_const(options)) {
        if (!parser.isSet(option))
            continue;
        Values::Setting &setting = values.settings[nameOf(option)];
        // The command line can only turn a switch on; line is reset so subject no longer points
        // into the file.
        setting.value = isSwitch(option) ? switchText(true) : parser.value(option);
        setting.origin = Origin::CommandLine;
        setting.line = 0;
    }
    return true;
}

bool ProgramOptions::readFile(const QString &path, QString *error)
{
    const ConfigFile file = ConfigFile::read(path, section);
    if (!file.ok()) {
        *error = file.error;
        return false;
    }
    values.filePath = path;
    for (const ConfigEntry &entry : file.entries) {
        const auto option = std::find_if(options.cbegin(), options.cend(),
                                         [&](const QCommandLineOption &o) { return nameOf(o) == entry.key; });
        if (option == options.cend()) {
            *error = QStringLiteral("%1:%2: unknown key %3 (--help lists the options)")
                         .arg(path, QString::number(entry.line), entry.key);
            return false;
        }
        QString value = entry.value;
        if (isSwitch(*option)) {
            const std::optional<bool> on = ConfigFile::switchValue(value);
            if (!on) {
                *error = QStringLiteral("%1:%2: %3 takes true or false (yes or no, 1 or 0), not \"%4\"")
                             .arg(path, QString::number(entry.line), entry.key, value);
                return false;
            }
            // "Yes", "on" or "1" all become "true", the form isSet compares with.
            value = switchText(*on);
        }
        values.settings.insert(entry.key, {value, Origin::File, entry.line});
    }
    return true;
}

QString ProgramOptions::printedConfig() const
{
    const auto lineOf = [](const QString &name, const QString &value, const QString &origin) {
        // Trimming drops the trailing space when the value is empty, giving "config =  # default".
        return (name + QStringLiteral(" = ") + value).trimmed() + QStringLiteral("  # ") + origin + u'\n';
    };
    // --config is listed first, read straight from the parser since it has no Setting.
    QString out =
        lineOf(nameOf(configOption), parser.value(configOption),
               parser.isSet(configOption) ? QStringLiteral("command line") : QStringLiteral("default"));
    for (const QCommandLineOption &option : options) {
        const QString name = nameOf(option);
        const Values::Setting &setting = values.setting(option);
        const auto shown = shownAs.constFind(name);
        // A setShown function, such as one hiding a password, changes only what is printed, not
        // the value in force.
        const QString value = shown == shownAs.cend() ? setting.value : (*shown)(setting.value);
        QString origin;
        switch (setting.origin) {
        case Origin::Default:
            origin = QStringLiteral("default");
            break;
        case Origin::Fallback:
            origin = fallbackNames.value(name);
            break;
        case Origin::File:
            origin = values.filePath + u':' + QString::number(setting.line);
            break;
        case Origin::CommandLine:
            origin = QStringLiteral("command line");
            break;
        }
        out += lineOf(name, value, origin);
    }
    out.chop(1);
    return out;
}
