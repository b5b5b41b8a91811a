#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <optional>

// What the user is told when the server's certificate does not verify.
inline const QString kCertificateInvalid = QStringLiteral("证书无效");

// The service's TLS ports a client uses unless told others.
inline constexpr quint16 kDefaultTlsWebPort = 40443;
inline constexpr quint16 kDefaultTlsDataPort = 19943;

// How a client checks the servers it speaks TLS to: the system's
// authorities, plus a private one from a PEM file when one is named; the
// certificate must name the host asked for. TLS 1.2 or later.
class ClientTls {
public:
    // nullopt, with why in *error, when caFile names no readable PEM
    // certificate; an empty caFile adds nothing.
    static std::optional<ClientTls> load(const QString &caFile, QString *error);

    const QSslConfiguration &configuration() const { return sslConfiguration; }

    // "证书无效: <reason>; <reason>" for the errors a handshake reported.
    static QString certificateFailure(const QList<QSslError> &errors);

private:
    explicit ClientTls(QSslConfiguration configuration) : sslConfiguration(std::move(configuration)) {}

    QSslConfiguration sslConfiguration;
};
