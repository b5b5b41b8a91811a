#pragma once

#include <QSslConfiguration>
#include <QString>

// The certificate (with the chain that vouches for it) and the private key a
// TLS port presents, read from PEM files. Read again on demand (SIGHUP): a
// pair that does not load leaves the one in use as it was. Connections take
// the configuration as they are accepted, so a new pair serves the next
// clients and leaves the open connections alone.
class TlsIdentity {
public:
    TlsIdentity(QString certificateFile, QString keyFile);

    // Reads both files; false with why, keeping what was loaded before.
    bool load(QString *why);
    bool isLoaded() const { return loaded; }
    // For a server socket: the pair, TLS 1.2 at least, the library's own ciphers,
    // no certificate asked of the client.
    const QSslConfiguration &configuration() const { return config; }
    // The certificate in use, for the log: subject, issuer and end of validity.
    QString summary() const;

    // Whether this build's Qt has a TLS back end that serves TLS sockets; an
    // empty text, or why not.
    static QString unavailable();

private:
    QString certificatePath;
    QString keyPath;
    QSslConfiguration config;
    bool loaded = false;
};
