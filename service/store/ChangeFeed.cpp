/*
 * Follows what other writers commit to the shared database and passes it on as signals. On
 * PostgreSQL, start() subscribes the driver to two notification channels, and received() gathers
 * the payloads into pending sets that flush() emits once the batch timer fires. The watchdog
 * reopens a lost connection through handle() or retries a failed subscription each second, and the
 * Database's reconnected handler subscribes again and emits resynced(). On any other dialect,
 * startPolling() records the data-version counter and the last log row, and poll() reads the
 * change log on a timer only when the counter moved or the last read failed.
 */
#include "service/store/ChangeFeed.h"

#include "service/ServiceLog.h"
#include "service/store/AdChangeLog.h"
#include "service/store/Database.h"
#include "service/store/SqlDialect.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <utility>

namespace {

// received() matches notifications against these two names; a notification on any other channel is
// dropped without starting a flush.
const QString kAdsChannel = QStringLiteral("kestrel_ads");
const QString kAddressesChannel = QStringLiteral("kestrel_addresses");

} // namespace

ChangeFeed::ChangeFeed(Database &db, QObject *parent) : QObject(parent), db(db)
{
    // A single-shot timer with zero interval is restarted by each received(), so notifications
    // delivered in one pass of the event loop pile up and flush() runs once after them.
    batch.setSingleShot(true);
    batch.setInterval(0);
    connect(&batch, &QTimer::timeout, this, &ChangeFeed::flush);
    watchdog.setInterval(1000);
    // When the connection is lost, handle() calls reconnect(), which on success runs the handler
    // set in start(); otherwise a subscription that failed is retried here.
    connect(&watchdog, &QTimer::timeout, this, [this] {
        if (this->db.connectionLost())
            this->db.handle(); // opens it again when due, which subscribes again
        else if (!listening)
            listenAgain();
    });
    poller.setInterval(kDefaultPollInterval);
    connect(&poller, &QTimer::timeout, this, &ChangeFeed::poll);
}

ChangeFeed::~ChangeFeed()
{
    // Removes the handler start() installed, because that handler captures this.
    db.setReconnected({});
}

StoreResult<> ChangeFeed::start()
{
    // Neither the watchdog nor a reconnected handler is set up for polling.
    if (db.dialect().kind() != SqlDialect::Kind::Postgres)
        return startPolling();
    db.setReconnected([this] {
        listening = false;
        listenAgain();
    });
    watchdog.start();
    StoreResult<> subscribed = subscribe();
    // A failed first subscription leaves listening false, so the watchdog calls listenAgain()
    // every second until it holds.
    listening = subscribed.isFound();
    return subscribed;
}

void ChangeFeed::listenAgain()
{
    // A subscription that failed is tried again by the watchdog; only once
    // it holds is what was missed worth asking for.
    if (!subscribe().isFound())
        return;
    listening = true;
    ServiceLog::line(QStringLiteral("database: listening for other instances' changes again"));
    emit resynced();
}

StoreResult<> ChangeFeed::startPolling()
{
    const AdChangeLog log(db);
    // Without a change log there is nothing to poll, and the feed is reported missing rather than
    // failed.
    if (!log.kept())
        return StoreResult<>::missing();
    // The counter first: a commit between the two reads moves it past the
    // value kept, and its rows are read at the first poll.
    const StoreResult<qint64> version = dataVersion();
    // If the counter cannot be read, its failure is carried on as last, and the log is not read.
    const StoreResult<qint64> last = version.isFound() ? log.lastId() : version;
    if (!last.isFound()) {
        ServiceLog::line(
            QStringLiteral("database: cannot follow other writers' changes: %1").arg(last.error()));
        return last.failure();
    }
    seenVersion = *version;
    seenRow = *last;
    poller.start();
    return storeDone();
}

StoreResult<qint64> ChangeFeed::dataVersion() const
{
    QSqlQuery query(db.handle());
    if (!query.exec(db.dialect().dataVersionStatement()) || !query.next())
        return StoreFailure{QStringLiteral("read data version: ") + query.lastError().text().trimmed()};
    return query.value(0).toLongLong();
}

