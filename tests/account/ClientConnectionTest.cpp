/*
 * Checks how the client decides to reach the service. parseClientCommandLine turns the arguments
 * into an action (run, help, version or refusal with an error text). For a run, loadClientSettings
 * and chooseConnection merge settings.ini with the command line into a ConnectionChoice of TLS on
 * or off plus an authority file. serviceEndpoint then turns a host and a choice into ports and,
 * over TLS, an SSL configuration, or into no endpoint with an error when the authority cannot be
 * used.
 */
#include "account/ClientConnection.h"

#include "account/ServiceBase.h"
#include "net/ConnectSession.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestCertificates.h"

#include <QFile>

#include <gtest/gtest.h>

using TestSupport::AccountDirTest;

namespace {

using Action = ClientCommandLine::Action;

struct ConnectionCase {
    const char *name;
    const char *ini; // settings.ini; null: no file
    QStringList arguments;
    Action action;
    ConnectionChoice choice; // when the program runs
    const char *error;       // part of the refusal's text
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ConnectionCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConnectionChoiceTable : public AccountDirTest, public ::testing::WithParamInterface<ConnectionCase> {};

// The settings file and the command line together decide how the client
// reaches the service; what the command line states wins, what it leaves out
// comes from the file.
TEST_P(ConnectionChoiceTable, FileAndCommandLine)
{
    const ConnectionCase &c = GetParam();
    if (c.ini)
        put(QStringLiteral("settings.ini"), c.ini);
    const ClientCommandLine line =
        parseClientCommandLine(QStringList{QStringLiteral("kestrel")} + c.arguments);
    ASSERT_EQ(line.action, c.action) << line.error.toStdString();
    if (c.action == Action::Refused)
        EXPECT_TRUE(line.error.contains(QLatin1String(c.error))) << line.error.toStdString();
    else
        EXPECT_TRUE(line.error.isEmpty());
    if (c.action != Action::Run)
        return; // the program answers on the terminal and connects nowhere
    const ClientSettings settings = loadClientSettings(clientSettingsPath(state.baseDir));
    // Only for Run are the file and the command line combined; the case's choice gives the
    // expected TLS flag and authority.
    const ConnectionChoice choice = chooseConnection(settings, line);
    EXPECT_EQ(choice.tls, c.choice.tls);
    EXPECT_EQ(choice.caFile, c.choice.caFile);
}

// Turns TLS on and names an authority in the [connection] section.
const char *const kTlsIni = "[connection]\ntls=true\nca=/etc/vorlant/ca.pem\n";

// The refusals show that --ca on the command line needs --tls there too, even when the file
// already sets tls=true. A bare or empty --ca is refused as well. --help still answers first,
// before the dangling --ca is judged.
INSTANTIATE_TEST_SUITE_P(
    Client, ConnectionChoiceTable,
    ::testing::Values(
        ConnectionCase{"NothingSaysTls", nullptr, {}, Action::Run, {false, {}}, nullptr},
        ConnectionCase{"QtOptionsPassUntouched",
                       nullptr,
                       {"-platform", "offscreen", "-style", "fusion"},
                       Action::Run,
                       {false, {}},
                       nullptr},
        ConnectionCase{"FlagAlone", nullptr, {"--tls"}, Action::Run, {true, {}}, nullptr},
        ConnectionCase{"FlagAndAuthority",
                       nullptr,
                       {"-platform", "offscreen", "--tls", "--ca", "/tmp/a b.pem"},
                       Action::Run,
                       {true, "/tmp/a b.pem"},
                       nullptr},
        ConnectionCase{"AuthorityWithEquals",
                       nullptr,
                       {"--ca=/tmp/a.pem", "--tls"},
                       Action::Run,
                       {true, "/tmp/a.pem"},
                       nullptr},
        ConnectionCase{"FileAlone", kTlsIni, {}, Action::Run, {true, "/etc/vorlant/ca.pem"}, nullptr},
        ConnectionCase{"FlagKeepsTheFilesAuthority",
                       "[connection]\nca=/etc/vorlant/ca.pem\n",
                       {"--tls"},
                       Action::Run,
                       {true, "/etc/vorlant/ca.pem"},
                       nullptr},
        ConnectionCase{"CommandLineAuthorityWins",
                       kTlsIni,
                       {"--tls", "--ca", "/tmp/mine.pem"},
                       Action::Run,
                       {true, "/tmp/mine.pem"},
                       nullptr},
        ConnectionCase{"FileAuthorityWithoutTlsStaysInClear",
                       "[connection]\ntls=false\nca=/x.pem\n",
                       {},
                       Action::Run,
                       {false, "/x.pem"},
                       nullptr},
        ConnectionCase{"UnreadableFlagKeepsTheDefault",
                       "[connection]\ntls=yes please\n",
                       {},
                       Action::Run,
                       {false, {}},
                       nullptr},
        ConnectionCase{"HelpAnswersFirst", kTlsIni, {"--tls", "--help", "--ca"}, Action::Help, {}, nullptr},
        ConnectionCase{"VersionAnswers", nullptr, {"-v"}, Action::Version, {}, nullptr},
        ConnectionCase{
            "AuthorityWithoutTls", kTlsIni, {"--ca", "/tmp/a.pem"}, Action::Refused, {}, "--ca needs --tls"},
        ConnectionCase{
            "AuthorityWithoutFile", nullptr, {"--tls", "--ca"}, Action::Refused, {}, "--ca needs a file"},
        ConnectionCase{
            "AuthorityEmpty", nullptr, {"--tls", "--ca="}, Action::Refused, {}, "--ca needs a file"}),
    CaseName{});

class Endpoint : public AccountDirTest {};

TEST_F(Endpoint, InClearThePlainPortsAndNoAuthorityIsRead)
{
    QString error;
    const auto endpoint =
        serviceEndpoint(QStringLiteral("svc.example"), {false, path(QStringLiteral("missing.pem"))}, &error);
    ASSERT_TRUE(endpoint.has_value()) << error.toStdString();
    EXPECT_EQ(endpoint->host, QStringLiteral("svc.example"));
    EXPECT_EQ(endpoint->webPort, ServiceBase::kDefaultPort);
    // In clear the plain default ports are those of ServiceBase and ConnectSession.
    EXPECT_EQ(endpoint->dataPort, ConnectSession::kDefaultPort);
    EXPECT_FALSE(endpoint->tls.has_value());
}

TEST_F(Endpoint, OverTlsTheTlsPortsWithTheAuthorityTrusted)
{
    TestCertificates authority;
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
    // Tried both with no authority file and with the generated one; both must give a TLS endpoint
    // on the TLS ports.
    for (const QString &caFile : {QString(), authority.authorityFile()}) {
        SCOPED_TRACE(caFile.toStdString());
        QString error;
        const auto endpoint = serviceEndpoint(QStringLiteral("svc.example"), {true, caFile}, &error);
        ASSERT_TRUE(endpoint.has_value()) << error.toStdString();
        EXPECT_EQ(endpoint->host, QStringLiteral("svc.example")) << "the name the certificate must carry";
        EXPECT_EQ(endpoint->webPort, kDefaultTlsWebPort);
        EXPECT_EQ(endpoint->dataPort, kDefaultTlsDataPort);
        ASSERT_TRUE(endpoint->tls.has_value());
        const QList<QSslCertificate> trusted = endpoint->tls->configuration().caCertificates();
        // The generated authority is among the trusted certificates exactly when a caFile was
        // given.
        EXPECT_EQ(trusted.contains(authority.authority().front()), !caFile.isEmpty());
    }
}

// A client told to speak TLS with an authority it cannot use must not start,
// and certainly not in clear.
TEST_F(Endpoint, AnUnusableAuthorityGivesNoEndpoint)
{
    put(QStringLiteral("not-pem.pem"), "just some text\n");
    put(QStringLiteral("empty.pem"), "");
    // Each case gives the file used and a fragment its error must contain; an empty file counts as
    // holding no PEM certificate, the same as plain text.
    const struct {
        const char *file;
        const char *why;
    } cases[] = {{"missing.pem", "cannot read"},
                 {"not-pem.pem", "holds no PEM certificate"},
                 {"empty.pem", "holds no PEM certificate"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        QString error;
        const auto endpoint =
            serviceEndpoint(QStringLiteral("svc.example"), {true, path(QLatin1String(c.file))}, &error);
        // No endpoint at all, so a caller cannot fall back to a connection in clear.
        EXPECT_FALSE(endpoint.has_value());
        EXPECT_TRUE(error.contains(QLatin1String(c.why))) << error.toStdString();
    }
}

} // namespace
