// The bridge's own WebSocket layer (for builds without Qt WebSockets) as
// clients reach it: Qt's WebSocket client for what a browser does, and raw
// frames over TCP for what a well-behaved client never sends.
#include "pagesocket.h"
#include "requesthead.h"
#include "tcppagesocket.h"
#include "websocketframes.h"
#include "websockethandshake.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {
// Limit set on each accepted page. At 65536 it is also one more than a 16-bit length can hold, so
// a payload of exactly this size already takes the 64-bit form in frame().
constexpr qint64 MaxMessage = 64 * 1024;
const QString Allowed = QStringLiteral("http://allowed.test");

// Each field in `fields` must bring its own CRLF, since only the one CRLF of the blank line is
// added behind them.
QByteArray upgradeRequest(const QByteArray& fields) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           fields + "\r\n";
}

// The origin here must stay equal to Allowed, or each test that starts from a good handshake is
// refused.
const QByteArray GoodFields = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\nOrigin: http://allowed.test\r\n";

// One frame as a client sends it (masked unless said otherwise, with a key
// that changes every byte).
QByteArray frame(quint8 opcode, const QByteArray& payload, bool final = true, bool masked = true,
                 quint8 reserved = 0) {
    QByteArray bytes;
    // Final bit, reserved bits and opcode share the first byte: a final text frame gives 0x81, the
    // same with reserved 0x40 gives 0xc1. Nothing is checked, so tests can build illegal frames.
    bytes += char((final ? 0x80 : 0) | reserved | opcode);
    const char mask = masked ? char(0x80) : char(0);
    // The shortest length form that fits is used. Masked, 5 bytes give 0x85 alone; 126 to 65535
    // give 0xfe and two bytes, high byte first, so 40000 becomes 0x9c 0x40.
    if (payload.size() < 126) {
        bytes += char(mask | payload.size());
    } else if (payload.size() <= 0xffff) {
        bytes += char(mask | 126);
        bytes += char(payload.size() >> 8);
        bytes += char(payload.size() & 0xff);
    } else {
        bytes += char(mask | 127);
        // The 64-bit form, high byte first: 65536 becomes 00 00 00 00 00 01 00 00.
        uchar length[8];
        qToBigEndian(quint64(payload.size()), length);
        bytes.append(reinterpret_cast<const char*>(length), 8);
    }
    // An unmasked frame carries no key at all, so the payload follows the length directly.
    if (!masked)
        return bytes + payload;
    // No key byte is zero, so a payload that was not unmasked can't pass for the right one: 'h'
    // (0x68) goes out as 0x5f.
    const uchar key[4] = {0x37, 0xfa, 0x21, 0x3d};
    bytes.append(reinterpret_cast<const char*>(key), 4);
    for (int i = 0; i < payload.size(); ++i)
        bytes += char(payload.at(i) ^ key[i % 4]);
    return bytes;
}

// The payload is the code, high byte first, then the reason: 1000 starts it with 0x03 0xe8. Codes
// that may not be sent, such as 1005, are encoded all the same, because some rows need them.
QByteArray closeFrame(quint16 code, const QByteArray& reason = QByteArray()) {
    uchar bytes[2];
    qToBigEndian(code, bytes);
    return frame(WebSocketFrames::Close,
                 QByteArray(reinterpret_cast<const char*>(bytes), 2) + reason);
}

// A client that speaks raw frames after the handshake.
struct RawClient {
    QTcpSocket socket;
    // Bytes read but not yet consumed. open() and next() share it, so a frame that arrives
    // together with the response head is kept for next().
    QByteArray received;

