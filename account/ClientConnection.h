#pragma once

#include "account/ClientSettings.h"
#include "net/tls/ClientTls.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the desktop program's command line asks for. Arguments other than
// its own are Qt's (or nobody's) and are left alone.
struct ClientCommandLine {
    enum class Action {
        Run,     // start the client
        Help,    // print the usage text and exit
        Version, // print the version and exit
        Refused, // a mistake in the program's own options: `error` on standard error, exit 2
    };
    Action action = Action::Run;
    QString error;
    // --tls: over TLS whatever the settings file says.
    bool tls = false;
    // --ca FILE (or --ca=FILE); empty when not given. Only with --tls.
    QString caFile;
};

// Reads --tls, --ca, --help/-h and --version/-v from the arguments (the
// program's name first). The first of --help and --version answers; --ca
// without a file or without --tls is refused.
ClientCommandLine parseClientCommandLine(const QStringList &arguments);

// How the client reaches the service: in clear (the default) or over TLS,
// trusting the system's authorities and caFile when one is named.
struct ConnectionChoice {
    bool tls = false;
    QString caFile;

    bool operator==(const ConnectionChoice &) const = default;
};

// The settings file's choice with the command line's over it: --tls turns
// TLS on, --ca replaces the file's authority.
ConnectionChoice chooseConnection(const ClientSettings &settings, const ClientCommandLine &commandLine);

// Where the client's two connections go: the web service and the data
// server on one host, in clear or both over TLS, never one without the other.
struct ServiceEndpoint {
    // As configured, not resolved: the name the server's certificate must carry.
    QString host;
    quint16 webPort = 0;
    quint16 dataPort = 0;
    std::optional<ClientTls> tls;
};

// The endpoint on `host` for the choice: the plain ports, or the TLS ports
// with the authorities loaded. nullopt, with why in *error, when the
// authority file cannot be read or holds no certificate: such a client must
// not start, and never in clear instead.
std::optional<ServiceEndpoint> serviceEndpoint(const QString &host, const ConnectionChoice &choice,
                                               QString *error);
