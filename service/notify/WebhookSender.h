#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <functional>

class MetricCounter;
class MetricsRegistry;
class WebhookWorker;

// How messages are posted and tried again.
struct WebhookTiming {
    // Longest wait for a whole answer, connection included.
    std::chrono::milliseconds timeout{10'000};
    // A message that failed is tried again until this long after its first
    // attempt, then given up.
    std::chrono::milliseconds giveUpAfter{std::chrono::hours(1)};
    // The wait after the n-th failed attempt of a message (n from 1).
    std::function<std::chrono::milliseconds(int failures)> backoff = doubling;
    // Messages of one account waiting behind the one being sent, at most;
    // the oldest go first.
    int queueBound = 20;
    // Milliseconds on a clock that never goes back (the steady clock's by
    // default), for when a message is given up.
    std::function<qint64()> clock;

    // 10 s, 20 s, 40 s ... up to 10 minutes.
    static std::chrono::milliseconds doubling(int failures);
};

// Posts the messages of the accounts' webhooks from a thread of its own (with
// its own network access), never on the caller's event loop. Each account's
// messages go in order, one at a time; one that fails (no connection, a
// time-out, HTTP 5xx, 408 or 429) is tried again with growing waits, other
// answers and refused targets end it. Only http(s) targets, and never this
// machine, a private or link-local network unless allowed. Outcomes are
// counted into the registry (kestrel_webhook_deliveries_total).
class WebhookSender : public QObject {
    Q_OBJECT
public:
    WebhookSender(bool allowPrivateTargets, MetricsRegistry &registry, QObject *parent = nullptr);
    // Messages not yet delivered are lost.
    ~WebhookSender() override;

    // Before the first message only.
    void setTiming(WebhookTiming timing);

    // Queues a JSON body for the user's webhook at target.
    void post(const QString &user, const QUrl &target, const QByteArray &body);
    // One attempt, neither queued nor tried again; done runs on this
    // object's thread with an empty text when it was taken, else why not.
    void test(const QUrl &target, const QByteArray &body, std::function<void(const QString &failure)> done);

    // Why target may not be posted to as it stands (the name it resolves to
    // is judged when it is sent); empty when it may.
    QString refusalOf(const QUrl &target) const;

private:
    WebhookWorker &worker();

    const bool allowPrivate;
    WebhookTiming timing;
    QThread thread;
    WebhookWorker *running = nullptr; // on the thread, made with the first message
    struct Counts {
        MetricCounter *delivered;
        MetricCounter *retried;
        MetricCounter *failed;
        MetricCounter *dropped;
        MetricCounter *refused;
    } counts;

    friend class WebhookWorker;
};
