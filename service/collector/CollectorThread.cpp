#include "service/collector/CollectorThread.h"

#include "service/collector/Collector.h"
#include "service/collector/PageFetcher.h"
#include "service/collector/RedirectRecorder.h"
#include "service/store/AdWriter.h"
#include "service/store/Database.h"
#include "service/store/SiteLeases.h"

#include <QCoreApplication>

// Everything made, used and destroyed on the thread.
struct CollectorThread::Parts {
    explicit Parts(const Database &serviceDatabase) : db(PasswordHash(), serviceDatabase) {}

    Database db;
    std::unique_ptr<AdWriter> writer;
    std::unique_ptr<SiteClaims> claims;
    std::unique_ptr<PageFetcher> fetcher;
    std::unique_ptr<RedirectRecorder> redirects;
    std::unique_ptr<Collector> collector;
};

CollectorThread::CollectorThread()
{
    thread.setObjectName(QStringLiteral("collector"));
}

CollectorThread::~CollectorThread()
{
    stop();
}

bool CollectorThread::start(const Setup &setup, QString *error)
{
    anchor = std::make_unique<QObject>();
    thread.start();
    anchor->moveToThread(&thread);
    bool opened = false;
    QMetaObject::invokeMethod(
        anchor.get(),
        [&] {
            auto made = std::make_unique<Parts>(*setup.serviceDatabase);
            if (setup.metrics)
                made->db.countInto(*setup.metrics);
            if (!made->db.open(setup.serviceDatabase->address())) {
                *error = made->db.errorString();
                return;
            }
            made->writer = std::make_unique<AdWriter>(made->db, setup.observer);
            made->claims = setup.shareSites ? SiteLeases::claimsFor(made->db) : nullptr;
            made->fetcher = std::make_unique<PageFetcher>(FetchLimits{}, setup.proxy);
            made->redirects =
                std::make_unique<RedirectRecorder>(*made->writer, setup.allowPrivateTargets, setup.proxy);
            made->collector = std::make_unique<Collector>(*made->fetcher, *made->writer);
            if (made->claims) {
                made->collector->shareSitesThrough(*made->claims);
                claimHolder = made->claims->holder();
            }
            QObject::connect(made->collector.get(), &Collector::newGameAddresses, made->redirects.get(),
                             &RedirectRecorder::follow);
            parts = std::move(made);
            opened = true;
        },
        Qt::BlockingQueuedConnection);
    if (!opened)
        stop();
    return opened;
}

void CollectorThread::stop()
{
    if (!thread.isRunning())
        return;
    QThread *const owner = QThread::currentThread();
    QMetaObject::invokeMethod(
        anchor.get(),
        [&] {
            parts.reset();
            anchor->moveToThread(owner);
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    anchor.reset();
}

Collector *CollectorThread::collector() const
{
    return parts ? parts->collector.get() : nullptr;
}

void CollectorThread::run(std::function<void(Collector &)> job)
{
    if (!parts)
        return;
    QMetaObject::invokeMethod(anchor.get(), [this, job = std::move(job)] {
        if (parts)
            job(*parts->collector);
    });
}
