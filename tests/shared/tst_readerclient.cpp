// The shared reader's relay, ReaderClient, against the emulated shared-reader device (umockdev)
// and the simulated SAM service (loopback): the login, the local command channel and its USB
// framing, the remote card read with its faults, and the end of its worker thread.
#include "cardside.h"
#include "chipcard.h"
#include "readerclient.h"
#include "readsteps.h"
#include "relayrig.h"
#include "samplecards.h"
#include "samvprotocal.h"
#include "servicemessages.h"
#include "serviceurl.h"

#include <QJsonArray>
#include <QTcpServer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace RelayRig;

namespace {
constexpr char DeviceTypeCmd = 0x09;
constexpr char DeviceTypePara = 0x01;

// Device answers written by the test.
class Responder : public SharedDevice::FrameResponder {
public:
    using Answer = std::function<QList<QByteArray>(const QByteArray&)>;
    explicit Responder(Answer answer) : answer_(std::move(answer)) {}
    QList<QByteArray> answer(const QByteArray& frame) override { return answer_(frame); }

private:
    Answer answer_;
};

QByteArray reply(int status, const QByteArray& data) {
    SAMVOutputProtocal frame;
    frame.sw3 = quint8(status);
    frame.data = data;
    return frame.encode();
}

// Reply data that makes the whole reply frame `size` bytes long (header 7, status 3, checksum 1).
QByteArray dataOfFrameSize(int size) {
    QByteArray data(size - 11, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 1);
    return data;
}

int logCount(QtMsgType type, const QRegularExpression& pattern) {
    return LogRecord::texts(type).filter(pattern).size();
}

QByteArray inPackets(QByteArray bytes) {
    if (bytes.size() % 64)
        bytes.append(QByteArray(64 - bytes.size() % 64, '\0'));
    return bytes;
}

// A device the test feeds, which answers every write with `answer`. Every instance takes the same
// address, as the handle made for a reader plugged back in may take the address of the one lost.
class RecycledDevice : public QIODevice {
public:
    static void* operator new(size_t size) {
        Q_ASSERT(size <= sizeof(storage));
        return &storage;
    }
    static void operator delete(void*) {}

    explicit RecycledDevice(QByteArray answer = {}) : answer_(std::move(answer)) {
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_.size();
    }
    void feed(const QByteArray& bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ += bytes;
        }
        emit readyRead();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const qint64 n = qMin<qint64>(maxSize, pending_.size());
        memcpy(data, pending_.constData(), size_t(n));
        pending_.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char*, qint64 size) override {
        if (!answer_.isEmpty()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending_ += answer_;
            }
            emit readyRead(); // written from the test's thread: queued to the relay's worker
        }
        return size;
    }

private:
    static std::aligned_storage_t<1024, alignof(std::max_align_t)> storage;
    mutable std::mutex mutex_;
    QByteArray pending_;
    const QByteArray answer_;
};
std::aligned_storage_t<1024, alignof(std::max_align_t)> RecycledDevice::storage;

// A card-command frame as the SAM unit sends it: framed like the card's answers.
QByteArray cardCommand(const QByteArray& command) {
    return SharedDevice::CardSide::frame(command);
}
QByteArray internalAuthenticate() {
    return cardCommand(QByteArray::fromHex("008800520af000") + QByteArray(8, '\x11'));
}
QByteArray externalAuthenticate() {
    return cardCommand(QByteArray::fromHex("008200520af001") + QByteArray(8, '\x22'));
}
QJsonObject fromUnit(const QString& from, const QJsonObject& msg) {
    return {{"cmd", "SEND_MESSAGE"}, {"to", "client"}, {"from", from}, {"msg", msg}};
}
QJsonObject vridlp(const QByteArray& frame) {
    return {{"type", "VRIDLP"}, {"data", QString::fromLatin1(frame.toBase64())}};
}

// Runs `work` on a thread of its own and waits for it at most `ms`: a thread left hanging on the
// relay ends the test run at once, with a clear message, rather than at the test's time limit.
// The hand-over is a std::mutex, which the thread checker sees: what `work` wrote is the
// caller's once this returns.
void mustReturn(const char* what, std::function<void()> work, int ms = 30000) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
    };
    const auto done = std::make_shared<Done>();
    std::thread([work = std::move(work), done] {
        work();
        const std::lock_guard<std::mutex> lock(done->mutex);
        done->returned = true;
        done->changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(done->mutex);
    if (!done->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                [&] { return done->returned; }))
        qFatal("%s did not return: a thread is left waiting on the relay", what);
}

quint16 frameLength(const QByteArray& raw) {
    SAMVProtocal frame;
    frame.check(raw);
    return frame.length;
}
} // namespace

class TestReaderClient : public QObject {
    Q_OBJECT

    QusbFixture fixture;
    std::unique_ptr<USBController> controller;
    std::unique_ptr<SamService::Service> service;
    std::unique_ptr<ReaderClient> client;
    UsbEmu::EmulatedDevice* device = nullptr;

    SharedDevice::Model* model() const { return QusbFixture::model(device); }

