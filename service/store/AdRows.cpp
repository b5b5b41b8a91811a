/*
 * Reads an ad by column position from a row selected with kAdColumns, so the column list and
 * readAd must keep one order.
 */
#include "service/store/AdRows.h"

#include <QSqlQuery>
#include <QVariant>

const QString kAdColumns = QStringLiteral("a.game_web, a.site, a.ad_name, a.ip, a.open_day, a.open_slot,"
                                          " a.other_info, a.ad_count");

AdRecord readAd(const QSqlQuery &query)
{
    AdRecord ad;
    ad.gameWeb = query.value(0).toString();
    ad.site = query.value(1).toString();
    ad.adName = query.value(2).toString();
    ad.ip = query.value(3).toString();
    // The day is stored as ISO text; text that does not parse gives an invalid QDate.
    ad.openDay = QDate::fromString(query.value(4).toString(), Qt::ISODate);
    ad.openSlot = query.value(5).toString();
    ad.otherInfo = query.value(6).toString();
    ad.adCount = query.value(7).toInt();
    return ad;
}
