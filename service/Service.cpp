/*
 * Builds every part of the back end in the constructor and wires them together, then start()
 * brings them up in a fixed order. That order is the TLS identity, the database (retried for a
 * server), the feed from other instances, demo or generated ads, the collector, the search
 * threads, the two listening ports, the TLS ports beside them and the admin port. Ad changes from
 * this process's collector or from other instances' feed fan out to the data server's watchers and
 * to the webhooks. The search cache and the change tally learn of each write through observer
 * lists shared by the writer and the collector. Any failing step leaves its reason in error for
 * errorString(). stop() ends the threads and the feed before closing the servers, and the
 * destructor calls it.
 */
#include "service/Service.h"

#include "base/ThreadHandoff.h"
#include "service/ServiceLog.h"
#include "service/admin/AdminServer.h"
#include "service/collector/Collector.h"
#include "service/collector/CollectorMetrics.h"
#include "service/collector/CollectorThread.h"
#include "service/collector/SiteDefinition.h"
#include "service/data/DataServer.h"
#include "service/demo/DemoData.h"
#include "service/demo/DemoPageServer.h"
#include "service/demo/DemoPublishing.h"
#include "service/demo/DemoTicker.h"
#include "service/guard/ConnectionGate.h"
#include "service/guard/LoginThrottle.h"
#include "service/guard/TlsIdentity.h"
#include "service/notify/AdChangeTally.h"
#include "service/notify/WebhookChannel.h"
#include "service/search/AdReader.h"
#include "service/search/SearchPool.h"
#include "service/store/AccountStore.h"
#include "service/store/AdWriter.h"
#include "service/store/ChangeFeed.h"
#include "service/store/Database.h"
#include "service/store/SqlDialect.h"
#include "service/web/HttpServer.h"
#include "service/web/WebService.h"

#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

// Members are built in the header's declaration order, not this list's order. That puts registry,
// gate and db in place before the parts given references to them, and webService before
// httpServer, whose handler calls it. The writer's observer list holds the same searchCache and
// changeTally pointers, so each write reaches both.
Service::Service(ServiceOptions options, QObject *parent)
    : QObject(parent), serviceOptions(std::move(options)),
      gate(std::make_unique<ConnectionGate>(serviceOptions.limits.maxConnections,
                                            serviceOptions.limits.maxConnectionsPerAddress)),
      db(std::make_unique<Database>(PasswordHash(serviceOptions.limits.passwordHashIterations))),
      accountStore(std::make_unique<AccountStore>(*db)),
      searchCache(std::make_shared<AdSearchCache>(AdSearchCache::kDefaultPages,
                                                  serviceOptions.limits.searchCacheIds)),
      changeTally(std::make_shared<AdChangeTally>()),
      webhookChannel(
          std::make_unique<WebhookChannel>(*db, changeTally, serviceOptions.allowPrivateWebhooks, registry)),
      writer(std::make_unique<AdWriter>(
          *db, std::make_shared<AdChangeObservers>(
                   std::vector<std::shared_ptr<AdChangeObserver>>{searchCache, changeTally}))),
      reader(std::make_unique<AdReader>(*db, searchCache)),
      loginThrottle(std::make_unique<LoginThrottle>(serviceOptions.limits)),
      webService(std::make_unique<WebService>(*accountStore, *loginThrottle, serviceOptions.limits)),
      httpServer(std::make_unique<HttpServer>(
          [this](const HttpRequest &r, HttpServer::Respond respond) {
              // The respond callback is moved along, so the web service decides when the request
              // is answered.
              webService->handle(r, std::move(respond));
          },
          *gate, serviceOptions.limits)),
      dataServer(
          std::make_unique<DataServer>(*accountStore, *reader, *gate, *loginThrottle, serviceOptions.limits))
{
    webService->setPublicUrl(serviceOptions.publicUrl);
    webService->useWebhooks(webhookChannel.get());
    httpServer->setLogBudget(serviceOptions.limits.logLines, serviceOptions.limits.logWindowSecs);
    // The value limit is a process-wide setting in ServiceLog, not one held by this object.
    ServiceLog::setValueLimit(serviceOptions.limits.logValueChars);
    // A user's addresses changed through the web service are pushed to that user's data-server
    // connections.
    connect(webService.get(), &WebService::addressesChanged, this,
            [this](const QString &user, const QStringList &urls) { dataServer->notifyUser(user, urls); });
    // Done in the constructor, so the counts are in the registry before start() runs.
    countIntoRegistry();
}