    // Plugs a device with `settings` and hands it to the relay as the shared reader does.
    bool attach(const QJsonObject& settings = {}) {
        device = plug(fixture, settings);
        if (!device)
            return false;
        QUSB::BulkDeviceHandle* handle = controller->OpenUSBDevice();
        client->setUsbDevice(handle);
        return handle;
    }
    // A service message as the transport hands it over, in the worker.
    void deliver(const QJsonObject& message) {
        ReaderClient* relay = client.get();
        QMetaObject::invokeMethod(
            relay,
            [relay, message] {
                QJsonObject json = message;
                relay->slotClientJsonMessage(json);
            },
            Qt::BlockingQueuedConnection);
    }
    // The unit the service assigned to the read under way.
    QString unitToken() const {
        const QList<QJsonObject> answers = service->messages("out", "RESP_GETSAMVSERVER");
        return answers.isEmpty() ? QString() : answers.last().value("deviceToken").toString();
    }
    // Starts a read against a silent unit and waits until the relay has sent the read request:
    // it then waits, in state 7 at step 4, for the unit's first authentication command.
    bool readWaitingForTheUnit() {
        if (client->startReadCard(60000) != 0)
            return false;
        return QTest::qWaitFor([&] { return service->messages("in", "VRIDLP").size() == 1; },
                               30000) &&
               client->state() == 7;
    }
    bool logIn() {
        return client->startClient(openParam(*service), 5000) == 0 && client->state() == 3;
    }
    // One read: the relay's answer code.
    int read(int timeout = 8000) {
        const int started = client->startReadCard(timeout);
        return started != 0 ? started : client->waitRemoteAnswer(timeout + 1000);
    }
    // The read report reaches the service after everything the relay sent before it. A success
    // names the card's holder, as the shared reader does.
    bool reportAndSettle(int result) {
        const CardKit::SampleCard& card = CardKit::sampleCard("tester");
        if (result == 144)
            client->sendReadResult(result, card.name, card.cardNo, card.address);
        else
            client->sendReadResult(result, QString(), QString(), QString());
        return QTest::qWaitFor([&] { return service->readReports().size() == 1; }, 10000);
    }

private slots:
    void initTestCase() {
        QVERIFY(fixture.setUp());
        controller = std::make_unique<USBController>(VendorId, ProductId);
    }
    void init() { client = std::make_unique<ReaderClient>(); }
    void cleanup() {
        client.reset();
        service.reset();
        fixture.unplugAll();
        device = nullptr;
        LogRecord::clear();
    }
    void cleanupTestCase() { controller.reset(); }

    void stepTableAgreesWithTheCard();
    void logins_data();
    void logins();
    void localCommands_data();
    void localCommands();
    void localChannelHasOneUser();
    void cardRead();
    void readEnds_data();
    void readEnds();
    void readsRefusedAtTheStart();
    void framingSurvivesAHugeLength();
    void unplugDuringAWrite_data();
    void unplugDuringAWrite();
    void relayTakesOnlyTheUnitsTwoCommands();
    void resultCodesThatAreNotIntegers_data();
    void resultCodesThatAreNotIntegers();
    void simCommandRightAfterAnAbortedRead();
    void plainWsOnlyToThisMachine_data();
    void plainWsOnlyToThisMachine();
    void oversizedServiceMessage_data();
    void oversizedServiceMessage();
    void aNewDeviceAtTheOldAddressStartsAfresh();
    void destroyingWithAStuckWorker();
};

// The relay's table and the test kit's chip are written apart; they must agree step by step.
void TestReaderClient::stepTableAgreesWithTheCard() {
    const QStringList frames = ReadSteps::frames();
    QCOMPARE(frames.size(), 45);
    QCOMPARE(frames.first(), QStringLiteral("0"));
    QCOMPARE(frames.at(2), QStringLiteral("aaaaaa5aa5000a1d000000000008010816"));
    QCOMPARE(frames.at(3), QStringLiteral("aaaaaa5aa5000800a40000026002cc"));
    for (int step = 1; step <= CardKit::Chip::LastStep; ++step) {
        SAMVProtocal frame;
        QVERIFY(frame.decode(QByteArray::fromHex(frames.at(step).toLatin1())));
        QCOMPARE(frame.preambleType, 2);
        const QByteArray card = CardKit::Chip::command(CardKit::Chip::steps().at(step));
        if (step == ReadSteps::InternalAuthenticate || step == ReadSteps::ExternalAuthenticate) {
            // Header and first data byte; the 8 value bytes are the unit's.
            QCOMPARE(frame.data.size(), card.size());
            QCOMPARE(frame.data.left(7).toHex(), card.left(7).toHex());
        } else {
            QCOMPARE(frame.data.toHex(), card.toHex());
        }
    }
}

void TestReaderClient::logins_data() {
    QTest::addColumn<QString>("target"); // service, closed port, or a TCP server that never answers
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("state");
    const QString dir = SamService::testCertificateDir() + "/";
    QTest::newRow("accepted") << "service" << QJsonObject() << Password << 5000 << 0 << 3;
    QTest::newRow("wrong password") << "service" << QJsonObject() << "nope" << 5000 << 178 << 1;
    QTest::newRow("refused") << "service" << QJsonObject{{"login", "refuse"}} << Password << 5000
                             << 178 << 1;
    QTest::newRow("login unanswered")
        << "service" << QJsonObject{{"login", "silent"}} << Password << 500 << 178 << 1;
    QTest::newRow("nothing listens") << "closed" << QJsonObject() << Password << 10000 << 178 << 0;
    QTest::newRow("no WebSocket answer") << "tcp" << QJsonObject() << Password << 500 << 7 << 0;
    QTest::newRow("wss, certificate does not verify")
        << "service"
        << QJsonObject{{"certificate", dir + "selfsigned.pem"},
                       {"privateKey", dir + "selfsigned.key"}}
        << Password << 10000 << 178 << 0;
    QTest::newRow("wss, trusted") << "service" << QJsonObject{{"tls", true}} << Password << 10000
                                  << 0 << 3;
}

