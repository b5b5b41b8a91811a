/*
 * Builds a throwaway certificate authority and the server certificates it signs by running the
 * openssl tool in a child process, with every file kept in the object's temporary folder. The
 * constructor makes the authority first, and issue() then writes an extension file, has openssl
 * make a key and signing request, and signs that with the authority. The first failure is stored
 * and makes every later openssl() call return false, so error() reports the first cause.
 */
#include "tests/support/TestCertificates.h"

#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QSslSocket>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Elliptic-curve keys: made at once, where RSA keys take a while.
const QStringList kNewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-noenc")};

} // namespace

TestCertificates::TestCertificates()
{
    // Setting failure here also stops every later openssl() call, since nothing can be written
    // without the folder.
    if (!dir.isValid()) {
        failure = QStringLiteral("no temporary folder");
        return;
    }
    // The authority is a self-signed certificate valid for 30 days, marked as a CA that may sign.
    // Its key is kept in ca.key.
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kNewKey +
            QStringList{QStringLiteral("-keyout"), dir.filePath(QStringLiteral("ca.key")),
                        QStringLiteral("-out"), authorityFile(), QStringLiteral("-days"),
                        QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=Kestrel Test CA"),
                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

// A child made by fork(), not QProcess: the thread checker follows fork,
// whereas after QProcess's clone it no longer sees the locks the test's
// threads take, and reports their hand-offs as races.
bool TestCertificates::openssl(const QStringList &arguments)
{
    // An earlier failure is kept rather than overwritten.
    if (!failure.isEmpty())
        return false;
    // argv and the log path are built before fork(), so the child only calls open, dup2, execvp
    // and _exit.
    std::vector<QByteArray> words{QByteArrayLiteral("openssl")};
    for (const QString &argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QString logFile = dir.filePath(QStringLiteral("openssl.log"));
    const QByteArray logPath = QFile::encodeName(logFile);
    const pid_t child = ::fork();
    if (child < 0) {
        failure = QStringLiteral("openssl %1: cannot start a process").arg(arguments.first());
        return false;
    }
    // If execvp returns, the tool could not be started, and _exit(127) ends the child without
    // running the parent's exit handlers.
    if (child == 0) {
        // O_CLOEXEC closes this descriptor at exec, while its dup2 copies on stdout and stderr
        // stay open. O_TRUNC leaves only the latest call's output in the log.
        const int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal or with a non-zero code counts as a failure. For example, the
    // message could read "openssl req: exit status 1 " followed by the log text, with -1 as the
    // code when there was a signal.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QFile log(logFile);
        const QString said =
            log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
        failure = QStringLiteral("openssl %1: exit status %2 %3")
                      .arg(arguments.first())
                      .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                      .arg(said);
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
    // With the default altNames, the extension file gets
    // subjectAltName=DNS:localhost,IP:127.0.0.1.
    if (!extensionFile.open(QIODevice::WriteOnly) ||
        extensionFile.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                            altNames.join(QLatin1Char(',')).toLatin1() + '\n') < 0) {
        failure = QStringLiteral("cannot write %1").arg(extensions);
        return {};
    }
    extensionFile.close();
    // The && skips signing when the request step failed. A negative days value, as in the Expired
    // case, gives a certificate that has already run out.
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
    // Each case differs from a good certificate in one respect only. Stranger's certificate keeps
    // the default names, so only its issuer is wrong.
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
    // setCaCertificates replaces the default trust list, so only this authority's certificates
    // verify.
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
    // The wait ends when the handshake succeeds or a refusal drops the socket. A timeout and a
    // refusal both give an empty name.
    if (!WaitUntil(
            [&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; }) ||
        !socket.isEncrypted())
        return {};
    // value(0) gives an empty string when the certificate has no common name.
    return socket.peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0);
}
