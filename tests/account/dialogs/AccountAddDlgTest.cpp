/*
 * Drives the account creation dialog through its real widgets, against a canned HTTP server and
 * recorded platform services, and checks the request it sends and the message box it shows. Before
 * each test the fixture fixes the dialog's clock at kNow, sets the HTTP timeouts, and creates and
 * shows the dialog. Each test then starts a CannedHttpServer, passes it to useServer, fills the
 * boxes and presses OK, Enter or Cancel. Message boxes are not shown on screen; they land in
 * fakes.messageBox.shown, where the tests read their text, caption, icon and parent. Two
 * parameterised suites cover the server's replies and the input checks that stop any request from
 * being sent.
 */
#include "account/dialogs/AccountAddDlg.h"

#include "tests/support/CannedWebFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/RecordingServices.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QStringEncoder>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using platform::MessageIcon;

namespace {

// A fixed clock value for the fixture's dialog: it appears as time=1700000000 in the query and
// feeds ExpectedKey.
constexpr qint64 kNow = 1'700'000'000;

const QString kCreated = QStringLiteral("成功！  \n你的账号为:");
// Shown for every 200 reply whose body is not exactly "0".
const QString kTaken = QStringLiteral("账号已存在或其他未知错误！");
// Shown for HTTP error statuses and for a port with no listener.
const QString kNoServer = QStringLiteral("连接服务器失败，请稍后再试！");

// The service's key: MD5 over the GBK bytes of the raw texts, worked out here
// without the client's own digest helper.
QString ExpectedKey(const QString &user, const QString &password, qint64 time)
{
    // The encoder turns a non-ASCII character, such as the 密 in the encoding test's password, into
    // GBK bytes rather than UTF-8 before hashing, so the key only matches if the dialog hashes the
    // same bytes.
    QStringEncoder gbk("GBK");
    // The parts are joined with no separator: a fixed prefix, the user name, the password, and the
    // time as decimal seconds.
    const QByteArray bytes = gbk.encode(QStringLiteral("20160524") + user + password + QString::number(time));
    // toHex gives lowercase hex, which is compared with the decoded key value from the query.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The query's keys in the order they arrived, with their decoded values.
std::vector<std::pair<QByteArray, QString>> QueryPairs(const QByteArray &target)
{
    std::vector<std::pair<QByteArray, QString>> pairs;
    // The code takes everything after the first '?' and splits it on '&'. This only recovers the
    // pairs if the dialog encodes the '&' inside values, which the password "p&w 密=1" tests.
    for (const QByteArray &pair : target.mid(target.indexOf('?') + 1).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // Pairs stay in arrival order, so comparing the vectors checks the key order as well as
        // the values.
        pairs.emplace_back(pair.left(equals), decodeQueryValue(pair.mid(equals + 1)));
    }
    return pairs;
}

} // namespace

// Members are built in declaration order, so fakes and fakesInstalled exist before dialog is
// constructed and are destroyed after it.
class AccountAddDlgTest : public CannedWebFixture {
protected:
    void SetUp() override
    {
        CannedWebFixture::SetUp();
        service.setTimeouts(HttpTimeouts{2000ms, 5000ms});
        // With a fixed clock the time parameter and the key can be predicted;
        // KeyUsesTheCurrentTimeByDefault uses a second dialog without this clock.
        dialog.setClock([] { return kNow; });
        // A failed Create aborts the test here, before any widget lookup could dereference a
        // missing control.
        ASSERT_TRUE(dialog.Create());
        dialog.show();
    }

    // Looks the widget up by the dialog's control id, cast to QLineEdit.
    QLineEdit *box(int id) const { return dialog.control<QLineEdit>(id); }

    // Types into the boxes as a user would; a null QQ leaves the hint in place.
    void fill(const QString &user, const QString &password, const QString &repeat,
              const QString &qq = QString())
    {
        box(CAccountAddDlg::UserNameEdit)->setText(user);
        box(CAccountAddDlg::PasswordEdit)->setText(password);
        box(CAccountAddDlg::RepeatEdit)->setText(repeat);
        // A null QString() leaves the QQ hint, while "" replaces it with empty text. This is how
        // the refused cases tell "untouched hint" apart from "empty box".
        if (!qq.isNull())
            box(CAccountAddDlg::QqEdit)->setText(qq);
    }
    void clickButton(int id) { QTest::mouseClick(dialog.control<QPushButton>(id), Qt::LeftButton); }

