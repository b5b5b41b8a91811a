/*
 * Takes one admitted client through its TLS handshake under a deadline, optionally peeking at the
 * first byte to tell a plain-text client from a TLS one. The constructor wires the deadline and
 * the socket's error, disconnect and encrypted signals to finish(). finish() acts once, stops the
 * timer, cuts the signals, disposes of a failed socket and reports the outcome with the socket and
 * the gate ticket.
 */
#include "service/guard/TlsHandshake.h"

#include <QSslSocket>

namespace {

// Every TLS connection opens with a handshake record.
constexpr char kHandshakeRecord = 0x16;

} // namespace

TlsHandshake::TlsHandshake(QSslSocket *tlsSocket, ConnectionGate::Ticket ticket,
                           const QSslConfiguration &configuration, int deadlineMs, bool sniffFirst,
                           Finished finished, QObject *parent)
    : QObject(parent), socket(tlsSocket), place(std::move(ticket)), onFinished(std::move(finished))
{
    // While the handshake runs, the socket is this object's child, so it goes with the handshake
    // if the handshake's parent is deleted first; finish() reparents it.
    socket->setParent(this);
    socket->setSslConfiguration(configuration);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this, deadlineMs] {
        finish(Outcome::Failed, QStringLiteral("no TLS handshake within %1 ms").arg(deadlineMs));
    });
    deadline.start(deadlineMs);
    connect(socket, &QSslSocket::errorOccurred, this,
            [this] { finish(Outcome::Failed, socket->errorString()); });
    connect(socket, &QSslSocket::disconnected, this,
            [this] { finish(Outcome::Failed, QStringLiteral("closed during the TLS handshake")); });
    connect(socket, &QSslSocket::encrypted, this, [this] { finish(Outcome::Encrypted, QString()); });
    if (sniffFirst) {
        connect(socket, &QSslSocket::readyRead, this, &TlsHandshake::sniff);
        // readyRead signals only new data, so bytes that were already buffered are looked at now
        // rather than waiting for more to arrive.
        if (socket->bytesAvailable() > 0)
            sniff();
    } else {
        begin();
    }
}

void TlsHandshake::sniff()
{
    char first = 0;
    // peek leaves the byte in place for the handshake to read. With no byte yet, this waits for
    // the next readyRead.
    if (done || socket->peek(&first, 1) != 1)
        return;
    // Only the first byte is sniffed; later data belongs to the handshake or to the receiver.
    disconnect(socket, &QSslSocket::readyRead, this, &TlsHandshake::sniff);
    if (first == kHandshakeRecord)
        begin();
    else
        finish(Outcome::Plain, QStringLiteral("spoke in clear on a TLS port"));
}

void TlsHandshake::begin()
{
    // What the client sent already is read by the handshake from where it waits.
    socket->startServerEncryption();
}

void TlsHandshake::finish(Outcome outcome, const QString &why)
{
    if (done)
        return;
    // Whichever of deadline, error, disconnect, encrypted or sniff comes first wins; every later
    // call returns at the check above.
    done = true;
    deadline.stop();
    socket->disconnect(this);
    // A failed socket goes with the listener at the latest, should no event loop come to delete it.
    socket->setParent(outcome == Outcome::Failed ? parent() : nullptr);
    if (outcome == Outcome::Failed) {
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
    // deleteLater only schedules deletion, so this object and place are still valid while
    // onFinished runs. socket is null there for Failed.
    deleteLater();
    onFinished(outcome, socket, std::move(place), why);
}