// Both gauges share one name and help text and differ only in their kind label, so they form one
// metric family with kind web and kind data. The lambdas read the servers' counts each time the
// registry samples them, not once here.
void Service::countIntoRegistry()
{
    db->countInto(registry);
    searchCache->countInto(registry);
    webService->countInto(registry);
    dataServer->countInto(registry);
    const QString connections = QStringLiteral("kestrel_open_connections");
    const QString help = QStringLiteral("Open client connections by kind (web service, data server).");
    registry.sampledGauge(connections, help, {{QStringLiteral("kind"), QStringLiteral("web")}},
                          [this] { return double(httpServer->connectionCount()); });
    registry.sampledGauge(connections, help, {{QStringLiteral("kind"), QStringLiteral("data")}},
                          [this] { return double(dataServer->connectionCount()); });
}

// stop() runs before the members are destroyed in reverse declaration order, which ends searchPool
// first.
Service::~Service()
{
    stop();
}

quint16 Service::webPort() const
{
    return httpServer->port();
}

quint16 Service::dataPort() const
{
    return dataServer->port();
}

int Service::openConnections() const
{
    return gate->open();
}

quint16 Service::tlsWebPort() const
{
    return httpServer->tlsPort();
}

quint16 Service::tlsDataPort() const
{
    return dataServer->tlsPort();
}

// Without TLS options no identity is made, so listenTlsBeside() does nothing and reloadTls()
// reports no certificate. With --plain off the main ports themselves encrypt; with it on, the
// identity waits for listenTlsBeside().
bool Service::prepareTls()
{
    if (!serviceOptions.tls())
        return true;
    tlsIdentity = std::make_unique<TlsIdentity>(serviceOptions.tlsCertFile, serviceOptions.tlsKeyFile);
    QString why;
    if (!tlsIdentity->load(&why)) {
        error = QStringLiteral("cannot load the TLS certificate: %1").arg(why);
        return false;
    }
    ServiceLog::line(QStringLiteral("tls: certificate %1").arg(tlsIdentity->summary()));
    if (!serviceOptions.plain) {
        httpServer->encryptWith(*tlsIdentity);
        dataServer->encryptWith(*tlsIdentity);
    }
    return true;
}

bool Service::listenTlsBeside()
{
    if (!tlsIdentity || !serviceOptions.plain)
        return true;
    const QString host = serviceOptions.host.toString();
    QString why;
    const auto cannot = [&](const char *what, quint16 port) {
        error = QStringLiteral("cannot listen on %1 port %2 for the %3 over TLS: %4")
                    .arg(host)
                    .arg(port)
                    .arg(QLatin1String(what), why);
        return false;
    };
    // The data server's TLS port is only tried once the web one listens.
    if (!httpServer->listenTls(serviceOptions.host, serviceOptions.tlsWebPort, *tlsIdentity, &why))
        return cannot("web service", serviceOptions.tlsWebPort);
    if (!dataServer->listenTls(serviceOptions.host, serviceOptions.tlsDataPort, *tlsIdentity, &why))
        return cannot("data server", serviceOptions.tlsDataPort);
    // The ports are read back from the servers rather than taken from the options.
    ServiceLog::line(QStringLiteral("over TLS: web service on %1:%2, data server on %1:%3")
                         .arg(host)
                         .arg(tlsWebPort())
                         .arg(tlsDataPort()));
    return true;
}

bool Service::reloadTls()
{
    if (!tlsIdentity) {
        ServiceLog::line(QStringLiteral("tls: no certificate to reload"));
        return false;
    }
    QString why;
    // Loads into the same TlsIdentity object the servers were given at start, not into a new one.
    if (!tlsIdentity->load(&why)) {
        ServiceLog::line(QStringLiteral("tls: keeping the certificate in use: %1").arg(why));
        return false;
    }
    ServiceLog::line(QStringLiteral("tls: reloaded certificate %1").arg(tlsIdentity->summary()));
    return true;
}

