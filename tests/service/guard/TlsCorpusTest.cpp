// The fuzzers' seed inputs (malformed HTTP requests and data frames), each
// sent whole and cut short to a service over plain TCP and over TLS at once:
// the answers, and where the connection ends, are the same both ways, and the
// service goes on serving. Broken TLS records are dropped without a word in
// clear.
#include "net/FrameCutter.h"
#include "tests/service/guard/TlsFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <memory>
#include <vector>

using namespace TlsTesting;

namespace {

struct Input {
    QString name;
    QByteArray bytes;
};

// The seed inputs of one fuzz target, whole and cut in half.
std::vector<Input> seeds(const QString &target)
{
    std::vector<Input> inputs;
    const QDir dir(QStringLiteral(KESTREL_FUZZ_CORPUS "/") + target);
    for (const QString &file : dir.entryList(QDir::Files, QDir::Name)) {
        QFile in(dir.filePath(file));
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = in.readAll();
        inputs.push_back({target + '/' + file, bytes});
        if (bytes.size() > 1)
            inputs.push_back(
                {target + '/' + file + QStringLiteral(" (first half)"), bytes.left(bytes.size() / 2)});
    }
    return inputs;
}

// The frames a data connection was sent after its greeting. Whether the
// greeting gets out before a connection that sent a bad frame is cut off
// depends on when the bad frame is read, so it is left out.
QList<QByteArray> framesOf(const QByteArray &received)
{
    FrameCutter cutter;
    cutter.append(received.constData(), size_t(received.size()));
    QList<QByteArray> frames;
    cutter.cut([&](const char *frame, int length) {
        if (readLe32(frame + 4) != MsgConnected::kType)
            frames << QByteArray(frame, length);
    });
    return frames;
}

// Why the data server closed the connection from the client's port.
QString closingReason(const LogCapture &log, quint16 clientPort)
{
    const QString marker = QStringLiteral(":%1 closing: ").arg(clientPort);
    const QStringList lines = log.matching(marker);
    return lines.isEmpty() ? QString() : lines.first().section(marker, 1);
}

// Every reply of a web exchange, with the service's own address (which
// differs in scheme and port between the two) and the lengths it changes
// written the same way.
QByteArray sameOrigin(QByteArray exchange, quint16 port, const char *scheme)
{
    exchange.replace(QByteArray(scheme) + "://127.0.0.1:" + QByteArray::number(port), "ORIGIN");
    static const QRegularExpression length(QStringLiteral("Content-Length: \\d+"));
    return QString::fromLatin1(exchange).replace(length, QStringLiteral("Content-Length: n")).toLatin1();
}

// One input sent on a plain and a TLS connection at the same time, each
// from its own address, and everything the server sent back until it closed.
class Twins {
public:
    Twins(const Input &input, quint16 serverPlainPort, quint16 serverTlsPort,
          const QSslConfiguration &configuration)
        : name(input.name), tls(serverTlsPort, configuration, QStringLiteral("127.0.0.3"))
    {
        plain.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        plainPort = plain.localPort();
        tlsPort = tls.socket.localPort();
        plain.connectToHost(QHostAddress::LocalHost, serverPlainPort);
        plain.write(input.bytes);
        // Held until the handshake is done, then sent at once.
        tls.socket.write(input.bytes);
        QObject::connect(&tls.socket, &QSslSocket::encrypted, &tls.socket, [this] { wasEncrypted = true; });
        QObject::connect(&plain, &QTcpSocket::readyRead, &plain,
                         [this] { plainReceived += plain.readAll(); });
        QObject::connect(&tls.socket, &QSslSocket::readyRead, &tls.socket,
                         [this] { tlsReceived += tls.socket.readAll(); });
    }
    bool handshakeOver() const
    {
        return wasEncrypted || tls.socket.state() == QAbstractSocket::UnconnectedState;
    }
    // Both connections closed by the server.
    bool ended() const
    {
        return plain.state() == QAbstractSocket::UnconnectedState &&
               tls.socket.state() == QAbstractSocket::UnconnectedState;
    }

    const QString name;
    QTcpSocket plain;
    TlsClient tls;
    bool wasEncrypted = false;
    // The client ends' ports (bound before connecting).
    quint16 plainPort = 0;
    quint16 tlsPort = 0;
    QByteArray plainReceived;
    QByteArray tlsReceived;
};

// Every connection that stays silent or falls short is closed within two
// seconds; guessed logins are not held back, so that the order in which the
// two sides' guesses arrive does not matter.
class TlsCorpusTest : public TlsTest {
protected:
    void configure(ServiceOptions &options) override
    {
        ServiceLimits &limits = options.limits;
        limits.requestDeadlineMs = 2000;
        limits.loginDeadlineMs = 2000;
        limits.webIdleTimeoutMs = 2000;
        limits.maxConnectionsPerAddress = 500;
        limits.accountFreeFailures = limits.addressFreeFailures = 100000;
        limits.accountLockFailures = limits.addressLockFailures = 200000;
    }

