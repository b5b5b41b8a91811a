/*
 * Builds the TLS client settings from Qt's defaults, requiring peer verification and TLS 1.2 or
 * later, and adds the authorities from a PEM file when one is named. It also folds a handshake's
 * certificate errors into one message for the user.
 */
#include "net/tls/ClientTls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStringList>

std::optional<ClientTls> ClientTls::load(const QString &caFile, QString *error)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(caFile, file.errorString());
            return std::nullopt;
        }
        const QList<QSslCertificate> authorities = QSslCertificate::fromDevice(&file, QSsl::Pem);
        if (authorities.isEmpty()) {
            *error = QStringLiteral("%1 holds no PEM certificate").arg(caFile);
            return std::nullopt;
        }
        configuration.addCaCertificates(authorities);
    }
    return ClientTls(configuration);
}

QString ClientTls::certificateFailure(const QList<QSslError> &errors)
{
    QStringList reasons;
    for (const QSslError &error : errors) {
        // Errors with the same text are listed once, in the order first seen, so two identical
        // errors give one reason.
        if (!reasons.contains(error.errorString()))
            reasons << error.errorString();
    }
    return reasons.isEmpty()
               ? kCertificateInvalid
               : kCertificateInvalid + QStringLiteral(": ") + reasons.join(QStringLiteral("; "));
}
