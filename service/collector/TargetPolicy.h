#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

// Where the collector may send a request whose address a stranger chose: an
// ad's link and wherever it leads. By default never to this machine, a
// private network or a link-local address. Through a proxy the proxy resolves
// names, so only literal addresses and "localhost" can be judged; without one
// a name is judged once it resolves.
class TargetPolicy {
public:
    TargetPolicy(bool allowPrivateTargets, bool throughProxy)
        : allowPrivate(allowPrivateTargets), proxied(throughProxy)
    {
    }

    // Why a request to this address is refused as it stands (not http(s), no
    // host, localhost, a literal address that is not public); empty when it
    // may go on.
    QString refusalOf(const QUrl &url) const;
    // Whether the name still has to be resolved and judged by
    // refusalOfResolved() before the request goes.
    bool needsResolving(const QUrl &url) const;
    // Why a name that resolved to these addresses is refused (one address
    // that is not public is enough); empty when none is refused.
    QString refusalOfResolved(const QString &host, const QList<QHostAddress> &addresses) const;

    // Loopback, private, shared (100.64/10), link-local, unspecified,
    // multicast or broadcast, IPv4 inside IPv6 judged as IPv4.
    static bool isNonPublic(const QHostAddress &address);

private:
    bool allowPrivate = false;
    bool proxied = false;
};
