#pragma once

#include "service/Metrics.h"
#include "service/ServiceOptions.h"

#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class AccountStore;
class AdChangeTally;
class AdminServer;
class AdReader;
class AdSearchCache;
class AdWriter;
class ChangeFeed;
class Collector;
class CollectorMetrics;
class CollectorThread;
class ConnectionGate;
class DataServer;
class Database;
class DemoData;
class DemoPageServer;
class DemoPublishing;
class DemoTicker;
class HttpServer;
class LoginThrottle;
struct SiteDefinition;
class SearchPool;
class TlsIdentity;
class WebService;
class WebhookChannel;

// The whole back end in one object: the database, the web service and the
// data server on the caller's event loop, and the demo data when asked for.
class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(ServiceOptions options, QObject *parent = nullptr);
    ~Service() override;

    // Opens the database and starts listening; false with errorString() set
    // when the database cannot be opened or a port is taken.
    bool start();
    void stop();
    QString errorString() const { return error; }

    // The ports of --web-port and --data-port: in clear, or TLS only with --plain off.
    quint16 webPort() const;
    quint16 dataPort() const;
    // The TLS ports beside the plain ones; 0 when there are none.
    quint16 tlsWebPort() const;
    quint16 tlsDataPort() const;
    // Reads the TLS certificate and key again for the connections to come;
    // one that does not load leaves the one in use, and the log says why.
    // False when it did not load (or there is no TLS).
    bool reloadTls();
    // Client connections the servers hold, TLS handshakes under way included.
    int openConnections() const;
    // The port of /healthz and /metrics; 0 when there is no --admin-port.
    quint16 adminPort() const;
    const ServiceOptions &options() const { return serviceOptions; }

    Database &database() { return *db; }
    AccountStore &accounts() { return *accountStore; }
    AdWriter &adWriter() { return *writer; }
    AdReader &adReader() { return *reader; }
    WebService &web() { return *webService; }
    HttpServer &http() { return *httpServer; }
    DataServer &data() { return *dataServer; }
    LoginThrottle &throttle() { return *loginThrottle; }
    // The threads that run searches and password checks beside the event
    // loop; null when there are none.
    SearchPool *searchThreads() { return searchPool.get(); }
    // Present in demo mode only.
    DemoTicker *ticker() { return demoTicker.get(); }
    // Where the demo's publishing sites are served, as a proxy in front of
    // them; 0 without the demo.
    quint16 demoPagesPort() const;
    // Present when this service collects (--collect, or the demo's sites).
    CollectorThread *collector() { return collectorThread.get(); }
    // What every part counts, served at /metrics; a part added later counts
    // into it too (a collector through CollectorMetrics).
    MetricsRegistry &metrics() { return registry; }
    // The accounts' webhooks, told of every change the watchers are told of.
    WebhookChannel &webhooks() { return *webhookChannel; }

    // New ad data for these game addresses: everyone watching them is told.
    void adsChanged(const QStringList &gameWebs);

private:
    // Opens the database, trying a server that cannot be reached again
    // every second for the configured time.
    bool openDatabase(const QString &address);
    // Other instances on the same database: their changes reach this one's
    // clients and empty its search cache.
    void followOtherInstances();
    // Replaces the ads by --demo-ads generated ones.
    bool writeGeneratedAds();
    // The demo's publishing sites served on loopback and collected once
    // before the service opens, then at their intervals.
    bool startDemoSites();
    // Collects the sites of --collect at their intervals.
    bool startCollecting();
    // The collector on its own thread and connection; false with the error
    // set when it cannot open the database.
    bool startCollectorThread(const std::optional<QNetworkProxy> &proxy, bool allowPrivateTargets,
                              bool shareSites);
    // The search threads, each on its own connection to the database at path.
    bool startSearchThreads(const QString &path);
    // Loads the TLS certificate, and has the ports speak TLS only with --plain off.
    bool prepareTls();
    // The TLS ports beside the plain ones, with --plain on.
    bool listenTlsBeside();
    // Hands the registry to the parts that count.
    void countIntoRegistry();
    // /healthz and /metrics, when asked for.
    bool startAdmin();

    ServiceOptions serviceOptions;
    QString error;
    // Outlives every part that counts into it.
    MetricsRegistry registry;
    // Shared by both servers, and outlives their connections.
    std::unique_ptr<ConnectionGate> gate;
    std::unique_ptr<Database> db;
    std::unique_ptr<AccountStore> accountStore;
    // Told of every write by the writer; read through by the reader and the
    // search threads.
    std::shared_ptr<AdSearchCache> searchCache;
    // Told of every write by the writer too: what each change added and removed.
    std::shared_ptr<AdChangeTally> changeTally;
    // Outlives the web service, which keeps the webhooks through it.
    std::unique_ptr<WebhookChannel> webhookChannel;
    std::unique_ptr<AdWriter> writer;
    std::unique_ptr<AdReader> reader;
    std::unique_ptr<LoginThrottle> loginThrottle;
    // Outlives the servers, whose TLS ports present it.
    std::unique_ptr<TlsIdentity> tlsIdentity;
    std::unique_ptr<WebService> webService;
    std::unique_ptr<HttpServer> httpServer;
    std::unique_ptr<DataServer> dataServer;
    std::unique_ptr<DemoData> demoData;
    std::unique_ptr<DemoPublishing> demoPublishing;
    std::unique_ptr<DemoPageServer> demoPages;
    std::unique_ptr<DemoTicker> demoTicker;
    std::unique_ptr<CollectorThread> collectorThread;
    std::unique_ptr<CollectorMetrics> collectorMetrics;
    std::unique_ptr<ChangeFeed> changeFeed;
    std::unique_ptr<AdminServer> adminServer;
    // Ends first: no thread may hand a result to a part already gone.
    std::unique_ptr<SearchPool> searchPool;
};
