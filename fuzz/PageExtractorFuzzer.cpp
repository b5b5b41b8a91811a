// The collector's page reading: page bytes, in any encoding or none, through
// decoding, libxml2's HTML parser, the XPath of a fixed definition and the
// rows' conversion to ads. Properties: it never fails for a page it could
// decode, every row is an ad or a skipped row with a reason, and every ad
// has an http(s) game address and an opening time the store can hold.
#include "fuzz/FuzzSupport.h"
#include "service/collector/SiteCollection.h"
#include "service/collector/SiteDefinition.h"

#include <QByteArray>

#include <cstdint>

namespace {

using FuzzSupport::require;

const QByteArray kDefinition = R"json({"sites": [{
    "name": "星河开服网", "pages": ["http://www.xinghe.example/list/"],
    "rows": "//table[@id='kf']//tr[td] | //div[@class='item']",
    "fields": {"adName": "td[1] | span[@class='name']", "gameWeb": "(.//a/@href)[1]",
               "ip": "td[2] | span[@class='ip']", "openTime": "td[3] | span[@class='time']",
               "otherInfo": "normalize-space(td[4])"}}]})json";

const SiteDefinition &definition()
{
    static const SiteDefinitions defs = SiteDefinitions::parse(kDefinition, QStringLiteral("fuzz"));
    require(defs.loaded(), "the fixed definition loads");
    return defs.sites.first();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const SiteDefinition &site = definition();
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const PageReading reading =
        readPage(site, FetchedPage{site.pages.first(), "text/html", body}, QDate(2026, 12, 31));
    if (!reading.ok()) {
        require(reading.failure.contains(QStringLiteral("does not decode")), "only undecodable pages fail");
        return 0;
    }
    require(reading.ads.size() + reading.skipped.size() == reading.rows, "every row is an ad or skipped");
    for (const SkippedRow &row : reading.skipped)
        require(!row.reason.isEmpty(), "a skipped row says why");
    SiteCollection collection;
    collection.add(PageReading(reading));
    int counted = 0;
    for (const CollectedAd &ad : collection.ads) {
        require(ad.gameWeb.startsWith(QStringLiteral("http://")) ||
                    ad.gameWeb.startsWith(QStringLiteral("https://")),
                "a game address is http(s)");
        require(!ad.gameWeb.endsWith(u'/'), "a game address has no trailing slash");
        require(ad.open.day.isValid() && !ad.open.slot.isEmpty(), "an ad has an opening time");
        counted += ad.adCount;
    }
    require(counted == reading.ads.size(), "merged ads count every row");
    return 0;
}
