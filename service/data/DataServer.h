#pragma once

#include "net/MsgHeader.h"
#include "service/ServiceLimits.h"
#include "service/guard/GuardedListener.h"
#include "service/guard/LoginCounts.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class AccountStore;
class AdReader;
class DataConnection;
class LoginThrottle;
class MetricsRegistry;
class SearchPool;
class TlsIdentity;

// The data server: protobuf frames over TCP. Greets every connection, logs
// users in, answers the catalogue and the three searches, and pushes the ads
// of a user's monitored addresses whenever they change.
class DataServer : public QObject {
    Q_OBJECT
public:
    // Connections are admitted through gate and held to limits.
    DataServer(AccountStore &accountStore, AdReader &adReader, ConnectionGate &gate, LoginThrottle &throttle,
               const ServiceLimits &limits, QObject *parent = nullptr);
    ~DataServer() override;

    // What to send once a search or password check is done; made on some
    // thread, run on the event loop.
    using Answer = std::function<void(DataConnection &)>;

    bool listen(const QHostAddress &address, quint16 port);
    // Clients of the port listen() opens speak TLS only, with the identity
    // (which outlives the server).
    void encryptWith(const TlsIdentity &identity);
    // A second port, beside the plain one, whose clients speak TLS; false
    // with error set when it cannot be opened.
    bool listenTls(const QHostAddress &address, quint16 port, const TlsIdentity &identity, QString *error);
    // Moves searches and password checks off the event loop onto these
    // threads (which outlive the server); without them they run on the
    // event loop.
    void useSearchThreads(SearchPool *threads) { searchPool = threads; }
    // From now on counts logins, searches (with their time from request to
    // answer) and notifications into registry, which outlives the server.
    void countInto(MetricsRegistry &registry);
    quint16 port() const { return listener.port(); }
    // The port listenTls() opened; 0 when there is none.
    quint16 tlsPort() const { return tlsListener ? tlsListener->port() : 0; }
    QString errorString() const { return listener.errorString(); }
    void close();

    int connectionCount() const { return int(connections.size()); }
    bool isListening() const { return listener.isListening(); }

    // Sends every connection logged in as user the complete ads of its
    // monitored addresses; changedUrls go into Ext (empty: all).
    void notifyUser(const QString &user, const QStringList &changedUrls);
    // New ad data for these game addresses: every logged-in user that
    // monitors one of them is told.
    void notifyGameWebs(const QStringList &gameWebs);
    // Sends every logged-in connection its complete list, as after its login,
    // for when changes may have been missed.
    void notifyEveryone();

private:
    friend class DataConnection;

    void onAdmitted(QTcpSocket *socket, ConnectionGate::Ticket ticket);
    void forget(DataConnection *connection);
    // Encoded notification for a user; empty when the user is unknown or
    // what it lists cannot be read (a list read in part would be taken for
    // the whole).
    QByteArray adsChangeFrame(const QString &user, const QStringList &changedUrls) const;
    // The logged-in connections of each user.
    QHash<QString, QList<DataConnection *>> connectionsByUser() const;
    // Why a notification goes out, as counted.
    enum class Push { Ads, Addresses, Resync, Login };
    void sendChange(const QList<DataConnection *> &to, const QString &user, const QStringList &changedUrls,
                    const QByteArray &frame, Push reason);
    // Each user's connections their notification with the urls given (none: all).
    void sendChanges(const QHash<QString, QList<DataConnection *>> &online,
                     const QList<std::pair<QString, QStringList>> &told, Push reason);
    void handleFrame(DataConnection &connection, const char *frame, int length);
    void logIn(DataConnection &connection, const MsgUserLoginReq &req);
    void sendCatalogue(DataConnection &connection);
    void searchAds(DataConnection &connection, const MsgUserSearchAdsReq &req);
    void searchForwards(DataConnection &connection, const MsgUserSearchForwardReq &req);
    void searchHistory(DataConnection &connection, const MsgUserSearchHisReq &req);
    // Runs work on a search thread if there are any, holding the
    // connection's next frames until its answer has gone out.
    void runOffLoop(DataConnection &connection, std::function<Answer(AdReader &)> work);
    enum class SearchKind { Ads, Redirects, History };
    // The answer, timed from `started` until it is sent.
    Answer timed(SearchKind kind, const QElapsedTimer &started, Answer answer);
    // In the order of the texts the client is sent.
    enum class LoginOutcome { Accepted, Refused, HeldBack, StoreFailed };
    void finishLogIn(DataConnection &connection, const QString &user, LoginOutcome outcome);

    AccountStore &accounts;
    AdReader &ads;
    LoginThrottle &throttle;
    const ServiceLimits limits;
    GuardedListener listener;
    std::unique_ptr<GuardedListener> tlsListener;
    QList<DataConnection *> connections;
    int nextId = 1;
    SearchPool *searchPool = nullptr;
    LoginCounts logins;
    struct Counts;
    std::unique_ptr<Counts> counts; // null until countInto()
};
