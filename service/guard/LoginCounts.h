#pragma once

#include <QString>

#include <array>

class MetricCounter;
class MetricsRegistry;

// The password checks of one server's logins, counted by outcome into the
// service's metrics (kestrel_logins_total); counts nothing until it is given
// a registry.
class LoginCounts {
public:
    enum class Outcome {
        Ok,
        Wrong,     // no such name, or the wrong password
        Throttled, // refused unchecked, after failures
        Busy,      // not checked: the database could not be read
    };

    LoginCounts() = default;
    // The registry outlives the counts.
    LoginCounts(MetricsRegistry &registry, const QString &server);

    void count(Outcome outcome);

private:
    std::array<MetricCounter *, 4> counters{};
};
