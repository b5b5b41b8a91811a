/*
 * Shows a remote HTML page as rich text in a QTextBrowser, fetching the page and its images over
 * the network. navigate resets all page state and fetches at once, or waits for showEvent while
 * the widget is hidden. Every fetch goes through get, which filters redirects, enforces the time
 * and size limits, and tracks the reply in inFlight so cancelFetches can abort it. Each page and
 * image callback compares the address it started with against pageAddress and drops a stale
 * result. loadResource serves cached images, or queues fetchImage, which lays the page out again
 * once the image arrives.
 */
#include "app/Banner.h"

#include "webproto/WebText.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextDocument>

namespace {

// Compares exactly, so callers pass the scheme already lowercased.
bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Scans the semicolon-separated parameters for the first charset; for example `text/html;
// Charset="GBK"` gives `gbk`. mid(8) skips the eight characters of `charset=`. Returns empty when
// no parameter names a charset.
QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.toLower().startsWith("charset="))
            return item.mid(8).trimmed().replace('"', "").replace('\'', "").toLower();
    }
    return {};
}

} // namespace

TextBanner::TextBanner(std::function<platform::Services()> services, QWidget *parent)
    : TextBanner(std::move(services), Limits{}, parent)
{
}

TextBanner::TextBanner(std::function<platform::Services()> services, Limits limits, QWidget *parent)
    : QTextBrowser(parent), services(std::move(services)), limits(limits),
      network(new QNetworkAccessManager(this))
{
    // Clicks only emit anchorClicked, which onAnchorClicked filters. With no search paths, the
    // widget's own resource lookup has no directory to look in.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setSearchPaths({});
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each redirect waits until redirectAllowed is emitted; the handler in get emits it only for
    // web targets.
    network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    connect(this, &QTextBrowser::anchorClicked, this, &TextBanner::onAnchorClicked);
}

TextBanner::~TextBanner()
{
    // Disconnects and aborts outstanding replies so their finished handlers never run on a
    // destroyed banner.
    cancelFetches();
}

QUrl TextBanner::webAddress(const QUrl &url)
{
    if (!url.isValid() || !isWebScheme(url.scheme().toLower()) || url.host().isEmpty())
        return {};
    return url;
}

QString TextBanner::decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    // The GBK family of names goes through WebText::fromAnsi rather than QStringDecoder.
    if (charset == "gbk" || charset == "gb2312" || charset == "cp936" || charset == "x-gbk")
        return WebText::fromAnsi(body);
    if (!charset.isEmpty()) {
        // An unknown charset name leaves the decoder invalid, and the body then falls back to
        // UTF-8.
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

bool TextBanner::navigate(const QString &address)
{
    // Everything is cleared before the address is checked, so a refused address still empties the
    // banner and stops the old page's fetches.
    cancelFetches();
    images.clear();
    imagesAsked.clear();
    pageHtml.clear();
    clear();
    pageAddress = webAddress(QUrl(address.trimmed()));
    if (pageAddress.isEmpty()) {
        waitingForShow = false;
        return false;
    }
    // Only the latest address waits, because each call overwrites pageAddress.
    waitingForShow = !isVisible();
    if (!waitingForShow)
        fetchPage();
    return true;
}

void TextBanner::showEvent(QShowEvent *event)
{
    QTextBrowser::showEvent(event);
    // Clearing the flag first means later show events do not fetch the same page again.
    if (waitingForShow) {
        waitingForShow = false;
        fetchPage();
    }
}

QNetworkReply *TextBanner::get(const QUrl &url, std::function<void(QNetworkReply &, const QByteArray &)> done)
{
    QNetworkRequest request(url);
    // The transfer timeout is in milliseconds; at most five redirects are followed, each still
    // subject to the redirected check.
    request.setTransferTimeout(int(limits.timeout.count()));
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = network->get(request);
    // Counts every request started, including ones later aborted or cancelled.
    ++fetches;
    inFlight.emplace_back(reply);
    // A redirect is followed only to another web address.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (!webAddress(target).isEmpty())
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // Shared so the readyRead, metaDataChanged and finished handlers all see the same accumulated
    // body.
    auto body = std::make_shared<QByteArray>();
    // Checks both the bytes received and the declared Content-Length. With maxBytes at 2 MiB, a
    // header announcing 3 MiB aborts at metaDataChanged before any body is read.
    auto tooBig = [this, reply, body] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return body->size() > limits.maxBytes || (length.isValid() && length.toLongLong() > limits.maxBytes);
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooBig] {
        if (tooBig())
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooBig] {
        body->append(reply->readAll());
        if (tooBig())
            reply->abort();
    });
    // Connected with `this` as context, so cancelFetches' disconnect(this) stops it from running;
    // the other handlers use the reply as context.
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooBig, done = std::move(done)] {
        reply->deleteLater();
        // Also prunes any entries whose reply is already gone.
        std::erase_if(inFlight,
                      [reply](const QPointer<QNetworkReply> &r) { return r == reply || r.isNull(); });
        // An aborted reply is closed, so reading is skipped.
        if (reply->isOpen())
            body->append(reply->readAll());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Errors, non-200 statuses and oversize bodies all reach done as an empty body, so a real
        // 200 with zero bytes looks the same as a failure.
        if (reply->error() != QNetworkReply::NoError || status != 200 || tooBig())
            done(*reply, QByteArray());
        else
            done(*reply, *body);
    });
    return reply;
}

