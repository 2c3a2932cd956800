// The remote SAM service's messages into the shared reader's relay, with the USB device's frames
// and the owner's calls in between, as they arrive in a real session: a ReaderClient with its
// worker thread and its own WebsocketFrontend, whose socket never connects (what the relay sends
// goes nowhere), and a scripted USB device. Every event runs where the program runs it: service
// messages, device bytes and connection events in the worker thread, reads and local commands in
// the owner's (this) thread.
//
// One relay serves the whole run, as one serves a program for its lifetime: a relay per input
// cost a thread and a WebSocket each time, which under the sanitizers held the run to some 70
// inputs a second. Each input starts with a fresh device and the relay idle, as a lost connection
// and the end of a read leave it, and ends by bringing it back there. The worker's events between
// two calls of the owner go over in one hand-over and run in the input's order, each followed by
// what it posted to the worker (a device's readyRead, say), so that an input runs the same way
// every time.
//
// Input: one event per line, its first character the kind, the rest its payload: a text, or bytes
// in hex (so that a byte 0A does not end the line).
//   T<text>           a text message from the service, as received
//   V<bytes>          a "VRIDLP" message from the SAM unit carrying <bytes> (Base64 in "data");
//                     the unit is "unit-1", the deviceToken the corpus assigns
//   W<bytes>          the same from another sender, which the relay must not hear
//   F<p><sw3><data>   the same with a well-formed reply frame: preamble type p % 3, status sw3
//   U<bytes>          bytes from the USB device
//   A<data>           a well-formed frame from the USB device (second preamble), in 64-byte packets
//   L<c><p><sw3><d>   a local command c, p; the device answers with status sw3 and data d
//   S                 startReadCard
//   C D E X           the socket connected, disconnected, failed; the device gone
#include "fuzzsupport.h"
#include "readerclient.h"
#include "samvprotocal.h"
#include "threadwork.h"
#include "vr7400api.h"
#include "websocketfrontend.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