    // The response head to `request`.
    QByteArray open(quint16 port, const QByteArray& request) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Blocking here works although the server runs in this same thread: the system completes
        // the TCP connection for a listening socket before the server picks it up.
        if (!socket.waitForConnected(5000))
            return "no connection";
        socket.write(request);
        QElapsedTimer timer;
        timer.start();
        while (!received.contains("\r\n\r\n") && timer.elapsed() < 10000) {
            // From here on the server has to run in this thread, so the wait must process events;
            // a blocking read would keep the answer from ever being written.
            QTest::qWait(5);
            received += socket.readAll();
        }
        const int end = received.indexOf("\r\n\r\n");
        const QByteArray head = received.left(end + 4);
        // Only the head and its blank line are taken off; what follows is the start of the first
        // frame.
        received.remove(0, end + 4);
        return head;
    }

    // The next frame from the server: opcode and payload; opcode -1 when the
    // connection closed or none came in time.
    QPair<int, QByteArray> next(int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        // Each pass first tries the buffered bytes, then checks time and connection, then reads
        // more. In this order a frame already buffered is still returned after the connection has
        // closed.
        for (;;) {
            if (received.size() >= 2) {
                // Taken anew on each pass, because appending to or removing from `received` can
                // move its data.
                const auto* b = reinterpret_cast<const uchar*>(received.constData());
                // Servers must not mask. The -2 matches no opcode, so the caller's comparison
                // fails and the second value tells why.
                if (b[1] & 0x80)
                    return {-2, "the server masked its frame"};
                int header = 2;
                qint64 length = b[1] & 0x7f;
                // A length of -1 means that the extended length itself has not fully arrived,
                // which sends the loop on to read more.
                if (length == 126) {
                    header = 4;
                    length = received.size() >= 4 ? qFromBigEndian<quint16>(b + 2) : -1;
                } else if (length == 127) {
                    header = 10;
                    length = received.size() >= 10 ? qint64(qFromBigEndian<quint64>(b + 2)) : -1;
                }
                if (length >= 0 && received.size() >= header + length) {
                    const int opcode = b[0] & 0x0f;
                    // Copied out before the removal below, which leaves the buffer at the start of
                    // the next frame; several frames may arrive in one read.
                    const QByteArray payload = received.mid(header, int(length));
                    received.remove(0, header + int(length));
                    return {opcode, payload};
                }
            }
            if (timer.elapsed() > timeoutMs || socket.state() != QAbstractSocket::ConnectedState)
                return {-1, QByteArray()};
            QTest::qWait(5);
            received += socket.readAll();
        }
    }
};
} // namespace

// One listener serves the whole run, while each test gets its own server. A connection goes from
// the listener to the server once its request head is complete, and an accepted one reaches
// accept(), which stores it in `page` and records its events in the fields below. Client and
// server share one thread, so tests must wait in ways that run the event loop.
class TestWebSocketLayer : public QObject {
    Q_OBJECT

    QTcpServer listener;
    std::unique_ptr<TcpPageSocketServer> server;
    // The page the server accepted last, echoing its text back as "echo:<text>".
    QPointer<PageSocket> page;
    // Texts as the page delivered them, so an empty list proves that a refused message never got
    // through.
    QStringList texts;
    QList<QByteArray> binaries;
    int disconnects = 0;
    quint16 pageCloseCode = 0;

    quint16 port() const { return listener.serverPort(); }

    void accept() {
        // Takes all that are pending, since one signal may stand for more than one connection.
        while (PageSocket* accepted = server->nextPendingConnection()) {
            // The page now belongs to the test object and not to the server; cleanup() deletes the
            // last one itself.
            accepted->setParent(this);
            accepted->setMaxMessageBytes(MaxMessage);
            page = accepted;
            connect(accepted, &PageSocket::textMessageReceived, this,
                    [this, accepted](const QString& text) {
                        // Uses the captured socket and not `page`, so the echo goes back to its
                        // sender even if a later connection has replaced `page`.
                        texts << text;
                        accepted->sendTextMessage("echo:" + text);
                    });
            // Binary messages are recorded but not echoed.
            connect(accepted, &PageSocket::binaryMessageReceived, this,
                    [this](const QByteArray& data) { binaries << data; });
            connect(accepted, &PageSocket::disconnected, this, [this, accepted] {
                ++disconnects;
                // Read while the signal is handled, as the socket may be deleted before a test
                // looks at the code.
                pageCloseCode = accepted->closeCode();
            });
        }
    }

