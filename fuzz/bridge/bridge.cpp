// The card bridge's messages: a page's text messages through its connection (Session), the
// version 1 protocol parser, the one-call gate and the reader host's dispatch to the scriptable
// object through the shared meta-object mapping, and every answer back. The connection's socket
// never connects: messages are handed to it as received, answers the connection sends itself go
// nowhere (their text is checked through the protocol), and those of the reader host are checked
// as they come.
//
// The page's origin is not on the bridge's site list: the object answers every call without
// opening a reader (the readers have targets of their own), so each input is quick.
//
// Input: the page's messages, one per line. A message over the bridge's limit (64 KiB) is not
// handed over: the socket closes the connection instead.
#include "bridgesettings.h"
#include "callgate.h"
#include "fuzzsupport.h"
#include "originpolicy.h"
#include "protocol.h"
#include "readerhost.h"
#include "session.h"
#include "tcppagesocket.h"
#include "waitinglimit.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace {

ReaderHost* host = nullptr;
PageSocket* socket = nullptr;
CallGate gate;
WaitingLimit waiting(BridgeSettings::DefaultMaxWaitingBytes);
int answers = 0;
constexpr int Connection = 1;

// Whatever the page sent, what it gets back is one JSON object of this version's format.
void checkAnswer(const QString& message) {
    const QJsonObject answer = QJsonDocument::fromJson(message.toUtf8()).object();
    FUZZ_ASSERT(answer.value(QLatin1String("v")) == QJsonValue(BridgeProtocol::Version));
    const QString type = answer.value(QLatin1String("type")).toString();
    FUZZ_ASSERT(type == QLatin1String("hello") || type == QLatin1String("result") ||
                type == QLatin1String("error"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    host = new ReaderHost(OriginPolicy(QStringList{QStringLiteral("https://listed.example")}), 0);
    QObject::connect(host, &ReaderHost::answered, [](int, const QString& message, bool call) {
        if (call)
            gate.release();
        if (!message.isEmpty()) {
            checkAnswer(message);
            ++answers;
        }
    });
    // One page stays connected for the whole run, as a page stays open; its object keeps nothing
    // of a refused call, so inputs do not depend on each other.
    socket = new TcpPageSocket(new QTcpSocket, QString());
    new Session(Connection, socket, gate, waiting, host);
    QCoreApplication::sendPostedEvents(); // the hello
    return answers == 1 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    for (const QByteArray& line : input.split('\n')) {
        if (line.size() > BridgeProtocol::MaxMessageBytes)
            break;
        const QString text = QString::fromUtf8(line);
        // What the connection answers by itself is one of these.
        const BridgeProtocol::Parsed parsed = BridgeProtocol::parse(text);
        if (!parsed.ok)
            checkAnswer(BridgeProtocol::error(parsed.request.id, parsed.error));
        emit socket->textMessageReceived(text);
        QCoreApplication::sendPostedEvents();
    }
    // Every call was answered and gave the reader back.
    FUZZ_ASSERT(gate.holder() == 0);
    return 0;
}