namespace {

std::atomic<int> liveDevices{0};

// The USB device as the relay sees it: bytes the test feeds, and one answer to the next write.
class ScriptedDevice : public QIODevice {
public:
    ScriptedDevice() {
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        ++liveDevices;
    }
    ~ScriptedDevice() override { --liveDevices; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending_.size(); }
    // Worker thread, or the owner's while the worker waits for it.
    void feed(const QByteArray& bytes) { pending_ += bytes; }
    void answerNextWrite(const QByteArray& answer) { answer_ = answer; }
    void arrived() { emit readyRead(); }
    void gone() { emit readChannelFinished(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = qMin<qint64>(maxSize, pending_.size());
        if (n > 0)
            std::memcpy(data, pending_.constData(), size_t(n));
        pending_.remove(0, int(n));
        return n;
    }
    // The answer arrives through the event loop, as a real device's does.
    qint64 writeData(const char*, qint64 size) override {
        if (!answer_.isEmpty()) {
            pending_ += answer_;
            answer_.clear();
            QMetaObject::invokeMethod(this, &ScriptedDevice::arrived, Qt::QueuedConnection);
        }
        return size;
    }

private:
    QByteArray pending_;
    QByteArray answer_;
};

QByteArray packets(QByteArray frame) {
    if (frame.size() % 64)
        frame.append(QByteArray(64 - frame.size() % 64, '\0'));
    return frame;
}

QString peerMessage(const QByteArray& frame, const QString& from = QStringLiteral("unit-1")) {
    const QJsonObject msg{{"type", "VRIDLP"}, {"data", QString::fromLatin1(frame.toBase64())}};
    const QJsonObject message{{"cmd", "SEND_MESSAGE"}, {"from", from}, {"msg", msg}};
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// The relay of the whole run and the current input's device.
class Relay {
public:
    Relay() : client_(new ReaderClient), inWorkerThread_(client_) {
        inWorkerThread_.run([this] { frontend_ = client_->findChild<WebsocketFrontend*>(); });
    }

    // A new input: the relay idle, as the last input's end left it, and a device that has sent
    // nothing yet.
    void begin() {
        device_ = new ScriptedDevice;
        device_->moveToThread(client_->thread());
        client_->setUsbDevice(device_);
    }

    // The input's end: everything has run, and the relay holds the one device it still has, if
    // any; devices it dropped are gone. Then the relay goes back to idle, as the end of a read and
    // a lost connection leave it, and gives up the device: an input leaves behind nothing it
    // allocated, so the fuzzer's leak check (which runs an input again whenever it ends with more
    // allocations than it began with) stays quiet.
    void end() {
        inWorker([this] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            FUZZ_ASSERT(liveDevices == (client_->usbDevice() ? 1 : 0));
            if (client_->state() >= 4)
                client_->readCardEnd(VR7400_ERR_TIMEOUT);
            frontend_->onWebSocketDisconnected();
        });
        handOver();
        client_->setUsbDevice(nullptr);
        device_ = nullptr;
        FUZZ_ASSERT(liveDevices == 0);
    }

    void event(char kind, const QByteArray& text) {
        const QByteArray payload = kind == 'T' ? text : QByteArray::fromHex(text);
        FuzzSupport::Input input(reinterpret_cast<const uint8_t*>(payload.constData()),
                                 size_t(payload.size()));
        switch (kind) {
        case 'T':
            received(QString::fromUtf8(payload));
            break;
        case 'V':
            received(peerMessage(payload));
            break;
        case 'W':
            received(peerMessage(payload, QStringLiteral("someone-else")));
            break;
        case 'F': {
            SAMVOutputProtocal frame;
            frame.preambleType = input.byte() % 3;
            frame.sw3 = input.byte();
            frame.data = input.rest();
            received(peerMessage(frame.encode()));
            break;
        }
        case 'U':
            fromDevice(payload);
            break;
        case 'A': {
            SAMVProtocal frame;
            frame.preambleType = 2;
            frame.data = payload;
            fromDevice(packets(frame.encode()));
            break;
        }
        case 'L': {
            const char cmd = char(input.byte());
            const char para = char(input.byte());
            SAMVOutputProtocal answer;
            answer.sw3 = input.byte();
            answer.data = input.rest();
            const QByteArray answerBytes = packets(answer.encode());
            inWorker([this, answerBytes] {
                if (ScriptedDevice* device = current())
                    device->answerNextWrite(answerBytes);
            });
            handOver();
            // The answer comes at once and whole, so a short wait takes it unless earlier bytes
            // left half a frame; then the command ends with 2, as with a silent device. (A worker
            // slowed by a busy machine may make a good answer late: the relay drops it as stale.)
            QByteArray data;
            client_->readLocalCommand(cmd, para, data, LocalCommandWaitMs);
            checkState();
            inWorker([this] {
                if (ScriptedDevice* device = current())
                    device->answerNextWrite(QByteArray());
            });
            break;
        }
        case 'S':
            handOver();
            client_->startReadCard(60000);
            checkState();
            break;
        case 'C':
            inWorker([this] { frontend_->onWebSocketConnected(); });
            break;
        case 'D':
            inWorker([this] { frontend_->onWebSocketDisconnected(); });
            break;
        case 'E':
            inWorker(
                [this] { frontend_->onWebSocketError(QAbstractSocket::RemoteHostClosedError); });
            break;
        case 'X':
            inWorker([this] {
                if (ScriptedDevice* device = current())
                    device->gone();
            });
            break;
        default:
            break;
        }
    }

private:
    // Short: a command whose answer half a frame swallowed waits this long, and fuzzing finds
    // many such inputs.
    static constexpr int LocalCommandWaitMs = 2;

    // Queues `work` for the worker thread; it runs at the next hand-over.
    void inWorker(std::function<void()> work) { work_.push_back(std::move(work)); }

    // Runs the queued work in the worker, in order, each piece followed by the state check and
    // by what it posted to the worker's own objects; returns once all of it has run and the
    // worker is idle.
    void handOver() {
        if (work_.empty())
            return;
        std::vector<std::function<void()>> work;
        work.swap(work_);
        inWorkerThread_.run([this, &work] {
            for (const std::function<void()>& piece : work) {
                piece();
                QCoreApplication::sendPostedEvents();
                // And a timer it started that is due at once: the socket's inactivity timer,
                // whose interval is 0 until a login sets it, fires before the next event.
                QCoreApplication::processEvents();
                checkState();
            }
        });
    }

    void checkState() {
        const int state = client_->state();
        FUZZ_ASSERT(state == 0 || state == 1 || state == 3 || state == 4 ||
                    (state >= 6 && state <= 9));
    }

    // The device while the relay still holds it (it drops it when its channel finishes).
    ScriptedDevice* current() { return client_->usbDevice() == device_ ? device_ : nullptr; }

    void received(const QString& text) {
        inWorker([this, text] { frontend_->onTextMessageReceived(text); });
    }
    void fromDevice(const QByteArray& bytes) {
        inWorker([this, bytes] {
            if (ScriptedDevice* device = current()) {
                device->feed(bytes);
                device->arrived();
            }
        });
    }

    ReaderClient* client_;
    ThreadWork inWorkerThread_;
    WebsocketFrontend* frontend_ = nullptr;
    ScriptedDevice* device_ = nullptr;
    std::vector<std::function<void()>> work_;
};

// Lives as long as the process, as the reader's relay does in a program.
Relay* relay = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    relay = new Relay;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    relay->begin();
    for (const QByteArray& line : input.split('\n')) {
        if (!line.isEmpty())
            relay->event(line.at(0), line.mid(1));
    }
    relay->end();
    return 0;
}
