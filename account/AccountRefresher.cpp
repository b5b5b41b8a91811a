#include "account/AccountRefresher.h"

#include "account/AccountState.h"
#include "account/ServiceBase.h"
#include "base/ThreadHandoff.h"

#include <mutex>

struct AccountRefresher::Mailbox {
    std::mutex lock;
    QObject *inbox = nullptr; // null once the refresher is gone
};

AccountRefresher::AccountRefresher(AccountState &account, const ServiceBase &service,
                                   std::chrono::milliseconds period)
    : account(account), service(service), period(period), mailbox(std::make_shared<Mailbox>())
{
    mailbox->inbox = &inbox;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a turn never comes before its period.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &inbox, [this] { beginTurn(); });
}

AccountRefresher::~AccountRefresher()
{
    {
        // From here on no turn posts to the inbox; what it already holds goes with it.
        std::lock_guard guard(mailbox->lock);
        mailbox->inbox = nullptr;
    }
    stop();
}

void AccountRefresher::start()
{
    if (active)
        return;
    active = true;
    timer.start(period);
}

void AccountRefresher::stop()
{
    active = false;
    timer.stop();
    if (thread.joinable())
        thread.detach(); // its request may still run: it ends by itself once it returns
}

void AccountRefresher::beginTurn()
{
    if (thread.joinable())
        thread.detach(); // not expected: a turn's result restarts the timer only once it is stored
    const std::uint64_t turn = ++turns;
    // The turn works on a copy: the credentials and endpoint as they are now,
    // and nothing that may be gone before its request returns.
    thread = std::thread([self = this, mailbox = mailbox, copy = ServiceBase(service), turn] {
        const LoginResult result = copy.logIn(QStringLiteral("2"));
        const WebCredentials used = copy.credentials();
        std::lock_guard guard(mailbox->lock);
        if (mailbox->inbox)
            base::postQueued(mailbox->inbox,
                             [self, turn, result, used] { self->endTurn(turn, result, used); });
    });
}

void AccountRefresher::endTurn(std::uint64_t turn, const LoginResult &result, const WebCredentials &used)
{
    storeLogin(account, result, used.userName, used.password);
    if (turn != turns)
        return; // a turn left running by stop(): its thread was detached
    if (thread.joinable())
        thread.join(); // it posted this as its last step
    if (active)
        timer.start(period);
}
