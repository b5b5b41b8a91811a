/*
 * Checks base::BackgroundRelease, which destroys the values handed to it on a thread other than
 * the caller's. Witness objects record how many were destroyed and in what order. A shared pointer
 * shows that handing one over drops only the reference handed. A probe records the destroying
 * thread. Each check follows waitUntilIdle, and the second test shows that queued values are still
 * destroyed when the releaser itself goes.
 */
#include "base/BackgroundRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Notes its own end: how many went, in which order.
struct Witness {
    Witness(std::atomic<int> &freed, std::vector<int> &order, int id) : freed(&freed), order(&order), id(id)
    {
    }
    // Moving nulls freed in the source, so a moved-from Witness records nothing. Five releases
    // therefore count exactly five destructions, however often each value is moved on its way.
    Witness(Witness &&other) noexcept
        : freed(std::exchange(other.freed, nullptr)), order(other.order), id(other.id)
    {
    }
    Witness(const Witness &) = delete;
    ~Witness()
    {
        if (!freed)
            return; // moved from
        order->push_back(id);
        ++*freed;
    }
    std::atomic<int> *freed;
    std::vector<int> *order;
    int id;
};

TEST(BackgroundRelease, FreesOffTheCallingThreadInTheOrderHandedOver)
{
    std::atomic<int> freed = 0;
    std::vector<int> order; // written by the release thread only
    std::thread::id releasedOn;
    base::BackgroundRelease release;
    for (int id = 0; id < 5; ++id)
        release.release(Witness(freed, order, id));
    // The last reference decides where a shared value goes.
    auto shared = std::make_shared<int>(7);
    std::weak_ptr<int> watch = shared;
    // The aliasing constructor gives a void pointer that shares ownership with shared, so the
    // releaser holds one of two references.
    release.hand(std::shared_ptr<void>(shared, shared.get()));
    release.waitUntilIdle();
    EXPECT_EQ(freed, 5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(watch.expired()) << "still held here";
    shared.reset();
    EXPECT_TRUE(watch.expired());

    // Where the values went.
    struct OnThread {
        std::thread::id *where;
        ~OnThread()
        {
            if (where)
                *where = std::this_thread::get_id();
        }
    };
    auto probe = std::make_shared<OnThread>(OnThread{&releasedOn});
    release.hand(std::move(probe));
    release.waitUntilIdle();
    EXPECT_NE(releasedOn, std::thread::id());
    EXPECT_NE(releasedOn, std::this_thread::get_id());
}

TEST(BackgroundRelease, WhatIsLeftIsFreedBeforeItGoes)
{
    std::atomic<int> freed = 0;
    std::vector<int> order;
    {
        base::BackgroundRelease release;
        for (int id = 0; id < 100; ++id)
            release.release(Witness(freed, order, id));
    }
    EXPECT_EQ(freed, 100);
    EXPECT_EQ(order.size(), 100u);
}

} // namespace
