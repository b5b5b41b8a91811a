#pragma once

#include <QDeadlineTimer>
#include <QTest>

// Runs the event loop (deferred deletions included) until the condition holds
// or the deadline passes; true if it held. The deadline only bounds a failing
// test: a passing one returns as soon as the condition holds.
template <class Condition> bool WaitUntil(Condition condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(2);
    }
    return true;
}
