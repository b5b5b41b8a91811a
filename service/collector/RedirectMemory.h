#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

// Which game addresses are due to have their redirects followed: one not seen
// before, or one last followed more than a day ago. Addresses are compared as
// the collector keeps them (normalised game addresses). An address is marked
// when its follow starts, so that the next collection within the day does
// not queue it again while it runs.
class RedirectMemory {
public:
    static constexpr qint64 kDaySecs = 24 * 3600;

    // Past `pruneAbove` entries, those older than a day are forgotten; what
    // is left is the addresses followed within a day, which the hosts' pace
    // keeps few.
    explicit RedirectMemory(qsizetype pruneAbove = 4096) : pruneAbove(pruneAbove) {}

    bool isDue(const QString &gameWeb, const QDateTime &now) const;
    // The addresses of the list that are due, each once, in the list's order.
    QStringList due(const QStringList &gameWebs, const QDateTime &now) const;
    void followed(const QString &gameWeb, const QDateTime &when);

    qsizetype size() const { return lastFollowed.size(); }

private:
    qsizetype pruneAbove;
    QHash<QString, QDateTime> lastFollowed;
};
