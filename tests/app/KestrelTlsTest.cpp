#include "account/ClientConnection.h"
#include "account/ServiceBase.h"
#include "account/dialogs/LoginDlg.h"
#include "app/KestrelDlg.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingServices.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ServiceTest;

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("secret1");
const QString kWatched = QStringLiteral("http://www.a-game.com");
const QString kTitleNote = QStringLiteral("（") + kCertificateInvalid + QStringLiteral("）");

// The main window wired as the program wires it for --tls, against a
// service whose ports speak TLS only; the host is the name the test
// certificates carry, the ports the service's own.
class MainWindowOverTls : public ::testing::Test {
protected:
    void TearDown() override { window.reset(); }

    // Starts the service as `identity`, with one watched address that has an
    // ad; false when it could not.
    bool startWith(const TestCertificates::Issued &identity)
    {
        const qint64 id =
            service.startTlsOnly(identity) ? seedAccount(service, sampleAccount(kUser, kPassword)) : 0;
        if (id == 0 || !QDir(service.dir.path()).mkdir(QStringLiteral("log")))
            return false;
        MonitoredAddress address;
        address.url = kWatched;
        address.remindType = QStringLiteral("1");
        address.publishing = QStringLiteral("1");
        return service->accounts().putAddress(id, address) &&
               service->adWriter().addAds({makeAd(kWatched, QStringLiteral("新开发布站"),
                                                  QStringLiteral("热血一区"), 0, QStringLiteral("19:30"))});
    }

    // login unset: the real login dialog, modal, as the program runs it.
    // False when the window did not start.
    bool open(std::function<bool(CKestrelDlg &)> login = {})
    {
        QString error;
        std::optional<ServiceEndpoint> endpoint =
            serviceEndpoint(QStringLiteral("localhost"), {true, authority.authorityFile()}, &error);
        EXPECT_TRUE(endpoint.has_value()) << error.toStdString();
        endpoint->webPort = service->webPort();
        endpoint->dataPort = service->dataPort();
        CKestrelDlg::StartOptions options;
        useEndpoint(*endpoint, web, options);
        options.login = std::move(login);
        options.writeShortcut = false;
        options.loadFiles = false;
        window = std::make_unique<CKestrelDlg>(session, account, web, options);
        window->setServices(fakes.services());
        return window->Create();
    }

    // Types the account into the login dialog once it is up, and confirms; a
    // dialog that comes back (the login failed) is cancelled, which ends the
    // window's start instead of waiting for a user.
    void answerLoginDialog()
    {
        modalWatch.setInterval(10);
        QObject::connect(&modalWatch, &QTimer::timeout, [this] {
            auto *login = qobject_cast<LoginDlg *>(QApplication::activeModalWidget());
            if (!login || login == answered)
                return;
            if (answered) {
                login->sendCommand(platform::IDCANCEL);
                return;
            }
            answered = login;
            login->control<QLineEdit>(LoginDlg::UserNameEdit)->setText(kUser);
            login->control<QLineEdit>(LoginDlg::PasswordEdit)->setText(kPassword);
            login->sendCommand(platform::IDOK);
        });
        modalWatch.start();
    }

    QStringList loggedAbout(const QString &text) const
    {
        return TestSupport::activityLogLines(service.dir.path()).filter(text);
    }

    TestCertificates authority;
    LocalService service;
    AccountState account{service.dir.path() + QLatin1Char('/')};
    ServiceBase web;
    ConnectSession session;
    platform::RecordingServices fakes;
    QTimer modalWatch;
    QPointer<LoginDlg> answered;
    std::unique_ptr<CKestrelDlg> window;
};

TEST_F(MainWindowOverTls, LogsInThroughTheDialogAndTakesTheAdsOverTls)
{
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
    ASSERT_TRUE(startWith(authority.issue(QStringLiteral("kestrel"))));
    answerLoginDialog();
    ASSERT_TRUE(open()) << "the login went through";
    CKestrelDlg &dlg = *window;
    EXPECT_TRUE(web.address().startsWith(QStringLiteral("https://localhost:")));
    EXPECT_EQ(account.loginCode, 0);
    EXPECT_EQ(account.mailbox, QStringLiteral("7654321@qq.com"));
    ASSERT_EQ(dlg.domainList().GetItemCount(), 1) << "the list came over https";

    // The data connection logs in inside TLS and brings the ads.
    ASSERT_TRUE(WaitUntil([&] { return account.domains.at(kWatched).adCount == 1; }))
        << session.securityFailure().failure;
    EXPECT_EQ(session.port(), service->dataPort());
    EXPECT_TRUE(session.securityFailure().failure.empty());
    EXPECT_TRUE(fakes.messageBox.shown.empty());
    EXPECT_FALSE(dlg.windowTitle().contains(kCertificateInvalid));
}

class MainWindowRefusesDataCertificate : public MainWindowOverTls,
                                         public ::testing::WithParamInterface<TestCertificates::Refused> {};

// The data server's certificate refused: the window says so in its title,
// the log keeps the reason once, and nothing goes on in clear.
TEST_P(MainWindowRefusesDataCertificate, ShowsCertificateInvalidInTheTitleAndLogsTheReason)
{
    TestCertificates stranger;
    ASSERT_TRUE(authority.ok() && stranger.ok());
    ASSERT_TRUE(startWith(GetParam().issue(authority, stranger)));
    // Past the login: the web service refuses the same certificate.
    account.userName = kUser;
    account.password = kPassword;
    ASSERT_TRUE(open([](CKestrelDlg &) { return true; }));
    CKestrelDlg &dlg = *window;

    ASSERT_TRUE(WaitUntil([&] { return dlg.windowTitle().contains(kTitleNote); }))
        << dlg.windowTitle().toStdString();
    // Every reconnection is refused alike; the log takes the reason once.
    ASSERT_TRUE(WaitUntil([&] { return session.connectAttempts() >= 3; }));
    dlg.OnTimer();
    EXPECT_TRUE(dlg.windowTitle().contains(kTitleNote));
    const QStringList lines = loggedAbout(QStringLiteral("数据服务器"));
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(kCertificateInvalid)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(GetParam().reason, Qt::CaseInsensitive)) << lines[0].toStdString();
    EXPECT_EQ(account.connectionsMade, 0) << "no connection in clear or otherwise";
    EXPECT_EQ(session.state(), ConnectSession::Connecting);
}

INSTANTIATE_TEST_SUITE_P(Certificates, MainWindowRefusesDataCertificate,
                         ::testing::ValuesIn(TestCertificates::refusedCases()), CaseName{});

} // namespace