    // result() stays 0 until the dialog is accepted or rejected, so visible with 0 means it is
    // still waiting for input.
    bool stillOpen() const { return dialog.isVisible() && dialog.result() == 0; }

    platform::RecordingServices fakes;
    platform::ServicesOverride fakesInstalled{fakes.services()};
    CAccountAddDlg dialog{service};
};

TEST_F(AccountAddDlgTest, OpensWithTheQqHintAndTheBoxLimits)
{
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("创建账号"));
    EXPECT_EQ(box(CAccountAddDlg::QqEdit)->text(), kQqHint);
    EXPECT_EQ(box(CAccountAddDlg::UserNameEdit)->text(), QString());
    EXPECT_EQ(box(CAccountAddDlg::UserNameEdit)->maxLength(), 10);
    EXPECT_EQ(box(CAccountAddDlg::PasswordEdit)->maxLength(), 10);
    EXPECT_EQ(box(CAccountAddDlg::RepeatEdit)->maxLength(), 10);
    EXPECT_EQ(box(CAccountAddDlg::QqEdit)->maxLength(), 20);
    // The password boxes use Normal echo mode, so the typed password stays readable.
    EXPECT_EQ(box(CAccountAddDlg::PasswordEdit)->echoMode(), QLineEdit::Normal) << "passwords are shown";

    // Typing into the QQ box keeps digits only.
    QLineEdit *qq = box(CAccountAddDlg::QqEdit);
    // The box starts out holding the hint, so it is cleared before typing.
    qq->clear();
    // Keystrokes go through the box one by one; letters, '-' and the space are dropped, and
    // "12a3-4 5" leaves "12345".
    QTest::keyClicks(qq, QStringLiteral("12a3-4 5"));
    EXPECT_EQ(qq->text(), QStringLiteral("12345"));
}

TEST_F(AccountAddDlgTest, RequestCarriesTheKeyAndEncodedValues)
{
    // A 200 reply with body "0" is the only success reply, so the dialog accepts and shows the
    // success text.
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0"); });
    useServer(server);
    // "&", a space and a Chinese character must survive the trip.
    const QString password = QStringLiteral("p&w 密=1");
    // The password holds '&', a space, a Chinese character and '=', each of which could break a
    // naively built query.
    fill("alice7", password, password, "123456789");
    clickButton(platform::IDOK);

    ASSERT_EQ(server.targets().size(), 1);
    const QByteArray target = server.targets().front();
    // A raw prefix check: the parameters must start in the order time, user, pass, with plain
    // values unencoded.
    EXPECT_TRUE(target.startsWith("/tongji/account_add_1_1.asp?time=1700000000&user=alice7&pass="))
        << target.constData();
    const std::vector<std::pair<QByteArray, QString>> expected = {
        {"time", "1700000000"}, {"user", "alice7"},
        {"pass", password},     {"key", ExpectedKey("alice7", password, kNow)},
        {"qq", "123456789"},
    };
    // After decoding, the values must equal the typed ones, with key after pass and qq last.
    EXPECT_EQ(QueryPairs(target), expected);
    // No raw space may appear in the request target; the password's space must be encoded.
    EXPECT_FALSE(target.contains(' '));

    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    // The success text repeats the password exactly as typed.
    EXPECT_EQ(fakes.messageBox.shown[0].text, kCreated + "alice7\n密码为:" + password);
}

