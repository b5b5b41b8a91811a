#pragma once

#include <QHostAddress>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>

#include <optional>

// The options of kestrel-collector, from its command line and settings file.
struct CollectorOptions {
    QString sitesFile;
    QString databasePath; // an SQLite file or a postgresql:// address
    bool dryRun = false;
    bool once = false; // collect every site once, then end
    QString site;      // empty: every site
    bool json = false;
    std::optional<QNetworkProxy> proxy;
    // Lets game addresses lead to this machine and private networks (tests,
    // the demo).
    bool allowPrivateTargets = false;
    // /healthz and /metrics while collecting until stopped: off unless a
    // port is given (0 picks a free one).
    std::optional<quint16> adminPort;
    QHostAddress adminHost = QHostAddress(QHostAddress::LocalHost);

    // Parses arguments (the program name first) and the settings file named by
    // --config; `httpProxyVariable` is the environment's http_proxy, used when
    // --proxy is not given. On failure error holds a one-line message; with
    // --help or --print-config it holds the text to print and exitNow is set.
    static std::optional<CollectorOptions>
    parse(const QStringList &arguments, const QString &httpProxyVariable, QString *error, bool *exitNow);
    // "http://HOST:PORT" (the scheme may be left out) as an HTTP proxy.
    static std::optional<QNetworkProxy> proxyFrom(const QString &address, QString *error);
    // A proxy address as it may be shown: its password, if any, hidden.
    static QString shownProxy(const QString &address);
};
