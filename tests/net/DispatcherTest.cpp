/*
 * Tests MsgDispatcher, where each message type keeps its own stack of handlers and only the newest
 * live subscription receives. A Subscription is a movable handle: when it is destroyed, reset or
 * assigned over, the handler is withdrawn and the next one still held receives again, whatever
 * order they were opened in. The handle may outlive its dispatcher and may be reset from inside
 * its own handler. Typed subscriptions, built from a member function or a lambda taking a concrete
 * message class, share that stack and run only when the dispatched object really is that class.
 * The fixture's note() records the subscriber's name plus the type, so each test checks the
 * sequence in calls.
 */
#include "net/ConnectSession.h"
#include "net/MsgDispatcher.h"
#include "net/MsgHeader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Subscription = MsgDispatcher::Subscription;

class Dispatcher : public ::testing::Test {
protected:
    // Sends a bare header with a null session; the handlers in these tests never use the session.
    void dispatch(int type)
    {
        MsgHeader msg(type);
        dispatcher.dispatch(nullptr, &msg);
    }
    // A handler of every message of the type that notes who took what.
    Subscription note(int type, const std::string &who)
    {
        // The returned Subscription must be kept, because the handler only lasts as long as the
        // handle does. The name is captured by value, so the lambda does not depend on the
        // caller's string.
        return dispatcher.subscribe(type, [this, who](ConnectSession *, MsgHeader &msg) {
            calls.push_back(who + std::to_string(msg.type));
        });
    }

    MsgDispatcher dispatcher;
    std::vector<std::string> calls;
};

// Trace: A gets the first 13; B then covers A, so A stays active but is not receiving, and B gets
// the second; B's scope ends, so A gets the third. Type 16 has no subscriber, so nothing is added.
TEST_F(Dispatcher, TheNewestSubscriptionTakesTheTypeAndGivesItBackWhenItEnds)
{
    Subscription a = note(13, "A");
    dispatch(13);
    {
        Subscription b = note(13, "B");
        EXPECT_FALSE(a.receiving());
        EXPECT_TRUE(a.active()) << "covered, not ended";
        EXPECT_TRUE(b.receiving());
        dispatch(13);
    }
    EXPECT_TRUE(a.receiving());
    dispatch(13);
    dispatch(16); // nobody listens: dropped quietly
    EXPECT_EQ(calls, (std::vector<std::string>{"A13", "B13", "A13"}));
}

// With C newest, ending A and then B never changes who receives, so both dispatches go to C. Once
// C ends, type 13 has no handler and the last dispatch adds nothing.
TEST_F(Dispatcher, AnOlderSubscriptionEndingLeavesTheNewerOneReceiving)
{
    // Windows need not close in the order they opened.
    std::optional<Subscription> a = note(13, "A");
    Subscription b = note(13, "B");
    Subscription c = note(13, "C");
    a.reset();
    dispatch(13);
    b.reset();
    dispatch(13);
    c.reset();
    EXPECT_FALSE(dispatcher.hasHandler(13));
    dispatch(13);
    EXPECT_EQ(calls, (std::vector<std::string>{"C13", "C13"}));
}

TEST_F(Dispatcher, TypesAreIndependent)
{
    Subscription a = note(19, "A");
    Subscription b = note(21, "B");
    dispatch(19);
    dispatch(21);
    b.reset();
    EXPECT_TRUE(dispatcher.hasHandler(19));
    EXPECT_FALSE(dispatcher.hasHandler(21));
    EXPECT_TRUE(a.receiving());
    EXPECT_EQ(calls, (std::vector<std::string>{"A19", "B21"}));
}

// A moved-from handle is empty and resetting it does nothing. Assigning a new handle ends the old
// handler, so type 14 has none left. A handle whose dispatcher has been destroyed reports
// inactive, and resetting it afterwards has no effect.
TEST_F(Dispatcher, SubscriptionsMoveResetAndOutliveTheirDispatcher)
{
    Subscription moved = note(13, "A");
    Subscription target = std::move(moved);
    EXPECT_FALSE(moved.active());
    moved.reset(); // an empty one has nothing to let go of
    EXPECT_TRUE(target.receiving());

    Subscription replaced = note(14, "B");
    replaced = note(15, "C"); // assigning ends the old one
    EXPECT_FALSE(dispatcher.hasHandler(14));
    EXPECT_TRUE(dispatcher.hasHandler(15));

    Subscription survivor;
    {
        MsgDispatcher gone;
        survivor = gone.subscribe(13, [](ConnectSession *, MsgHeader &) {});
        EXPECT_TRUE(survivor.active());
    }
    EXPECT_FALSE(survivor.active());
    EXPECT_FALSE(survivor.receiving());
    survivor.reset(); // after its dispatcher: harmless
}

// The handler withdraws itself while it is running; the second dispatch finds no handler, so seen
// stays 1.
TEST_F(Dispatcher, HandlerMayEndItsOwnSubscriptionWhileDispatched)
{
    int seen = 0;
    Subscription self;
    self = dispatcher.subscribe(13, [&](ConnectSession *, MsgHeader &) {
        ++seen;
        self.reset();
    });
    dispatch(13);
    dispatch(13);
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(dispatcher.hasHandler(13));
}

