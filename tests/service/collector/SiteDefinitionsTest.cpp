/*
 * Checks how SiteDefinitions turns a sites JSON document into site definitions. The sample file is
 * loaded from disk and its values and defaults are checked. Single-site documents built by oneSite
 * are parsed from memory to see optional values either taken or left unset. A parameterised suite
 * feeds faulty documents to parse, and each must be refused as a whole, with an error that begins
 * with the file's name and holds the reason. A file that cannot be read is refused under the path
 * it was given.
 */
#include "service/collector/SiteDefinition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name handed to parse beside the JSON bytes; the refusal tests expect every error to begin
// with it and a colon.
const QString kFile = QStringLiteral("sites.json");

// Builds a document with one valid site that holds only the required members. members is appended
// inside the site object after fields, behind a comma only when it is not empty. For example,
// oneSite(R"("every": 9)") ends in ..."openTime": "td[2]"}, "every": 9}]}, and oneSite("") is the
// plain valid site.
QByteArray oneSite(const QByteArray &members)
{
    // The raw string stops after the fields object; the site's own brace and the closing of the
    // list and the document come from the trailing "}]}".
    return R"({"sites": [{"name": "甲站", "pages": ["http://www.jia.example/"], "rows": "//tr[td]",
        "fields": {"gameWeb": "td[1]/a/@href", "openTime": "td[2]"})" +
           (members.isEmpty() ? QByteArray() : ", " + members) + "}]}";
}

// Loads the sample file found under KESTREL_COLLECTOR_PAGES; the test depends on that file holding
// four sites in this order, with the values checked below.
TEST(SiteDefinitionsTest, TheSampleFileLoadsWithItsDefaults)
{
    const SiteDefinitions defs = SiteDefinitions::load(QStringLiteral(KESTREL_COLLECTOR_PAGES "/sites.json"));
    // The error is streamed on failure so that a broken sample file shows why it was refused.
    ASSERT_TRUE(defs.loaded()) << defs.error.toStdString();
    ASSERT_EQ(defs.sites.size(), 4);
    const SiteDefinition &xinghe = defs.sites[0];
    EXPECT_EQ(xinghe.name, QStringLiteral("星河开服网"));
    EXPECT_EQ(xinghe.everySecs, 60);
    EXPECT_EQ(xinghe.fields.otherInfo.text(), QStringLiteral("td[4]"));
    const SiteDefinition *zhaofu = defs.find(QStringLiteral("找服网"));
    ASSERT_TRUE(zhaofu);
    EXPECT_EQ(zhaofu->domain, QStringLiteral("www.zhaofu.example")) << "the first page's host";
    EXPECT_EQ(zhaofu->everySecs, SiteDefinition::kDefaultEverySecs);
    EXPECT_EQ(zhaofu->encoding, QStringLiteral("auto"));
    EXPECT_TRUE(zhaofu->follow);
    // The third site lists two pages, so one site may be read from more than one address.
    EXPECT_EQ(defs.sites[2].pages.size(), 2);
}

// Fields absent from the fields object must come back null, and the four optional site members
// given here must be taken as written, including a domain that differs from the page's host.
TEST(SiteDefinitionsTest, OptionalFieldsStayUnsetAndValuesAreTaken)
{
    const SiteDefinitions defs = SiteDefinitions::parse(
        oneSite(R"("domain": "jia.example", "every": 10, "encoding": "gb2312", "follow": false)"), kFile);
    ASSERT_TRUE(defs.loaded()) << defs.error.toStdString();
    const SiteDefinition &site = defs.sites.first();
    // adName and ip are not in oneSite's fields object, while gameWeb is.
    EXPECT_TRUE(site.fields.adName.isNull());
    EXPECT_TRUE(site.fields.ip.isNull());
    EXPECT_FALSE(site.fields.gameWeb.isNull());
    EXPECT_EQ(site.domain, QStringLiteral("jia.example"));
    // 10 is accepted here while 9 is refused in EveryTooShort, so ten seconds is the shortest
    // interval the parser allows.
    EXPECT_EQ(site.everySecs, 10);
    EXPECT_EQ(site.encoding, QStringLiteral("gb2312"));
    EXPECT_FALSE(site.follow);
}

// One faulty document: name becomes the test's suffix, json is what parse gets, and reason must
// appear somewhere in the error.
struct RefusalCase {
    const char *name;
    QByteArray json;
    QString reason; // a part of the error after the file's name
};

