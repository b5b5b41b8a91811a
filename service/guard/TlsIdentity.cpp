/*
 * Loads a certificate chain and private key from PEM files into a server TLS configuration. It
 * first checks that Qt has a usable TLS back end, then has the TLS library itself accept the pair
 * before replacing the configuration in use. readSmallFile bounds the reads, privateKey tries each
 * supported key algorithm, and librarysVerdict runs a throwaway server handshake on a local socket
 * pair to collect the library's objection. summary() describes the loaded certificate for the log.
 */
#include "service/guard/TlsIdentity.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Far more than any certificate chain or key.
constexpr qint64 kMaxFileBytes = 1 << 20;

bool readSmallFile(const QString &path, QByteArray *bytes, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.read(kMaxFileBytes + 1);
    if (bytes->size() > kMaxFileBytes) {
        *why = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes);
        return false;
    }
    return true;
}

QSslKey privateKey(const QByteArray &pem)
{
    // The PEM text is parsed with each algorithm in turn. A key of another algorithm, or one under
    // a passphrase, is null in all three, and an empty key is returned.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

// What the TLS library says of the pair when it sets up a server with it
// (a key that does not belong to the certificate, say); empty when it takes
// it. The server side of a socket pair is started: the library checks the
// pair there, before a byte is exchanged.
QString librarysVerdict(const QSslConfiguration &config)
{
    int ends[2];
    // The socket pair gives the probe a connected descriptor without opening a network port.
    // CLOEXEC keeps both ends out of child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return QStringLiteral("cannot check the certificate: no socket pair");
    QSslSocket probe;
    QString verdict;
    // Errors raised while server encryption starts, such as a key that does not match the
    // certificate, are captured here into verdict by reference.
    QObject::connect(&probe, &QSslSocket::errorOccurred, &probe, [&] { verdict = probe.errorString(); });
    // Once setSocketDescriptor succeeds, the probe owns ends[0] and closes it on abort. Only when
    // it fails is that end closed by hand.
    if (probe.setSocketDescriptor(ends[0])) {
        probe.setSslConfiguration(config);
        probe.startServerEncryption();
        probe.abort();
    } else {
        ::close(ends[0]);
        verdict = QStringLiteral("cannot check the certificate: %1").arg(probe.errorString());
    }
    ::close(ends[1]);
    return verdict;
}

} // namespace

TlsIdentity::TlsIdentity(QString certificateFile, QString keyFile)
    : certificatePath(std::move(certificateFile)), keyPath(std::move(keyFile))
{
}

QString TlsIdentity::unavailable()
{
    // Both TLS support and a socket implementation are required; either one missing yields the
    // reason text.
    if (!QSslSocket::supportsSsl() || !QSslSocket::isClassImplemented(QSsl::ImplementedClass::Socket))
        return QStringLiteral("this Qt has no TLS back end for sockets (is its OpenSSL plugin, "
                              "plugins/tls/libqopensslbackend.so, installed?)");
    if (!QSslSocket::isProtocolSupported(QSsl::TlsV1_2OrLater))
        return QStringLiteral("the TLS back end %1 does not offer TLS 1.2 or later")
            .arg(QSslSocket::activeBackend());
    return {};
}

bool TlsIdentity::load(QString *why)
{
    // Checked before the files, so that a build without TLS reports that rather than a file or key
    // error.
    const QString missing = unavailable();
    if (!missing.isEmpty()) {
        *why = missing;
        return false;
    }
    QByteArray certificateBytes;
    QByteArray keyBytes;
    // The key file is read only if the certificate file was, so why holds the first failure.
    if (!readSmallFile(certificatePath, &certificateBytes, why) || !readSmallFile(keyPath, &keyBytes, why))
        return false;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateBytes, QSsl::Pem);
    // The first certificate is the server's own; any further ones form the chain that vouches for
    // it.
    if (chain.isEmpty() || chain.first().isNull()) {
        *why = QStringLiteral("no PEM certificate in %1").arg(certificatePath);
        return false;
    }
    const QSslKey key = privateKey(keyBytes);
    if (key.isNull()) {
        *why = QStringLiteral("no PEM private key in %1 (RSA, EC or DSA, not protected by a passphrase)")
                   .arg(keyPath);
        return false;
    }
    QSslConfiguration candidate = QSslConfiguration::defaultConfiguration();
    candidate.setLocalCertificateChain(chain);
    candidate.setPrivateKey(key);
    candidate.setProtocol(QSsl::TlsV1_2OrLater);
    // No certificate is asked of clients.
    candidate.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Only a configuration the library accepts reaches config. On any earlier return, the pair
    // loaded before stays in use.
    const QString verdict = librarysVerdict(candidate);
    if (!verdict.isEmpty()) {
        *why = QStringLiteral("%1 with %2: %3").arg(certificatePath, keyPath, verdict);
        return false;
    }
    config = candidate;
    loaded = true;
    return true;
}

QString TlsIdentity::summary() const
{
    if (!loaded)
        return QStringLiteral("none");
    // The first certificate of the chain set by load().
    const QSslCertificate certificate = config.localCertificate();
    const QString expires = certificate.expiryDate().toUTC().toString(Qt::ISODate);
    // An expired certificate still loads and serves; the summary only flags it, comparing in UTC.
    return QStringLiteral("%1 (issued by %2, valid until %3%4)")
        .arg(certificate.subjectDisplayName(), certificate.issuerDisplayName(), expires,
             certificate.expiryDate() < QDateTime::currentDateTimeUtc() ? QStringLiteral(", EXPIRED")
                                                                        : QString());
}