void TestReaderClient::logins() {
    QFETCH(QString, target);
    QFETCH(QJsonObject, settings);
    QFETCH(QString, password);
    QFETCH(int, timeout);
    QFETCH(int, code);
    QFETCH(int, state);
    if (settings.contains("tls") && !QFile::exists(SamService::testCertificateDir() + "/ca.pem"))
        QSKIP("no test certificates (openssl missing at build time)");
    // The relay's socket takes the TLS defaults when it is made.
    TrustTestAuthority trust;
    client = std::make_unique<ReaderClient>();

    QTcpServer tcp;
    QJsonObject param;
    if (target == "service") {
        service = serve(settings);
        QVERIFY(service);
        param = openParam(*service, User, password);
    } else {
        QVERIFY(tcp.listen(QHostAddress::LocalHost));
        param = {{"cmsUrl", QStringLiteral("ws://127.0.0.1:%1").arg(tcp.serverPort())},
                 {"userName", User},
                 {"userPwd", password}};
        if (target == "closed")
            tcp.close();
    }
    QCOMPARE(client->startClient(QJsonObject(), timeout), 8);
    QCOMPARE(client->startClient(param, timeout), code);
    QCOMPARE(client->state(), state);
    if (code == 0)
        QCOMPARE(client->startClient(param, timeout), 180);
}

void TestReaderClient::localCommands_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("warning");
    QTest::newRow("answered") << "type" << 144 << QByteArray("VR7400-SR\0", 10) << QString();
    QTest::newRow("bad checksum") << "badChecksum" << 16 << QByteArray()
                                  << "decode local cmd error ";
    QTest::newRow("unanswered") << "silent" << 2 << QByteArray() << QString();
    QTest::newRow("no device") << "none" << 1 << QByteArray() << QString();
    QTest::newRow("a frame over three packets")
        << "threePackets" << 144 << dataOfFrameSize(161) << QString();
    QTest::newRow("a frame ending on a packet boundary")
        << "twoWholePackets" << 144 << dataOfFrameSize(128) << QString();
    QTest::newRow("a packet without preamble first")
        << "noise" << 144 << QByteArray("after the noise") << "check error, remain data ";
}

void TestReaderClient::localCommands() {
    QFETCH(QString, device);
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QString, warning);
    if (device != "none")
        QVERIFY(attach({{"silent", device == "silent"}}));
    const QMap<QString, QList<QByteArray>> answers{
        {"badChecksum", {reply(0x90, "x").left(11) + char(0x55)}},
        {"threePackets", {reply(0x90, dataOfFrameSize(161))}},
        {"twoWholePackets", {reply(0x90, dataOfFrameSize(128))}},
        {"noise", {QByteArray::fromHex("55aa0102"), reply(0x90, "after the noise")}},
    };
    if (answers.contains(device)) {
        model()->setResponder(std::make_unique<Responder>(
            [reply = answers.value(device)](const QByteArray&) { return reply; }));
    }
    QByteArray out;
    QCOMPARE(client->readLocalCommand(DeviceTypeCmd, DeviceTypePara, out, 1000), code);
    QCOMPARE(out.toHex(), data.toHex());
    if (!warning.isEmpty())
        QVERIFY2(LogRecord::texts(QtWarningMsg).filter(warning).size() == 1,
                 qPrintable(LogRecord::texts(QtWarningMsg).join('\n')));
    // A frame is handed over once, whole.
    if (code == 144)
        QCOMPARE(logCount(QtDebugMsg, QRegularExpression("^ recv at local cmd ")), 1);
}

void TestReaderClient::localChannelHasOneUser() {
    QVERIFY(attach({{"silent", true}}));
    int first = -1;
    std::thread waiter([&] {
        QByteArray data;
        first = client->readLocalCommand(DeviceTypeCmd, DeviceTypePara, data, 1500);
    });
    const bool sent = QTest::qWaitFor([&] { return model()->receivedFrames().size() == 1; }, 5000);
    QByteArray data;
    const int second = client->readLocalCommand(DeviceTypeCmd, DeviceTypePara, data, 500);
    waiter.join();
    QVERIFY(sent);
    QCOMPARE(second, 179);
    QCOMPARE(first, 2);

    // The first command's answer comes late: it is nobody's answer, not the next command's.
    model()->sendFrame(reply(0x90, "late"));
    QTRY_VERIFY_WITH_TIMEOUT(LogRecord::contains(QtWarningMsg, "recv local cmd at unknown state"),
                             5000);
    model()->setSilent(false);
    QString type;
    QCOMPARE(client->readDeviceType(type), 144);
    QCOMPARE(type, QStringLiteral("VR7400-SR"));
}