quint16 Service::adminPort() const
{
    // Also 0 after a failed startAdmin(), which resets the server.
    return adminServer ? adminServer->port() : 0;
}

bool Service::start()
{
    // TLS comes first, so a certificate that does not load stops the start before the database is
    // touched.
    if (!prepareTls())
        return false;
    QString path = serviceOptions.databasePath;
    // The default path depends on whether the demo was asked for.
    if (path.isEmpty())
        path = ServiceOptions::defaultDatabasePath(serviceOptions.demo);
    // This shown form of the address, not path itself, goes into every message below.
    const QString shown = Database::shownAddress(path);
    if (!openDatabase(path)) {
        error = QStringLiteral("cannot open database %1: %2").arg(shown, db->errorString());
        return false;
    }
    ServiceLog::line(QStringLiteral("database %1").arg(shown));
    followOtherInstances();
    if (serviceOptions.demo) {
        demoData = std::make_unique<DemoData>(serviceOptions.seed, QDate::currentDate());
        // The demo's ads come through its publishing sites and the collector,
        // unless generated ones replace them.
        const DemoData::AdsGo adsGo =
            serviceOptions.demoAds > 0 ? DemoData::AdsGo::IntoTheStore : DemoData::AdsGo::OntoThePages;
        if (!demoData->fill(*accountStore, *writer, adsGo)) {
            error = QStringLiteral("cannot write the demo data into %1").arg(shown);
            return false;
        }
    }
    // Generated ads are written with or without --demo, and clearAds() drops whatever was there
    // first.
    if (serviceOptions.demoAds > 0 && !writeGeneratedAds()) {
        error =
            QStringLiteral("cannot write %1 generated ads into %2").arg(serviceOptions.demoAds).arg(shown);
        return false;
    }
    // The demo's sites run only when the demo's own ads were left on the pages.
    if (demoData && serviceOptions.demoAds == 0 && !startDemoSites())
        return false;
    if (!serviceOptions.collectSitesFile.isEmpty() && !startCollecting())
        return false;
    // Runs after every ad write above, so prepareGroups() inside sees the final ads.
    if (!startSearchThreads(path)) {
        // error already holds the search pool's reason here, and it is wrapped into the message.
        error = QStringLiteral("cannot open database %1 for the search threads: %2").arg(shown, error);
        return false;
    }
    const QString host = serviceOptions.host.toString();
    if (!httpServer->listen(serviceOptions.host, serviceOptions.webPort)) {
        error = QStringLiteral("cannot listen on %1 port %2 for the web service: %3")
                    .arg(host)
                    .arg(serviceOptions.webPort)
                    .arg(httpServer->errorString());
        return false;
    }
    if (!dataServer->listen(serviceOptions.host, serviceOptions.dataPort)) {
        error = QStringLiteral("cannot listen on %1 port %2 for the data server: %3")
                    .arg(host)
                    .arg(serviceOptions.dataPort)
                    .arg(dataServer->errorString());
        // The web port already open is closed, so a failed start holds no listening port.
        httpServer->close();
        return false;
    }
    ServiceLog::line(QStringLiteral("web service on %1:%2, data server on %1:%3%4")
                         .arg(host)
                         .arg(webPort())
                         .arg(dataPort())
                         .arg(serviceOptions.plain ? QString() : QStringLiteral(" (TLS only)")));
    // Both helpers set error themselves, and both servers are closed on their failure.
    if (!listenTlsBeside() || !startAdmin()) {
        httpServer->close();
        dataServer->close();
        return false;
    }
    // demoPublishing exists only when startDemoSites() ran.
    if (demoPublishing) {
        demoTicker = std::make_unique<DemoTicker>(*demoPublishing, *writer);
        // A demo shows a change at once, not at the sites' next collection.
        connect(demoTicker.get(), &DemoTicker::pagesChanged, collectorThread.get(),
                [collecting = collectorThread.get()] {
                    collecting->run([](Collector &collector) { collector.collectNow(); });
                });
        // Seconds become milliseconds: changeIntervalSecs 30 gives a tick every 30000 ms.
        demoTicker->start(serviceOptions.changeIntervalSecs * 1000);
    }
    return true;
}

