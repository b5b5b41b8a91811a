/*
 * Decides whether the collector may request a URL. refusalOf checks the scheme, the host, the
 * localhost names and literal addresses. When the host is a name and no proxy resolves it, the
 * caller resolves the name and passes the addresses to refusalOfResolved. allowPrivate lets
 * through anything with an http(s) scheme and a host, while proxied skips only the resolved-name
 * step.
 */
#include "service/collector/TargetPolicy.h"

namespace {

// Case and trailing dots are ignored, so "LocalHost.." and "a.localhost" both count.
bool isLocalhostName(const QString &host)
{
    QString name = host.toLower();
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1); // "localhost." is the same name, fully qualified
    return name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"));
}

} // namespace

bool TargetPolicy::isNonPublic(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // IPv4-mapped IPv6 too
    if (isV4) {
        const auto inNet = [v4](quint32 net, int bits) {
            return (v4 >> (32 - bits)) == (net >> (32 - bits));
        };
        return inNet(0x00000000, 8)     // "this network", 0.0.0.0 among it
               || inNet(0x0A000000, 8)  // 10/8
               || inNet(0x64400000, 10) // 100.64/10, shared address space
               || inNet(0x7F000000, 8)  // loopback
               || inNet(0xA9FE0000, 16) // link-local
               || inNet(0xAC100000, 12) // 172.16/12
               || inNet(0xC0A80000, 16) // 192.168/16
               || inNet(0xE0000000, 4)  // multicast
               || v4 == 0xFFFFFFFF;     // broadcast
    }
    // Reached for an address that is neither IPv4 nor IPv6, such as a null one, which is refused
    // as non-public.
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return true; // not an address at all
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    return address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv6) ||
           (bytes[0] & 0xFE) == 0xFC                          // unique local fc00::/7
           || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) // link-local fe80::/10
           || bytes[0] == 0xFF;                               // multicast
}

QString TargetPolicy::refusalOf(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("not an http(s) address");
    const QString host = url.host();
    if (host.isEmpty())
        return QStringLiteral("no host");
    // Scheme and host are still checked when private targets are allowed.
    if (allowPrivate)
        return {};
    if (isLocalhostName(host))
        return QStringLiteral("%1 is this machine").arg(host);
    QHostAddress literal;
    if (literal.setAddress(host) && isNonPublic(literal))
        return QStringLiteral("%1 is not a public address").arg(host);
    return {};
}

bool TargetPolicy::needsResolving(const QUrl &url) const
{
    QHostAddress literal;
    // True only for a host that is not a literal address, with neither allowPrivate nor a proxy
    // set.
    return !allowPrivate && !proxied && !literal.setAddress(url.host());
}

QString TargetPolicy::refusalOfResolved(const QString &host, const QList<QHostAddress> &addresses) const
{
    if (allowPrivate || proxied)
        return {};
    // An empty address list is refused rather than let through.
    if (addresses.isEmpty())
        return QStringLiteral("%1 does not resolve").arg(host);
    for (const QHostAddress &address : addresses) {
        if (isNonPublic(address))
            return QStringLiteral("%1 resolves to %2, not a public address").arg(host, address.toString());
    }
    return {};
}
