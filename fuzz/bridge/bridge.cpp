// The card bridge's messages: a page's text messages through its connection (Session), the
// version 1 protocol parser, the one-call gate and the reader host's dispatch to the scriptable
// object through the shared meta-object mapping, and every answer back. The page's socket is one
// in memory: messages are handed to the connection as received, and every answer it sends, its own
// and the reader host's (routed to it as the bridge's server does), is checked as the page would
// take it.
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
#include "pagesocket.h"
#include "protocol.h"
#include "readerhost.h"
#include "session.h"
#include "waitinglimit.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Whatever the page sent, what it gets back is one JSON object of this version's format.
void checkAnswer(const QString& message) {
    const QJsonObject answer = QJsonDocument::fromJson(message.toUtf8()).object();
    FUZZ_ASSERT(answer.value(QLatin1String("v")) == QJsonValue(BridgeProtocol::Version));
    const QString type = answer.value(QLatin1String("type")).toString();
    FUZZ_ASSERT(type == QLatin1String("hello") || type == QLatin1String("result") ||
                type == QLatin1String("error"));
}

// The page's end of the connection: takes every answer at once, so nothing waits to be sent.
class PageEnd : public PageSocket {
public:
    int answers = 0;

    QString origin() const override { return QStringLiteral("https://unlisted.example"); }
    void setMaxMessageBytes(qint64) override {}
    void sendTextMessage(const QString& text) override {
        checkAnswer(text);
        ++answers;
    }
    void close(CloseCode code, const QString&) override {
        if (!closeCode_)
            closeCode_ = code;
    }
    void abort() override {}
    qint64 bytesToWrite() const override { return 0; }
    quint16 closeCode() const override { return closeCode_; }

private:
    quint16 closeCode_ = 0;
};

ReaderHost* host = nullptr;
PageEnd* page = nullptr;
CallGate gate;
WaitingLimit waiting(BridgeSettings::DefaultMaxWaitingBytes);
constexpr int Connection = 1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    host = new ReaderHost(OriginPolicy(QStringList{QStringLiteral("https://listed.example")}), 0);
    // One page stays connected for the whole run, as a page stays open; its object keeps nothing
    // of a refused call, so inputs do not depend on each other.
    page = new PageEnd;
    auto* session = new Session(Connection, page, gate, waiting, host);
    waiting.add(session);
    // As the bridge's server routes them.
    QObject::connect(host, &ReaderHost::answered,
                     [session](int, const QString& message, bool call) {
                         if (call && gate.holder() == Connection)
                             gate.release();
                         session->answered(message);
                     });
    QCoreApplication::sendPostedEvents(); // the hello
    return page->answers == 1 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    for (const QByteArray& line : input.split('\n')) {
        if (line.size() > BridgeProtocol::MaxMessageBytes)
            break;
        const int answersBefore = page->answers;
        emit page->textMessageReceived(QString::fromUtf8(line));
        QCoreApplication::sendPostedEvents();
        // Every message is answered, at once: the object opens no reader for this page.
        FUZZ_ASSERT(page->answers == answersBefore + 1);
    }
    // Every call was answered and gave the reader back.
    FUZZ_ASSERT(gate.holder() == 0);
    FUZZ_ASSERT(page->closeCode() == 0);
    return 0;
}