TEST_F(AccountAddDlgTest, KeyUsesTheCurrentTimeByDefault)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0"); });
    useServer(server);
    // fresh is never shown, and sendCommand runs its OK handler directly.
    CAccountAddDlg fresh(service); // its own clock, not the fixture's fixed one
    ASSERT_TRUE(fresh.Create());
    fresh.control<QLineEdit>(CAccountAddDlg::UserNameEdit)->setText("bob");
    fresh.control<QLineEdit>(CAccountAddDlg::PasswordEdit)->setText("pw");
    fresh.control<QLineEdit>(CAccountAddDlg::RepeatEdit)->setText("pw");
    fresh.control<QLineEdit>(CAccountAddDlg::QqEdit)->setText("10001");

    // Reading the clock before and after the command brackets the dialog's own reading, to
    // whole-second resolution.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    fresh.sendCommand(platform::IDOK);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    ASSERT_EQ(server.targets().size(), 1);
    const QByteArray target = server.targets().front();
    const qint64 time = QueryParameter(target, "time").toLongLong();
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    // The key is recomputed from the time actually sent, proving the same time value feeds both
    // parameters.
    EXPECT_EQ(QueryParameter(target, "key"), ExpectedKey("bob", "pw", time));
    EXPECT_EQ(fresh.result(), platform::IDOK);
}

struct ReplyCase {
    const char *name;
    CannedHttpServer::Reply reply;
    QString text; // null: the success text
    QString caption;
    MessageIcon icon;
    // Only the Created row closes the dialog; every failing row keeps it open with the input
    // intact.
    bool closes;
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class AccountAddReply : public AccountAddDlgTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(AccountAddReply, ShowsItsOutcome)
{
    const ReplyCase &c = GetParam();
    // The lambda captures c by reference; GetParam's object outlives the server within the test.
    CannedHttpServer server([&](const QByteArray &) { return c.reply; });
    useServer(server);
    fill("carol", "Pass1", "Pass1", "55555");
    clickButton(platform::IDOK);

    EXPECT_EQ(server.targets().size(), 1);
    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    const platform::MessageBoxRequest &shown = fakes.messageBox.shown[0];
    EXPECT_EQ(shown.text, c.text.isNull() ? kCreated + "carol\n密码为:Pass1" : c.text);
    EXPECT_EQ(shown.caption, c.caption);
    EXPECT_EQ(shown.icon, c.icon);
    EXPECT_EQ(shown.buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(shown.parent, &dialog);
    if (c.closes) {
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), platform::IDOK);
    } else {
        EXPECT_TRUE(stillOpen());
        // Input is kept after a failed reply so the user can resend without retyping.
        EXPECT_EQ(box(CAccountAddDlg::UserNameEdit)->text(), QStringLiteral("carol")) << "input kept";
    }
}

using R = CannedHttpServer;
// Success means status 200 and a body of exactly "0"; "0 ", "00", "" and "1" all give kTaken. A
// 500 reply with body "0" still gives kNoServer, so the status is judged before the body.
INSTANTIATE_TEST_SUITE_P(
    AccountAdd, AccountAddReply,
    ::testing::Values(
        ReplyCase{"Created", R::ok("0"), QString(), "提示", MessageIcon::Information, true},
        ReplyCase{"OtherCode", R::ok("1"), kTaken, "错误", MessageIcon::Stop, false},
        ReplyCase{"EmptyReply", R::ok(""), kTaken, "错误", MessageIcon::Stop, false},
        ReplyCase{"ZeroWithTail", R::ok("0 "), kTaken, "错误", MessageIcon::Stop, false},
        ReplyCase{"DoubleZero", R::ok("00"), kTaken, "错误", MessageIcon::Stop, false},
        ReplyCase{"ServerError", R::withStatus(500, "0"), kNoServer, "错误", MessageIcon::Stop, false},
        ReplyCase{"NotFound", R::withStatus(404, ""), kNoServer, "错误", MessageIcon::Stop, false}),
    CaseName());