quint16 Service::demoPagesPort() const
{
    return demoPages ? demoPages->port() : 0;
}

bool Service::startCollectorThread(const std::optional<QNetworkProxy> &proxy, bool allowPrivateTargets,
                                   bool shareSites)
{
    // The collector opens its own connection to this address, and a memory database exists for one
    // connection alone.
    if (db->address() == QLatin1String(":memory:")) {
        error =
            QStringLiteral("a database held in memory cannot be shared with the collector: give --db a file");
        return false;
    }
    // Kept local until it has started, so collectorThread stays null when the start fails.
    auto started = std::make_unique<CollectorThread>();
    CollectorThread::Setup setup;
    setup.serviceDatabase = db.get();
    // Told as the service's own writer tells: the search cache, and the
    // counts the webhooks take when the change is announced.
    setup.observer = std::make_shared<AdChangeObservers>(
        std::vector<std::shared_ptr<AdChangeObserver>>{searchCache, changeTally});
    setup.proxy = proxy;
    setup.allowPrivateTargets = allowPrivateTargets;
    setup.shareSites = shareSites;
    setup.metrics = &registry;
    QString why;
    if (!started->start(setup, &why)) {
        error = QStringLiteral("cannot open the database for the collector: %1").arg(why);
        return false;
    }
    collectorThread = std::move(started);
    // On a file the change feed leaves the collector's writes to this
    // process (they share a writer id), so they are told here; a server
    // announces them to every instance, this one included, through the feed.
    if (db->dialect().kind() != SqlDialect::Kind::Postgres || !changeFeed)
        connect(collectorThread.get(), &CollectorThread::adsChanged, this, &Service::adsChanged);
    collectorMetrics = std::make_unique<CollectorMetrics>(registry);
    // The metrics object is the context, so the slot stops once stop() resets it. Each site
    // outcome is recorded with its count of failures in a row.
    connect(collectorThread.get(), &CollectorThread::siteCollected, collectorMetrics.get(),
            [metrics = collectorMetrics.get()](const SiteOutcome &outcome) {
                metrics->record(outcome, outcome.failuresInRow);
            });
    return true;
}

bool Service::startDemoSites()
{
    // The demo's site list is read from the program's compiled-in Qt resources, not from a file on
    // disk.
    QFile file(QStringLiteral(":/demo/demo-sites.json"));
    const SiteDefinitions definitions =
        file.open(QIODevice::ReadOnly) ? SiteDefinitions::parse(file.readAll(), file.fileName())
                                       : SiteDefinitions{{}, QStringLiteral("the demo's sites are missing")};
    if (!definitions.loaded()) {
        error = definitions.error;
        return false;
    }
    demoPublishing =
        std::make_unique<DemoPublishing>(*demoData, demoData->publishedAds(), demoData->watchedGameWebs());
    demoPages = std::make_unique<DemoPageServer>(*demoPublishing);
    // listen() is given no port, and the port is read back from demoPages afterwards.
    if (!demoPages->listen()) {
        error = QStringLiteral("cannot serve the demo's pages: %1").arg(demoPages->errorString());
        return false;
    }
    // The demo's game addresses lead to its own pages on this machine.
    if (!startCollectorThread(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), demoPages->port()), true,
            false))
        return false;
    ServiceLog::line(
        QStringLiteral("demo: %1 publishing sites served on 127.0.0.1:%2 and collected from there")
            .arg(definitions.sites.size())
            .arg(demoPages->port()));
    // Everything is on this machine: the first round takes moments, and
    // the first client finds the ads there.
    // Told on this thread, through this object (which outlives the
    // collector's thread), so that a wait given up is never reached.
    struct FirstCollection {
        bool done = false;
        QEventLoop *waiting = nullptr;
    };
    // exec() blocks start() but runs this thread's events, which lets the queued callback below
    // arrive.
    QEventLoop loop;
    const auto first = std::make_shared<FirstCollection>();
    first->waiting = &loop;
    const QList<SiteDefinition> sites = definitions.sites;
    collectorThread->run([this, first, sites](Collector &collector) {
        // The callback runs on the collector's thread, logs each failed site, and hands the finish
        // back to the service's thread.
        collector.collectOnce(sites, [this, first](const QList<SiteOutcome> &outcomes) {
            for (const SiteOutcome &outcome : outcomes)
                if (!outcome.ok())
                    ServiceLog::line(QStringLiteral("demo: %1").arg(outcome.summary()));
            base::postQueued(this, [first] {
                first->done = true;
                if (first->waiting)
                    first->waiting->quit();
            });
        });
    });
    // 60000 ms is the one-minute cap. The timer is tied to the loop, so it is dropped with the
    // loop.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    // Cleared before the loop goes out of scope, so a late callback sets done without quitting a
    // loop that no longer exists.
    first->waiting = nullptr;
    if (!first->done) {
        error = QStringLiteral("the demo's sites were not collected within a minute");
        return false;
    }
    // The sites are handed over for their regular intervals only after the first round has
    // finished.
    collectorThread->run([sites](Collector &collector) { collector.setSites(sites); });
    return true;
}