// Runs RefusesTheWholeFileWithWhereAndWhy once for each RefusalCase listed below.
class SiteDefinitionsRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(SiteDefinitionsRefusalTest, RefusesTheWholeFileWithWhereAndWhy)
{
    const RefusalCase &c = GetParam();
    const SiteDefinitions defs = SiteDefinitions::parse(c.json, kFile);
    // A refusal shows in three ways, all checked: loaded() is false, sites is empty, and the error
    // names the file and then the reason.
    EXPECT_FALSE(defs.loaded());
    EXPECT_TRUE(defs.sites.isEmpty()) << "nothing of a refused file is kept";
    // The prefix is kFile followed by ": ", the same form load uses with a path in
    // AFileThatCannotBeReadIsRefusedByName.
    EXPECT_TRUE(defs.error.startsWith(kFile + QStringLiteral(": "))) << defs.error.toStdString();
    EXPECT_TRUE(defs.error.contains(c.reason)) << defs.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, SiteDefinitionsRefusalTest,
    testing::Values(
        RefusalCase{"NotJson", "{\"sites\": [\n  {\"name\": }]}", QStringLiteral("not JSON (")},
        RefusalCase{"NotJsonSaysWhere", "{\"sites\": [\n  {\"name\": }]}", QStringLiteral("line 2, column")},
        RefusalCase{"NoSitesList", R"({"site": []})", QStringLiteral("\"sites\" list")},
        RefusalCase{"EmptySitesList", R"({"sites": []})", QStringLiteral("is empty")},
        RefusalCase{"SiteNotAnObject", R"({"sites": [3]})", QStringLiteral("site #1: must be an object")},
        RefusalCase{"NoName", R"({"sites": [{"pages": ["http://a.example/"]}]})",
                    QStringLiteral("site #1: \"name\" is missing")},
        RefusalCase{"NoPages", R"({"sites": [{"name": "乙站", "rows": "//tr"}]})",
                    QStringLiteral("site 乙站: \"pages\" is missing")},
        RefusalCase{"EmptyPages", R"({"sites": [{"name": "乙站", "pages": []}]})",
                    QStringLiteral("one or more addresses")},
        RefusalCase{"PageNotHttp", R"({"sites": [{"name": "乙站", "pages": ["ftp://a.example/"]}]})",
                    QStringLiteral("page \"ftp://a.example/\" is not an http(s) address")},
        RefusalCase{"NoRows", R"({"sites": [{"name": "乙站", "pages": ["http://a.example/"]}]})",
                    QStringLiteral("\"rows\" is missing")},
        RefusalCase{"RowsDoNotCompile",
                    R"({"sites": [{"name": "乙站", "pages": ["http://a.example/"], "rows": "//tr[",
                        "fields": {"gameWeb": "a/@href", "openTime": "td"}}]})",
                    QStringLiteral("site 乙站: \"rows\" \"//tr[\" does not compile")},
        RefusalCase{"NoFields",
                    R"({"sites": [{"name": "乙站", "pages": ["http://a.example/"], "rows": "//tr"}]})",
                    QStringLiteral("\"fields\" is missing")},
        RefusalCase{"NoGameWeb",
                    R"({"sites": [{"name": "乙站", "pages": ["http://a.example/"], "rows": "//tr",
                        "fields": {"openTime": "td"}}]})",
                    QStringLiteral("\"gameWeb\" is missing")},
        RefusalCase{"NoOpenTime",
                    R"({"sites": [{"name": "乙站", "pages": ["http://a.example/"], "rows": "//tr",
                        "fields": {"gameWeb": "a/@href"}}]})",
                    QStringLiteral("\"openTime\" is missing")},
        RefusalCase{"FieldDoesNotCompile", oneSite("").replace("\"td[2]\"", "\"td[2]]\""),
                    QStringLiteral("\"openTime\" \"td[2]]\" does not compile")},
        RefusalCase{"UnknownField", oneSite("").replace("\"openTime\"", "\"openTime\": \"td\", \"openTme\""),
                    QStringLiteral("unknown field \"openTme\"")},
        RefusalCase{"UnknownKey", oneSite(R"("evrey": 60)"), QStringLiteral("unknown key \"evrey\"")},
        RefusalCase{"EveryTooShort", oneSite(R"("every": 9)"), QStringLiteral("\"every\" is 9 s")},
        RefusalCase{"EveryNotWhole", oneSite(R"("every": 30.5)"), QStringLiteral("whole number of seconds")},
        RefusalCase{"EveryText", oneSite(R"("every": "60")"), QStringLiteral("whole number of seconds")},
        RefusalCase{"UnknownEncoding", oneSite(R"("encoding": "klingon-8")"),
                    QStringLiteral("encoding \"klingon-8\" is unknown")},
        RefusalCase{"FollowNotBool", oneSite(R"("follow": "yes")"),
                    QStringLiteral("\"follow\" must be true or false")},
        RefusalCase{"EmptyDomain", oneSite(R"("domain": "")"), QStringLiteral("\"domain\" must be a text")},
        RefusalCase{"GoodThenBad",
                    R"({"sites": [{"name": "甲站", "pages": ["http://a.example/"], "rows": "//tr",
                        "fields": {"gameWeb": "a/@href", "openTime": "td"}},
                        {"name": "乙站", "pages": ["http://b.example/"], "rows": "//tr",
                        "fields": {"gameWeb": "a/@href", "openTime": "td"}, "every": 5}]})",
                    QStringLiteral("site 乙站: \"every\" is 5 s")},
        RefusalCase{"SameNameTwice",
                    R"({"sites": [{"name": "甲站", "pages": ["http://a.example/"], "rows": "//tr",
                        "fields": {"gameWeb": "a/@href", "openTime": "td"}},
                        {"name": "甲站", "pages": ["http://b.example/"], "rows": "//tr",
                        "fields": {"gameWeb": "a/@href", "openTime": "td"}}]})",
                    QStringLiteral("site 甲站: the name is used twice")}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// When the file cannot be opened, the path given to load prefixes the error, just as kFile does
// for parse.
TEST(SiteDefinitionsTest, AFileThatCannotBeReadIsRefusedByName)
{
    const SiteDefinitions defs = SiteDefinitions::load(QStringLiteral("/nonexistent/sites.json"));
    EXPECT_FALSE(defs.loaded());
    EXPECT_TRUE(defs.error.startsWith(QStringLiteral("/nonexistent/sites.json: ")))
        << defs.error.toStdString();
}

} // namespace