void TestReaderClient::cardRead() {
    service = serve({{"samvID", 3000000001.0},
                     {"pushes", QJsonArray{QJsonObject{{"at", "request"}, {"send", "ping"}}}}});
    QVERIFY(service);
    QVERIFY(attach());
    QVERIFY(logIn());

    QCOMPARE(read(), 144);
    QCOMPARE(client->state(), 3);
    QCOMPARE(client->answerData(),
             CardKit::baseMessageWithFingerprint(CardKit::sampleCard("tester")));
    QVERIFY(reportAndSettle(144));
    QCOMPARE(service->protocolErrors(), QStringList());

    // The pre-read travels in its six batches; each entry is the raw answer as the reader handed
    // it over: the frame and the fill bytes of its last 64-byte packet.
    QCOMPARE(batches(*service), wholePreread());
    for (const QJsonObject& message : service->messages("in", "PREREAD")) {
        const QJsonObject msg = message.value("msg").toObject();
        QCOMPARE(msg.value("samvID").toDouble(), 3000000001.0);
        for (const QString& key : msg.keys()) {
            if (key == "type" || key == "samvID")
                continue;
            const QByteArray raw = QByteArray::fromBase64(msg.value(key).toString().toLatin1());
            SAMVProtocal frame;
            QVERIFY2(frame.check(raw) == 0 && frame.decode(raw), qPrintable(key));
            QCOMPARE(raw.size(), (7 + frameLength(raw) + 63) / 64 * 64);
        }
    }
    // The step counter moved to 5 and 7 with the two relayed authentication commands, and only
    // those reached the card besides the relay's own ATTRIB and select.
    QCOMPARE(logCount(QtDebugMsg, QRegularExpression("^remote samv_b \\d+$")), 2);
    QVERIFY(LogRecord::contains(QtDebugMsg, "remote samv_b 5"));
    QVERIFY(LogRecord::contains(QtDebugMsg, "remote samv_b 7"));
    QStringList toCard;
    for (const QByteArray& frame : model()->receivedFrames()) {
        if (SAMVFrame::preambleTypeOf(frame) == 2)
            toCard << QString::fromLatin1(frame.mid(7, 3).toHex());
    }
    QCOMPARE(toCard, QStringList({"1d0000", "00a400", "008800", "008200"}));
    // Two frames went to the unit: the read request and the card's answer to the first command.
    const QList<QJsonObject> relayed = service->messages("in", "VRIDLP");
    QCOMPARE(relayed.size(), 2);
    QCOMPARE(QByteArray::fromBase64(relayed.first().value("msg")["data"].toString().toLatin1()),
             ServiceMessages::readRequestFrame());
    QVERIFY(LogRecord::contains(QtDebugMsg, "bind samv success 3000000001"));
    // The unit went back with the binding's number, unsigned.
    const QList<QJsonObject> unbind = service->messages("in", "UNBINDSAMV");
    QCOMPARE(unbind.size(), 1);
    QCOMPARE(unbind.first().value("msg")["samvID"].toDouble(), 3000000001.0);
    // The PING the service sent during the read was answered.
    QVERIFY(!service->messages("in", "PONG").isEmpty());
}

void TestReaderClient::readEnds_data() {
    QTest::addColumn<QJsonObject>("serviceSettings");
    QTest::addColumn<QJsonObject>("deviceSettings");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("selects");
    QTest::addColumn<bool>("unbound");
    QTest::addColumn<QString>("warning");
    const QJsonObject none;
    QTest::newRow("no SAM unit") << QJsonObject{{"assign", "refuse"}} << none << 8000 << 105 << 0
                                 << false << "GETSAMVSERVER error 1";
    QTest::newRow("empty device token")
        << QJsonObject{{"assign", "emptyToken"}} << none << 8000 << 105 << 0 << false << "";
    QTest::newRow("binding refused") << QJsonObject{{"bind", "refuse"}} << none << 8000 << 105 << 0
                                     << false << "BINDSAMV error 1";
    QTest::newRow("ATTRIB unanswered")
        << none << QJsonObject{{"cardFault", "attribSilent"}} << 8000 << 129 << 1 << true << "";
    QTest::newRow("select answered 6D 00 00")
        << none << QJsonObject{{"cardFault", "selectError"}} << 8000 << 129 << 1 << true
        << "select card error  with 6d";
    QTest::newRow("pre-read rejected") << QJsonObject{{"prereadReject", 3}} << none << 8000 << 177
                                       << 1 << true << "preread error 3";
    QTest::newRow("two failed replies, then the card")
        << QJsonObject{{"failReplies", 2}} << none << 8000 << 144 << 3 << true << "";
    QTest::newRow("two replies failed at the request, then the card")
        << QJsonObject{{"failReplies", 2}, {"failAt", "request"}} << none << 8000 << 144 << 3
        << true << "";
    QTest::newRow("three failed replies")
        << QJsonObject{{"failReplies", 3}} << none << 8000 << 0x41 << 3 << true << "";
    // The unit refuses at once; the delay lets the card's last answer of the attempt in first.
    QTest::newRow("the card's authentication does not verify")
        << QJsonObject{{"delay", 30}} << QJsonObject{{"cardFault", "badAuth"}} << 8000 << 0x33 << 3
        << true << "";
    // The pre-read ends early at step 33; the retry must not ship that attempt's leftovers.
    QTest::newRow("short fingerprint, a failed reply, then the card")
        << QJsonObject{{"failReplies", 1}} << QJsonObject{{"fingerprintLength", 80}} << 8000 << 144
        << 2 << true << "";
    // The repeat comes while the step waits for the unit's command (which the delay holds back).
    QTest::newRow("an answer repeated")
        << QJsonObject{{"delay", 30}} << QJsonObject{{"cardFault", "repeat"}} << 8000 << 144 << 1
        << true << "local data is equal last ";
    QTest::newRow("unit never replies")
        << QJsonObject{{"unit", "silent"}} << none << 1500 << 2 << 1 << true << "";
    QTest::newRow("device unplugged mid-read")
        << none << QJsonObject{{"cardFault", "unplug"}, {"faultStep", 10}} << 8000 << 1 << 1 << true
        << "ReaderClient::onDeviceClosed";
    QTest::newRow("service drops the connection mid-read")
        << QJsonObject{{"dropAfterBatch", 2}} << none << 1500 << 2 << 1 << false << "";
}