bool Service::startCollecting()
{
    const SiteDefinitions definitions = SiteDefinitions::load(serviceOptions.collectSitesFile);
    if (!definitions.loaded()) {
        error = definitions.error;
        return false;
    }
    // The demo's sites are its own pages; these may be shared.
    if (!startCollectorThread(serviceOptions.collectProxy, serviceOptions.allowPrivateTargets, true))
        return false;
    ServiceLog::line(QStringLiteral("collector: %1 sites from %2 as %3")
                         .arg(definitions.sites.size())
                         .arg(serviceOptions.collectSitesFile, collectorThread->holder()));
    // The site list is moved into the call that run() carries to the collector's thread.
    collectorThread->run([sites = definitions.sites](Collector &collector) { collector.setSites(sites); });
    return true;
}

bool Service::startSearchThreads(const QString &path)
{
    // Loaded before the first client comes: a second or two for a million ads.
    reader->prepareGroups();
    const int threads = serviceOptions.limits.searchThreads;
    // A database held in memory exists for one connection alone.
    if (threads <= 0 || path == QLatin1String(":memory:"))
        return true;
    // The pool reads through the same searchCache that the writer's observers keep current.
    auto pool = std::make_unique<SearchPool>(searchCache, threads);
    pool->countInto(registry);
    // On failure the pool is dropped and searchPool stays null, and start() wraps error into its
    // message.
    if (!pool->start(path, &error))
        return false;
    searchPool = std::move(pool);
    // Both servers get the raw pointer; searchPool owns the pool.
    dataServer->useSearchThreads(searchPool.get());
    webService->useSearchThreads(searchPool.get());
    return true;
}

bool Service::startAdmin()
{
    // An unset optional means no admin port; a port of 0 set explicitly still starts the server.
    if (!serviceOptions.adminPort)
        return true;
    adminServer = std::make_unique<AdminServer>(registry, serviceOptions.limits);
    // A check reports an empty string when healthy and a reason otherwise.
    adminServer->addHealthCheck(QStringLiteral("web service"), [this] {
        return httpServer->isListening() ? QString() : QStringLiteral("not listening");
    });
    adminServer->addHealthCheck(QStringLiteral("data server"), [this] {
        return dataServer->isListening() ? QString() : QStringLiteral("not listening");
    });
    adminServer->addHealthCheck(QStringLiteral("database"), AdminServer::databaseCheck(*db));
    const QString host = serviceOptions.adminHost.toString();
    if (!adminServer->listen(serviceOptions.adminHost, *serviceOptions.adminPort)) {
        error = QStringLiteral("cannot listen on %1 port %2 for /healthz and /metrics: %3")
                    .arg(host)
                    .arg(*serviceOptions.adminPort)
                    .arg(adminServer->errorString());
        adminServer.reset();
        return false;
    }
    ServiceLog::line(
        QStringLiteral("health and metrics on http://%1:%2/healthz and /metrics").arg(host).arg(adminPort()));
    return true;
}

