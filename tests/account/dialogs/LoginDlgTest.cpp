/*
 * Drives the login dialog through its own controls against a canned HTTP server. It then checks
 * what the dialog writes into the account state, the service's credentials, the recorded message
 * boxes and the request target. The fixture gives the dialog one set of recording services and
 * installs a second set process-wide, so TearDown fails any test where a box or clipboard write
 * escaped to the global ones. ModalDriver lets a test act from inside DoModal or a nested dialog's
 * loop by polling a condition on a timer. Cases cover success, a refusal left to the caller, a
 * parameterized set of transport and parse failures, empty boxes, the support button and the
 * new-account button.
 */
#include "account/dialogs/LoginDlg.h"

#include "account/dialogs/AccountAddDlg.h"
#include "tests/support/CannedWebFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingServices.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

using namespace std::chrono_literals;
using platform::MessageIcon;

namespace {

// Text every failed attempt is expected to show, whether nothing was sent, nothing answered or the
// reply could not be read.
const QString kLoginFailed = QStringLiteral("登录失败，请稍后再试！");
// Prefix of a login request; the success test checks the query built after it only up to "rand=",
// whose value it does not compare.
const QByteArray kLoginPath = "/tongji/common_login_for_monitor/login.asp?";
// Prefix of the request the account dialog sends when it creates an account; the login flow must
// never send it.
const QByteArray kAccountAddPath = "/tongji/account_add_1_1.asp?";

// Acts from inside a modal loop: once `ready` holds, `act` runs once. Past the
// deadline whatever modal dialog is open is cancelled, so a dialog that fails
// to close fails the test instead of hanging it.
class ModalDriver {
public:
    // `ready` is polled on every 10 ms tick until it holds, and `act` runs at most once. The timer
    // keeps ticking afterwards, so if the driver outlives its deadline, any modal dialog still
    // open is rejected and timedOut is set.
    ModalDriver(std::function<bool()> ready, std::function<void()> act)
    {
        timer.callOnTimeout([this, ready = std::move(ready), act = std::move(act)] {
            if (!acted && ready()) {
                acted = true; // before act(): its own event loops tick this timer again
                act();
            } else if (deadline.hasExpired()) {
                timedOut = true;
                // When the active modal widget is not a QDialog, or there is none, qobject_cast
                // yields null and nothing is rejected, but timedOut is still set.
                if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                    modal->reject();
            }
        });
        timer.start(10);
    }

    // Tests read acted to prove that `ready` ever held, since a driver whose condition never
    // became true acts silently not at all.
    bool acted = false;
    bool timedOut = false;

private:
    // The 5 s deadline is counted from construction, because the member is built before the
    // constructor body starts the timer, not from the first tick.
    QDeadlineTimer deadline{5000};
    QTimer timer;
};

// Clicks the real button found by control id, so the dialog's own button handling runs rather than
// a command being sent directly.
void Click(platform::DialogWindow &dialog, int id)
{
    QTest::mouseClick(dialog.control<QPushButton>(id), Qt::LeftButton);
}

} // namespace

// The dialog is given its own recording services; anything that reaches the
// process-wide ones instead ends up in `stray` and fails the test.
class LoginDlgTest : public CannedWebFixture {
protected:
    // The service's timeouts are set before the dialog is created. The dialog then gets the fakes
    // and is shown, so isVisible later tells whether it closed.
    void SetUp() override
    {
        CannedWebFixture::SetUp();
        service.setTimeouts(HttpTimeouts{2000ms, 5000ms});
        dialog.setServices(fakes.services());
        ASSERT_TRUE(dialog.Create());
        dialog.show();
    }
    // Checked after every test: nothing may have reached the process-wide services, whichever path
    // the dialog took.
    void TearDown() override
    {
        EXPECT_TRUE(stray.messageBox.shown.empty());
        EXPECT_EQ(stray.clipboard.writes, 0);
        CannedWebFixture::TearDown();
    }

    QLineEdit *box(int id) const { return dialog.control<QLineEdit>(id); }
    void type(const QString &user, const QString &password)
    {
        box(LoginDlg::UserNameEdit)->setText(user);
        box(LoginDlg::PasswordEdit)->setText(password);
    }
    // Closed means hidden with result IDOK; stillOpen means visible with result 0, meaning done()
    // has not been called yet.
    bool closedWithOk() const { return !dialog.isVisible() && dialog.result() == platform::IDOK; }
    bool stillOpen() const { return dialog.isVisible() && dialog.result() == 0; }