void TestReaderClient::readEnds() {
    QFETCH(QJsonObject, serviceSettings);
    QFETCH(QJsonObject, deviceSettings);
    QFETCH(int, timeout);
    QFETCH(int, code);
    QFETCH(int, selects);
    QFETCH(bool, unbound);
    QFETCH(QString, warning);
    service = serve(serviceSettings);
    QVERIFY(service);
    QVERIFY(attach(deviceSettings));
    QVERIFY(logIn());

    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(read(timeout), code);
    // The select limit is a lower bound too: no read ends with 129 before 1500 ms.
    if (code == 129)
        QVERIFY2(elapsed.elapsed() >= 1500, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(logCount(QtDebugMsg, QRegularExpression("^select card \\d+$")), selects);
    if (!warning.isEmpty())
        QVERIFY2(!LogRecord::texts(QtWarningMsg).filter(warning).isEmpty(),
                 qPrintable(LogRecord::texts(QtWarningMsg).join('\n')));
    if (serviceSettings.contains("dropAfterBatch")) {
        // Nothing left to unbind with: the relay is idle and a read is refused.
        QCOMPARE(client->state(), 0);
        QCOMPARE(client->startReadCard(timeout), 7);
        return;
    }
    QCOMPARE(client->state(), 3);
    QVERIFY(reportAndSettle(code));
    QCOMPARE(service->messages("in", "UNBINDSAMV").size(), unbound ? 1 : 0);
    if (code == 105 && !serviceSettings.contains("bind"))
        QVERIFY(service->messages("in", "BINDSAMV").isEmpty());
    if (selects > 0 && code != 129) {
        // Every attempt began with the first batch, alone.
        const QList<QStringList> sent = batches(*service);
        QCOMPARE(sent.count(range(3, 4)), selects);
    }
    QCOMPARE(service->protocolErrors(), QStringList());
    if (deviceSettings.contains("faultStep")) {
        // The device is gone: local commands answer 1.
        QByteArray data;
        QCOMPARE(client->readLocalCommand(DeviceTypeCmd, DeviceTypePara, data, 500), 1);
    }
}

void TestReaderClient::readsRefusedAtTheStart() {
    QVERIFY(attach());
    QCOMPARE(client->startReadCard(8000), 7); // not connected

    service = serve({{"login", "silent"}});
    QVERIFY(service);
    QCOMPARE(client->startClient(openParam(*service), 300), 178);
    QCOMPARE(client->startReadCard(8000), 178); // connected, not logged in
    client->stopClient();
    QTRY_COMPARE(client->state(), 0);

    service = serve();
    QVERIFY(service);
    QVERIFY(logIn());
    // A local command holds its channel: the read is refused and takes nothing.
    model()->setSilent(true);
    std::thread local([&] {
        QByteArray data;
        client->readLocalCommand(DeviceTypeCmd, DeviceTypePara, data, 1000);
    });
    const bool sent = QTest::qWaitFor([&] { return model()->receivedFrames().size() == 1; }, 5000);
    const int duringLocal = client->startReadCard(8000);
    local.join();
    QVERIFY(sent);
    QCOMPARE(duringLocal, 179);
    model()->setSilent(false);
    LogRecord::clear();

    QCOMPARE(client->startReadCard(8000), 0);
    QCOMPARE(client->startReadCard(8000), 160);
    // A local command during a read would take the read's frames for its answer.
    QByteArray data;
    QCOMPARE(client->readLocalCommand(DeviceTypeCmd, DeviceTypePara, data, 500), 179);
    QCOMPARE(client->waitRemoteAnswer(9000), 144);
    QCOMPARE(service->protocolErrors(), QStringList());
}

// A length field near 65535 asks for more bytes than a 16-bit count holds; the worker must keep
// serving (here: the login) rather than spin on a read of nothing.
void TestReaderClient::framingSurvivesAHugeLength() {
    service = serve();
    QVERIFY(service);
    const QByteArray header = QByteArray::fromHex("aaaaaa9669ffff");
    QVERIFY(attach({{"unprompted", QJsonArray{QString::fromLatin1(header.toHex())}}}));
    QVERIFY(logIn());
    QVERIFY(LogRecord::contains(QtDebugMsg, "start client end 0"));
}

// The reader was lost halfway through a frame; the handle for the reader plugged back in may be
// made at the same address. Its frames start afresh: the half frame of the lost one is not theirs.
void TestReaderClient::aNewDeviceAtTheOldAddressStartsAfresh() {
    auto* lost = new RecycledDevice;
    client->setUsbDevice(lost);
    lost->feed(reply(0x90, dataOfFrameSize(100)).left(64));
    // The worker has taken the packet in once a call queued after it has run.
    QVERIFY(QMetaObject::invokeMethod(
        client.get(), [] {}, Qt::BlockingQueuedConnection));
    client->setUsbDevice(nullptr);

    auto* back = new RecycledDevice(inPackets(reply(0x90, QByteArray("SHARED-1\0", 9))));
    QCOMPARE(static_cast<void*>(back), static_cast<void*>(lost));
    client->setUsbDevice(back);
    QString type;
    QCOMPARE(client->readDeviceType(type), 144);
    QCOMPARE(type, QStringLiteral("SHARED-1"));
}

void TestReaderClient::destroyingWithAStuckWorker() {
    // Shared with the worker, which may still be inside acquire() when this test has returned.
    const auto entered = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        client.get(),
        [entered, release] {
            entered->release();
            release->acquire();
        },
        Qt::QueuedConnection);
    QVERIFY(entered->tryAcquire(1, 5000));
    QElapsedTimer elapsed;
    elapsed.start();
    client.reset();
    const qint64 took = elapsed.elapsed();
    release->release();
    QVERIFY2(took >= 3000 && took < 10000, qPrintable(QString::number(took)));
    QVERIFY(LogRecord::contains(QtWarningMsg, "wait thread stop error"));
}

