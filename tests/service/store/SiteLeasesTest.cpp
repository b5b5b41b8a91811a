// Collectors sharing a database split its sites through claims: on a
// server database by leases in the database, on a file every site is the
// one collector's.
#include "service/store/SiteLeases.h"

#include "service/store/Database.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/StoreResults.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <thread>
#include <vector>

using namespace ServiceTest;

namespace {

const QString kSite = QStringLiteral("开服站");

// "mine" or the holder the claim was refused for.
QString claimedBy(SiteClaims &claims, const QString &site, qint64 leaseSecs = 60)
{
    const SiteClaim claim = found(claims.claim(site, leaseSecs));
    return claim.mine ? QStringLiteral("mine") : claim.holder;
}

class SiteLeasesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!scratch.available())
            GTEST_SKIP() << scratch.why().toStdString();
        ASSERT_TRUE(first.open(scratch.address())) << first.errorString().toStdString();
        ASSERT_TRUE(second.open(scratch.address())) << second.errorString().toStdString();
    }

    // Seconds from the server's now to the lease's end.
    double secondsLeft(const QString &site)
    {
        QSqlQuery query(first.handle());
        query.prepare(QStringLiteral(
            "SELECT extract(epoch FROM expires_at - now()) FROM site_leases WHERE site = :site"));
        query.bindValue(QStringLiteral(":site"), site);
        EXPECT_TRUE(query.exec() && query.next()) << "no lease of " << site.toStdString();
        return query.value(0).toDouble();
    }
    // As if the lease's time had run out.
    void expire(const QString &site)
    {
        QSqlQuery query(first.handle());
        query.prepare(QStringLiteral(
            "UPDATE site_leases SET expires_at = now() - interval '1 second' WHERE site = :site"));
        query.bindValue(QStringLiteral(":site"), site);
        ASSERT_TRUE(query.exec());
        ASSERT_EQ(query.numRowsAffected(), 1);
    }

    ScratchDatabase scratch{Backend::Postgres};
    Database first;
    Database second;
};

TEST_F(SiteLeasesTest, AClaimHoldsUntilItsLeaseRunsOutOrItIsGivenUp)
{
    SiteLeases a(first, QStringLiteral("host-a:1:aaaa"));
    SiteLeases b(second, QStringLiteral("host-b:2:bbbb"));

    // A free site is the first claimer's for the lease asked for, by the
    // server's clock; the holder claims it again, the other is told whose.
    EXPECT_EQ(claimedBy(a, kSite, 40), QStringLiteral("mine"));
    EXPECT_NEAR(secondsLeft(kSite), 40, 5);
    EXPECT_EQ(claimedBy(b, kSite), QStringLiteral("host-a:1:aaaa"));
    EXPECT_EQ(claimedBy(a, kSite, 20), QStringLiteral("mine"));
    EXPECT_NEAR(secondsLeft(kSite), 20, 5);

    // Run out: the other takes it over.
    expire(kSite);
    EXPECT_EQ(claimedBy(b, kSite), QStringLiteral("mine"));
    EXPECT_EQ(claimedBy(a, kSite), QStringLiteral("host-b:2:bbbb"));

    // Kept after a collection: for that long from now, and only by its
    // holder.
    b.keep(kSite, 300);
    EXPECT_NEAR(secondsLeft(kSite), 300, 5);
    a.keep(kSite, 0);
    a.release(kSite);
    EXPECT_NEAR(secondsLeft(kSite), 300, 5) << "the other collector changed the lease";
    EXPECT_EQ(claimedBy(a, kSite), QStringLiteral("host-b:2:bbbb"));
    b.keep(kSite, 0);
    EXPECT_EQ(claimedBy(a, kSite), QStringLiteral("mine")) << "a claim kept for no time is over";

    // Given up: the other's at once.
    a.release(kSite);
    EXPECT_EQ(claimedBy(b, kSite), QStringLiteral("mine"));

    // Each site by itself.
    EXPECT_EQ(claimedBy(a, QStringLiteral("另一站")), QStringLiteral("mine"));
    EXPECT_EQ(claimedBy(b, QStringLiteral("另一站")), QStringLiteral("host-a:1:aaaa"));
}

TEST_F(SiteLeasesTest, OfManyClaimsAtOnceExactlyOneWinsEachSite)
{
    constexpr int kClaimers = 6;
    constexpr int kSites = 40;
    const QString address = scratch.address();
    std::latch ready(kClaimers);
    std::vector<std::vector<QString>> won(kClaimers);
    std::vector<QString> failures(kClaimers);
    std::vector<std::thread> claimers;
    for (int c = 0; c < kClaimers; ++c) {
        claimers.emplace_back([&, c] {
            Database db;
            const bool opened = db.open(address);
            ready.arrive_and_wait();
            if (!opened) {
                failures[c] = db.errorString();
                return;
            }
            SiteLeases claims(db, QStringLiteral("claimer %1").arg(c));
            for (int s = 0; s < kSites; ++s) {
                const QString site = QStringLiteral("站%1").arg(s);
                const StoreResult<SiteClaim> claim = claims.claim(site, 60);
                if (!claim.isFound())
                    failures[c] = claim.error();
                else if (claim->mine)
                    won[c].push_back(site);
            }
        });
    }
    for (std::thread &claimer : claimers)
        claimer.join();

    std::map<QString, QString> winners;
    for (int c = 0; c < kClaimers; ++c) {
        EXPECT_TRUE(failures[c].isEmpty()) << failures[c].toStdString();
        for (const QString &site : won[c])
            EXPECT_TRUE(winners.emplace(site, QStringLiteral("claimer %1").arg(c)).second)
                << site.toStdString() << " won twice";
    }
    EXPECT_EQ(winners.size(), size_t(kSites));
    QSqlQuery query(first.handle());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT site, holder FROM site_leases")));
    std::map<QString, QString> held;
    while (query.next())
        held[query.value(0).toString()] = query.value(1).toString();
    EXPECT_EQ(held, winners);
}

// Where claims are not shared every site is every collector's: a file, or a
// server database at a schema from before the leases.
TEST(SiteClaimsTest, OnlyAServerDatabaseWithTheLeasesSharesTheSites)
{
    const struct {
        const char *name;
        Backend backend;
        int schemaVersion;
        bool shared;
    } cases[] = {
        {"File", Backend::Sqlite, Database::kSchemaVersion, false},
        {"ServerBeforeTheLeases", Backend::Postgres, SiteLeases::kSchemaVersion - 1, false},
        {"Server", Backend::Postgres, Database::kSchemaVersion, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDatabase scratch{c.backend};
        if (!scratch.available())
            continue;
        Database one;
        Database other;
        ASSERT_TRUE(one.open(scratch.address(), c.schemaVersion)) << one.errorString().toStdString();
        ASSERT_TRUE(other.open(scratch.address(), c.schemaVersion)) << other.errorString().toStdString();
        const std::unique_ptr<SiteClaims> a = SiteLeases::claimsFor(one);
        const std::unique_ptr<SiteClaims> b = SiteLeases::claimsFor(other);
        EXPECT_EQ(claimedBy(*a, kSite), QStringLiteral("mine"));
        EXPECT_EQ(claimedBy(*b, kSite) == QStringLiteral("mine"), !c.shared);
        if (c.shared) {
            EXPECT_EQ(claimedBy(*b, kSite), a->holder());
            EXPECT_NE(a->holder(), b->holder());
        }
    }
}

} // namespace
