/*
 * Runs the login dialog against a local service that accepts TLS only, trusting an authority the
 * test creates. startWith brings the service up with an issued identity, seeds one account, makes
 * a log directory and points the client at it with the loaded trust. logIn drives a fresh dialog
 * on each call and returns its result. Tests cover a login over https, a plain-text client told to
 * turn TLS on, and parameterized certificates that the client must refuse, checking both the
 * message box and the activity log. A process-wide recording override catches any box that
 * bypassed the dialog's own services.
 */
#include "account/AccountState.h"
#include "account/ServiceBase.h"
#include "account/dialogs/LoginDlg.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingServices.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/TestCertificates.h"

#include <QDir>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace ServiceTest;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("密码1");

// The login dialog against a service whose ports speak TLS only, with an
// authority of the test's own that the client trusts.
class LoginDlgOverTls : public ::testing::Test {
protected:
    // Starts the service with the certificate; false when it could not.
    bool startWith(const TestCertificates::Issued &identity)
    {
        // Each step short-circuits the next; a seed count of 0 counts as failure, as does a failed
        // mkdir of the log directory under the service's directory.
        if (!service.startTlsOnly(identity) || seedAccount(service, sampleAccount(kUser, kPassword)) == 0 ||
            !QDir(service.dir.path()).mkdir(QStringLiteral("log")))
            return false;
        QString error;
        // Only whether the trust loaded decides the result; the error text is not used, and the
        // endpoint and trust are set even when loading failed.
        const std::optional<ClientTls> tls = ClientTls::load(authority.authorityFile(), &error);
        web.setEndpoint(QStringLiteral("localhost"), service->webPort());
        web.setTls(tls);
        return tls.has_value();
    }

    // Types the account into a fresh dialog and confirms, as the user does.
    LoginResult logIn()
    {
        // The dialog is never shown. sendCommand confirms directly, and IDOK is expected even on
        // failure, since the dialog always ends with OK.
        LoginDlg dialog(account, web);
        dialog.setServices(fakes.services());
        EXPECT_TRUE(dialog.Create());
        dialog.control<QLineEdit>(LoginDlg::UserNameEdit)->setText(kUser);
        dialog.control<QLineEdit>(LoginDlg::PasswordEdit)->setText(kPassword);
        dialog.sendCommand(platform::IDOK);
        EXPECT_EQ(dialog.result(), platform::IDOK);
        return dialog.loginResult;
    }

    QStringList logged() const { return TestSupport::activityLogLines(service.dir.path()); }

    TestCertificates authority;
    LocalService service;
    // The account's files live in the service's temporary directory, with a trailing '/' appended
    // to the path.
    AccountState account{service.dir.path() + QLatin1Char('/')};
    ServiceBase web;
    platform::RecordingServices stray;
    platform::ServicesOverride strayInstalled{stray.services()};
    platform::RecordingServices fakes;
};

TEST_F(LoginDlgOverTls, LogsInOverHttps)
{
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
    ASSERT_TRUE(startWith(authority.issue(QStringLiteral("kestrel"))));
    // The https scheme confirms that setTls switched the client to TLS before any request.
    ASSERT_TRUE(web.address().startsWith(QStringLiteral("https://localhost:")));

    const LoginResult result = logIn();
    EXPECT_TRUE(result.loggedIn()) << result.http.reason.toStdString();
    EXPECT_TRUE(fakes.messageBox.shown.empty());
    EXPECT_EQ(account.loginCode, 0);
    // The mailbox comes from the account seeded by sampleAccount, proving the reply was parsed
    // over TLS.
    EXPECT_EQ(account.mailbox, QStringLiteral("7654321@qq.com"));
    EXPECT_TRUE(stray.messageBox.shown.empty());
}

// A client in clear is told what to change, not that the service failed.
TEST_F(LoginDlgOverTls, AClientInClearIsToldToTurnOnTls)
{
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
    ASSERT_TRUE(startWith(authority.issue(QStringLiteral("kestrel"))));
    // The trust is dropped after the start, so the client speaks plain HTTP to a port that speaks
    // TLS only.
    web.setTls(std::nullopt);

    const LoginResult result = logIn();
    EXPECT_FALSE(result.loggedIn());
    EXPECT_NE(account.loginCode, 0);
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    // The user gets kHttpsOnlyText rather than the general failure text, while the log records the
    // service's HTTP 400 once.
    EXPECT_EQ(fakes.messageBox.shown[0].text, kHttpsOnlyText);
    EXPECT_EQ(fakes.messageBox.shown[0].icon, platform::MessageIcon::Exclamation);
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("HTTP 400"))) << lines[0].toStdString();
    EXPECT_TRUE(stray.messageBox.shown.empty());
}

class LoginDlgRefusesCertificate : public LoginDlgOverTls,
                                   public ::testing::WithParamInterface<TestCertificates::Refused> {};

// The user reads 证书无效 and why; the log keeps the reason for whoever mends
// the server; nothing is taken for a login.
TEST_P(LoginDlgRefusesCertificate, ShowsCertificateInvalidAndLogsTheReason)
{
    // A second authority the client does not trust, passed to each refused case for issuing.
    TestCertificates stranger;
    ASSERT_TRUE(authority.ok() && stranger.ok());
    ASSERT_TRUE(startWith(GetParam().issue(authority, stranger)));
    // Seeds an earlier rejection so the test can check that it is cleared rather than shown again.
    account.loginCode = 3;
    account.loginMessage = QStringLiteral("密码错误");

    const LoginResult result = logIn();
    EXPECT_FALSE(result.loggedIn());
    EXPECT_EQ(result.http.failure, HttpFetchResult::Failure::Certificate);
    EXPECT_NE(account.loginCode, 0);
    EXPECT_TRUE(account.loginMessage.isEmpty()) << "an earlier rejection is not shown again";
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    const QString shown = fakes.messageBox.shown[0].text;
    EXPECT_TRUE(shown.startsWith(kCertificateInvalid)) << shown.toStdString();
    // The reason of each refused case is matched case-insensitively, both in the box and in the
    // log line.
    EXPECT_TRUE(shown.contains(GetParam().reason, Qt::CaseInsensitive)) << shown.toStdString();
    EXPECT_EQ(fakes.messageBox.shown[0].caption, QStringLiteral("提示"));

    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(kCertificateInvalid)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(GetParam().reason, Qt::CaseInsensitive)) << lines[0].toStdString();
    // Checks the log line against the typed password, which contains non-ASCII characters.
    EXPECT_FALSE(lines[0].contains(kPassword)) << "the log keeps no password";
    EXPECT_TRUE(stray.messageBox.shown.empty());
}

// One instance per entry of refusedCases, named by CaseName.
INSTANTIATE_TEST_SUITE_P(Certificates, LoginDlgRefusesCertificate,
                         ::testing::ValuesIn(TestCertificates::refusedCases()), CaseName{});

} // namespace