bool Service::openDatabase(const QString &address)
{
    if (db->open(address))
        return true;
    // A file that cannot be opened will not open a second later; a server
    // may just be starting.
    if (SqlDialect::of(address).kind() != SqlDialect::Kind::Postgres ||
        serviceOptions.limits.databaseWaitSecs <= 0)
        return false;
    ServiceLog::line(QStringLiteral("database: cannot reach %1 (%2); trying again every second for %3 s")
                         .arg(Database::shownAddress(address), db->errorString().simplified())
                         .arg(serviceOptions.limits.databaseWaitSecs));
    QElapsedTimer waited;
    waited.start();
    // With databaseWaitSecs 10 the loop tries about once a second until 10000 ms have passed. The
    // thread sleeps meanwhile, and no events run.
    while (waited.elapsed() < qint64(serviceOptions.limits.databaseWaitSecs) * 1000) {
        QThread::msleep(1000);
        if (db->open(address))
            return true;
    }
    return false;
}

void Service::followOtherInstances()
{
    changeFeed = std::make_unique<ChangeFeed>(*db);
    // When the feed cannot start, it is dropped and nothing is connected. A null changeFeed is
    // what startCollectorThread() checks.
    if (!changeFeed->start().isFound()) {
        changeFeed.reset();
        return;
    }
    // The reader takes in the other instance's write before the data server's watchers and the
    // webhooks are told.
    connect(changeFeed.get(), &ChangeFeed::adsChanged, this, [this](const QStringList &gameWebs) {
        reader->takeInOtherWrite(gameWebs);
        dataServer->notifyGameWebs(gameWebs);
        webhookChannel->adsChanged(gameWebs);
    });
    // A search that finds the file's change counter moved reads the log of
    // changed ads at once rather than emptying the cache.
    reader->setOtherWritesReader([feed = changeFeed.get()] { return feed->catchUp(); });
    connect(changeFeed.get(), &ChangeFeed::addressesChanged, this,
            [this](const QString &user, const QStringList &urls) { dataServer->notifyUser(user, urls); });
    // What other instances wrote while the feed was down is unknown: every
    // client compares its complete list again. Queued, as the feed learns
    // of the outage inside whatever statement found the connection back.
    connect(
        changeFeed.get(), &ChangeFeed::resynced, this,
        [this] {
            // The cache is emptied before everyone is told, so their fresh comparisons read the
            // database.
            searchCache->clear();
            dataServer->notifyEveryone();
        },
        Qt::QueuedConnection);
}

bool Service::writeGeneratedAds()
{
    QElapsedTimer timer;
    timer.start();
    // The same seed gives the demo's game addresses first, so the demo
    // account's addresses get their share.
    DemoData generated(serviceOptions.seed, QDate::currentDate(), DemoData::gamesFor(serviceOptions.demoAds));
    // Existing ads are cleared first, so the store ends up holding only the generated ones.
    if (!writer->clearAds().isFound() || !generated.writeAds(*writer, serviceOptions.demoAds))
        return false;
    ServiceLog::line(QStringLiteral("database: %1 generated ads written in %2 s")
                         .arg(serviceOptions.demoAds)
                         .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1));
    return true;
}

void Service::stop()
{
    // The ticker goes first because it triggers collections, and the metrics go before the thread
    // whose signal they take. The page server outlives the collector that fetches through it, and
    // the reader drops its hook before the feed it points to is reset. Resetting a pointer does
    // nothing for a part that was never made.
    demoTicker.reset();
    collectorMetrics.reset();
    collectorThread.reset();
    demoPages.reset();
    reader->setOtherWritesReader({});
    changeFeed.reset();
    httpServer->close();
    dataServer->close();
    if (adminServer)
        adminServer->close();
}

// The search cache is not told here; it learns of writes through the observer lists.
void Service::adsChanged(const QStringList &gameWebs)
{
    dataServer->notifyGameWebs(gameWebs);
    webhookChannel->adsChanged(gameWebs);
}
