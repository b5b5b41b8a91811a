#pragma once

#include "service/guard/ConnectionGate.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <functional>

class QSslSocket;

// Takes one admitted client of a TLS port through the handshake before it is
// handed on, within a deadline; the client keeps its place at the gate
// meanwhile, so that handshakes count against the caps as connections do.
// With sniffing, the first byte is looked at first: a client that does not
// open with a TLS record (a plain HTTP request) is told so instead of failing
// the handshake without a word.
class TlsHandshake : public QObject {
public:
    enum class Outcome {
        Encrypted, // the socket is the receiver's, with the ticket
        Plain,     // the client spoke in clear first; the socket is the receiver's
        Failed,    // the socket is closed and gone; why says why
    };
    using Finished = std::function<void(Outcome outcome, QSslSocket *socket, ConnectionGate::Ticket ticket,
                                        const QString &why)>;

    // Starts at once; the object deletes itself once finished has been called,
    // and goes with its parent (the socket and the place with it) if that goes first.
    TlsHandshake(QSslSocket *socket, ConnectionGate::Ticket ticket, const QSslConfiguration &configuration,
                 int deadlineMs, bool sniff, Finished finished, QObject *parent);

private:
    void sniff();
    void begin();
    void finish(Outcome outcome, const QString &why);

    QSslSocket *socket;
    ConnectionGate::Ticket place;
    Finished onFinished;
    QTimer deadline;
    bool done = false;
};
