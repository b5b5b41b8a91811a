#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace base {

// Frees what it is handed on a thread of its own, so that a thread done with
// a large structure (a hundred thousand records, say) goes on at once instead
// of spending the time of tearing it down. Things are freed in the order they
// were handed over; whatever is left when this object goes is freed before its
// destructor returns. The thread starts with the first thing handed over.
class BackgroundRelease {
public:
    BackgroundRelease() = default;
    ~BackgroundRelease()
    {
        {
            const std::lock_guard guard(lock);
            stopping = true;
        }
        changed.notify_all();
        if (worker.joinable())
            worker.join();
    }
    BackgroundRelease(const BackgroundRelease &) = delete;
    BackgroundRelease &operator=(const BackgroundRelease &) = delete;

    // Takes the value over and frees it on the release thread.
    template <class T> void release(T &&value)
    {
        hand(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
    }

    // Drops this reference on the release thread: what it points to goes there
    // unless another owner still holds it.
    void hand(std::shared_ptr<void> held)
    {
        {
            const std::lock_guard guard(lock);
            queue.push_back(std::move(held));
            if (!worker.joinable())
                worker = std::thread([this] { run(); });
        }
        changed.notify_all();
    }

    // Waits until everything handed over so far has been freed.
    void waitUntilIdle()
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return queue.empty() && !freeing; });
    }

private:
    void run()
    {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            std::shared_ptr<void> next = std::move(queue.front());
            queue.pop_front();
            freeing = true;
            guard.unlock();
            next.reset();
            guard.lock();
            freeing = false;
            changed.notify_all();
        }
    }

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<void>> queue;
    bool freeing = false;
    bool stopping = false;
    std::thread worker; // last: the thread uses the members above
};

} // namespace base
