/*
 * Runs search jobs on worker threads, each with its own database connection and an AdReader over
 * the shared cache. start() makes the threads one at a time and waits for each to report whether
 * its connection opened. run() queues a job and wakes one worker. Workers take jobs from the front
 * of the queue until stop() sets the flag, empties the queue and joins them.
 */
#include "service/search/SearchPool.h"

#include "service/search/AdReader.h"
#include "service/store/Database.h"

SearchPool::SearchPool(std::shared_ptr<AdSearchCache> cache, int threads)
    : cache(std::move(cache)), wanted(std::max(threads, 0))
{
}

SearchPool::~SearchPool()
{
    stop();
}

bool SearchPool::start(const QString &databasePath, QString *error)
{
    for (int i = 0; i < wanted; ++i) {
        std::promise<QString> opened;
        std::future<QString> result = opened.get_future();
        threads.emplace_back([this, databasePath, opened = std::move(opened)]() mutable {
            work(databasePath, std::move(opened));
        });
        // get() blocks until this thread's work() sets the promise, so one opening failure stops
        // the threads already made before any further one starts.
        const QString failure = result.get();
        if (!failure.isEmpty()) {
            *error = failure;
            stop();
            return false;
        }
    }
    return true;
}

void SearchPool::run(Job job)
{
    {
        std::lock_guard guard(lock);
        jobs.push_back(std::move(job));
    }
    queued.notify_one();
}

int SearchPool::waiting()
{
    std::lock_guard guard(lock);
    return int(jobs.size());
}

void SearchPool::stop()
{
    {
        std::lock_guard guard(lock);
        stopping = true;
        jobs.clear();
    }
    queued.notify_all();
    for (std::thread &t : threads)
        t.join();
    // Emptied so that the destructor's stop(), after a failed start() has already stopped the
    // pool, has nothing left to join.
    threads.clear();
}

void SearchPool::work(const QString &databasePath, std::promise<QString> opened)
{
    // The connection belongs to this thread: made, used and closed here.
    Database db;
    if (metrics)
        db.countInto(*metrics);
    if (!db.open(databasePath)) {
        opened.set_value(db.errorString().isEmpty() ? QStringLiteral("cannot open the database")
                                                    : db.errorString());
        return;
    }
    AdReader reader(db, cache);
    // Changes by other writers are looked for on the event loop before a
    // search is handed over; this connection would also take this
    // process's own writes for foreign ones.
    reader.setWatchesOtherWriters(false);
    opened.set_value(QString());
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock);
            queued.wait(guard, [this] { return stopping || !jobs.empty(); });
            // Stopping is checked before a job is taken, so a job queued after stop() emptied the
            // queue is never run.
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job(reader);
    }
}
