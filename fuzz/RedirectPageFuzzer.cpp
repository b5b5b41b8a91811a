// Where a page forwards a browser: page bytes, in any encoding or none,
// through decoding, libxml2's HTML parser, the XPath of refreshes and inline
// scripts and the regular expressions on a script's text; the bytes are also
// read as a refresh's content and as a script of their own. Properties: it
// never fails, an address found is trimmed and not empty, a page that is not
// HTML by its Content-Type forwards nowhere, a refresh starts with its delay
// and a script names the location.
#include "fuzz/FuzzSupport.h"
#include "service/collector/RedirectPage.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace {

using FuzzSupport::require;

void requireAddress(const QString &address, const char *what)
{
    require(address == address.trimmed(), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const RedirectPage::Link link = RedirectPage::linkOf(body, "text/html");
    requireAddress(link.text, "a page's forward is trimmed");
    require(RedirectPage::linkOf(body, "image/png").text.isEmpty(), "what is not HTML forwards nowhere");

    const QString text = QString::fromLatin1(body);
    const QString refresh = RedirectPage::refreshUrl(text);
    requireAddress(refresh, "a refresh's address is trimmed");
    const QString content = text.trimmed();
    require(refresh.isEmpty() || (!content.isEmpty() && (content[0].isDigit() || content[0] == u'.')),
            "a refresh starts with its delay");
    const QString script = RedirectPage::scriptTarget(text);
    requireAddress(script, "a script's address is trimmed");
    require(script.isEmpty() || text.contains(QLatin1String("location")), "a script names the location");
    return 0;
}
