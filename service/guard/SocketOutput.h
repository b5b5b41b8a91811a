#pragma once

#include <QObject>
#include <QSslSocket>
#include <QTcpSocket>

// What waits to go out to one peer, counted alike for a plain and a TLS
// socket. A TLS socket encrypts what it is given at once and keeps it in its
// encrypted half until the kernel takes it, so its own bytesToWrite() says
// nothing of a peer that stops reading: both halves are counted here.
class SocketOutput {
public:
    explicit SocketOutput(QTcpSocket &socket) : plain(socket), tls(qobject_cast<QSslSocket *>(&socket)) {}

    qint64 waiting() const { return plain.bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); }

    // taken runs, in context, whenever some of the waiting output moved on.
    template <class Taken> void onTaken(QObject *context, Taken taken) const
    {
        QObject::connect(&plain, &QTcpSocket::bytesWritten, context, taken);
        if (tls)
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, context, taken);
    }

private:
    QTcpSocket &plain;
    QSslSocket *tls;
};
