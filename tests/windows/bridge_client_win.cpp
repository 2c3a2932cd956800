// A page's side of cardbridge.exe, as a Windows program: the WebSocket
// handshake and masked frames over QTcpSocket (the Windows build has no Qt
// WebSockets), then ReadCard. Prints the card holder's name percent-encoded
// (free of code pages) and PASS when every step held.
//   bridge_client_win <port>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtEndian>

#include <cstdio>

namespace {
// Returns 1 so that main can report a failed step and end the program in a single return
// statement.
int fail(const char* what, const QByteArray& detail = QByteArray()) {
    std::printf("FAIL %s %s\n", what, detail.constData());
    return 1;
}

// Builds one complete text frame, masked as frames from a client must be. The length goes out as
// 16 bits, so the text may have at most 65535 bytes. The 36-byte ReadCard call gives 81 FE 00 24,
// the four key bytes and the masked text, 44 bytes in all.
QByteArray maskedText(const QByteArray& text) {
    QByteArray frame("\x81", 1);
    frame += char(0x80 | 126);
    uchar length[2];
    qToBigEndian(quint16(text.size()), length);
    frame.append(reinterpret_cast<const char*>(length), 2);
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(key, 4);
    for (int i = 0; i < text.size(); ++i)
        frame += char(text.at(i) ^ key[i % 4]);
    return frame;
}

// The next text frame's payload from the server; empty when none came.
QByteArray nextText(QTcpSocket& socket, QByteArray& buffer) {
    // One limit of 30 seconds covers the whole call, including the frames of other kinds that are
    // skipped on the way.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        if (buffer.size() >= 2) {
            const auto* b = reinterpret_cast<const uchar*>(buffer.constData());
            int header = 2;
            qint64 length = b[1] & 0x7f;
            if (length == 126 && buffer.size() >= 4) {
                header = 4;
                length = qFromBigEndian<quint16>(b + 2);
            } else if (length == 127 && buffer.size() >= 10) {
                header = 10;
                length = qint64(qFromBigEndian<quint64>(b + 2));
            } else if (length >= 126) {
                // The extended length has not fully arrived; -1 keeps the frame from being taken
                // until more bytes are read.
                length = -1;
            }
            if (length >= 0 && buffer.size() >= header + length) {
                const int opcode = b[0] & 0x0f;
                const QByteArray payload = buffer.mid(header, int(length));
                // Only this frame is removed. Bytes of a following frame stay in the caller's
                // buffer for the next pass or the next call, so the same buffer must be passed
                // each time.
                buffer.remove(0, header + int(length));
                if (opcode == 1)
                    return payload;
                continue;
            }
        }
        // A second without data is no failure while the connection stands; the loop goes on until
        // the time limit. Only a lost connection ends it early.
        if (!socket.waitForReadyRead(1000) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        buffer += socket.readAll();
    }
    return QByteArray();
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return fail("usage: bridge_client_win <port>");
    const QByteArray port(argv[1]);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port.toUShort());
    if (!socket.waitForConnected(10000))
        return fail("connect", socket.errorString().toUtf8());
    const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                 "\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:" + port + "\r\n\r\n");
    QByteArray buffer;
    while (!buffer.contains("\r\n\r\n") && socket.waitForReadyRead(30000))
        buffer += socket.readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    const QByteArray head = buffer.left(end);
    // The first frame may have arrived together with the response headers, so what follows the
    // blank line is kept for nextText.
    buffer.remove(0, end + 4);
    // The hash is taken over the Base64 text of the key as sent, not over its decoded bytes.
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    if (!head.startsWith("HTTP/1.1 101 ") || !head.contains("Sec-WebSocket-Accept: " + accept))
        return fail("handshake", head.left(200).toPercentEncoding(" :/"));
    // The greeting has to be consumed first, or it would be taken for the answer to ReadCard. If
    // nextText gives nothing, the JSON object is empty and the type check fails.
    const QJsonObject hello = QJsonDocument::fromJson(nextText(socket, buffer)).object();
    if (hello.value("type").toString() != "hello")
        return fail("no hello");
    socket.write(maskedText(R"({"id":1,"call":"ReadCard","args":[]})"));
    const QJsonObject answer = QJsonDocument::fromJson(nextText(socket, buffer)).object();
    // The result must be the JSON string "0"; a JSON number 0 would turn into an empty string here
    // and fail.
    if (answer.value("value").toString() != "0")
        return fail("ReadCard", QJsonDocument(answer).toJson(QJsonDocument::Compact).left(300));
    const QString name = answer.value("state").toObject().value("Name").toString();
    std::printf("Name %s\nPASS\n", name.toUtf8().toPercentEncoding().constData());
    return 0;
}
