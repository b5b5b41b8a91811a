/*
 * Keeps the subscriptions in a Table held by a shared_ptr, which each Subscription sees only
 * through a weak_ptr, so a Subscription can outlive its dispatcher. Per type, entries are appended
 * in subscription order and the last one receives every message. Ending a subscription removes its
 * entry by id, so the one before it receives again. Ids start at 1, so 0 marks a subscription that
 * is empty, moved from or reset.
 */
#include "net/MsgDispatcher.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

struct MsgDispatcher::Table {
    struct Entry {
        uint64_t id;
        Handler handler;
    };
    // Per type, oldest first: the last entry receives.
    std::map<int, std::vector<Entry>> byType;
    uint64_t lastId = 0;

    const Entry *receiver(int type) const
    {
        const auto it = byType.find(type);
        return it == byType.end() || it->second.empty() ? nullptr : &it->second.back();
    }
};

MsgDispatcher::MsgDispatcher() : table(std::make_shared<Table>())
{
}

MsgDispatcher::~MsgDispatcher() = default;

MsgDispatcher::Subscription MsgDispatcher::subscribe(int type, Handler handler)
{
    // Ids only grow, so each id stays unique even after other entries are removed.
    const uint64_t id = ++table->lastId;
    table->byType[type].push_back({id, std::move(handler)});
    return Subscription(table, type, id);
}

void MsgDispatcher::dispatch(ConnectSession *session, MsgHeader *msg) const
{
    if (!msg)
        return;
    const Table::Entry *entry = table->receiver(msg->type);
    if (!entry)
        return;
    // A copy: the handler may end its own subscription, or open a window
    // that subscribes to the same type.
    const Handler handler = entry->handler;
    handler(session, *msg);
}

bool MsgDispatcher::hasHandler(int type) const
{
    return table->receiver(type) != nullptr;
}

MsgDispatcher::Subscription::Subscription(Subscription &&other) noexcept
    : table(std::move(other.table)), type(other.type), id(std::exchange(other.id, 0))
{
}

// Lets go of its own subscription first; the source's id becomes 0, so its destructor removes
// nothing.
MsgDispatcher::Subscription &MsgDispatcher::Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        reset();
        table = std::move(other.table);
        type = other.type;
        id = std::exchange(other.id, 0);
    }
    return *this;
}

void MsgDispatcher::Subscription::reset()
{
    // Locked first: if the dispatcher is gone, there is nothing to remove.
    const std::shared_ptr<Table> held = table.lock();
    table.reset();
    if (!held || id == 0)
        return;
    const auto it = held->byType.find(type);
    if (it != held->byType.end()) {
        std::erase_if(it->second, [this](const Table::Entry &entry) { return entry.id == id; });
        // Empty lists are erased so that receiver() and hasHandler() find no handler for the type.
        if (it->second.empty())
            held->byType.erase(it);
    }
    id = 0;
}

bool MsgDispatcher::Subscription::active() const
{
    return id != 0 && !table.expired();
}

bool MsgDispatcher::Subscription::receiving() const
{
    const std::shared_ptr<Table> held = table.lock();
    if (!held || id == 0)
        return false;
    const Table::Entry *entry = held->receiver(type);
    return entry && entry->id == id;
}
