#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

// A certificate authority of the test's own and the server certificates it
// signs, made with the openssl tool in a temporary folder when the test runs.
class TestCertificates {
public:
    struct Issued {
        QString certificateFile; // PEM
        QString keyFile;         // PEM, without passphrase
    };

    // Makes the authority; see error().
    TestCertificates();

    bool ok() const { return failure.isEmpty(); }
    // What the openssl tool said when something could not be made.
    QString error() const { return failure; }
    QString authorityFile() const { return dir.filePath(QStringLiteral("ca.pem")); }
    QList<QSslCertificate> authority() const;

    // A server certificate named `name` (its file names too) for the given
    // subject alternative names, valid for days from now; empty files (and
    // error() set) when it could not be made.
    Issued issue(const QString &name,
                 const QStringList &altNames = {QStringLiteral("DNS:localhost"),
                                                QStringLiteral("IP:127.0.0.1")},
                 int days = 30);

    // A client's configuration that trusts this authority alone.
    QSslConfiguration clientConfiguration() const;
    // The common name of the certificate a TLS server on 127.0.0.1 presents
    // when asked for "localhost" by a client that trusts this authority
    // alone; empty when no handshake succeeded.
    QString presentedName(quint16 port) const;

    // A server certificate a client must refuse, and part of the TLS
    // library's text for why.
    struct Refused {
        const char *name;
        // From this authority (`ours`, the one the client trusts) or a stranger's.
        std::function<Issued(TestCertificates &ours, TestCertificates &stranger)> issue;
        QString reason;
    };
    // A wrong host name, an expired certificate, an unknown authority.
    static std::vector<Refused> refusedCases();

private:
    bool openssl(const QStringList &arguments);

    QTemporaryDir dir;
    QString failure;
};
