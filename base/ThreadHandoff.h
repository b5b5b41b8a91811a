#pragma once

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define KESTREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTREL_THREAD_SANITIZER 1
#endif
#endif
#ifdef KESTREL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace base {

// Runs `work` later on the thread of `target`, through its event queue: the
// one way our threads hand results to an event loop. Everything written
// before the call is visible to `work`. Qt's queue guarantees that with locks
// of its own, which ThreadSanitizer cannot see (Qt is not built with it);
// in such a build the handoff is announced to it explicitly.
template <class Work> bool postQueued(QObject *target, Work &&work)
{
#ifdef KESTREL_THREAD_SANITIZER
    // Everything written so far is released to the call. Qt then moves the
    // call into its queue with its own locking; those stores are left out of
    // the checker's view, as they are ordered by the same release.
    auto handoff = std::make_shared<char>();
    auto call = [handoff, work = std::forward<Work>(work)]() mutable {
        __tsan_acquire(handoff.get());
        work();
    };
    __tsan_release(handoff.get());
    __tsan_ignore_thread_begin();
    const bool posted = QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
    __tsan_ignore_thread_end();
    return posted;
#else
    return QMetaObject::invokeMethod(target, std::forward<Work>(work), Qt::QueuedConnection);
#endif
}

// Runs `work` on the thread of `target` through postQueued and waits until
// it has run: what it wrote is visible afterwards, to ThreadSanitizer too.
// The target's thread must run its event loop and not be the calling one.
// False, without waiting, when the call could not be queued.
template <class Work> bool runAndWait(QObject *target, Work &&work)
{
    struct Done {
        std::mutex lock;
        std::condition_variable ran;
        bool done = false;
    };
    const auto done = std::make_shared<Done>();
    const bool posted = postQueued(target, [done, work = std::forward<Work>(work)]() mutable {
        work();
        const std::lock_guard guard(done->lock);
        done->done = true;
        done->ran.notify_all();
    });
    if (!posted)
        return false;
    std::unique_lock guard(done->lock);
    done->ran.wait(guard, [&] { return done->done; });
    return true;
}

} // namespace base
