/*
 * Checks the address helpers against tables of inputs and expected outputs: trimSlashes on its
 * own, and gameAddress with one named case per rule, so a failure points at the rule it breaks.
 */
#include "webproto/WebAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WebAddressTest, TrimSlashesDropsSlashesAtBothEndsOnly)
{
    // Only the outer runs of slashes go, while the "//" after the scheme and any inner slash stay.
    EXPECT_EQ(WebAddress::trimSlashes(QStringLiteral("//http://www.a.com/x///")),
              QStringLiteral("http://www.a.com/x"));
    // A text made only of slashes trims to an empty string.
    EXPECT_EQ(WebAddress::trimSlashes(QStringLiteral("///")), QString());
    // A space at either end stops the trimming, so the slashes next to it stay.
    EXPECT_EQ(WebAddress::trimSlashes(QStringLiteral(" http://a.com/ ")), QStringLiteral(" http://a.com/ "))
        << "white space is not the function's to drop";
}

// One row holds the link as found on a page, the page address it resolves against, and the
// expected result.
struct GameAddressCase {
    const char *name;
    QString link;
    QString page;
    QString address; // empty: not a game address
};

class GameAddressTest : public testing::TestWithParam<GameAddressCase> {};

TEST_P(GameAddressTest, ResolvesAndNormalises)
{
    const GameAddressCase &c = GetParam();
    // The comparison is between texts, so each expected address spells out the exact normal form,
    // with its case and port.
    EXPECT_EQ(WebAddress::gameAddress(c.link, QUrl(c.page)), c.address);
}

const QString kPage = QStringLiteral("http://www.xinghe.example/list/2.html");

// A port is dropped only when it is the scheme's default, so 443 under http stays. Percent escapes
// in a query survive unchanged. Any other scheme, an empty or blank link, and an address with no
// host each give an empty result. The last argument names each test after its row's name.
INSTANTIATE_TEST_SUITE_P(
    Links, GameAddressTest,
    testing::Values(GameAddressCase{"Absolute", QStringLiteral("http://www.game.example/"), kPage,
                                    QStringLiteral("http://www.game.example")},
                    GameAddressCase{"UpperCaseSchemeAndHost", QStringLiteral("HTTP://WWW.Game.Example/Path/"),
                                    kPage, QStringLiteral("http://www.game.example/Path")},
                    GameAddressCase{"DefaultPortsDropped", QStringLiteral("http://www.game.example:80/a"),
                                    kPage, QStringLiteral("http://www.game.example/a")},
                    GameAddressCase{"HttpsDefaultPortDropped", QStringLiteral("https://www.game.example:443"),
                                    kPage, QStringLiteral("https://www.game.example")},
                    GameAddressCase{"OtherPortKept", QStringLiteral("http://www.game.example:8080/"), kPage,
                                    QStringLiteral("http://www.game.example:8080")},
                    GameAddressCase{"HttpsPortOnHttpKept", QStringLiteral("http://www.game.example:443/"),
                                    kPage, QStringLiteral("http://www.game.example:443")},
                    GameAddressCase{"RelativeToThePage", QStringLiteral("go.php?id=7"), kPage,
                                    QStringLiteral("http://www.xinghe.example/list/go.php?id=7")},
                    GameAddressCase{"RootRelative", QStringLiteral("/go/7/"), kPage,
                                    QStringLiteral("http://www.xinghe.example/go/7")},
                    GameAddressCase{"SchemeRelativeTakesThePageScheme",
                                    QStringLiteral("//www.game.example/x"),
                                    QStringLiteral("https://www.xinghe.example/"),
                                    QStringLiteral("https://www.game.example/x")},
                    GameAddressCase{"FragmentDropped", QStringLiteral("http://www.game.example/#top"), kPage,
                                    QStringLiteral("http://www.game.example")},
                    GameAddressCase{"SurroundingWhiteSpace", QStringLiteral("  http://www.game.example/\n"),
                                    kPage, QStringLiteral("http://www.game.example")},
                    GameAddressCase{"QueryKept",
                                    QStringLiteral("http://t.example/r?u=http%3A%2F%2Fg.example&s=1"), kPage,
                                    QStringLiteral("http://t.example/r?u=http%3A%2F%2Fg.example&s=1")},
                    GameAddressCase{"Javascript", QStringLiteral("javascript:void(0)"), kPage, QString()},
                    GameAddressCase{"Mail", QStringLiteral("mailto:gm@game.example"), kPage, QString()},
                    GameAddressCase{"Ftp", QStringLiteral("ftp://files.game.example/"), kPage, QString()},
                    GameAddressCase{"Empty", QString(), kPage, QString()},
                    GameAddressCase{"WhiteSpaceOnly", QStringLiteral("  "), kPage, QString()},
                    GameAddressCase{"NoHost", QStringLiteral("http:///path"), kPage, QString()}),
    [](const testing::TestParamInfo<GameAddressCase> &info) { return std::string(info.param.name); });

} // namespace
