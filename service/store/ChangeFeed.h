#pragma once

#include "service/store/StoreResult.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QSqlDriver>
#include <QStringList>
#include <QTimer>

#include <chrono>

class Database;

// What other writers commit to a shared database. On PostgreSQL, triggers
// notify every change of ads and of monitored addresses, and this listens
// (LISTEN/NOTIFY, no polling of tables). An SQLite file announces nothing:
// the processes writing it log their changes of ads (AdChangeLog), and this
// looks at the file's change counter a few times a second and reads the log
// when it moved. This instance's own writes are left out: it has told its
// clients already.
class ChangeFeed : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultPollInterval{250};

    explicit ChangeFeed(Database &db, QObject *parent = nullptr);
    // The database outlives the feed: it is told to call it no more.
    ~ChangeFeed() override;

    // How often an SQLite file is looked at; before start().
    void setPollInterval(std::chrono::milliseconds interval) { poller.setInterval(interval); }

    // Follows the other writers from now on (what they wrote before is not
    // told): found when following, missing where the database keeps no log
    // of changes (an older schema), failed when the subscription or the
    // first read failed.
    StoreResult<> start();

    // Reads what other writers logged since the last look, now, telling it
    // as the feed does: true when read (or nothing to read), false when the
    // read failed. On a server, whose announcements arrive, always true.
    bool catchUp();

signals:
    // The ads of these game addresses changed; an empty list means any.
    void adsChanged(const QStringList &gameWebs);
    void addressesChanged(const QString &user, const QStringList &urls);
    // The feed listens again after its connection was lost: what was
    // announced meanwhile is unknown.
    void resynced();

private:
    StoreResult<> subscribe();
    StoreResult<> startPolling();
    bool poll();
    StoreResult<qint64> dataVersion() const;
    // Logged once until a read succeeds again; the next poll reads the log
    // whether or not the counter moves.
    void readFailed(const QString &error);
    void listenAgain();
    void received(const QString &channel, QSqlDriver::NotificationSource source, const QVariant &payload);
    void flush();

    Database &db;
    // Announcements arrive one per address; those of one moment go out as
    // one change.
    QTimer batch;
    // A connection that breaks says nothing: it is looked at every second
    // and opened again when due.
    QTimer watchdog;
    QSet<QString> changedAds;
    bool anyAds = false;
    QMap<QString, QSet<QString>> changedAddresses;
    bool listening = false;

    // SQLite: the change counter and the last row of the log seen.
    QTimer poller;
    qint64 seenVersion = 0;
    qint64 seenRow = 0;
    bool unread = false;
    bool readFailing = false;
};
