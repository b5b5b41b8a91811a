/*
 * Counts password checks into the service's metrics. The constructor registers one counter per
 * login outcome, labelled by server and outcome name, and count() adds one to the counter at the
 * outcome's index.
 */
#include "service/guard/LoginCounts.h"

#include "service/Metrics.h"

LoginCounts::LoginCounts(MetricsRegistry &registry, const QString &server)
{
    // Listed in the order of the Outcome enumerators, so counters[i] belongs to outcome i: Busy,
    // the fourth, lands on "busy".
    static const char *const kOutcomes[] = {"ok", "wrong", "throttled", "busy"};
    for (size_t i = 0; i < counters.size(); ++i)
        counters[i] = &registry.counter(
            QStringLiteral("kestrel_logins_total"),
            QStringLiteral(
                "Password checks of logins (a data login, or any signed web request) by server and "
                "outcome: ok, wrong (name or password), throttled (refused unchecked after "
                "failures), busy (the database could not be read)."),
            {{QStringLiteral("server"), server}, {QStringLiteral("outcome"), QLatin1String(kOutcomes[i])}});
}

void LoginCounts::count(Outcome outcome)
{
    // Null for a default-built instance, which never registered counters, so it counts nothing.
    if (MetricCounter *counter = counters[size_t(outcome)])
        counter->add();
}
