#pragma once

#include "service/collector/Collector.h"

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

class AdChangeObserver;
class Database;
class MetricsRegistry;

// A service's collector on a thread of its own, with its own connection to
// the database: fetching, parsing and writing a round of ads holds up no
// client of the service. The Collector lives on that thread and is called
// there through run(); what it tells comes to this object's thread as this
// object's signals.
class CollectorThread : public QObject {
    Q_OBJECT
public:
    struct Setup {
        // The service's database; its writer id is shared, so that the
        // change feed leaves the collector's writes to the service, which
        // tells its clients of them itself.
        const Database *serviceDatabase = nullptr;
        // Told of every write, as the service's own writer tells it.
        std::shared_ptr<AdChangeObserver> observer;
        std::optional<QNetworkProxy> proxy;
        bool allowPrivateTargets = false;
        // Sites claimed through the database's leases (shared with other
        // collectors of a server database); otherwise all are this one's.
        bool shareSites = false;
        // The connection counts its reconnects here; outlives the thread.
        MetricsRegistry *metrics = nullptr;
    };

    explicit CollectorThread(QObject *parent = nullptr);
    // Stops the thread: a collection under way is dropped, nothing half
    // written (each site's collection is one transaction).
    ~CollectorThread() override;
    CollectorThread(const CollectorThread &) = delete;
    CollectorThread &operator=(const CollectorThread &) = delete;

    // Opens the connection and makes the collector on the thread; false with
    // an error text when the database cannot be opened there.
    bool start(const Setup &setup, QString *error);
    void stop();

    bool running() const { return started; }
    // Who claims the sites (the lease holder's name), known after start().
    QString holder() const { return claimHolder; }
    // Runs job with the collector on its thread, after what was given before.
    void run(std::function<void(Collector &)> job);

signals:
    // The collector's signals of the same names.
    void adsChanged(const QStringList &gameWebs);
    void siteCollected(const SiteOutcome &outcome);

private:
    struct Parts;

    QThread thread;
    // Lives on the thread: what run() hands over is called there.
    std::unique_ptr<QObject> anchor;
    // Made, used and destroyed on the thread alone.
    std::unique_ptr<Parts> parts;
    bool started = false;
    QString claimHolder;
};
