/*
 * Drives one data-server socket through the event loop. readyRead and drained output queue turns
 * of serve(), which cuts one frame at a time into the server's handleFrame, reads only when no
 * whole frame is buffered, and yields after framesPerTurn frames. closeWith aborts the socket, and
 * finish, reached from it or from a disconnect, unregisters from the server once.
 */
#include "service/data/DataConnection.h"

#include "service/ServiceLimits.h"
#include "service/ServiceLog.h"
#include "service/data/DataMessages.h"
#include "service/data/DataServer.h"

#include <QTcpSocket>

namespace {

// What Qt buffers from the socket before it leaves the rest to the kernel, so
// that a connection that is not being read pushes back on its peer.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

} // namespace

DataConnection::DataConnection(DataServer &owner, QTcpSocket *tcpSocket, ConnectionGate::Ticket ticket,
                               int number)
    : QObject(&owner), server(owner), socket(tcpSocket), waitingOutput(*tcpSocket), place(std::move(ticket)),
      output(owner.limits.dataOutputCapBytes, owner.limits.outputStallMs,
             [this] {
                 closeWith(QStringLiteral("%1 bytes waiting, none taken within %2 ms")
                               .arg(waitingOutput.waiting())
                               .arg(limits().outputStallMs));
             }),
      logBudget(owner.limits.logLines, owner.limits.logWindowSecs), connectionId(number)
{
    // Parenting the socket makes it die with this connection.
    socket->setParent(this);
    socket->setReadBufferSize(kSocketReadBuffer);
    peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    watch.setSingleShot(true);
    connect(&watch, &QTimer::timeout, this, [this] {
        // One timer serves both deadlines, so the message depends on whether a user is logged in.
        closeWith(loggedInUser.isEmpty()
                      ? QStringLiteral("no login within %1 ms").arg(limits().loginDeadlineMs)
                      : QStringLiteral("silent too long"));
    });
    connect(socket, &QTcpSocket::readyRead, this, [this] { serve(); });
    waitingOutput.onTaken(this, [this] {
        // Output falling to outputPauseBytes or below restarts the serving that back-pressure
        // paused.
        output.drained(waitingOutput.waiting());
        if (waitingOutput.waiting() <= limits().outputPauseBytes)
            queueTurn();
    });
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { finish(closingStarted ? QString() : QStringLiteral("closed by peer")); });
    cutter.setMaxFrameLength(limits().preLoginFrameBytes);
    watch.start(limits().loginDeadlineMs);
    // A TLS client may have sent its login along with the end of its handshake.
    if (socket->bytesAvailable() > 0)
        queueTurn();
}

DataConnection::~DataConnection()
{
    // The socket is a child and is deleted after this body runs. Cutting its signals first keeps a
    // disconnect it emits then from reaching a half-destroyed connection.
    socket->disconnect(this);
}

const ServiceLimits &DataConnection::limits() const
{
    return server.limits;
}

void DataConnection::setUser(const QString &name)
{
    // A refused login leaves the deadline running: retrying does not buy time.
    if (name == loggedInUser)
        return;
    // Logging in widens frames to kMaxFrameLength and swaps the login deadline for the idle
    // timeout. Clearing the user restores the small limit and restarts the login deadline.
    loggedInUser = name;
    if (name.isEmpty()) {
        cutter.setMaxFrameLength(limits().preLoginFrameBytes);
        watch.start(limits().loginDeadlineMs);
    } else {
        cutter.setMaxFrameLength(kMaxFrameLength);
        watch.start(limits().dataIdleTimeoutMs);
    }
}

QString DataConnection::address() const
{
    return socket->peerAddress().toString();
}

void DataConnection::log(const QString &text)
{
    logBudget.line(QStringLiteral("data #%1 %2 ").arg(connectionId).arg(peer), text);
}

void DataConnection::send(MsgHeader &msg)
{
    sendFrame(encodeFrame(msg));
}

void DataConnection::sendFrame(const QByteArray &frame)
{
    // Empty frames, such as a notification that could not be built, are dropped silently.
    if (closingStarted || frame.isEmpty())
        return;
    if (!output.admits(waitingOutput.waiting())) {
        closeWith(QStringLiteral("peer does not read its data: %1 bytes waiting, more than the cap of %2")
                      .arg(waitingOutput.waiting())
                      .arg(limits().dataOutputCapBytes));
        return;
    }
    socket->write(frame);
    output.written(waitingOutput.waiting());
}

void DataConnection::closeWith(const QString &reason)
{
    if (closingStarted)
        return;
    // Set first so that the abort below, and any disconnect it emits, take the quiet paths.
    closingStarted = true;
    log(QStringLiteral("closing: ") + reason);
    watch.stop();
    output.stop();
    socket->abort();
    finish(QString());
}

void DataConnection::queueTurn()
{
    // At most one turn is queued at a time; serve clears the flag as it starts.
    if (turnQueued || closingStarted)
        return;
    turnQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { serve(); }, Qt::QueuedConnection);
}

void DataConnection::handle(const char *frame, int length)
{
    if (closingStarted)
        return;
    // Only whole frames of a logged-in peer count as life; bytes dripping in do not.
    if (!loggedInUser.isEmpty())
        watch.start();
    server.handleFrame(*this, frame, length);
}

void DataConnection::holdInput()
{
    held = true;
}

void DataConnection::resumeInput()
{
    held = false;
    queueTurn();
}

void DataConnection::serve()
{
    turnQueued = false;
    // With framesPerTurn 3 and five whole frames buffered, three are handled and a turn is queued.
    // The next turn handles the last two before reading.
    const size_t perTurn = size_t(limits().framesPerTurn);
    size_t handled = 0;
    while (!closingStarted && !held) {
        // Back-pressure: the next turn comes with bytesWritten.
        if (waitingOutput.waiting() > limits().outputPauseBytes)
            return;
        // One frame at a time: handling it may hold the ones after it.
        const size_t before = handled;
        const FrameCutter::Status status = cutter.cut(
            [this, &handled](const char *frame, int length) {
                ++handled;
                handle(frame, length);
            },
            1);
        if (status == FrameCutter::Status::FrameTooLarge) {
            closeWith(QStringLiteral("frame length %1 above the limit of %2%3")
                          .arg(cutter.badLength())
                          .arg(cutter.maxFrameLength())
                          .arg(loggedInUser.isEmpty() ? QStringLiteral(" before login") : QString()));
            return;
        }
        if (status == FrameCutter::Status::FrameTooSmall) {
            closeWith(QStringLiteral("frame length %1 below the header").arg(cutter.badLength()));
            return;
        }
        if (handled >= perTurn) {
            // Let the other connections have their turn before the rest.
            queueTurn();
            return;
        }
        // A frame was handled, so the buffer is tried again before reading.
        if (handled > before)
            continue;
        // With nothing cut and nothing to read, the connection waits for readyRead.
        if (socket->bytesAvailable() <= 0)
            return;
        char *area = cutter.writeArea(); // makes the room writeCapacity() reports
        const qint64 got = socket->read(area, qint64(cutter.writeCapacity()));
        if (got <= 0)
            return;
        cutter.commit(size_t(got));
    }
}

void DataConnection::finish(const QString &reason)
{
    if (finished)
        return;
    // Guarded because both a disconnect and closeWith lead here. The server forgets the connection
    // at once, so no more notifications reach it. Deletion waits for the loop because this may run
    // inside a socket signal.
    finished = true;
    closingStarted = true;
    if (!reason.isEmpty())
        log(reason);
    server.forget(this);
    deleteLater();
}