    // Sends every input to both ports of a server, a few handshakes at a
    // time, and waits until the server has closed all the connections.
    std::vector<std::unique_ptr<Twins>> exchange(const std::vector<Input> &inputs, quint16 plainPort,
                                                 quint16 tlsPort)
    {
        constexpr size_t kHandshakesAtOnce = 4;
        std::vector<std::unique_ptr<Twins>> all;
        for (size_t i = 0; i < inputs.size(); ++i) {
            all.push_back(std::make_unique<Twins>(inputs[i], plainPort, tlsPort, trusting()));
            if ((i + 1) % kHandshakesAtOnce == 0 || i + 1 == inputs.size())
                WaitUntil([&] {
                    return std::all_of(all.begin(), all.end(),
                                       [](const auto &t) { return t->handshakeOver(); });
                });
        }
        EXPECT_TRUE(WaitUntil(
            [&] {
                bool allEnded = true;
                for (const auto &t : all)
                    allEnded = t->ended() && allEnded;
                return allEnded;
            },
            30000))
            << "connections left open";
        return all;
    }

    void expectServing()
    {
        TlsDataClient data(service->tlsDataPort(), trusting());
        EXPECT_EQ(logInAndSearch(data), 5);
        DataClient plainData(service->dataPort());
        EXPECT_TRUE(plainData.logIn(QStringLiteral("alice"), QStringLiteral("secret1")));
        EXPECT_TRUE(WaitUntil([&] { return service->openConnections() == 2; })) << service->openConnections();
    }
};

TEST_F(TlsCorpusTest, MalformedRequestsGetTheSameAnswersOverTlsAsInClear)
{
    const std::vector<Input> inputs = seeds(QStringLiteral("http_request"));
    ASSERT_FALSE(inputs.empty()) << "no seed inputs in " KESTREL_FUZZ_CORPUS;
    int answered = 0;
    for (const auto &t : exchange(inputs, service->webPort(), service->tlsWebPort())) {
        EXPECT_TRUE(t->wasEncrypted) << t->name.toStdString();
        EXPECT_EQ(sameOrigin(t->tlsReceived, service->tlsWebPort(), "https").toStdString(),
                  sameOrigin(t->plainReceived, service->webPort(), "http").toStdString())
            << t->name.toStdString();
        answered += t->plainReceived.startsWith("HTTP/1.1 ") ? 1 : 0;
    }
    EXPECT_EQ(answered, int(inputs.size())) << "every request, whole, bad or cut short, is answered";
    expectServing();
}

TEST_F(TlsCorpusTest, MalformedFramesMeetTheSameFateOverTlsAsInClear)
{
    LogCapture log;
    const std::vector<Input> inputs = seeds(QStringLiteral("frames"));
    ASSERT_FALSE(inputs.empty()) << "no seed inputs in " KESTREL_FUZZ_CORPUS;
    int answered = 0;
    for (const auto &t : exchange(inputs, service->dataPort(), service->tlsDataPort())) {
        EXPECT_TRUE(t->wasEncrypted) << t->name.toStdString();
        const QList<QByteArray> plainFrames = framesOf(t->plainReceived);
        EXPECT_EQ(framesOf(t->tlsReceived), plainFrames) << t->name.toStdString();
        const QString why = closingReason(log, t->plainPort);
        EXPECT_FALSE(why.isEmpty()) << t->name.toStdString() << ": " << log.lines().join('\n').toStdString();
        EXPECT_EQ(closingReason(log, t->tlsPort), why) << t->name.toStdString();
        answered += plainFrames.isEmpty() ? 0 : 1;
    }
    EXPECT_GT(answered, 0) << "some inputs are answered";
    expectServing();
}

TEST_F(TlsCorpusTest, BrokenTlsRecordsAreDroppedWithoutAWordInClear)
{
    LogCapture log;
    const QByteArray hello = clientHello(trusting());
    ASSERT_GT(hello.size(), 64);
    QByteArray scrambled = hello;
    for (qsizetype i = 9; i < scrambled.size(); i += 3)
        scrambled[i] = char(scrambled[i] ^ 0x5A);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"a record longer than any may be", QByteArray("\x16\x03\x01\xff\xff", 5) + QByteArray(64, 'x')},
        {"a record of length zero", QByteArray("\x16\x03\x01\x00\x00", 5) + QByteArray(64, 'x')},
        {"a server's hello", QByteArray("\x16\x03\x03\x00\x06\x02\x00\x00\x02\x03\x03", 11)},
        {"a scrambled hello", scrambled},
        {"a hello then data before the handshake ends",
         hello + QByteArray("\x17\x03\x03\x00\x10", 5) + QByteArray(16, 'd')},
        {"a hello then an alert", hello + QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7)},
        {"a hello twice the size its header says", hello + hello.mid(5)},
    };
    for (const quint16 port : {service->tlsWebPort(), service->tlsDataPort()}) {
        for (const auto &c : cases) {
            SilentPeer peer(port);
            peer.socket.write(c.bytes);
            EXPECT_TRUE(peer.closedByServer()) << c.name;
            // Nothing but TLS records (a hello, an alert) comes back.
            EXPECT_TRUE(peer.received.isEmpty() || peer.received.startsWith('\x16') ||
                        peer.received.startsWith('\x15'))
                << c.name << ": " << peer.received.toHex().toStdString();
        }
    }
    const int dropped = int(log.matching(QStringLiteral(" dropped: ")).size());
    EXPECT_EQ(dropped, 2 * int(std::size(cases))) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.matching(QStringLiteral("no TLS handshake within")).isEmpty())
        << "each is dropped when it goes wrong, not at the deadline";
    EXPECT_TRUE(WaitUntil([&] { return service->openConnections() == 0; }));
    expectServing();
}

} // namespace
