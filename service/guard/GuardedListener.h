#pragma once

#include "service/guard/ConnectionGate.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpSocket;
class TlsIdentity;

// A listening socket that hands over the clients the gate admits and refuses
// the others with a short message. One descriptor is held in reserve, so that
// a process out of descriptors still accepts a client to refuse it instead of
// leaving it waiting in the backlog. On a TLS port the clients the gate admits
// are taken through the TLS handshake first, holding their places meanwhile.
class GuardedListener : public QObject {
public:
    // The socket is the receiver's from then on; the ticket is to be kept as
    // long as the connection is open.
    using OnAdmitted = std::function<void(QTcpSocket *socket, ConnectionGate::Ticket ticket)>;

    // name prefixes log lines; refusal is written to each refused client
    // before it is closed.
    GuardedListener(QString name, ConnectionGate &gate, QByteArray refusal, OnAdmitted onAdmitted,
                    QObject *parent = nullptr);
    ~GuardedListener() override;
    GuardedListener(const GuardedListener &) = delete;
    GuardedListener &operator=(const GuardedListener &) = delete;

    // From now on clients speak TLS with the identity (which outlives the
    // listener) and hand over only once their handshake is done, within
    // handshakeDeadlineMs. A refused client is closed without a word; one that
    // speaks in clear first is sent plainRefusal, when there is one.
    void encryptWith(const TlsIdentity &identity, int handshakeDeadlineMs, QByteArray plainRefusal);
    bool isEncrypted() const { return tls != nullptr; }
    // A second port of the same server, named twinName, admitting through the
    // same gate and handing over to the same receiver, whose clients speak TLS
    // (see encryptWith); null with error set when it cannot be opened.
    std::unique_ptr<GuardedListener> tlsTwin(const QString &twinName, const QHostAddress &address,
                                             quint16 port, const TlsIdentity &identity,
                                             int handshakeDeadlineMs, const QByteArray &plainRefusal,
                                             QString *error) const;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return server.serverPort(); }
    QString errorString() const { return server.errorString(); }
    bool isListening() const { return server.isListening(); }
    void close();

private:
    // Accepts what waits in the backlog. QTcpServer is not left to accept:
    // out of descriptors, it retries accept() without end and tells no one.
    void acceptBacklog();
    void admit(int descriptor);
    void onOutOfDescriptors();
    void handOver(QTcpSocket *socket, ConnectionGate::Ticket ticket);
    void refuse(QTcpSocket *socket, const QString &reason, const QByteArray &text);
    // Accepts and refuses what waits in the backlog with the spare
    // descriptor; true when the backlog is empty afterwards.
    bool refuseBacklog();
    void holdSpare();

    QString name;
    ConnectionGate &gate;
    QByteArray refusal;
    OnAdmitted onAdmitted;
    const TlsIdentity *tls = nullptr;
    int handshakeDeadlineMs = 0;
    QByteArray plainRefusal;
    QTcpServer server;
    std::unique_ptr<QSocketNotifier> readable;
    QTimer retry;
    int spare = -1;
};