// A subscription opened during dispatch does not receive the message in progress. It covers the
// opener from the next message on, so the opener runs only once.
TEST_F(Dispatcher, HandlerMayOpenANewerSubscriptionForTheNextMessage)
{
    Subscription nested;
    Subscription opener = dispatcher.subscribe(13, [&](ConnectSession *, MsgHeader &) {
        calls.push_back("opener");
        nested = note(13, "nested");
    });
    dispatch(13);
    dispatch(13);
    EXPECT_EQ(calls, (std::vector<std::string>{"opener", "nested13"}));
}

// Typed handlers: each takes its own message class.
struct TypedWindow {
    std::string name;
    std::vector<std::string> *calls = nullptr;
    void loginAck(ConnectSession *, MsgUserLoginAck &msg)
    {
        calls->push_back(name + ".loginAck code=" + std::to_string(msg.body.code()));
    }
    void adsChange(ConnectSession *session, MsgUserAdsChangeNtf &msg)
    {
        calls->push_back(name + ".adsChange ads=" + std::to_string(msg.body.adslist_size()));
        lastSession = session;
    }
    void disconnect(ConnectSession *, MsgDisconnect &msg)
    {
        calls->push_back(name + ".disconnect" + std::to_string(msg.type));
    }
    ConnectSession *lastSession = nullptr;
};

TEST_F(Dispatcher, TypedHandlerReceivesItsOwnMessageClass)
{
    TypedWindow a{"A", &calls};
    const Subscription subscriptions[] = {dispatcher.subscribe(&a, &TypedWindow::loginAck),
                                          dispatcher.subscribe(&a, &TypedWindow::adsChange),
                                          dispatcher.subscribe(&a, &TypedWindow::disconnect)};
    for (int type : {int(kMsgUserLoginAck), int(kMsgUserAdsChangeNtf), int(kMsgDisconnect)})
        EXPECT_TRUE(dispatcher.hasHandler(type)) << type;

    MsgUserLoginAck ack;
    ack.body.set_code(7);
    MsgUserAdsChangeNtf ads;
    ads.body.add_adslist();
    ads.body.add_adslist();
    MsgDisconnect gone;
    ConnectSession session;
    dispatcher.dispatch(nullptr, &ack);
    dispatcher.dispatch(&session, &ads);
    dispatcher.dispatch(nullptr, &gone);
    // A null message reaches no handler; calls shows no entry for it.
    dispatcher.dispatch(nullptr, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"A.loginAck code=7", "A.adsChange ads=2",
                                               "A.disconnect" + std::to_string(kMsgDisconnect)}));
    // The session pointer given to dispatch is passed through unchanged to the typed handler.
    EXPECT_EQ(a.lastSession, &session);
}

// The plain subscription is newer, so it takes the first ack. After it ends, the older typed one
// gets the second, with code 0 because the body was never set.
TEST_F(Dispatcher, TypedAndUntypedSubscriptionsShareOneOrder)
{
    TypedWindow typed{"T", &calls};
    Subscription first = dispatcher.subscribe(&typed, &TypedWindow::loginAck);
    MsgUserLoginAck ack;
    {
        Subscription plain = note(kMsgUserLoginAck, "P");
        dispatcher.dispatch(nullptr, &ack);
    }
    dispatcher.dispatch(nullptr, &ack);
    EXPECT_EQ(calls, (std::vector<std::string>{"P" + std::to_string(kMsgUserLoginAck), "T.loginAck code=0"}));
}

// The typed handler counts as a handler for the id, yet it is not called for a bare MsgHeader
// carrying that id; only a real MsgUserLoginAck reaches it.
TEST_F(Dispatcher, TypedHandlerIgnoresAnotherClassCarryingItsTypeId)
{
    int seen = 0;
    Subscription typed =
        dispatcher.subscribe<MsgUserLoginAck>([&](ConnectSession *, MsgUserLoginAck &) { ++seen; });
    dispatch(kMsgUserLoginAck); // a bare header, not an MsgUserLoginAck
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(dispatcher.hasHandler(kMsgUserLoginAck));
    MsgUserLoginAck ack;
    dispatcher.dispatch(nullptr, &ack);
    EXPECT_EQ(seen, 1);
}

TEST_F(Dispatcher, EachDispatcherHasItsOwnSubscribers)
{
    MsgDispatcher other;
    Subscription here = note(13, "here");
    Subscription there =
        other.subscribe(13, [this](ConnectSession *, MsgHeader &) { calls.push_back("there"); });
    dispatch(13);
    MsgHeader msg(13);
    other.dispatch(nullptr, &msg);
    here.reset();
    EXPECT_FALSE(dispatcher.hasHandler(13));
    EXPECT_TRUE(other.hasHandler(13));
    EXPECT_EQ(calls, (std::vector<std::string>{"here13", "there"}));
}

} // namespace
