/*
 * Posts webhook messages from a thread of its own. WebhookSender, on the caller's side, makes one
 * WebhookWorker on the first post or test, moves it to its QThread and hands it work through
 * queued calls. The worker keeps one queue per user and sends that user's messages one at a time,
 * in order. Each target is judged by TargetPolicy, its name resolved when the policy asks, before
 * it is posted with no proxy and no redirects. Answers that may pass later are tried again after
 * growing waits until giveUpAfter, and each queued message's final outcome is counted. The
 * destructor stops the worker before its thread ends.
 */
#include "service/notify/WebhookSender.h"

#include "base/ThreadHandoff.h"
#include "service/Metrics.h"
#include "service/ServiceLog.h"
#include "service/collector/TargetPolicy.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>

namespace {

// The default for WebhookTiming::clock when none is set; the steady clock never goes back, so
// differences of its readings stay meaningful.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Webhook addresses often carry their secret in the query: logs name the host.
QString shown(const QUrl &target)
{
    return ServiceLog::value(target.host());
}

} // namespace

// Worked: 1 failure gives 10 s, 2 give 20 s, 4 give 80 s, 7 give 640 s, which is capped to 600 s.
// Clamping the shift to 0..6 keeps 1 << n small for any count, and 0 or negative failures give 10
// s.
std::chrono::milliseconds WebhookTiming::doubling(int failures)
{
    const int doublings = std::clamp(failures - 1, 0, 6);
    return std::min(std::chrono::milliseconds(10'000) * (1 << doublings), std::chrono::milliseconds(600'000));
}

// Lives on the sender's thread: the queues, the network access and every
// attempt.
class WebhookWorker : public QObject {
public:
    // Retry is for answers that may pass later (no connection, time-out, 5xx, 408, 429, a name
    // resolving to nothing); Failed is for other HTTP answers and for retries past giveUpAfter;
    // Refused is for targets the policy rejects.
    enum class Outcome { Delivered, Retry, Failed, Refused };
    using Finished = std::function<void(Outcome, const QString &why)>;

    // The counters are copied from the sender through friend access. A clock injected through
    // setTiming is kept; otherwise the steady clock is used.
    WebhookWorker(const WebhookSender &sender, bool allowPrivate, WebhookTiming timing)
        : counts(sender.counts), policy(allowPrivate, false), timing(std::move(timing))
    {
        if (!this->timing.clock)
            this->timing.clock = steadyMs;
    }

    // From here on nothing is sent, counted or tried again: the sender is
    // going, and so are its counters.
    void stop() { stopped = true; }

    // Makes the user's queue on first use. The bound counts only messages waiting behind the
    // current one, so with queueBound 20 the 21st waiting message pushes out the oldest. pump then
    // starts sending if nothing of this user is in flight.
    void enqueue(const QString &user, const QUrl &target, const QByteArray &body)
    {
        Queue &queue = queues[user];
        queue.waiting.push_back({target, body, -1, 0});
        if (qsizetype(queue.waiting.size()) > timing.queueBound) {
            queue.waiting.pop_front();
            counts.dropped->add();
            ServiceLog::line(QStringLiteral("webhook: %1 messages of %2 wait already; the oldest is dropped")
                                 .arg(timing.queueBound)
                                 .arg(ServiceLog::value(user)));
        }
        pump(user);
    }

    // Goes straight to attempt, so the message bypasses the queues, the backoff and the counters,
    // and finished gets the single outcome.
    void tryOnce(const QUrl &target, const QByteArray &body, Finished finished)
    {
        attempt(target, body, std::move(finished));
    }

private:
    struct Message {
        QUrl target;
        QByteArray body;
        // Stays -1 until pump takes the message; after that it is the clock reading that
        // giveUpAfter is measured from.
        qint64 firstTried = -1;
        int failures = 0;
    };
    struct Queue {
        std::optional<Message> current; // being sent, or waiting to be tried again
        std::deque<Message> waiting;
    };

    // Starts a user's next message when none is current. Erasing an empty queue here keeps the map
    // from holding every user that ever posted. firstTried is set only now, so time spent waiting
    // in the queue does not count toward giving up.
    void pump(const QString &user)
    {
        const auto found = queues.find(user);
        if (found == queues.end())
            return;
        Queue &queue = found->second;
        if (queue.current)
            return;
        if (queue.waiting.empty()) {
            queues.erase(found);
            return;
        }
        queue.current = std::move(queue.waiting.front());
        queue.waiting.pop_front();
        queue.current->firstTried = timing.clock();
        sendCurrent(user);
    }

