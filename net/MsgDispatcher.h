#pragma once

#include "net/MsgHeader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

class ConnectSession;

// Hands each message to the handler subscribed to its type. The owner of a
// connection (the main window) has one and hands it to the windows it opens;
// GUI thread only.
//
// One type may have several subscriptions: its messages go to the newest one
// still alive, and when that one ends the one before takes them again. So a
// window opened over another takes over the answers it asks for and gives
// them back when it closes, without either window knowing of the other.
class MsgDispatcher {
    struct Table;

public:
    using Handler = std::function<void(ConnectSession *, MsgHeader &)>;

    // One handler's hold on its type; it lets go when destroyed or reset. It
    // may outlive its dispatcher (it has nothing to let go of then).
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription() { reset(); }
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;

        void reset();
        // Holds a subscription, whether or not a newer one covers it.
        bool active() const;
        // The type's messages come here now: active and not covered.
        bool receiving() const;

    private:
        friend class MsgDispatcher;
        Subscription(std::weak_ptr<Table> table, int type, uint64_t id)
            : table(std::move(table)), type(type), id(id)
        {
        }
        std::weak_ptr<Table> table;
        int type = 0;
        uint64_t id = 0;
    };

    MsgDispatcher();
    ~MsgDispatcher();
    MsgDispatcher(const MsgDispatcher &) = delete;
    MsgDispatcher &operator=(const MsgDispatcher &) = delete;

    // Every message of the type, as its header.
    [[nodiscard]] Subscription subscribe(int type, Handler handler);

    // Typed: the handler takes its own message class (an MsgWithBody or
    // MsgHeaderOnly, whose kType names the type id). The downcast happens
    // here and nowhere else.
    template <class Msg>
    [[nodiscard]] Subscription subscribe(std::function<void(ConnectSession *, Msg &)> handler)
    {
        static_assert(std::is_base_of_v<MsgHeader, Msg>, "a typed handler takes a message class");
        return subscribe(Msg::kType, [handler = std::move(handler)](ConnectSession *session, MsgHeader &msg) {
            // The factory makes exactly Msg for Msg::kType; anything else
            // carrying that id (a bare header, say) is not this handler's.
            if (auto *typed = dynamic_cast<Msg *>(&msg))
                handler(session, *typed);
        });
    }
    template <class Msg, class T>
    [[nodiscard]] Subscription subscribe(T *object, void (T::*function)(ConnectSession *, Msg &))
    {
        return subscribe<Msg>(std::function<void(ConnectSession *, Msg &)>(
            [object, function](ConnectSession *session, Msg &msg) { (object->*function)(session, msg); }));
    }

    // Calls the receiving handler of msg's type, if any. Never deletes msg.
    void dispatch(ConnectSession *session, MsgHeader *msg) const;

    bool hasHandler(int type) const;

private:
    std::shared_ptr<Table> table;
};
