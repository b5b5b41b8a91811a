/*
 * Turns a fetched page into ads and skipped rows, and gathers the pages into one site's result.
 * readPage decodes the body with the site's encoding, extracts rows by its paths and checks each
 * row's game address and opening time. SiteCollection::add takes the readings in call order and
 * counts a repeated game address with the same opening time as one ad.
 */
#include "service/collector/SiteCollection.h"

#include "service/collector/PageDecoder.h"
#include "webproto/WebAddress.h"
#include "webproto/WebProtocol.h"

PageReading readPage(const SiteDefinition &site, const FetchedPage &page, const QDate &day)
{
    PageReading reading;
    reading.url = page.url;
    const PageDecoder::Result decoded = PageDecoder::decode(page.body, page.contentType, site.encoding);
    if (!decoded.ok()) {
        reading.failure = decoded.error;
        return reading;
    }
    const PageRows rows = extractRows(site, decoded.utf8);
    if (!rows.ok()) {
        reading.failure = rows.error;
        return reading;
    }
    reading.rows = int(rows.rows.size());
    int number = 0;
    for (const RowFields &row : rows.rows) {
        // Kept and skipped rows are both counted, so a skipped row's number is its 1-based
        // position on the page.
        ++number;
        const auto skip = [&](const QString &reason) {
            reading.skipped.append({page.url, number, row, reason});
        };
        if (row.gameWeb.isEmpty()) {
            skip(QStringLiteral("no game address"));
            continue;
        }
        const QString gameWeb = WebAddress::gameAddress(row.gameWeb, page.url);
        if (gameWeb.isEmpty()) {
            skip(QStringLiteral("game address \"%1\" is not an http(s) address").arg(row.gameWeb));
            continue;
        }
        if (gameWeb.size() > WebProtocol::kMaxAddressChars) {
            skip(QStringLiteral("game address longer than %1 characters").arg(WebProtocol::kMaxAddressChars));
            continue;
        }
        if (row.openTime.isEmpty()) {
            skip(QStringLiteral("no opening time"));
            continue;
        }
        const std::optional<OpenTime> open = OpenTime::parse(row.openTime, day);
        if (!open) {
            skip(QStringLiteral("opening time \"%1\" is not understood").arg(row.openTime));
            continue;
        }
        // adCount starts at 1 from the struct's default.
        reading.ads.append(CollectedAd{row.adName, gameWeb, row.ip, *open, row.otherInfo, site.domain});
    }
    return reading;
}

void SiteCollection::add(PageReading &&page)
{
    // A failed page keeps none of its rows, and fail replaces any earlier failure.
    if (!page.ok()) {
        fail(page.url, page.failure);
        return;
    }
    pages.append(Page{page.url, page.rows});
    skipped.append(std::move(page.skipped));
    for (CollectedAd &ad : page.ads) {
        // Address and opening text are joined by a newline. An address listed at the same opening
        // time on two pages gives one ad with adCount 2, which keeps the first listing's name, ip
        // and other info.
        const QString key = ad.gameWeb + QLatin1Char('\n') + ad.open.text();
        const auto held = adIndex.constFind(key);
        if (held != adIndex.cend()) {
            ++ads[*held].adCount;
            continue;
        }
        adIndex.insert(key, ads.size());
        ads.append(std::move(ad));
    }
}

void SiteCollection::fail(const QUrl &page, const QString &reason)
{
    failure = page.toString() + QStringLiteral(": ") + reason;
}
