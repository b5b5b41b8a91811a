/*
 * Checks that selectIdColumn runs a statement with its named placeholders bound and returns the
 * first column of every row as 64-bit ids, in the statement's order. Each test runs once on SQLite
 * and once on Postgres. Before each test, SetUp fills a fresh probe table with three rows. A
 * statement that fails must give a failure whose error starts with the label passed in, never an
 * empty list.
 */
#include "service/store/IdColumn.h"

#include "service/store/Database.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/StoreResults.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

class IdColumnTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // Without a reachable backend, such as no Postgres server, the case is skipped rather than
        // failed.
        if (!scratch.available())
            GTEST_SKIP() << scratch.why().toStdString();
        ASSERT_TRUE(db.open(scratch.address())) << db.errorString().toStdString();
        ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE probe (id BIGINT, name TEXT, n INTEGER)")));
        QSqlQuery insert(db.handle());
        // Two rows share a name that holds a quote and non-ASCII text. The id 9000000000 does not
        // fit in 32 bits, so truncation would show.
        for (const auto &[id, name, n] :
             {std::tuple<qint64, const char *, int>{5, "甲'乙", 1}, {3, "", 2}, {9000000000LL, "甲'乙", 3}}) {
            insert.prepare(QStringLiteral("INSERT INTO probe (id, name, n) VALUES (:id, :name, :n)"));
            insert.bindValue(QStringLiteral(":id"), qint64(id));
            insert.bindValue(QStringLiteral(":name"), QString::fromUtf8(name));
            insert.bindValue(QStringLiteral(":n"), n);
            ASSERT_TRUE(insert.exec());
        }
    }

    ScratchDatabase scratch{GetParam()};
    Database db;
};

INSTANTIATE_TEST_SUITE_P(Backends, IdColumnTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         CaseName());

TEST_P(IdColumnTest, ReadsTheFirstColumnWithItsPlaceholdersBound)
{
    const QString select =
        QStringLiteral("SELECT id FROM probe WHERE name = :name AND n >= :least ORDER BY id");
    // With least 2, the row with id 5 (n 1) drops out and only 9000000000 (n 3) is left.
    const struct {
        QString name;
        int least;
        std::vector<qint64> ids;
    } cases[] = {
        {QStringLiteral("甲'乙"), 0, {5, 9000000000LL}}, // quotes and non-ASCII text, beyond 32 bits
        {QStringLiteral("甲'乙"), 2, {9000000000LL}},
        {QString(), 0, {3}}, // a null text is the empty text, as elsewhere in the store
        {QStringLiteral("无"), 0, {}},
    };
    for (const auto &c : cases) {
        const StoreResult<std::vector<qint64>> ids = selectIdColumn(
            db.handle(), select, {{QStringLiteral(":name"), c.name}, {QStringLiteral(":least"), c.least}},
            QStringLiteral("probe"));
        ASSERT_TRUE(ids.isFound()) << ids.error().toStdString();
        EXPECT_EQ(*ids, c.ids) << c.name.toStdString() << " " << c.least;
    }
}

TEST_P(IdColumnTest, AFailedStatementIsAFailureNotNoRows)
{
    // The statements are an unknown table and a syntax error. Neither may be read as a query with
    // no rows.
    for (const QString &statement : {QStringLiteral("SELECT id FROM no_such_table WHERE name = :name"),
                                     QStringLiteral("SELECT id FROM probe WHERE name = :name AND")}) {
        const StoreResult<std::vector<qint64>> ids =
            selectIdColumn(db.handle(), statement, {{QStringLiteral(":name"), QStringLiteral("x")}},
                           QStringLiteral("probe"));
        EXPECT_FALSE(ids.isFound()) << statement.toStdString();
        // The label "probe" given to the call is the expected start of the error.
        EXPECT_TRUE(ids.error().startsWith(QStringLiteral("probe"))) << ids.error().toStdString();
    }
}

} // namespace
