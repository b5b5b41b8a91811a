#pragma once

#include <QString>
#include <QUrl>

// The form in which a web address is kept, shared by the client (the address
// dialog, the searches) and the service (the collector), so that an address a
// user watches and the game address of a collected ad meet as equal texts.
namespace WebAddress {

// The text without its leading and trailing '/' characters; white space and
// everything else stay as they are.
QString trimSlashes(const QString &text);

// The game address a link on a page names: the link resolved against the
// page's address, only http and https, with the scheme and host lower-case,
// the default port, the fragment and the trailing slashes dropped. Empty
// when the link names no http(s) address.
QString gameAddress(const QString &link, const QUrl &page);

} // namespace WebAddress
