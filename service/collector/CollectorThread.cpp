/*
 * Runs a Collector and its helpers on a QThread of their own. start() moves an anchor QObject onto
 * the thread and, through runAndWait on it, builds the connection, writer, optional site claims,
 * fetcher, redirect recorder and collector there. run() posts jobs to the anchor so they run there
 * in order, and the collector's signals are posted again to this object's thread. stop() destroys
 * the parts on the thread, hands the anchor back, ends the loop and waits, so run() and stop() do
 * nothing before start().
 */
#include "service/collector/CollectorThread.h"

#include "base/ThreadHandoff.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/RedirectRecorder.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "service/store/SiteLeases.h"

// Everything made, used and destroyed on the thread.
struct CollectorThread::Parts {
    // A second connection made from the service's database, which the header says shares its
    // writer id; nothing is opened until start() calls open().
    explicit Parts(const Database &serviceDatabase) : db(PasswordHash(), serviceDatabase) {}

    // Members are destroyed in reverse order, so the collector goes before the fetcher and writer
    // it refers to, the redirect recorder before the writer, and the writer before db.
    Database db;
    std::unique_ptr<AdWriter> writer;
    std::unique_ptr<SiteClaims> claims;
    std::unique_ptr<PageFetcher> fetcher;
    std::unique_ptr<RedirectRecorder> redirects;
    std::unique_ptr<Collector> collector;
};

CollectorThread::CollectorThread(QObject *parent) : QObject(parent)
{
    thread.setObjectName(QStringLiteral("collector"));
}

CollectorThread::~CollectorThread()
{
    stop();
}

bool CollectorThread::start(const Setup &setup, QString *error)
{
    // A fresh anchor on each start; it has to live on the thread before anything is run through
    // it.
    anchor = std::make_unique<QObject>();
    anchor->moveToThread(&thread);
    thread.start();
    bool opened = false;
    QString why;
    // Blocks until the lambda has run on the thread, which is what lets it write opened and why,
    // and read setup, by reference.
    base::runAndWait(anchor.get(), [&] {
        auto made = std::make_unique<Parts>(*setup.serviceDatabase);
        if (setup.metrics)
            made->db.countInto(*setup.metrics);
        // On failure the half-made parts are dropped here on the thread, parts stays null and
        // opened stays false.
        if (!made->db.open(setup.serviceDatabase->address())) {
            why = made->db.errorString();
            return;
        }
        made->writer = std::make_unique<AdWriter>(made->db, setup.observer);
        // Without sharing, claims is null, the collector is never given claims, and claimHolder
        // stays empty.
        made->claims = setup.shareSites ? SiteLeases::claimsFor(made->db) : nullptr;
        made->fetcher = std::make_unique<PageFetcher>(FetchLimits{}, setup.proxy);
        made->redirects =
            std::make_unique<RedirectRecorder>(*made->writer, setup.allowPrivateTargets, setup.proxy);
        made->collector = std::make_unique<Collector>(*made->fetcher, *made->writer);
        if (made->claims) {
            made->collector->shareSitesThrough(*made->claims);
            claimHolder = made->claims->holder();
        }
        Collector *const collector = made->collector.get();
        QObject::connect(collector, &Collector::newGameAddresses, made->redirects.get(),
                         &RedirectRecorder::follow);
        // Handed over to this object's thread; dropped there if it is gone.
        QObject::connect(collector, &Collector::adsChanged, collector, [this](const QStringList &webs) {
            base::postQueued(this, [this, webs] { emit adsChanged(webs); });
        });
        QObject::connect(collector, &Collector::siteCollected, collector, [this](const SiteOutcome &outcome) {
            base::postQueued(this, [this, outcome] { emit siteCollected(outcome); });
        });
        // parts is set only when everything was made, and run() checks exactly this before calling
        // a job.
        parts = std::move(made);
        opened = true;
    });
    // Set even on failure, so that the stop() below gets past its guard and ends the thread that
    // was started.
    started = true;
    if (!opened) {
        stop();
        if (error)
            *error = why;
    }
    return opened;
}

void CollectorThread::stop()
{
    if (!started)
        return;
    started = false;
    // Taken before runAndWait, so that the lambda can move the anchor back to the calling thread.
    QThread *const owner = QThread::currentThread();
    // Everything the thread did is seen here once this returns; it ends its
    // loop with nothing of ours left on it.
    base::runAndWait(anchor.get(), [&] {
        parts.reset();
        // Qt only moves an object from the thread it lives on, so this has to happen on the
        // collector thread; afterwards anchor.reset() below can delete it on the owner thread.
        anchor->moveToThread(owner);
        QThread::currentThread()->quit();
    });
    thread.wait();
    anchor.reset();
}

void CollectorThread::run(std::function<void(Collector &)> job)
{
    if (!started)
        return;
    // Queued jobs run on the thread in the order they were posted; the parts check skips a job
    // that runs once the parts are gone.
    base::postQueued(anchor.get(), [this, job = std::move(job)] {
        if (parts)
            job(*parts->collector);
    });
}
