#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

class AdChangeObserver;
class Collector;
class Database;
class MetricsRegistry;

// A service's collector on a thread of its own, with its own connection to
// the database: fetching, parsing and writing a round of ads holds up no
// client of the service. The Collector lives on that thread; it is called
// there through run() and its signals reach other threads queued.
class CollectorThread {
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

    CollectorThread();
    // Stops the thread: a collection under way is dropped, nothing half
    // written (each site's collection is one transaction).
    ~CollectorThread();
    CollectorThread(const CollectorThread &) = delete;
    CollectorThread &operator=(const CollectorThread &) = delete;

    // Opens the connection and makes the collector on the thread; false with
    // an error text when the database cannot be opened there.
    bool start(const Setup &setup, QString *error);
    void stop();

    // For connecting to its signals only; null before start().
    Collector *collector() const;
    // Who claims the sites (the lease holder's name), known after start().
    QString holder() const { return claimHolder; }
    // Runs job with the collector on its thread, after what was given before.
    void run(std::function<void(Collector &)> job);

private:
    struct Parts;

    QThread thread;
    // Lives on the thread: what run() hands over is called there.
    std::unique_ptr<QObject> anchor;
    std::unique_ptr<Parts> parts;
    QString claimHolder;
};
