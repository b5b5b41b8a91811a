#pragma once

#include "bench/service/SearchLoad.h"
#include "net/FrameCutter.h"

#include <QByteArray>
#include <QSslConfiguration>

#include <memory>
#include <optional>

class QTcpSocket;

// A searching client on a plain socket or inside TLS, written the same way for
// both so that the two differ only in the encryption: the socket's own
// blocking waits on the calling thread, no worker thread between.
class SocketSearchClient final : public SearchLoad::Client {
public:
    // With tls set, the connection is encrypted and the server must present
    // a certificate for "localhost" that tls trusts.
    SocketSearchClient(quint16 port, const std::optional<QSslConfiguration> &tls);
    ~SocketSearchClient() override;

    bool logIn(const QString &user, const QString &password) override;
    double searchPage(const char *key, int index) override;

private:
    // The next frame of the type, waiting for it; frames of other types are
    // dropped. Empty when none came in time or the connection ended.
    QByteArray take(int type);

    std::unique_ptr<QTcpSocket> socket;
    bool ready = false;
    FrameCutter cutter;
};
