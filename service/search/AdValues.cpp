#include "service/search/AdValues.h"

QByteArray countOrder(const QString &site, const QString &day, const QString &mark)
{
    // NUL sorts before every other byte, so the parts compare one by one.
    return site.toUtf8() + '\0' + day.toUtf8() + '\0' + mark.toUtf8();
}
