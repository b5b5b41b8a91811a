#pragma once

#include "net/StreamSecurity.h"
#include "net/tls/ClientTls.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class TlsBridge;

// The data connection inside TLS. Each connection gets a bridge: a thread of
// its own whose event loop speaks TLS to the server over the connected socket
// and relays the plain bytes through a socket pair to the connection worker,
// which goes on polling a descriptor as it does in clear. A handshake that
// fails, or a certificate that does not verify against the host name, is an
// attempt that failed; the connection never goes on in clear.
class TlsStreamSecurity final : public IStreamSecurity {
public:
    // verifyName: the name the certificate must carry; empty, the host the
    // connection was made to.
    explicit TlsStreamSecurity(ClientTls tls, QString verifyName = QString());
    // Ends every bridge still running; the connection using this object must
    // have stopped.
    ~TlsStreamSecurity() override;
    TlsStreamSecurity(const TlsStreamSecurity &) = delete;
    TlsStreamSecurity &operator=(const TlsStreamSecurity &) = delete;

    Outcome secure(int connectedFd, const std::string &host, int wakeFd,
                   const std::function<bool()> &stopping) override;

private:
    // Joins the bridges whose connection has ended.
    void reap();

    const ClientTls tls;
    const QString verifyName;
    std::mutex lock;
    std::vector<std::unique_ptr<TlsBridge>> bridges;
};
