/*
 * Turns the command line and the settings file into a connection choice, and that choice into the
 * endpoint both connections use. parseClientCommandLine reads options left to right and checks
 * --ca only after the loop; chooseConnection lays the command line over the settings;
 * serviceEndpoint loads the TLS authorities or keeps the plain ports.
 */
#include "account/ClientConnection.h"

#include "account/ServiceBase.h"
#include "net/ConnectSession.h"

ClientCommandLine parseClientCommandLine(const QStringList &arguments)
{
    ClientCommandLine line;
    bool caGiven = false;
    const QString caPrefix = QStringLiteral("--ca=");
    // Starts at 1 to skip the program's name; arguments it does not know are passed over.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == u"--version" || argument == u"-v") {
            line.action = ClientCommandLine::Action::Version;
            // Returns at once, so a later mistake is not refused: "-v --ca" prints the version.
            return line;
        }
        if (argument == u"--help" || argument == u"-h") {
            line.action = ClientCommandLine::Action::Help;
            return line;
        }
        if (argument == u"--tls") {
            line.tls = true;
        } else if (argument == u"--ca") {
            // Even "--ca --tls" takes "--tls" as the file, and the check after the loop then
            // refuses it for lacking --tls.
            caGiven = true;
            // The file is the next argument, whatever it looks like.
            if (i + 1 < arguments.size())
                line.caFile = arguments.at(++i);
        } else if (argument.startsWith(caPrefix)) {
            caGiven = true;
            line.caFile = argument.mid(caPrefix.size());
        }
    }
    if (caGiven && line.caFile.isEmpty()) {
        line.action = ClientCommandLine::Action::Refused;
        line.error = QStringLiteral("--ca needs a file (a certificate authority in PEM)");
    } else if (caGiven && !line.tls) {
        line.action = ClientCommandLine::Action::Refused;
        line.error = QStringLiteral("--ca needs --tls");
    }
    return line;
}

ConnectionChoice chooseConnection(const ClientSettings &settings, const ClientCommandLine &commandLine)
{
    // TLS is on when either side asks for it; the command line can only turn it on, never off.
    ConnectionChoice choice{settings.tls || commandLine.tls, settings.caFile};
    if (!commandLine.caFile.isEmpty())
        choice.caFile = commandLine.caFile;
    return choice;
}

std::optional<ServiceEndpoint> serviceEndpoint(const QString &host, const ConnectionChoice &choice,
                                               QString *error)
{
    if (!choice.tls)
        return ServiceEndpoint{host, ServiceBase::kDefaultPort, ConnectSession::kDefaultPort, std::nullopt};
    std::optional<ClientTls> tls = ClientTls::load(choice.caFile, error);
    if (!tls)
        return std::nullopt;
    return ServiceEndpoint{host, kDefaultTlsWebPort, kDefaultTlsDataPort, std::move(tls)};
}
