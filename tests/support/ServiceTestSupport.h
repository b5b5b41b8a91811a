#pragma once

#include "net/BlockingDataClient.h"
#include "net/MsgHeader.h"
#include "service/Service.h"
#include "service/store/ServiceRecords.h"
#include "tests/support/ScratchDatabase.h"
#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QDate>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

namespace ServiceTest {

// A service on free loopback ports over a fresh database, on the test's own
// event loop: a file, or with KESTREL_TEST_BACKEND=postgres a new database on
// the test cluster.
class LocalService {
public:
    explicit LocalService(Backend backend = ScratchDatabases::backendFromEnvironment());
    ~LocalService();
    // Starts with options, on free ports and the fresh database.
    bool start();
    // The same with the web and data ports speaking TLS only, as `identity`.
    bool startTlsOnly(const TestCertificates::Issued &identity);
    Service &operator*() { return *service; }
    Service *operator->() { return service.get(); }
    QString databasePath() const { return database.isEmpty() ? scratch.address() : database; }
    QUrl webUrl(const QString &pathAndQuery) const;

    // The client's files and anything else a test keeps.
    QTemporaryDir dir;
    ScratchDatabase scratch;
    // Another database to use instead (one that another instance uses).
    QString database;
    // Set limits or the public address here before start(); password hashing
    // is made cheap for tests.
    ServiceOptions options = testOptions();
    std::unique_ptr<Service> service;

    static ServiceLimits testLimits();
    static ServiceOptions testOptions();
};

// An account as a logged-in client sees it: QQ, mailbox, notice, a link to
// the service's root and its banner page filled in.
AccountRecord sampleAccount(const QString &user, const QString &password);
// Saves the account; its id, or 0 when the store refused it.
qint64 seedAccount(LocalService &service, const AccountRecord &account);

// A GET through QNetworkAccessManager; status 0 when no reply came.
struct HttpResult {
    int status = 0;
    QByteArray body;
    QByteArray contentType; // as the reply's header gave it (httpGet)
    QString text() const;   // body decoded from GBK
};
HttpResult httpGet(const QUrl &url);
// The same request written by hand, so that raw (unencoded) bytes go out;
// from a given local address when one is named (127.x.y.z on loopback).
HttpResult rawHttpGet(quint16 port, const QByteArray &target, const QHostAddress &from = {});
// The status and body of what came back for one request; status 0 when it
// is no HTTP/1.1 reply.
HttpResult httpResultOf(const QByteArray &exchange);

// The signed query a client sends: user, pass, type, rand, time, check.
// Values are percent-encoded as GBK unless raw is set.
QByteArray signedQuery(const QString &user, const QString &password, const QString &type, qint64 time,
                       bool raw = false);
QByteArray encodeValue(const QString &value);

// An ad opening on today + dayOffset.
AdRecord makeAd(const QString &gameWeb, const QString &site, const QString &name, int dayOffset,
                const QString &slot, const QString &other = QString());

// Collects every line of the service log while it lives, instead of writing
// them to standard error.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines() const;
    // Lines that contain the text.
    QStringList matching(const QString &text) const;

private:
    mutable std::mutex lock;
    QStringList captured;
};

// The tests' data client: one connection to a service on loopback, whose
// takes run the test's event loop (where the service under test lives).
class DataClient : public BlockingDataClient {
public:
    // With security set, every connection goes through it (TLS).
    explicit DataClient(quint16 port, std::shared_ptr<IStreamSecurity> security = nullptr);
    // Sends a login request (after the greeting).
    void sendLogIn(const QString &user, const QString &password);
    // Greeting, login and the notification that follows a good login.
    bool logIn(const QString &user, const QString &password);
};

} // namespace ServiceTest
