// The native messaging host's standard input, as the browser writes it: messages framed by a
// 32-bit length in the machine's order (whole, cut off, announced over the bound, several in one
// read or one split over many), taken apart by the host's own framing, and the request intake
// behind it: the origin of the first message, calls and reads through the call gate and the
// device lock to the reader host's object, and every answer framed back. In this process, with
// no browser; the maker's reader is absent (a scripted libusb), so calls answer at once without
// a device. Each input is one connection: a host of its own, on one reader thread for the run.
//
// The site list holds "https://crm.example.com". The host's input thread is left out: the bytes
// are framed here with NativeFraming::readFrame and handed over to the host as that thread hands
// them. A browser's next message may come before the host has answered the last one; here it
// comes once everything before it is answered, unless the input says otherwise, so that an input
// runs the same way every time.
//
// Input: one byte, the most bytes one read of standard input returns (0: all there are); one
// byte whose bit i set hands message i + 1 over at once after message i, without waiting for
// the answers; then the bytes of standard input. Every answer must be a whole frame of at most
// 1 MiB holding a version 1 message (or a part of one), nothing may follow the host's end, and
// the host must end, with 0 only after the browser closed the input between messages.
#include "nativehost.h"
#include "fuzzsupport.h"
#include "jsontext.h"
#include "nativeframing.h"
#include "originpolicy.h"
#include "protocol.h"
#include "scriptedusb.h"
#include "threadwork.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstring>
#include <memory>

namespace {

const QString Site = QStringLiteral("https://crm.example.com");

// The host's standard input: `bytes`, at most `piece` of them per read.
class StandardInput : public QIODevice {
public:
    StandardInput(const QByteArray& bytes, int piece) : bytes_(bytes), piece_(piece) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        qint64 n = qMin<qint64>(maxSize, bytes_.size() - offset_);
        if (piece_ > 0)
            n = qMin<qint64>(n, piece_);
        std::memcpy(data, bytes_.constData() + offset_, size_t(n));
        offset_ += int(n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    int piece_;
    int offset_ = 0;
};

// The host's standard output: checks each frame as the browser would take it.
class StandardOutput : public QIODevice {
public:
    StandardOutput() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    int frames = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // The host writes one whole frame a call.
    qint64 writeData(const char* data, qint64 size) override {
        quint32 length = 0;
        FUZZ_ASSERT(size >= qint64(sizeof length));
        std::memcpy(&length, data, sizeof length);
        FUZZ_ASSERT(qint64(length) == size - qint64(sizeof length));
        FUZZ_ASSERT(size <= NativeFraming::MaxOutgoingBytes);
        take(QByteArray(data + sizeof length, int(length)));
        ++frames;
        return size;
    }

private:
    void take(const QByteArray& body) {
        const QJsonObject message = JsonText::parse(body).object();
        FUZZ_ASSERT(message.value(QLatin1String("v")) == QJsonValue(BridgeProtocol::Version));
        const QString type = message.value(QLatin1String("type")).toString();
        if (type == QLatin1String("part")) {
            const int index = message.value(QLatin1String("index")).toInt(-1);
            const int count = message.value(QLatin1String("count")).toInt(-1);
            FUZZ_ASSERT(index == parts_ && index < count);
            joined_ +=
                QByteArray::fromBase64(message.value(QLatin1String("data")).toString().toLatin1());
            if (++parts_ == count) {
                parts_ = 0;
                const QByteArray answer = joined_;
                joined_.clear();
                FUZZ_ASSERT(answer.size() + 4 > NativeFraming::MaxOutgoingBytes);
                take(answer);
            }
            return;
        }
        FUZZ_ASSERT(parts_ == 0);
        FUZZ_ASSERT(type == QLatin1String("hello") || type == QLatin1String("result") ||
                    type == QLatin1String("error"));
    }

    int parts_ = 0;
    QByteArray joined_;
};

// The thread the hosts' reader hosts run in, one connection after another (a thread each would
// cost more than the rest of an input), and work handed to it.
QThread* readerThread = nullptr;
ThreadWork* inReaderThread = nullptr;

// Returns once the host has answered everything handed over so far: what went to the reader
// thread has run there, that thread is idle, and what it posted back has been delivered here.
void settle() {
    inReaderThread->run([] {});
    QCoreApplication::sendPostedEvents();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    // The hosts' lock file goes to the scratch folder, not beside a real host's.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FuzzSupport::scratchDir()));
    ScriptedUsb::setPresent(false);
    readerThread = new QThread;
    readerThread->setObjectName(QStringLiteral("card reader"));
    readerThread->start();
    auto* context = new QObject;
    context->moveToThread(readerThread);
    inReaderThread = new ThreadWork(context);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input input(data, size);
    const int piece = input.byte();
    const uint8_t atOnce = input.byte();
    StandardInput in(input.rest(), piece);
    StandardOutput out;

    bool ended = false;
    int exitCode = -1;
    int framesAtEnd = 0;
    auto host = std::make_unique<NativeHost>(OriginPolicy(QStringList{Site}), 0, &out, nullptr,
                                             readerThread);
    QObject::connect(host.get(), &NativeHost::finished, [&](int code) {
        if (ended)
            return; // told again by a late answer: the program has quit at the first
        ended = true;
        exitCode = code;
        framesAtEnd = out.frames;
    });

    NativeFraming::ReadStatus status = NativeFraming::ReadStatus::Frame;
    for (int index = 0; !ended; ++index) {
        QByteArray message;
        status = NativeFraming::readFrame(in, &message, NativeHost::MaxIncomingBytes);
        if (status != NativeFraming::ReadStatus::Frame) {
            host->inputEnded(status);
            break;
        }
        host->received(message);
        if (index >= 8 || !(atOnce & (1 << index)))
            settle();
    }
    settle();
    // Whatever came in, the host ends once the input has ended and its calls are answered: with
    // 0 only when the browser closed the input between messages and nothing was refused.
    if (status != NativeFraming::ReadStatus::Frame) {
        FUZZ_ASSERT(ended);
        FUZZ_ASSERT(exitCode == 0 || exitCode == 1);
        FUZZ_ASSERT(exitCode == 1 || status == NativeFraming::ReadStatus::End);
    }
    // Nothing goes out after the end.
    FUZZ_ASSERT(!ended || out.frames == framesAtEnd);
    // The host's reader host goes in the reader thread; this input is over once that is idle.
    host.reset();
    settle();
    return 0;
}