    // Members are built in declaration order: stray before its override is installed, and the
    // dialog last, on the account and service of the base fixture. The override lasts as long as
    // the fixture.
    platform::RecordingServices stray;
    platform::ServicesOverride strayInstalled{stray.services()};
    platform::RecordingServices fakes;
    LoginDlg dialog{account, service};
};

// The reply is split on '|': field 0 is the code, and fields 4, 5, 6 and 8 feed mailbox, notice,
// link and page, as the checks below trace.
TEST_F(LoginDlgTest, SuccessfulLoginClosesWithOkAndFillsTheAccount)
{
    CannedHttpServer server(
        [](const QByteArray &) { return CannedHttpServer::ok("0|x|x|x|mail@qq.com|notice|link|x|page"); });
    useServer(server);
    state().userName = "remembered"; // nothing of an earlier run shows in the boxes
    LoginDlg fresh(account, service);
    ASSERT_TRUE(fresh.Create());
    EXPECT_TRUE(fresh.itemText(LoginDlg::UserNameEdit).isEmpty());
    EXPECT_TRUE(fresh.itemText(LoginDlg::PasswordEdit).isEmpty());

    type("alice", "secret");
    Click(dialog, platform::IDOK);

    EXPECT_TRUE(closedWithOk());
    EXPECT_TRUE(fakes.messageBox.shown.empty());
    EXPECT_TRUE(dialog.loginResult.loggedIn());
    EXPECT_EQ(dialog.loginResult.mailbox, QStringLiteral("mail@qq.com"));
    EXPECT_EQ(state().loginCode, 0);
    EXPECT_EQ(state().userName, QStringLiteral("alice"));
    EXPECT_EQ(state().password, QStringLiteral("secret"));
    EXPECT_EQ(service.credentials().userName, QStringLiteral("alice"))
        << "later requests sign as the account";
    EXPECT_EQ(service.credentials().password, QStringLiteral("secret"));
    EXPECT_EQ(state().mailbox, QStringLiteral("mail@qq.com"));
    EXPECT_EQ(state().noticeText, QStringLiteral("notice"));
    EXPECT_EQ(state().linkUrl, QStringLiteral("link"));
    EXPECT_EQ(state().pageUrl, QStringLiteral("page"));
    // Exactly one request per confirmation; the user name and password appear in the query as
    // typed, before type=1 and rand.
    ASSERT_EQ(server.targets().size(), 1);
    const QByteArray target = server.targets().front();
    EXPECT_TRUE(target.startsWith(kLoginPath + "user=alice&pass=secret&type=1&rand=")) << target.constData();
}

TEST_F(LoginDlgTest, RejectionByTheServiceIsLeftToTheCaller)
{
    CannedHttpServer server([](const QByteArray &) {
        return CannedHttpServer::ok("3|\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3");
    }); // 密码错误
    useServer(server);
    type("alice", "wrong");
    // The key goes to the password box, so the dialog's default button handles it.
    QTest::keyClick(box(LoginDlg::PasswordEdit), Qt::Key_Return); // Enter means 会员登录

    // A refusal still ends the dialog with OK. The code and message are kept both in loginResult
    // and in the account state for the caller to show.
    EXPECT_TRUE(closedWithOk());
    EXPECT_TRUE(fakes.messageBox.shown.empty()) << "the caller shows the service's text";
    EXPECT_EQ(dialog.loginResult.outcome, LoginResult::Refused);
    EXPECT_EQ(dialog.loginResult.code, 3);
    EXPECT_EQ(dialog.loginResult.message, QStringLiteral("密码错误"));
    EXPECT_EQ(state().loginCode, 3);
    EXPECT_EQ(state().loginMessage, QStringLiteral("密码错误"));
    EXPECT_EQ(state().userName, QStringLiteral("alice"));
    EXPECT_EQ(state().password, QStringLiteral("wrong"));
    EXPECT_EQ(server.targets().size(), 1);
}

// `name` is printed by PrintTo and used by CaseName to name each instance.
struct FailureCase {
    const char *name;
    std::optional<CannedHttpServer::Reply> reply; // none: nothing listens
};

