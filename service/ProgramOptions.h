#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The options of a service program, each taken from the first of: its
// command line, the settings file named by --config (see ConfigFile; keys are
// the long option names), a fallback such as an environment variable, its
// default. Also answers --help and --print-config.
//
// A program reads its values through Values twice: once as the file alone
// gives them, so that a bad value in the file is refused even when the
// command line overrides it, then as they are in force.
class ProgramOptions {
public:
    enum class Origin { Default, Fallback, File, CommandLine };

    // The value of every option in one view.
    class Values {
    public:
        // A switch that is on, or an option given a value (anywhere but its default).
        bool isSet(const QCommandLineOption &option) const;
        // "true" or "false" for a switch.
        QString value(const QCommandLineOption &option) const;
        Origin origin(const QCommandLineOption &option) const;
        // How an error about the option's value names it: "--web-port",
        // "FILE:LINE: web-port" or the fallback's name.
        QString subject(const QCommandLineOption &option) const;

    private:
        friend class ProgramOptions;
        struct Setting {
            QString value;
            Origin origin = Origin::Default;
            int line = 0;
        };
        const Setting &setting(const QCommandLineOption &option) const;

        QHash<QString, Setting> settings; // by long name
        QHash<QString, QString> fallbackNames;
        QString filePath;
    };

    // section: the [section] of the settings file this program reads besides
    // the top; description: the first paragraph of --help.
    ProgramOptions(const QString &section, const QString &description);

    void addOptions(const QList<QCommandLineOption> &options);
    // The option's value when neither the command line nor the file gives one;
    // `name` tells where it came from ("http_proxy").
    void setFallback(const QCommandLineOption &option, const QString &value, const QString &name);
    // How --print-config shows the option's value (to hide a password).
    void setShown(const QCommandLineOption &option, std::function<QString(const QString &)> shown);

    // Parses the arguments (the program name first) and, unless --help is
    // asked for, the settings file. False with a one-line error on a bad
    // command line or file.
    bool parse(const QStringList &arguments, QString *error);

    bool helpRequested() const { return help; }
    bool printRequested() const { return print; }
    QString helpText() const { return parser.helpText(); }
    // One line per option, "name = value  # origin", origin being default,
    // command line, FILE:LINE or the fallback's name.
    QString printedConfig() const;

    const Values &inForce() const { return values; }
    const Values &fromFile() const { return fileValues; }

private:
    static QString nameOf(const QCommandLineOption &option);
    bool readFile(const QString &path, QString *error);

    QCommandLineParser parser;
    QString section;
    QCommandLineOption helpOption;
    QCommandLineOption configOption;
    QCommandLineOption printOption;
    QList<QCommandLineOption> options; // in the order --print-config lists them
    QHash<QString, QString> fallbacks;
    QHash<QString, QString> fallbackNames;
    QHash<QString, std::function<QString(const QString &)>> shownAs;
    bool help = false;
    bool print = false;
    Values values;
    Values fileValues;
};