// The reader is pulled out while a thread writes to it: the write finds the device gone, and the
// device reports its end from inside that write. Worker and owner both write; the read ends with
// 1, nothing is left waiting, and the reader plugged back in is opened and read as before.
void TestReaderClient::unplugDuringAWrite_data() {
    QTest::addColumn<QString>("writer");
    QTest::newRow("worker: relayed authentication command") << "authentication";
    QTest::newRow("worker: step write (select again)") << "step";
    QTest::newRow("owner: local command") << "local";
}

void TestReaderClient::unplugDuringAWrite() {
    QFETCH(QString, writer);
    service = serve({{"unit", "silent"}});
    QVERIFY(service);
    QVERIFY(attach());
    QVERIFY(logIn());
    if (writer != "local")
        QVERIFY(readWaitingForTheUnit());

    // Hold the worker, queue what makes it write, pull the reader out, and let the worker go
    // only once the transport has seen the device leave.
    const auto entered = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        client.get(),
        [entered, release] {
            entered->release();
            release->acquire();
        },
        Qt::QueuedConnection);
    QVERIFY(entered->tryAcquire(1, 10000));
    ReaderClient* relay = client.get();
    if (writer != "local") {
        const QByteArray frame =
            writer == "authentication" ? internalAuthenticate() : reply(0x41, QByteArray());
        QMetaObject::invokeMethod(
            relay,
            [relay, frame] {
                QByteArray data = frame;
                relay->HandleRemoteCommand(data);
            },
            Qt::QueuedConnection);
    }
    LogRecord::clear();
    device->unplug();
    const bool left = QTest::qWaitFor(
        [] { return LogRecord::contains(QtWarningMsg, "to stop read by read transfer status 5"); },
        30000);
    int local = -1;
    if (writer == "local") {
        QByteArray data(1, '\x02');
        local = client->readLocalCommand(0x08, 0x61, data, 2000);
    }
    release->release();
    QVERIFY(left);

    int code = -1;
    if (writer != "local")
        mustReturn(
            "waitRemoteAnswer", [relay, &code] { code = relay->waitRemoteAnswer(30000); }, 60000);
    // The owner's calls still return: the worker holds nothing they wait for.
    mustReturn("usbDevice", [relay] { (void)relay->usbDevice(); });
    if (writer == "local") {
        QCOMPARE(local, 1);
    } else {
        QCOMPARE(code, 1);
        QVERIFY(LogRecord::contains(QtDebugMsg, writer == "authentication" ? "remote samv_b 5"
                                                                           : "select card 1"));
    }
    QVERIFY(LogRecord::contains(QtWarningMsg, "write to device failed"));
    QTRY_VERIFY_WITH_TIMEOUT(!client->usbDevice(), 10000);

    // Closed and opened again as the shared reader does, on the reader plugged back in.
    mustReturn("close", [relay] {
        relay->stopClient();
        relay->setUsbDevice(nullptr);
    });
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), 0, 10000);
    UsbEmu::EmulatedDevice* gone = device;
    device = fixture.plugBack(gone);
    QVERIFY(device && QusbFixture::find(device));
    client->setUsbDevice(controller->OpenUSBDevice());
    QString type;
    QCOMPARE(client->readDeviceType(type), 144);
    SamService::Config config = service->config();
    config.unit = SamService::Config::Unit::Card;
    service->setConfig(config);
    QVERIFY(logIn());
    QCOMPARE(read(), 144);
}

