#pragma once

#include "service/ServiceLimits.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>

#include <optional>

// The options of kestrel-service, from its command line and settings file.
struct ServiceOptions {
    static constexpr quint16 kDefaultWebPort = 40000;
    static constexpr quint16 kDefaultDataPort = 19899;
    static constexpr quint16 kDefaultTlsWebPort = 40443;
    static constexpr quint16 kDefaultTlsDataPort = 19943;

    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 webPort = kDefaultWebPort; // 0 picks a free port
    quint16 dataPort = kDefaultDataPort;
    // TLS: the certificate (PEM, followed by the chain that vouches for it)
    // and its private key (PEM); both or neither.
    QString tlsCertFile;
    QString tlsKeyFile;
    // Whether the web and data ports speak in clear. With TLS and plain on,
    // TLS listens beside them on the TLS ports; off, they speak TLS only.
    bool plain = true;
    quint16 tlsWebPort = kDefaultTlsWebPort; // 0 picks a free port
    quint16 tlsDataPort = kDefaultTlsDataPort;
    QString databasePath; // empty: the default file in the user's data directory
    bool demo = false;
    quint32 seed = 1;
    int changeIntervalSecs = 20;
    // Generated ads that replace the database's before serving (0: none).
    int demoAds = 0;
    // How clients reach the web service ("http://host:port"), for the links
    // it hands out; empty: the address each request came in on.
    QString publicUrl;
    ServiceLimits limits;
    // Site definitions the built-in collector reads (empty: none collects
    // here); with --demo the demo's own when not named.
    QString collectSitesFile;
    // Every fetch of the collector goes through this HTTP proxy.
    std::optional<QNetworkProxy> collectProxy;
    // Lets game addresses lead to this machine and private networks.
    bool allowPrivateTargets = false;
    // Lets the accounts' webhooks be on this machine and private networks.
    bool allowPrivateWebhooks = false;
    // The operators' endpoint (/healthz, /metrics): off unless a port is
    // given (0 picks a free one).
    std::optional<quint16> adminPort;
    QHostAddress adminHost = QHostAddress(QHostAddress::LocalHost);

    // Parses arguments (the program name first) and the settings file named by
    // --config. On failure error holds a one-line message; with --help or
    // --print-config it holds the text to print and exitNow is set.
    bool tls() const { return !tlsCertFile.isEmpty(); }

    static std::optional<ServiceOptions> parse(const QStringList &arguments, QString *error, bool *exitNow);
    // The database file used when none is named: a separate one for the demo,
    // which is rebuilt at every start.
    static QString defaultDatabasePath(bool demo);
};