    // A raw client past a good handshake.
    std::unique_ptr<RawClient> rawClient(const QByteArray& extra = QByteArray()) {
        auto client = std::make_unique<RawClient>();
        // `extra` goes out in the same write as the request, right behind its blank line, so the
        // server can find it in the socket along with the head.
        const QByteArray head = client->open(port(), upgradeRequest(GoodFields) + extra);
        // Null on any other answer; callers must check before using the client.
        if (!head.startsWith("HTTP/1.1 101 "))
            return nullptr;
        return client;
    }

private slots:
    void initTestCase() {
        // Port 0 lets the system choose a free one, which port() then reports.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        // As the front door does: the head complete, still unread.
        connect(&listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = listener.nextPendingConnection()) {
                auto check = [this, socket] {
                    RequestHead head;
                    // peek() leaves the request in the socket, because the server must read it
                    // itself. In any state but Complete the connection stays here and is looked at
                    // again when more bytes come.
                    if (RequestHead::parse(socket->peek(RequestHead::MaxBytes), &head) !=
                        RequestHead::State::Complete)
                        return;
                    // Must come before the handover: otherwise further bytes would run this check
                    // again and could hand the same socket over twice.
                    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
                    server->handleConnection(socket);
                };
                connect(socket, &QTcpSocket::readyRead, this, check);
                // The head may have arrived before readyRead was connected, and then no further
                // signal need come for it.
                check();
            }
        });
    }

    void init() {
        // The listener's handler looks `server` up at each handover, so replacing it here is
        // enough for new connections to reach the new one.
        server = std::make_unique<TcpPageSocketServer>(
            [](const QString& origin) { return origin == Allowed; }, nullptr);
        connect(server.get(), &PageSocketServer::newConnection, this, &TestWebSocketLayer::accept);
        // All tests run on one object, so what the last one recorded has to be cleared.
        texts.clear();
        binaries.clear();
        disconnects = 0;
        pageCloseCode = 0;
    }

    void cleanup() {
        // `page` turns null when its object is deleted, here or earlier. The next test therefore
        // starts without one, which handshake() relies on for refused requests.
        delete page;
        server.reset();
    }

    void acceptKeyOfTheStandardsExample() {
        QCOMPARE(WebSocketHandshake::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="),
                 QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    void handshake_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("field"); // a field the response must have
        QTest::newRow("good") << upgradeRequest(GoodFields) << QByteArray("101 Switching Protocols")
                              << QByteArray("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        QTest::newRow("version 8")
            << upgradeRequest(
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
                   "8\r\nOrigin: http://allowed.test\r\n")
            << QByteArray("426 Upgrade Required") << QByteArray("Sec-WebSocket-Version: 13");
        QTest::newRow("no key") << upgradeRequest("Sec-WebSocket-Version: 13\r\nOrigin: "
                                                  "http://allowed.test\r\n")
                                << QByteArray("400 Bad Request") << QByteArray();
        // 20 Base64 characters decode to 15 bytes, one short of the 16 a key must have.
        QTest::newRow("key of 15 bytes")
            << upgradeRequest("Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\nSec-WebSocket-Version: "
                              "13\r\nOrigin: http://allowed.test\r\n")
            << QByteArray("400 Bad Request") << QByteArray();
        // Still 24 characters, only the last '=' is now '!', so a check of the length alone would
        // let it through.
        QTest::newRow("key no Base64")
            << upgradeRequest(
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=!\r\nSec-WebSocket-Version: "
                   "13\r\nOrigin: http://allowed.test\r\n")
            << QByteArray("400 Bad Request") << QByteArray();
        QTest::newRow("origin not allowed")
            << upgradeRequest(
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
                   "13\r\nOrigin: https://shop.example\r\n")
            << QByteArray("403 Forbidden") << QByteArray();
        // A missing origin is refused just like a wrong one.
        QTest::newRow("no origin")
            << upgradeRequest("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n")
            << QByteArray("403 Forbidden") << QByteArray();
        QByteArray post = upgradeRequest(GoodFields);
        // Replaces the three letters of GET, so the method is all that differs from the good
        // request.
        post.replace(0, 3, "POST");
        QTest::newRow("POST") << post << QByteArray("400 Bad Request") << QByteArray();
    }

    void handshake() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, field);
        RawClient client;
        const QByteArray head = client.open(port(), request);
        QVERIFY2(head.startsWith("HTTP/1.1 " + status + "\r\n"), head.constData());
        if (!field.isEmpty())
            QVERIFY2(head.contains("\r\n" + field + "\r\n"), head.constData());
        if (!status.startsWith("101")) {
            // A refused request must not surface as a page.
            QVERIFY(!page);
            // The refusal ends the connection.
            QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState,
                                      5000);
        }
    }

    void qtClientExchangesMessages() {
        // The constructor's argument is the origin that the client sends.
        QWebSocket client(Allowed);
        QSignalSpy connected(&client, &QWebSocket::connected);
        QStringList answers;
        connect(&client, &QWebSocket::textMessageReceived, this,
                [&answers](const QString& text) { answers << text; });
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port())));
        QVERIFY(connected.wait(5000));
        QCOMPARE(page->origin(), Allowed);

        client.sendTextMessage(QStringLiteral("读卡 ok"));
        QTRY_COMPARE_WITH_TIMEOUT(answers, QStringList{QStringLiteral("echo:读卡 ok")}, 5000);
        // A long message in fragments of 7 bytes, each cutting characters.
        const QString longText = QString(QStringLiteral("身份证")).repeated(3000);
        // The text is 9000 characters of 3 bytes, 27000 bytes in UTF-8 and so within the bound. As
        // 7 is no multiple of 3, characters are split between frames and must be joined again
        // before decoding.
        client.setOutgoingFrameSize(7);
        client.sendTextMessage(longText);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 5000);
        QCOMPARE(answers.last(), "echo:" + longText);
        // An answer over 64 KiB goes out in one frame of a 64-bit length.
        client.setOutgoingFrameSize(1 << 20);
        // 65531 characters and the 5 of "echo:" make 65536, the first length that needs the 64-bit
        // form. The message itself stays within the bound.
        client.sendTextMessage(QString(MaxMessage - 5, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 5000);
        QCOMPARE(answers.last().size(), int(MaxMessage));

        // The length is given because the first byte is zero and would end a C string.
        client.sendBinaryMessage(QByteArray("\x00\x01\xff", 3));
        QTRY_COMPARE_WITH_TIMEOUT(binaries, QList<QByteArray>{QByteArray("\x00\x01\xff", 3)}, 5000);

        QSignalSpy pong(&client, &QWebSocket::pong);
        client.ping("are you there");
        QVERIFY(pong.wait(5000));
        // The signal's first argument is the elapsed time, its second the payload.
        QCOMPARE(pong.first().at(1).toByteArray(), QByteArray("are you there"));

        // The client's close: answered, and the connection ends.
        QSignalSpy disconnected(&client, &QWebSocket::disconnected);
        client.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("page left"));
        QTRY_COMPARE_WITH_TIMEOUT(disconnects, 1, 5000);
        QCOMPARE(pageCloseCode, quint16(1001));
    }

    void qtClientOverTheBound() {
        QWebSocket client(Allowed);
        QSignalSpy connected(&client, &QWebSocket::connected);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port())));
        QVERIFY(connected.wait(5000));
        QSignalSpy disconnected(&client, &QWebSocket::disconnected);
        // In fragments too: the sum counts.
        client.setOutgoingFrameSize(16 * 1024);
        client.sendTextMessage(QString(MaxMessage + 1, 'x'));
        // wait() sees only signals that come after its call; the list covers one that was recorded
        // before.
        QVERIFY(disconnected.wait(10000) || !disconnected.isEmpty());
        QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QTRY_COMPARE_WITH_TIMEOUT(disconnects, 1, 5000);
        QCOMPARE(pageCloseCode, quint16(1009));
        QVERIFY(texts.isEmpty());
    }

    void serverCloses() {
        QWebSocket client(Allowed);
        QSignalSpy connected(&client, &QWebSocket::connected);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port())));
        QVERIFY(connected.wait(5000));
        QSignalSpy disconnected(&client, &QWebSocket::disconnected);
        // The character takes 3 bytes in UTF-8, so the reason has 600. A control frame holds 125
        // bytes, 2 of them the code, which leaves 123 or 41 characters.
        page->close(PageSocket::ClosePolicyViolated, QString(200, QChar(0x8bfb)));
        QVERIFY(disconnected.wait(5000) || !disconnected.isEmpty());
        QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        // The reason cut to fit a control frame, at a character's end.
        QCOMPARE(client.closeReason(), QString(41, QChar(0x8bfb)));
        QTRY_COMPARE_WITH_TIMEOUT(disconnects, 1, 5000);
        QCOMPARE(pageCloseCode, quint16(1008));
    }

    void closeUnansweredIsCut() {
        const auto client = rawClient();
        QVERIFY(client);
        QTRY_VERIFY_WITH_TIMEOUT(page, 5000);
        page->close(PageSocket::CloseNormal, QString());
        QCOMPARE(client->next().first, int(WebSocketFrames::Close));
        // The client never answers: after the grace the connection is cut.
        QTRY_COMPARE_WITH_TIMEOUT(disconnects, 1, TcpPageSocket::CloseGraceMs + 5000);
    }

    void frameRightBehindTheHandshake() {
        // The frame is already in the socket when the head is parsed, so it must not be lost at
        // the handover, nor wait for more bytes to arrive.
        const auto client = rawClient(frame(WebSocketFrames::Text, "early"));
        QVERIFY(client);
        const auto answer = client->next();
        QCOMPARE(answer.first, int(WebSocketFrames::Text));
        QCOMPARE(answer.second, QByteArray("echo:early"));
    }

    // A row with an answer expects the connection to stay open, with both codes 0; a row without
    // one expects the server to close. frames() checks both kinds.
    void frames_data() {
        using namespace WebSocketFrames;
        QTest::addColumn<QByteArray>("frames");
        QTest::addColumn<QByteArray>("answer"); // the echo, when one comes
        QTest::addColumn<int>("serverClose");   // the server's close code; 0: none
        QTest::addColumn<int>("pageCloseCode"); // the page's closeCode() after; 0: open

        QTest::newRow("masked text") << frame(Text, "hello") << QByteArray("echo:hello") << 0 << 0;
        QTest::newRow("unmasked text")
            << frame(Text, "hello", true, false) << QByteArray() << 1002 << 1002;
        // The handshake asked for no extension, so no reserved bit may be set.
        QTest::newRow("reserved bit")
            << frame(Text, "hello", true, true, 0x40) << QByteArray() << 1002 << 1002;
        QTest::newRow("unknown opcode") << frame(3, "hello") << QByteArray() << 1002 << 1002;
        QTest::newRow("fragments") << frame(Text, "he", false) + frame(Continuation, "l", false) +
                                          frame(Continuation, "lo")
                                   << QByteArray("echo:hello") << 0 << 0;
        // Control frames may come between fragments and must not disturb the text collected so
        // far.
        QTest::newRow("ping between fragments")
            << frame(Text, "he", false) + frame(Ping, "p") + frame(Continuation, "llo")
            << QByteArray("echo:hello") << 0 << 0;
        QTest::newRow("continuation of nothing")
            << frame(Continuation, "lo") << QByteArray() << 1002 << 1002;
        QTest::newRow("text inside a fragmented text")
            << frame(Text, "he", false) + frame(Text, "llo") << QByteArray() << 1002 << 1002;
        QTest::newRow("fragmented ping") << frame(Ping, "p", false) << QByteArray() << 1002 << 1002;
        // One byte over what a control frame may carry.
        QTest::newRow("ping of 126 bytes")
            << frame(Ping, QByteArray(126, 'p')) << QByteArray() << 1002 << 1002;
        QTest::newRow("0xff") << frame(Text, "a\xff") << QByteArray() << 1007 << 1007;
        // 0xc0 0xaf would decode to '/', which has to be written as the single byte 0x2f.
        QTest::newRow("overlong slash") << frame(Text, "\xc0\xaf") << QByteArray() << 1007 << 1007;
        // These bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
        // allow.
        QTest::newRow("surrogate") << frame(Text, "\xed\xa0\x80") << QByteArray() << 1007 << 1007;
        // Would decode to U+110000, the first value past the end of Unicode.
        QTest::newRow("past U+10FFFF")
            << frame(Text, "\xf4\x90\x80\x80") << QByteArray() << 1007 << 1007;
        // The first two of three bytes: each is valid so far, and only the end of the message
        // makes the text wrong.
        QTest::newRow("ends inside a character")
            << frame(Text, "\xe8\xaf") << QByteArray() << 1007 << 1007;
        // The message never ends, so the server has to check each fragment as it comes; a check at
        // the end would never run.
        QTest::newRow("invalid in the first fragment, never finished")
            << frame(Text, "\xff", false) << QByteArray() << 1007 << 1007;
        // The cut falls after the first of three bytes, so the UTF-8 check must carry its state
        // from one frame to the next.
        QTest::newRow("character across fragments")
            << frame(Text, "\xe8", false) + frame(Continuation, "\xaf\xbb")
            << QByteArray("echo:\xe8\xaf\xbb") << 0 << 0;
        QTest::newRow("byte order mark kept")
            << frame(Text, "\xef\xbb\xbfx") << QByteArray("echo:\xef\xbb\xbfx") << 0 << 0;
        // The answer is 65541 bytes, as the bound holds for what the page receives, not for what
        // it sends.
        QTest::newRow("at the bound") << frame(Text, QByteArray(MaxMessage, 'x'))
                                      << "echo:" + QByteArray(MaxMessage, 'x') << 0 << 0;
        QTest::newRow("over the bound")
            << frame(Text, QByteArray(MaxMessage + 1, 'x')) << QByteArray() << 1009 << 1009;
        // Each frame is within the bound, but their sum of 80000 is not.
        QTest::newRow("over the bound in fragments")
            << frame(Text, QByteArray(40000, 'x'), false) +
                   frame(Continuation, QByteArray(40000, 'x'))
            << QByteArray() << 1009 << 1009;
        QTest::newRow("close 1000") << closeFrame(1000, "bye") << QByteArray() << 1000 << 1000;
        QTest::newRow("close 4000") << closeFrame(4000) << QByteArray() << 4000 << 4000;
        // 1005 stands for "no code given" and never goes over the wire: the server answers with an
        // empty close, and only closeCode() reports the number.
        QTest::newRow("close without code")
            << frame(Close, QByteArray()) << QByteArray() << 1005 << 1005;
        QTest::newRow("close of one byte") << frame(Close, "x") << QByteArray() << 1002 << 1002;
        // Reserved for local reporting, so a peer that sends it breaks the protocol.
        QTest::newRow("close 1005") << closeFrame(1005) << QByteArray() << 1002 << 1002;
        QTest::newRow("close 999") << closeFrame(999) << QByteArray() << 1002 << 1002;
        QTest::newRow("close 2999") << closeFrame(2999) << QByteArray() << 1002 << 1002;
        QTest::newRow("close reason no UTF-8")
            << closeFrame(1000, "\xff") << QByteArray() << 1007 << 1007;
        QTest::newRow("text after the close")
            << closeFrame(1000) + frame(Text, "late") << QByteArray() << 1000 << 1000;
    }

    void frames() {
        QFETCH(QByteArray, frames);
        QFETCH(QByteArray, answer);
        QFETCH(int, serverClose);
        QFETCH(int, pageCloseCode);
        const auto client = rawClient();
        QVERIFY(client);
        client->socket.write(frames);
        if (!answer.isEmpty()) {
            auto got = client->next();
            // A ping between fragments is answered at once, before the message.
            if (got.first == WebSocketFrames::Pong)
                got = client->next();
            QCOMPARE(got.first, int(WebSocketFrames::Text));
            QCOMPARE(got.second, answer);
        }
        // A close sent by mistake would come ahead of the pong and fail the comparison of opcodes.
        if (serverClose == 0) {
            // Still open: a ping is answered.
            client->socket.write(frame(WebSocketFrames::Ping, "still there"));
            const auto pong = client->next();
            QCOMPARE(pong.first, int(WebSocketFrames::Pong));
            QCOMPARE(pong.second, QByteArray("still there"));
            QCOMPARE(disconnects, 0);
            return;
        }
        const auto close = client->next();
        QCOMPARE(close.first, int(WebSocketFrames::Close));
        // An empty payload counts as 1005; with any payload in that case, -1 makes the comparison
        // fail. Other rows read the code from the first two bytes.
        const int code = serverClose == 1005 ? (close.second.isEmpty() ? 1005 : -1)
                                             : qFromBigEndian<quint16>(close.second.constData());
        QCOMPARE(code, serverClose);
        // Nothing was delivered after the close, and the close completes.
        client->socket.write(closeFrame(1000));
        QTRY_COMPARE_WITH_TIMEOUT(disconnects, 1, 5000);
        // The fetched column hides the field of the same name, hence `this->`.
        QCOMPARE(int(this->pageCloseCode), pageCloseCode);
        // -1 shows that no further frame came behind the close.
        QCOMPARE(client->next().first, -1);
        QVERIFY(texts.isEmpty());
    }
};

// Supplies main() with an application object, whose event loop the sockets and timed waits need.
// The moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestWebSocketLayer)
#include "tst_websocketlayer.moc"