bool ChangeFeed::catchUp()
{
    // On PostgreSQL the poller never starts, so this answers true without reading.
    return !poller.isActive() || poll();
}

bool ChangeFeed::poll()
{
    // The counter moves with every commit of another connection, of
    // whatever table; the log is read only then.
    const StoreResult<qint64> version = dataVersion();
    if (!version.isFound()) {
        readFailed(version.error());
        return false;
    }
    // For example, with seenVersion 7, a counter still at 7 and no failed read pending, the log is
    // not read at all.
    if (*version == seenVersion && !unread)
        return true;
    // The counter is stored before the log is read; if that read fails, unread makes the next poll
    // read the log even when the counter stays put.
    seenVersion = *version;
    const StoreResult<AdChangeLog::Changes> changes = AdChangeLog(db).othersAfter(seenRow);
    if (!changes.isFound()) {
        readFailed(changes.error());
        return false;
    }
    unread = false;
    if (std::exchange(readFailing, false))
        ServiceLog::line(QStringLiteral("database: reading other writers' changes again"));
    // The next read asks only for rows after the last one returned here.
    seenRow = changes->lastId;
    // An unspecific change wins over per-address ones and goes out as the empty list, which means
    // any.
    if (changes->any)
        emit adsChanged({});
    else if (!changes->gameWebs.isEmpty())
        emit adsChanged(QStringList(changes->gameWebs.begin(), changes->gameWebs.end()));
    return true;
}

void ChangeFeed::readFailed(const QString &error)
{
    unread = true;
    if (!std::exchange(readFailing, true))
        ServiceLog::line(
            QStringLiteral("database: cannot read other writers' changes, trying again: %1").arg(error));
}

StoreResult<> ChangeFeed::subscribe()
{
    QSqlDriver *driver = db.handle().driver();
    connect(driver, &QSqlDriver::notification, this, &ChangeFeed::received, Qt::UniqueConnection);
    bool subscribed = true;
    for (const QString &channel : {kAdsChannel, kAddressesChannel}) {
        if (!driver->subscribedToNotifications().contains(channel))
            subscribed = driver->subscribeToNotification(channel) && subscribed;
    }
    if (subscribed)
        return storeDone();
    const QString error = driver->lastError().text();
    ServiceLog::line(QStringLiteral("database: cannot listen for other instances' changes: %1").arg(error));
    return StoreFailure{QStringLiteral("listen: ") + error};
}

void ChangeFeed::received(const QString &channel, QSqlDriver::NotificationSource source,
                          const QVariant &payload)
{
    // This connection's own notifications are skipped, so its writes are not reported twice.
    if (source == QSqlDriver::SelfSource)
        return;
    const QString text = payload.toString();
    if (channel == kAdsChannel) {
        // An empty ads payload stands for any game address.
        if (text.isEmpty())
            anyAds = true;
        else
            changedAds.insert(text);
    } else if (channel == kAddressesChannel) {
        // An address payload is "user\nurl": for "u\nx" cut is 1, giving user "u" and url "x"; no
        // newline (-1) or an empty user (0) drops it.
        const qsizetype cut = text.indexOf(QLatin1Char('\n'));
        if (cut <= 0)
            return;
        changedAddresses[text.left(cut)].insert(text.mid(cut + 1));
    } else {
        return;
    }
    batch.start();
}

void ChangeFeed::flush()
{
    if (anyAds || !changedAds.isEmpty()) {
        // If any change was unspecific, the specific addresses are discarded and the empty list is
        // sent.
        const QStringList webs = anyAds ? QStringList() : QStringList(changedAds.begin(), changedAds.end());
        anyAds = false;
        changedAds.clear();
        emit adsChanged(webs);
    }
    // The pending map is taken and emptied before the loop emits, so the next batch starts empty
    // whatever the slots do.
    const QMap<QString, QSet<QString>> addresses = std::exchange(changedAddresses, {});
    for (auto it = addresses.cbegin(); it != addresses.cend(); ++it)
        emit addressesChanged(it.key(), QStringList(it.value().begin(), it.value().end()));
}