TEST_F(AccountAddDlgTest, NoServerStaysOpen)
{
    quint16 closedPort;
    {
        CannedHttpServer gone([](const QByteArray &) { return CannedHttpServer::ok("0"); });
        closedPort = gone.port();
    }
    // The endpoint is set directly, because there is no live server to pass to useServer.
    service.setEndpoint("127.0.0.1", closedPort);
    fill("carol", "Pass1", "Pass1", "55555");
    clickButton(platform::IDOK);

    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_EQ(fakes.messageBox.shown[0].text, kNoServer);
    EXPECT_EQ(fakes.messageBox.shown[0].caption, QStringLiteral("错误"));
    EXPECT_EQ(fakes.messageBox.shown[0].icon, MessageIcon::Stop);
    EXPECT_TRUE(stillOpen());

    // The user may try again once the service answers.
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0"); });
    useServer(server);
    // The retry reuses the values left in the boxes; one request is sent and the dialog is
    // accepted.
    clickButton(platform::IDOK);
    EXPECT_EQ(server.targets().size(), 1);
    EXPECT_EQ(dialog.result(), platform::IDOK);
}

struct RefusedCase {
    const char *name;
    // A null qq keeps the hint, as fill() does.
    QString user, password, repeat, qq; // null QQ: the hint left in place
    QString message;
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class AccountAddRefused : public AccountAddDlgTest, public ::testing::WithParamInterface<RefusedCase> {};

// Every refused case shows a Stop box, sends no request and leaves the dialog open.
TEST_P(AccountAddRefused, ShowsTheCheckAndMakesNoRequest)
{
    const RefusedCase &c = GetParam();
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0"); });
    useServer(server);
    fill(c.user, c.password, c.repeat, c.qq);
    clickButton(platform::IDOK);

    ASSERT_EQ(fakes.messageBox.shown.size(), 1u);
    EXPECT_EQ(fakes.messageBox.shown[0].text, c.message);
    EXPECT_EQ(fakes.messageBox.shown[0].caption, QStringLiteral("错误"));
    EXPECT_EQ(fakes.messageBox.shown[0].icon, MessageIcon::Stop);
    EXPECT_TRUE(server.targets().isEmpty());
    EXPECT_TRUE(stillOpen());
}

// Several rows carry two faults. NothingTyped leaves the hint yet reports the empty-box message,
// and MismatchBeforeBadUserName reports the mismatch before the '_' in the user name. Both follow
// the order pinned down in AccountChecksTest.
INSTANTIATE_TEST_SUITE_P(
    AccountAdd, AccountAddRefused,
    ::testing::Values(
        RefusedCase{"NothingTyped", "", "", "", QString(), "输入有误，请确认！"},
        RefusedCase{"UntouchedQqHint", "dave", "pw1", "pw1", QString(), "QQ输入不正确请确认！"},
        RefusedCase{"FourDigitQq", "dave", "pw1", "pw1", "1234", "QQ号码必须为全数字！"},
        RefusedCase{"MismatchBeforeBadUserName", "da_ve", "pw1", "pw2", "12345",
                    "两次输入密码不一致，请重新输入！"},
        RefusedCase{"ChineseUserName", "大卫", "pw1", "pw1", "12345", "账号必须以英文字母和数字组成！"},
        RefusedCase{"UserNameEqualsPassword", "dave1", "dave1", "dave1", "12345", "账号密码不能一样！"}),
    CaseName());

TEST_F(AccountAddDlgTest, EnterInABoxActsLikeOk)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0"); });
    useServer(server);
    fill("erin", "pw1", "pw1", "12345");
    // Return in the QQ box takes the same path as clicking OK: one request and IDOK.
    QTest::keyClick(box(CAccountAddDlg::QqEdit), Qt::Key_Return);

    EXPECT_EQ(server.targets().size(), 1);
    EXPECT_EQ(dialog.result(), platform::IDOK);
}

TEST_F(AccountAddDlgTest, CancelMakesNoRequest)
{
    CannedHttpServer server([](const QByteArray &) { return CannedHttpServer::ok("0"); });
    useServer(server);
    fill("erin", "pw1", "pw1", "12345");
    // Cancel closes with IDCANCEL before any check or request, so no message box appears.
    clickButton(platform::IDCANCEL);

    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), platform::IDCANCEL);
    EXPECT_TRUE(server.targets().isEmpty());
    EXPECT_TRUE(fakes.messageBox.shown.empty());
}