// What a hostile service (or any party it lets address this client) sends during a read: only
// the read's unit is heard, only its two authentication commands reach the card, each in its
// turn and only as the one frame, and nothing else touches the device.
void TestReaderClient::relayTakesOnlyTheUnitsTwoCommands() {
    service = serve({{"unit", "silent"}});
    QVERIFY(service);
    QVERIFY(attach());
    QVERIFY(logIn());
    QVERIFY(readWaitingForTheUnit());
    const QString unit = unitToken();
    QVERIFY(!unit.isEmpty());

    SAMVInputProtocal writeImsi;
    writeImsi.cmd = 0x08;
    writeImsi.para = 0x62;
    writeImsi.data = QByteArray::fromHex("0809101010325476980809101010325476f8");
    QByteArray padded = internalAuthenticate();
    padded.append(QByteArray(64 - padded.size(), '\0')).append(writeImsi.encode());
    const QByteArray updateBinary =
        cardCommand(QByteArray::fromHex("00d600520af0") + QByteArray(9, '\x33'));
    const QByteArray putData =
        cardCommand(QByteArray::fromHex("80e600520af0") + QByteArray(9, '\x44'));
    const QByteArray longInternal = cardCommand(internalAuthenticate().mid(7, 15) + "x");

    LogRecord::clear();
    // Another sender: neither its card command nor its forged success is taken.
    deliver(fromUnit("someone-else", vridlp(internalAuthenticate())));
    deliver(fromUnit("someone-else", vridlp(reply(0x90, QByteArray(6, '\0')))));
    deliver(fromUnit("", vridlp(internalAuthenticate())));
    // The read's unit: commands that only look like authentication, one too long, one out of
    // its turn.
    deliver(fromUnit(unit, vridlp(updateBinary)));
    deliver(fromUnit(unit, vridlp(putData)));
    deliver(fromUnit(unit, vridlp(longInternal)));
    deliver(fromUnit(unit, vridlp(externalAuthenticate())));
    QCOMPARE(client->state(), 7);
    QCOMPARE(LogRecord::texts(QtWarningMsg).filter("peer message ignored").size(), 3);
    QCOMPARE(LogRecord::texts(QtWarningMsg).filter("relayed command refused").size(), 4);
    // The awaited command, with a write-IMSI frame behind it: only the command goes.
    deliver(fromUnit(unit, vridlp(padded)));
    QVERIFY(LogRecord::contains(QtDebugMsg, "remote samv_b 5"));
    QTRY_VERIFY_WITH_TIMEOUT(model()->receivedFrames().contains(internalAuthenticate()), 10000);
    // A pre-read result that is no integer ends the read as a rejection.
    deliver(fromUnit(unit, {{"type", "PREREAD"}, {"result", 1.5}}));
    QCOMPARE(client->waitRemoteAnswer(30000), 177);

    QStringList reached;
    for (const QByteArray& frame : model()->receivedFrames())
        reached << QString::fromLatin1(frame.toHex());
    const QStringList expected{"aaaaaa5aa5000a1d000000000008010816",
                               "aaaaaa5aa5000800a40000026002cc",
                               QString::fromLatin1(internalAuthenticate().toHex())};
    QCOMPARE(reached, expected);
    QCOMPARE(model()->receivedPackets().size(), 3);
}

void TestReaderClient::resultCodesThatAreNotIntegers_data() {
    QTest::addColumn<QString>("answer"); // which answer carries the value
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("code");
    for (const char* kind : {"RESP_LOGIN", "RESP_GETSAMVSERVER", "BINDSAMV"}) {
        const QString answer = QString::fromLatin1(kind);
        const int failed = answer == "RESP_LOGIN" ? 178 : 105;
        const QByteArray name = answer.toLatin1();
        QTest::newRow(name + " 1.5") << answer << QJsonValue(1.5) << failed;
        QTest::newRow(name + " 3000000000") << answer << QJsonValue(3000000000.0) << failed;
        QTest::newRow(name + " \"0\"") << answer << QJsonValue("0") << failed;
        QTest::newRow(name + " null") << answer << QJsonValue() << failed;
        QTest::newRow(name + " 0 as -0.0") << answer << QJsonValue(-0.0) << -1;
    }
}

void TestReaderClient::resultCodesThatAreNotIntegers() {
    QFETCH(QString, answer);
    QFETCH(QJsonValue, value);
    QFETCH(int, code);
    const QString key = answer == "BINDSAMV" ? "result" : "resultCode";
    if (answer == "RESP_LOGIN") {
        service = serve({{"login", "silent"}});
        QVERIFY(service);
        int result = -1;
        std::thread login([&] { result = client->startClient(openParam(*service), 30000); });
        const bool connected = QTest::qWaitFor([&] { return client->state() == 1; }, 30000);
        if (connected)
            deliver({{"cmd", answer}, {key, value}, {"sessionToken", "t"}});
        login.join();
        QVERIFY(connected);
        QCOMPARE(result, code == -1 ? 0 : code);
        return;
    }
    service = serve(answer == "BINDSAMV" ? QJsonObject{{"bind", "silent"}}
                                         : QJsonObject{{"assign", "silent"}});
    QVERIFY(service);
    QVERIFY(attach());
    QVERIFY(logIn());
    QCOMPARE(client->startReadCard(30000), 0);
    if (answer == "BINDSAMV") {
        QVERIFY(
            QTest::qWaitFor([&] { return !service->messages("in", "BINDSAMV").isEmpty(); }, 30000));
        deliver(fromUnit(unitToken(), {{"type", answer}, {key, value}, {"samvID", 7}}));
    } else {
        QVERIFY(QTest::qWaitFor(
            [&] { return !service->messages("in", "SEND_GETSAMVSERVER").isEmpty(); }, 30000));
        deliver({{"cmd", answer}, {key, value}, {"deviceToken", "unit-x"}, {"deviceMac", "m"}});
    }
    if (code != -1) {
        QCOMPARE(client->waitRemoteAnswer(30000), code);
        return;
    }
    // Taken as success: the read went on (to the select, or to the binding).
    QTRY_VERIFY_WITH_TIMEOUT(LogRecord::contains(QtDebugMsg, answer == "BINDSAMV"
                                                                 ? "bind samv success 7"
                                                                 : "RESP_GETSAMVSERVER  unit-x"),
                             10000);
}

