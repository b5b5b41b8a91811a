/*
 * Puts addresses into one form so that equal places compare as equal texts. gameAddress resolves a
 * link against its page and keeps only http(s) with a host, then drops default ports, the fragment
 * and the outer slashes.
 */
#include "webproto/WebAddress.h"

namespace WebAddress {

QString trimSlashes(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

QString gameAddress(const QString &link, const QUrl &page)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty())
        return QString();
    QUrl url = page.resolved(QUrl(trimmed));
    // QUrl lower-cases the scheme and the host as it parses them.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return QString();
    if ((scheme == QLatin1String("http") && url.port() == 80) ||
        (scheme == QLatin1String("https") && url.port() == 443))
        url.setPort(-1);
    return trimSlashes(url.toString(QUrl::RemoveFragment));
}

} // namespace WebAddress