void TextBanner::cancelFetches()
{
    std::vector<QPointer<QNetworkReply>> replies;
    // Swapping first leaves inFlight empty before any abort runs.
    replies.swap(inFlight);
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (!reply)
            continue;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void TextBanner::fetchPage()
{
    // Captured by value; if navigate changes pageAddress before the reply lands, the result is
    // ignored.
    const QUrl asked = pageAddress;
    get(asked, [this, asked](QNetworkReply &reply, const QByteArray &body) {
        if (asked != pageAddress)
            return;
        if (body.isEmpty()) {
            // Emitted for every empty body, which covers network errors, non-200 statuses, the
            // size cap and empty pages.
            emit pageFailed(asked);
            return;
        }
        showPage(decodeBody(body, reply.header(QNetworkRequest::ContentTypeHeader).toByteArray()));
        emit pageShown(asked);
    });
}

void TextBanner::showPage(const QString &html)
{
    // Kept so fetchImage can lay the same page out again.
    pageHtml = html;
    setHtml(pageHtml);
    // The scroll bars are hidden, so the view is put back at the top on every layout.
    verticalScrollBar()->setValue(0);
}

void TextBanner::fetchImage(const QUrl &url)
{
    // The cap counts URLs asked for, not images loaded, so failed fetches also use up slots: with
    // maxImages at 16, the seventeenth distinct URL on a page is never fetched. navigate clears
    // the set.
    if (imagesAsked.contains(url) || imagesAsked.size() >= limits.maxImages)
        return;
    imagesAsked.insert(url);
    const QUrl page = pageAddress;
    get(url, [this, url, page](QNetworkReply &, const QByteArray &body) {
        if (page != pageAddress)
            return;
        QImage image;
        // An empty body or undecodable data leaves the image absent, and the page is not laid out
        // again.
        if (body.isEmpty() || !image.loadFromData(body))
            return;
        images[url] = image;
        // The page is laid out again; this time the image is there.
        showPage(pageHtml);
        emit imageShown(url);
    });
}

QVariant TextBanner::loadResource(int type, const QUrl &name)
{
    // Only images of the page, only from the web; never a local file, never a style sheet.
    if (type != QTextDocument::ImageResource || pageAddress.isEmpty())
        return {};
    const QUrl url = webAddress(pageAddress.resolved(name));
    if (url.isEmpty())
        return {};
    const auto known = images.find(url);
    if (known != images.end())
        return known->second;
    // Asked while the page is being set: fetch once laid out.
    QMetaObject::invokeMethod(
        this,
        [this, url, page = pageAddress] {
            if (page == pageAddress)
                fetchImage(url);
        },
        Qt::QueuedConnection);
    // An empty result leaves the image out of this layout.
    return {};
}

void TextBanner::onAnchorClicked(const QUrl &link)
{
    // Resolved against the page like images; a link that does not resolve to a web address does
    // nothing.
    const QUrl target = webAddress(pageAddress.resolved(link));
    if (!target.isEmpty())
        platform::shellOpen(services(), target.toString());
}

std::unique_ptr<IBanner> makeTextBanner(QWidget *parent, std::function<platform::Services()> services)
{
    return std::make_unique<TextBanner>(std::move(services), parent);
}