    void sendCurrent(const QString &user)
    {
        // Looked up on each call because retries arrive through a timer; attempt's lambdas capture
        // target and body by value.
        const Message &message = *queues.at(user).current;
        attempt(message.target, message.body,
                [this, user](Outcome outcome, const QString &why) { concluded(user, outcome, why); });
    }

    void concluded(const QString &user, Outcome outcome, const QString &why)
    {
        // After stop the counters belong to a sender that is going. Returning here also leaves
        // current set, so pump never starts another message.
        if (stopped)
            return;
        Queue &queue = queues.at(user);
        Message &message = *queue.current;
        const QString host = shown(message.target);
        // failures counts every attempt that did not deliver, which the log lines report as
        // attempts.
        if (outcome != Outcome::Delivered)
            ++message.failures;
        if (outcome == Outcome::Retry) {
            const std::chrono::milliseconds wait = timing.backoff(message.failures);
            // Tries again only if the next attempt would start within giveUpAfter of the first.
            // With the default hour, a message whose next wait ends at 3 590 000 ms after
            // firstTried is tried again; one ending past 3 600 000 ms becomes Failed.
            if (timing.clock() + wait.count() - message.firstTried <= timing.giveUpAfter.count()) {
                counts.retried->add();
                // Only the first retry of a message is logged, so one message does not fill the
                // log.
                if (message.failures == 1)
                    ServiceLog::line(
                        QStringLiteral("webhook: message of %1 to %2 not taken (%3); trying again")
                            .arg(ServiceLog::value(user), host, why));
                // The timer's context is this worker, so a pending retry goes with it. current
                // stays set meanwhile, holding the rest of the user's queue back.
                QTimer::singleShot(wait, this, [this, user] { sendCurrent(user); });
                return;
            }
            outcome = Outcome::Failed;
        }
        switch (outcome) {
        case Outcome::Delivered:
            counts.delivered->add();
            if (message.failures > 0)
                ServiceLog::line(QStringLiteral("webhook: message of %1 to %2 taken after %3 failed attempts")
                                     .arg(ServiceLog::value(user), host)
                                     .arg(message.failures));
            break;
        case Outcome::Refused:
            counts.refused->add();
            ServiceLog::line(
                QStringLiteral("webhook: message of %1 not sent: %2").arg(ServiceLog::value(user), why));
            break;
        case Outcome::Failed:
        // Retry never reaches the switch, because it either returned above or was turned into
        // Failed; listing it covers every enumerator.
        case Outcome::Retry:
            counts.failed->add();
            ServiceLog::line(QStringLiteral("webhook: message of %1 to %2 given up after %3 attempts: %4")
                                 .arg(ServiceLog::value(user), host)
                                 .arg(message.failures)
                                 .arg(why));
            break;
        }
        // Clearing current first lets pump take the next waiting message or erase the emptied
        // queue.
        queue.current.reset();
        pump(user);
    }

    // Judges the target (resolving its name), then posts.
    void attempt(const QUrl &target, const QByteArray &body, Finished finished)
    {
        // A refusal judged from the URL alone ends the attempt before any lookup or connection.
        if (const QString refusal = policy.refusalOf(target); !refusal.isEmpty()) {
            finished(Outcome::Refused, refusal);
            return;
        }
        if (!policy.needsResolving(target)) {
            send(target, body, std::move(finished));
            return;
        }
        QHostInfo::lookupHost(
            target.host(), this, [this, target, body, finished = std::move(finished)](const QHostInfo &info) {
                // The lambda's context is this worker, so a lookup answered after the worker is
                // gone is dropped. A name resolving to no address may be a passing lookup failure
                // and is retried; addresses the policy rejects end the message as Refused.
                const QString refusal = policy.refusalOfResolved(target.host(), info.addresses());
                if (!refusal.isEmpty())
                    finished(info.addresses().isEmpty() ? Outcome::Retry : Outcome::Refused, refusal);
                else
                    send(target, body, finished);
            });
    }