// Makes gtest print just the case name in failure messages instead of a byte dump of the struct.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoginFailure : public LoginDlgTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed attempt leaves no trace of an earlier one: the caller must neither
// take it for a login nor show the message of a previous rejection.
TEST_P(LoginFailure, ShowsTheFailureAndStillClosesWithOk)
{
    const FailureCase &c = GetParam();
    quint16 port;
    // Optional because the NoServer case must run with no server object at all.
    std::optional<CannedHttpServer> server;
    if (c.reply) {
        server.emplace([&](const QByteArray &) { return *c.reply; });
        port = server->port();
    } else {
        // Started only to get a free port; it is destroyed at the end of this block, so nothing
        // listens there when the dialog connects.
        CannedHttpServer gone([](const QByteArray &) { return CannedHttpServer::ok(""); });
        port = gone.port();
    }
    // The endpoint is set by hand rather than by useServer, because the NoServer case has no
    // server to pass.
    service.setEndpoint("127.0.0.1", port);
    // Seeds an earlier rejection: after the failure, loginCode must be nonzero and loginMessage
    // cleared, so the caller neither logs in nor repeats the old text.
    state().loginCode = 3;
    state().loginMessage = "密码错误";

    type("alice", "secret");
    Click(dialog, platform::IDOK);

    EXPECT_TRUE(closedWithOk());
    // Exactly one box, parented to the dialog, with an exclamation icon, shown through the
    // dialog's own services.
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_EQ(fakes.messageBox.shown[0].text, kLoginFailed);
    EXPECT_EQ(fakes.messageBox.shown[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(fakes.messageBox.shown[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(fakes.messageBox.shown[0].parent, &dialog);
    EXPECT_EQ(state().userName, QStringLiteral("alice"));
    EXPECT_EQ(state().password, QStringLiteral("secret"));
    EXPECT_FALSE(dialog.loginResult.loggedIn());
    EXPECT_TRUE(dialog.loginResult.message.isEmpty());
    EXPECT_NE(state().loginCode, 0);
    EXPECT_TRUE(state().loginMessage.isEmpty());
    // Without a server there are no targets to count.
    if (server) {
        EXPECT_EQ(server->targets().size(), 1);
    }
}

using R = CannedHttpServer;
// HTTP 500 fails even with a success-shaped body. "0" has no separators, and "|||" has empty
// fields. "0|x|x|x" stops one field short of the mailbox at index 4.
INSTANTIATE_TEST_SUITE_P(LoginDlg, LoginFailure,
                         ::testing::Values(FailureCase{"NoServer", std::nullopt},
                                           FailureCase{"ServerError", R::withStatus(500, "0|x|x|x|m")},
                                           FailureCase{"EmptyReply", R::ok("")},
                                           FailureCase{"OneCharacter", R::ok("0")},
                                           FailureCase{"OnlySeparators", R::ok("|||")},
                                           FailureCase{"SuccessWithoutMailbox", R::ok("0|x|x|x")}),
                         CaseName());

// An empty user name or password sends nothing, shows the failure box and still ends with IDOK;
// the boxes' text is stored as typed, empty included.
TEST_F(LoginDlgTest, EmptyBoxesMakeNoRequestButEndTheDialog)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0|x|x|x|m"); });
    useServer(server);

    // Run modally, as the main window does.
    type("", "secret");
    // Hidden so that DoModal shows it again; the ready condition requires visible and modal, which
    // holds only inside DoModal's loop.
    dialog.hide();
    ModalDriver driver([&] { return dialog.isVisible() && dialog.isModal(); },
                       [&] { Click(dialog, platform::IDOK); });
    // DoModal returns only once the click closed the dialog; had it not, the driver would reject
    // it after 5 s, failing both checks.
    EXPECT_EQ(dialog.DoModal(), platform::IDOK);
    EXPECT_FALSE(driver.timedOut);
    EXPECT_EQ(state().userName, QString());
    EXPECT_EQ(state().password, QStringLiteral("secret"));

    // This second dialog is never shown; sendCommand dispatches IDOK without a button click, and
    // outcome NotSent shows that no request was made.
    LoginDlg again(account, service);
    again.setServices(fakes.services());
    ASSERT_TRUE(again.Create());
    again.control<QLineEdit>(LoginDlg::UserNameEdit)->setText("alice");
    again.sendCommand(platform::IDOK); // empty password
    EXPECT_EQ(again.result(), platform::IDOK);
    EXPECT_EQ(again.loginResult.outcome, LoginResult::NotSent);
    EXPECT_EQ(state().userName, QStringLiteral("alice"));
    EXPECT_EQ(state().password, QString());

    // Neither dialog reached the server, and each recorded one failure box in the shared fakes, so
    // there are two in all.
    EXPECT_TRUE(server.targets().isEmpty());
    ASSERT_EQ(fakes.messageBox.shown.size(), 2u);
    EXPECT_EQ(fakes.messageBox.shown[0].text, kLoginFailed);
    EXPECT_EQ(fakes.messageBox.shown[1].text, kLoginFailed);
}

// The same dialog is clicked twice, first with the clipboard available and then held. The message
// claims the copy in both passes, the content changes only in the first, and writes is checked
// after both to be 1.
TEST_F(LoginDlgTest, ContactSupportCopiesTheNumberAndTellsSo)
{
    for (const bool clipboardFree : {true, false}) {
        SCOPED_TRACE(clipboardFree ? "clipboard free" : "clipboard held elsewhere");
        fakes.messageBox.shown.clear();
        fakes.clipboard.available = clipboardFree;
        fakes.clipboard.content = "before";
        Click(dialog, LoginDlg::SupportButton);

        EXPECT_EQ(fakes.clipboard.content, clipboardFree ? kSupportQq : QStringLiteral("before"));
        ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
        const platform::MessageBoxRequest &shown = fakes.messageBox.shown[0];
        EXPECT_EQ(shown.text, QStringLiteral("客服QQ是:") + kSupportQq +
                                  QStringLiteral("  号码已经自动复制到你的剪贴板"));
        EXPECT_EQ(shown.caption, QStringLiteral("提示"));
        EXPECT_EQ(shown.icon, MessageIcon::None);
        EXPECT_EQ(shown.buttons, platform::MessageButtons::Ok);
        // The support button leaves the dialog open with no result set.
        EXPECT_TRUE(stillOpen());
    }
    EXPECT_EQ(fakes.clipboard.writes, 1);
    // The support number must be non-empty and made of ASCII digits only.
    EXPECT_FALSE(kSupportQq.isEmpty());
    EXPECT_TRUE(
        std::all_of(kSupportQq.begin(), kSupportQq.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }));
}

// The account dialog runs modally inside the button's click handler, so only a ModalDriver can act
// on it. findChild works because the dialog is created as a child of the login dialog.
TEST_F(LoginDlgTest, AccountButtonRunsTheAccountDialogAndStaysOpen)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0"); });
    useServer(server);

    // First opened and cancelled, then used to create an account.
    QString title, qqBox;
    {
        // The first pass reads the title and the hint prefilled in the number box, then cancels,
        // so no request may follow.
        ModalDriver driver([&] { return dialog.findChild<CAccountAddDlg *>() != nullptr; },
                           [&] {
                               auto *add = dialog.findChild<CAccountAddDlg *>();
                               title = add->windowTitle();
                               qqBox = add->itemText(CAccountAddDlg::QqEdit);
                               Click(*add, platform::IDCANCEL);
                           });
        Click(dialog, LoginDlg::NewAccountButton);
        EXPECT_TRUE(driver.acted);
        EXPECT_FALSE(driver.timedOut);
    }
    EXPECT_EQ(title, QStringLiteral("创建账号"));
    EXPECT_EQ(qqBox, kQqHint);
    // The child is gone once closed, so the second pass's findChild finds a new instance, not the
    // cancelled one.
    EXPECT_EQ(dialog.findChild<CAccountAddDlg *>(), nullptr) << "destroyed once closed";
    EXPECT_TRUE(server.targets().isEmpty());
    EXPECT_TRUE(stillOpen());

    {
        // Passwords match and every box is filled, so the account dialog sends its one request and
        // reports in an information box.
        ModalDriver driver([&] { return dialog.findChild<CAccountAddDlg *>() != nullptr; },
                           [&] {
                               auto *add = dialog.findChild<CAccountAddDlg *>();
                               add->control<QLineEdit>(CAccountAddDlg::UserNameEdit)->setText("frank");
                               add->control<QLineEdit>(CAccountAddDlg::PasswordEdit)->setText("pw1");
                               add->control<QLineEdit>(CAccountAddDlg::RepeatEdit)->setText("pw1");
                               add->control<QLineEdit>(CAccountAddDlg::QqEdit)->setText("12345");
                               Click(*add, platform::IDOK);
                           });
        Click(dialog, LoginDlg::NewAccountButton);
        EXPECT_TRUE(driver.acted);
        EXPECT_FALSE(driver.timedOut);
    }
    ASSERT_EQ(server.targets().size(), 1);
    EXPECT_TRUE(server.targets().front().startsWith(kAccountAddPath));
    // The account dialog reports through the login dialog's services.
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_EQ(fakes.messageBox.shown[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(fakes.messageBox.shown[0].icon, MessageIcon::Information);
    // The new account is not logged in; the user types it into the login dialog.
    EXPECT_TRUE(stillOpen());
    EXPECT_TRUE(box(LoginDlg::UserNameEdit)->text().isEmpty());
    // Creating an account is not a login: loginCode stays at -1 and no user name is stored.
    EXPECT_EQ(state().loginCode, -1);
    EXPECT_TRUE(state().userName.isEmpty());
}