// A read that ends early leaves the reader sending the card's answers on its own; a SIM command
// issued right then takes none of them for its answer.
void TestReaderClient::simCommandRightAfterAnAbortedRead() {
    service = serve({{"prereadReject", 5}, {"prereadRejectBatch", 3}});
    QVERIFY(service);
    QVERIFY(attach());
    QVERIFY(logIn());
    QCOMPARE(read(), 177);
    QByteArray imsi(1, '\x02');
    QCOMPARE(client->readLocalCommand(0x08, 0x61, imsi, 5000), 144);
    QCOMPARE(imsi.toHex(), QByteArray(9, '\xff').toHex());

    // The same whenever a card frame comes first: the device answers the command with one.
    model()->setResponder(std::make_unique<Responder>([](const QByteArray&) {
        return QList<QByteArray>{SharedDevice::CardSide::frame(QByteArray::fromHex("9000a1b2")),
                                 reply(0x90, "answer")};
    }));
    QByteArray data;
    QCOMPARE(client->readLocalCommand(0x08, 0x01, data, 5000), 144);
    QCOMPARE(data, QByteArray("answer"));
}

void TestReaderClient::plainWsOnlyToThisMachine_data() {
    QTest::addColumn<QJsonObject>("param");
    QTest::addColumn<int>("verdict");
    using V = ServiceUrl::Verdict;
    auto url = [](const QString& u, QJsonObject more = {}) {
        more.insert("cmsUrl", u);
        return more;
    };
    QTest::newRow("wss elsewhere") << url("wss://sam.example:443/ws") << int(V::Encrypted);
    QTest::newRow("ws 127.0.0.1") << url("ws://127.0.0.1:8080") << int(V::Loopback);
    QTest::newRow("ws 127.9.9.9") << url("ws://127.9.9.9:8080") << int(V::Loopback);
    QTest::newRow("ws [::1]") << url("ws://[::1]:8080") << int(V::Loopback);
    QTest::newRow("ws localhost") << url("WS://LocalHost:8080") << int(V::Loopback);
    QTest::newRow("ws elsewhere") << url("ws://192.0.2.10:8080") << int(V::Refused);
    QTest::newRow("ws by name") << url("ws://sam.example/ws") << int(V::Refused);
    QTest::newRow("ws localhost as a subdomain")
        << url("ws://localhost.sam.example/ws") << int(V::Refused);
    QTest::newRow("ws elsewhere, allowed")
        << url("ws://192.0.2.10:8080", {{"allowPlainWs", true}}) << int(V::PlainAllowed);
    QTest::newRow("ws elsewhere, \"true\" as text")
        << url("ws://192.0.2.10:8080", {{"allowPlainWs", "true"}}) << int(V::Refused);
    QTest::newRow("http") << url("http://127.0.0.1:8080") << int(V::Refused);
    QTest::newRow("no address") << QJsonObject{{"userName", "x"}} << int(V::Refused);
}

// Plain ws:// carries the password in the clear: only to this machine unless the operator says so.
void TestReaderClient::plainWsOnlyToThisMachine() {
    QFETCH(QJsonObject, param);
    QFETCH(int, verdict);
    QString why;
    QCOMPARE(int(ServiceUrl::check(param, &why)), verdict);
    QCOMPARE(why.isEmpty(), verdict != int(ServiceUrl::Verdict::Refused));
    if (verdict != int(ServiceUrl::Verdict::Refused))
        return;
    // Refused before any connection: the open-failure code, the reason in the log.
    param.insert("userName", User);
    param.insert("userPwd", Password);
    LogRecord::clear();
    QCOMPARE(client->startClient(param, 5000), 178);
    QCOMPARE(client->state(), 0);
    QVERIFY(!LogRecord::texts(QtWarningMsg).filter("startClient refused ").isEmpty());
    QVERIFY(LogRecord::texts(QtDebugMsg).filter("WebsocketFrontend::startClient").isEmpty());
}

// A message, or a message in fragments, longer than any the protocol has: refused before it is
// collected, the connection closed with 1009 and the relay idle.
void TestReaderClient::oversizedServiceMessage_data() {
    QTest::addColumn<int>("frameSize");
    QTest::newRow("one frame") << 0;
    QTest::newRow("fragments") << 4096;
}

void TestReaderClient::oversizedServiceMessage() {
    QFETCH(int, frameSize);
    service = serve();
    QVERIFY(service);
    QVERIFY(logIn());
    LogRecord::clear();
    service->sendText(QString(300 * 1024, QLatin1Char('x')), frameSize);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), 0, 30000);
    QVERIFY(LogRecord::contains(
        QtWarningMsg, "service message over 262144 bytes refused, connection closed with 1009"));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QJsonObject& entry : service->record())
                if (entry.value("closeCode").toInt() == 1009)
                    return true;
            return false;
        }(),
        10000);
}

USBEMU_TEST_MAIN(TestReaderClient)
#include "tst_readerclient.moc"