    void send(const QUrl &target, const QByteArray &body, Finished finished)
    {
        // Made on first use, so it is created on the worker's thread where it is used; parented to
        // the worker, it is deleted with it.
        if (!network) {
            network = new QNetworkAccessManager(this);
            // Judged targets are reached directly, never through a proxy
            // that could lead elsewhere.
            network->setProxy(QNetworkProxy::NoProxy);
        }
        QNetworkRequest request(target);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=utf-8"));
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("kestrel-service webhook"));
        // A redirect could lead anywhere, past the judgement of the target.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = network->post(request, body);
        // As a child of the reply, the deadline timer is deleted with it and cannot fire
        // afterwards. The timedOut property tells a deadline abort apart from a network failure,
        // since both finish with status 0.
        auto *deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, reply, [reply] {
            reply->setProperty("timedOut", true);
            reply->abort();
        });
        deadline->start(timing.timeout);
        connect(reply, &QNetworkReply::finished, this, [this, reply, finished = std::move(finished)] {
            // deleteLater because the reply is still emitting finished; its attributes stay
            // readable in the rest of this lambda.
            reply->deleteLater();
            // Status is 0 when no HTTP answer arrived. An unfollowed 3xx redirect falls to the
            // last branch and counts as Failed.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->property("timedOut").toBool()) {
                finished(Outcome::Retry,
                         QStringLiteral("no answer within %1 ms").arg(qint64(timing.timeout.count())));
            } else if (status >= 200 && status < 300) {
                finished(Outcome::Delivered, QString());
            } else if (status == 0) {
                finished(Outcome::Retry, reply->errorString());
            } else {
                // Server errors, 408 and 429 may pass on a later attempt; any other status, such
                // as 404, ends the message as Failed.
                const bool passing = status >= 500 || status == 408 || status == 429;
                finished(passing ? Outcome::Retry : Outcome::Failed, QStringLiteral("HTTP %1").arg(status));
            }
        });
    }

    const WebhookSender::Counts counts;
    bool stopped = false;
    const TargetPolicy policy;
    WebhookTiming timing;
    QNetworkAccessManager *network = nullptr; // made on this thread at the first post
    // An entry exists only while a user has a current or waiting message; pump erases it once both
    // are empty.
    std::map<QString, Queue> queues;
};

WebhookSender::WebhookSender(bool allowPrivateTargets, MetricsRegistry &registry, QObject *parent)
    : QObject(parent), allowPrivate(allowPrivateTargets)
{
    thread.setObjectName(QStringLiteral("webhooks"));
    // All five counters share one metric name and differ only in the result label.
    const auto counter = [&](const char *result) {
        return &registry.counter(
            QStringLiteral("kestrel_webhook_deliveries_total"),
            QStringLiteral("Posts of change messages to the accounts' webhooks, by result: taken, failed "
                           "and tried again, given up, dropped from a full queue, refused target."),
            {{QStringLiteral("result"), QLatin1String(result)}});
    };
    // Braced in the field order of Counts: delivered, retried, failed, dropped, refused.
    counts = {counter("delivered"), counter("retried"), counter("failed"), counter("dropped"),
              counter("refused")};
}

WebhookSender::~WebhookSender()
{
    // What the worker counted is seen here before the counters go, and it
    // counts nothing more while its replies are dropped with it.
    if (running)
        base::runAndWait(running, [worker = running] {
            // QThread::currentThread() inside the lambda is the thread it runs on, which here is
            // meant to be the worker's. Quitting it emits finished, which deletes the worker
            // through the connection made in worker().
            worker->stop();
            QThread::currentThread()->quit();
        });
    // Also covers a sender whose worker was never made, whose thread never started.
    thread.quit();
    thread.wait();
}

void WebhookSender::setTiming(WebhookTiming newTiming)
{
    // The timing is copied into the worker when it is made, so a later change would not reach it.
    Q_ASSERT(!running);
    timing = std::move(newTiming);
}

WebhookWorker &WebhookSender::worker()
{
    // Made on the caller's thread and then moved; it is deleted only through the thread's finished
    // signal, never directly by the sender.
    if (!running) {
        running = new WebhookWorker(*this, allowPrivate, timing);
        running->moveToThread(&thread);
        connect(&thread, &QThread::finished, running, &QObject::deleteLater);
        thread.start();
    }
    return *running;
}

void WebhookSender::post(const QString &user, const QUrl &target, const QByteArray &body)
{
    WebhookWorker *to = &worker();
    // user, target and body are captured by value because the call crosses to the worker's thread.
    base::postQueued(to, [to, user, target, body] { to->enqueue(user, target, body); });
}

void WebhookSender::test(const QUrl &target, const QByteArray &body,
                         std::function<void(const QString &failure)> done)
{
    WebhookWorker *to = &worker();
    // The worker's thread ends before this object does: the answer finds it,
    // or is dropped with it when it is gone before its turn.
    base::postQueued(to, [this, to, target, body, done = std::move(done)] {
        // finished runs on the worker's thread, so the result is posted back and done runs on the
        // sender's thread; Delivered gives an empty text, every other outcome its reason.
        to->tryOnce(target, body, [this, done](WebhookWorker::Outcome outcome, const QString &why) {
            const QString failure = outcome == WebhookWorker::Outcome::Delivered ? QString() : why;
            base::postQueued(this, [done, failure] { done(failure); });
        });
    });
}

QString WebhookSender::refusalOf(const QUrl &target) const
{
    // A fresh policy on each call reads only allowPrivate, so the caller's thread never touches
    // the worker.
    return TargetPolicy(allowPrivate, false).refusalOf(target);
}
