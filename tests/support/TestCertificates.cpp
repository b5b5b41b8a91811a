#include "tests/support/TestCertificates.h"

#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

namespace {

// Elliptic-curve keys: made at once, where RSA keys take a while.
const QStringList kNewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-noenc")};

} // namespace

TestCertificates::TestCertificates()
{
    if (!dir.isValid()) {
        failure = QStringLiteral("no temporary folder");
        return;
    }
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kNewKey +
            QStringList{QStringLiteral("-keyout"), dir.filePath(QStringLiteral("ca.key")),
                        QStringLiteral("-out"), authorityFile(), QStringLiteral("-days"),
                        QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=Kestrel Test CA"),
                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

bool TestCertificates::openssl(const QStringList &arguments)
{
    if (!failure.isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        failure =
            QStringLiteral("openssl %1: %2 %3")
                .arg(arguments.first(), process.errorString(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

QList<QSslCertificate> TestCertificates::authority() const
{
    return QSslCertificate::fromPath(authorityFile(), QSsl::Pem);
}

TestCertificates::Issued TestCertificates::issue(const QString &name, const QStringList &altNames, int days)
{
    const Issued issued{dir.filePath(name + QStringLiteral(".pem")),
                        dir.filePath(name + QStringLiteral(".key"))};
    const QString request = dir.filePath(name + QStringLiteral(".csr"));
    const QString extensions = dir.filePath(name + QStringLiteral(".ext"));
    QFile extensionFile(extensions);
    if (!extensionFile.open(QIODevice::WriteOnly) ||
        extensionFile.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                            altNames.join(QLatin1Char(',')).toLatin1() + '\n') < 0) {
        failure = QStringLiteral("cannot write %1").arg(extensions);
        return {};
    }
    extensionFile.close();
    const bool made =
        openssl(QStringList{QStringLiteral("req")} + kNewKey +
                QStringList{QStringLiteral("-keyout"), issued.keyFile, QStringLiteral("-out"), request,
                            QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(name)}) &&
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                 QStringLiteral("-CA"), authorityFile(), QStringLiteral("-CAkey"),
                 dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
                 QStringLiteral("-out"), issued.certificateFile, QStringLiteral("-days"),
                 QString::number(days), QStringLiteral("-extfile"), extensions});
    return made ? issued : Issued{};
}

std::vector<TestCertificates::Refused> TestCertificates::refusedCases()
{
    return {
        {"WrongHostName",
         [](TestCertificates &ours, TestCertificates &) {
             return ours.issue(QStringLiteral("elsewhere"), {QStringLiteral("DNS:elsewhere.example")});
         },
         QStringLiteral("host name")},
        {"Expired",
         [](TestCertificates &ours, TestCertificates &) {
             return ours.issue(QStringLiteral("expired"),
                               {QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")}, -1);
         },
         QStringLiteral("expired")},
        {"UnknownAuthority",
         [](TestCertificates &, TestCertificates &stranger) {
             return stranger.issue(QStringLiteral("stranger"));
         },
         QStringLiteral("issuer")},
    };
}

QSslConfiguration TestCertificates::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(authority());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QString TestCertificates::presentedName(quint16 port) const
{
    QSslSocket socket;
    socket.setSslConfiguration(clientConfiguration());
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("localhost"));
    if (!WaitUntil(
            [&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; }) ||
        !socket.isEncrypted())
        return {};
    return socket.peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0);
}
