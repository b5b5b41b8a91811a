/*
 * Checks that account passwords are kept only as salted hashes that carry their own scheme and
 * round count, and that they are verified against those hashes. The PasswordHash tests call make,
 * matches and isHash directly, including values made with other rounds and malformed stored
 * strings. The PasswordStorage tests go through a Database on a temporary file and an
 * AccountStore, and storedPassword reads the raw column to see what was actually written. The
 * remaining tests open a file created at an older schema, then try both login paths of a running
 * LocalService with a right and a wrong password.
 */
#include "service/store/AccountStore.h"
#include "service/store/Database.h"
#include "service/store/PasswordHash.h"
#include "tests/support/ServiceTestSupport.h"
#include "tests/support/StoreResults.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ServiceTest;

namespace {

// Reads the password column directly, bypassing AccountStore, so a test sees exactly what was
// written. Returns an empty QString when the query fails or no row has that user, and the empty
// value then fails isHash.
QString storedPassword(const Database &db, const QString &user)
{
    QSqlQuery query(db.handle());
    query.prepare(QStringLiteral("SELECT password FROM accounts WHERE user = ?"));
    query.addBindValue(user);
    if (!query.exec() || !query.next())
        return {};
    return query.value(0).toString();
}

TEST(PasswordHash, SaltedPerValueAndCheckedWithItsOwnRounds)
{
    // The constructor argument sets the rounds used by make; 2000 here against 10 below shows that
    // matches, being static, must take the rounds from the stored value itself.
    const PasswordHash strong(2000);
    const QString a = strong.make(QStringLiteral("secret1"));
    const QString b = strong.make(QStringLiteral("secret1"));
    EXPECT_FALSE(a.contains(QStringLiteral("secret1")));
    EXPECT_NE(a, b); // a fresh salt each time
    EXPECT_TRUE(PasswordHash::matches(a, QStringLiteral("secret1")));
    EXPECT_TRUE(PasswordHash::matches(b, QStringLiteral("secret1")));
    EXPECT_FALSE(PasswordHash::matches(a, QStringLiteral("secret2")));
    EXPECT_FALSE(PasswordHash::matches(a, QStringLiteral("Secret1")));
    // Made with other rounds, still checked right.
    const QString weak = PasswordHash(10).make(QStringLiteral("密码"));
    // A non-ASCII password and a one-character prefix of it check that the whole text is hashed
    // and not cut.
    EXPECT_TRUE(PasswordHash::matches(weak, QStringLiteral("密码")));
    EXPECT_FALSE(PasswordHash::matches(weak, QStringLiteral("密")));
}

TEST(PasswordHash, ValuesThatAreNoHashNeverMatch)
{
    const QString good = PasswordHash(10).make(QStringLiteral("pw"));
    QString wrongRounds = good;
    // The stored form holds the rounds between dollar signs, so "$10$" becomes "$11$". The digest
    // then no longer fits the rounds it claims and must not match.
    wrongRounds.replace(QStringLiteral("$10$"), QStringLiteral("$11$"));
    // The "no rounds" case keeps good's fields from the fourth '$'-separated one onward behind an
    // empty rounds field, and "digest cut" drops the last four characters.
    const struct {
        const char *name;
        QString stored;
    } cases[] = {
        {"clear text equal to the password", QStringLiteral("pw")},
        {"empty", QString()},
        {"other scheme", QString(good).replace(QStringLiteral("pbkdf2-sha256"), QStringLiteral("md5"))},
        {"rounds changed", wrongRounds},
        {"no rounds", QStringLiteral("pbkdf2-sha256$$c2FsdA==$") + good.section(QLatin1Char('$'), 3)},
        {"digest cut", good.left(good.size() - 4)},
        {"bad base64", QStringLiteral("pbkdf2-sha256$10$!!$!!")},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(PasswordHash::matches(c.stored, QStringLiteral("pw"))) << c.name;
    }
    EXPECT_FALSE(PasswordHash::isHash(QStringLiteral("pw")));
    EXPECT_TRUE(PasswordHash::isHash(good));
}

TEST(PasswordStorage, AccountsKeepOnlyAHashAndVerifyAgainstIt)
{
    QTemporaryDir dir;
    // The Database is given the hasher that writes go through; 50 rounds keep the test fast.
    Database db{PasswordHash(50)};
    ASSERT_TRUE(db.open(dir.filePath(QStringLiteral("a.sqlite"))));
    AccountStore accounts(db);
    ASSERT_TRUE(accounts.create(QStringLiteral("carol"), QStringLiteral("pw1"), QStringLiteral("12345"), 1));
    // create and save are separate write paths, and both must store a hash rather than the text.
    ASSERT_TRUE(accounts.save(sampleAccount(QStringLiteral("dave"), QStringLiteral("pw1"))));
    for (const QString &user : {QStringLiteral("carol"), QStringLiteral("dave")}) {
        const QString stored = storedPassword(db, user);
        EXPECT_TRUE(PasswordHash::isHash(stored)) << stored.toStdString();
        EXPECT_FALSE(stored.contains(QStringLiteral("pw1")));
        EXPECT_TRUE(accounts.verify(user, QStringLiteral("pw1")).isFound());
        EXPECT_FALSE(accounts.verify(user, QStringLiteral("pw2")).isFound());
    }
    // Both accounts use pw1, so different stored values show each hash got its own salt.
    EXPECT_NE(storedPassword(db, QStringLiteral("carol")), storedPassword(db, QStringLiteral("dave")));
    EXPECT_FALSE(accounts.verify(QStringLiteral("nobody"), QStringLiteral("pw1")).isFound());

    // A record read back and saved again keeps its password.
    StoreResult<AccountRecord> dave = accounts.account(QStringLiteral("dave"));
    // The record read back holds whatever is stored; verify passing after save shows that the
    // stored value still matches pw1.
    ASSERT_TRUE(dave);
    dave->notice = QStringLiteral("new notice");
    ASSERT_TRUE(accounts.save(*dave));
    EXPECT_TRUE(accounts.verify(QStringLiteral("dave"), QStringLiteral("pw1")).isFound());
}

TEST(PasswordStorage, OpeningAnOlderFileHashesPasswordsHeldInClear)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.sqlite"));
    {
        // Opened at schema version 2, and the rows are inserted with raw SQL, so the passwords sit
        // in the file as clear text.
        Database old;
        ASSERT_TRUE(old.open(path, 2));
        ASSERT_TRUE(
            old.exec(QStringLiteral("INSERT INTO accounts (user, password) VALUES ('erin', 'pw_old')")));
        ASSERT_TRUE(
            old.exec(QStringLiteral("INSERT INTO accounts (user, password) VALUES ('fay', '张三9')")));
    }
    Database db{PasswordHash(50)};
    // Opening with no version brings the file to kSchemaVersion, checked next, and the clear-text
    // passwords must come out hashed and still verifiable.
    ASSERT_TRUE(db.open(path)) << db.errorString().toStdString();
    EXPECT_EQ(found(db.schemaVersion()), Database::kSchemaVersion);
    AccountStore accounts(db);
    const struct {
        QString user;
        QString password;
    } rows[] = {{QStringLiteral("erin"), QStringLiteral("pw_old")},
                {QStringLiteral("fay"), QStringLiteral("张三9")}};
    for (const auto &row : rows) {
        EXPECT_TRUE(PasswordHash::isHash(storedPassword(db, row.user))) << row.user.toStdString();
        EXPECT_TRUE(accounts.verify(row.user, row.password).isFound()) << row.user.toStdString();
    }
}

TEST(PasswordStorage, BothLoginsAcceptTheRightPasswordOnly)
{
    LocalService service;
    ASSERT_TRUE(service.start());
    // seedAccount returns 0 on failure and a nonzero id otherwise.
    ASSERT_NE(seedAccount(service, sampleAccount(QStringLiteral("alice"), QStringLiteral("secret1"))), 0);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Each pair is a password and whether both logins must accept it.
    for (const auto &[password, accepted] :
         {std::pair{QStringLiteral("secret1"), true}, std::pair{QStringLiteral("secret2"), false}}) {
        const HttpResult web = httpGet(service.webUrl(
            QStringLiteral("/tongji/common_login_for_monitor/login.asp?") +
            QString::fromLatin1(signedQuery(QStringLiteral("alice"), password, QStringLiteral("1"), now))));
        // A web login reply beginning "0|" is an acceptance.
        EXPECT_EQ(web.text().startsWith(QStringLiteral("0|")), accepted) << web.text().toStdString();
        // A fresh data connection for each password, so the second attempt does not run on the
        // first one's session.
        DataClient client(service->dataPort());
        EXPECT_EQ(client.logIn(QStringLiteral("alice"), password), accepted);
    }
}

} // namespace
