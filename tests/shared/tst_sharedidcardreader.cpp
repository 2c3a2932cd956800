// The shared reader, SharedIdCardReader (reader type 64), against the emulated shared-reader
// device and the simulated SAM service: opening, reads and their reports, the SIM operations over
// the relay's local channel, the service's read request, and the C interface.
#include "logcapture.h"
#include "processfigures.h"
#include "relayrig.h"
#include "samplecards.h"
#include "samvprotocal.h"
#include "sharedidcardreader.h"
#include "vr7400api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <atomic>
#include <thread>

using namespace RelayRig;

namespace {
QString text(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The data of the SIM commands (0x08) the device received, in order.
QList<QByteArray> simCommandData(SharedDevice::Model* model) {
    QList<QByteArray> data;
    for (const QByteArray& frame : model->receivedFrames()) {
        SAMVInputProtocal command;
        if (command.decode(frame) && command.cmd == 0x08)
            data << command.data;
    }
    return data;
}

int logged(const QString& line) {
    return LogRecord::texts(QtDebugMsg).count(line);
}
} // namespace

class TestSharedIdCardReader : public QObject {
    Q_OBJECT

    QusbFixture fixture;
    std::unique_ptr<SamService::Service> service;
    std::unique_ptr<SharedIdCardReader> reader;
    UsbEmu::EmulatedDevice* device = nullptr;

    SharedDevice::Model* model() const { return QusbFixture::model(device); }
    bool plugDevice(const QJsonObject& settings = {}) {
        device = plug(fixture, settings);
        return device;
    }
    bool openWith(const QJsonObject& serviceSettings = {}, const QJsonObject& deviceSettings = {}) {
        service = serve(serviceSettings);
        return service && plugDevice(deviceSettings) &&
               reader->openDevice(text(openParam(*service))) == 0;
    }
    QList<SamService::ReadReport> settledReports(int count) {
        (void)QTest::qWaitFor([&] { return service->readReports().size() >= count; }, 10000);
        return service->readReports();
    }

private slots:
    void initTestCase() { QVERIFY(fixture.setUp()); }
    void init() { reader = std::make_unique<SharedIdCardReader>(); }
    void cleanup() {
        // A test that failed half-way leaves the C interface's reader open: close it before
        // the service and the device it talks to go.
        (void)VR7400_CloseDevice();
        reader.reset();
        service.reset();
        fixture.unplugAll();
        device = nullptr;
        LogRecord::clear();
    }

    void openFailures_data();
    void openFailures();
    void openReusesTheDeviceAndReconnects();
    void reads_data();
    void reads();
    void failedReadsAreReported_data();
    void failedReadsAreReported();
    void readsRefused();
    void isReadingDuringARead();
    void simOperations();
    void serviceAsksForARead();
    void cInterfaceWithoutThePasswordInTheLog();
    void cInterfaceRecoversAfterReplug();
};

void TestSharedIdCardReader::openFailures_data() {
    QTest::addColumn<QString>("param"); // "service": the service's; "closed": a closed port
    QTest::addColumn<QJsonObject>("deviceSettings"); // null: no device
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("deviceKept");
    QTest::newRow("not JSON") << "{\"userName\":\"tester\"," << QJsonObject{} << 8 << false;
    QTest::newRow("no device") << "service" << QJsonObject{{"none", true}} << 1 << false;
    QTest::newRow("device type refused")
        << "service" << QJsonObject{{"deviceTypeStatus", 0x6f}} << 0x6f << false;
    QTest::newRow("device silent") << "service" << QJsonObject{{"silent", true}} << 2 << false;
    QTest::newRow("empty object") << "{}" << QJsonObject{} << 8 << true;
    QTest::newRow("not an object") << "[1, 2]" << QJsonObject{} << 8 << true;
    QTest::newRow("wrong password") << "wrong" << QJsonObject{} << 178 << true;
    QTest::newRow("nothing listens") << "closed" << QJsonObject{} << 178 << true;
}

void TestSharedIdCardReader::openFailures() {
    QFETCH(QString, param);
    QFETCH(QJsonObject, deviceSettings);
    QFETCH(int, code);
    QFETCH(bool, deviceKept);
    service = serve();
    QVERIFY(service);
    if (!deviceSettings.contains("none"))
        QVERIFY(plugDevice(deviceSettings));
    QTcpServer closed;
    if (param == "service") {
        param = text(openParam(*service));
    } else if (param == "wrong") {
        param = text(openParam(*service, User, "wrong"));
    } else if (param == "closed") {
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        param = text({{"cmsUrl", QStringLiteral("ws://127.0.0.1:%1").arg(closed.serverPort())},
                      {"userName", "x"}});
        closed.close();
    }
    QCOMPARE(reader->openDevice(param), code);
    QCOMPARE(reader->getDeviceStatus(), 1);
    // A device the reader kept is not opened again; a dropped one is.
    LogRecord::clear();
    reader->openDevice(QStringLiteral("{}"));
    QCOMPARE(logged("open usbio"), deviceKept ? 0 : 1);
}

void TestSharedIdCardReader::openReusesTheDeviceAndReconnects() {
    service = serve();
    QVERIFY(service);
    QVERIFY(plugDevice());
    QCOMPARE(reader->getDeviceStatus(), 1);
    QCOMPARE(reader->openDevice(QStringLiteral("{}")), 8);
    QCOMPARE(reader->openDevice(text(openParam(*service))), 0);
    QCOMPARE(logged("open usbio"), 1);
    QCOMPARE(reader->getDeviceStatus(), 0);
    QCOMPARE(reader->openDevice(text(openParam(*service))), 161);

    // The service ends the connection: the reader is no longer ready, reads say so, and a new
    // open connects again.
    service->closeClients();
    QTRY_COMPARE_WITH_TIMEOUT(reader->getDeviceStatus(), 1, 10000);
    QCOMPARE(reader->readCard(), 7);
    QCOMPARE(reader->openDevice(text(openParam(*service))), 0);
    QCOMPARE(reader->readCard(), 0);
    QCOMPARE(reader->closeDevice(), 0);
    QCOMPARE(reader->getDeviceStatus(), 1);
    QCOMPARE(reader->readCard(), 1);
}

void TestSharedIdCardReader::reads_data() {
    QTest::addColumn<QString>("card");
    QTest::addColumn<int>("fingerprintLength");
    QTest::newRow("with fingerprint") << "tester" << 1024;
    // The pre-read ends early: the base message carries no fingerprint (F = 0).
    QTest::newRow("short fingerprint") << "longterm" << 80;
    QTest::newRow("foreigner's card") << "foreigner" << 1024;
}

void TestSharedIdCardReader::reads() {
    QFETCH(QString, card);
    QFETCH(int, fingerprintLength);
    QVERIFY(openWith({}, {{"card", card}, {"fingerprintLength", fingerprintLength}}));
    QCOMPARE(reader->readCard(), 0);
    const CardKit::SampleCard& holder = CardKit::sampleCard(card);
    QCOMPARE(reader->getName(), holder.name.trimmed());
    QCOMPARE(reader->getCardNo(), holder.cardNo);
    QCOMPARE(reader->getAddress(), holder.address.trimmed());
    QCOMPARE(reader->getExpiredDate(), holder.expiredDate.trimmed());
    QCOMPARE(reader->getCardKind(), holder.kind);
    QCOMPARE(reader->getEnglishName(), holder.englishName);
    QCOMPARE(reader->getNationality(), holder.nationality);
    QCOMPARE(reader->getPicData(), CardKit::wltPhoto(holder));
    QCOMPARE(reader->getFpData(),
             fingerprintLength == 1024 ? CardKit::fingerprint(holder) : QByteArray());
    QVERIFY(!reader->getPicture().isEmpty());

    const QList<SamService::ReadReport> reports = settledReports(1);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().result, 144);
    QCOMPARE(reports.first().cardName, holder.name.trimmed());
    QCOMPARE(reports.first().cardNum, holder.cardNo);
    QCOMPARE(reports.first().cardAddress, holder.address.trimmed());
    // The report carries the protocol's keys and nothing more of the card.
    QStringList keys = service->messages("in", "SEND_READRESULT").first().keys();
    keys.sort();
    QCOMPARE(keys, QStringList({"cardAddress", "cardName", "cardNum", "cmd", "deviceMac",
                                "deviceToken", "result", "samvID"}));
    QCOMPARE(service->protocolErrors(), QStringList());
}

void TestSharedIdCardReader::failedReadsAreReported_data() {
    QTest::addColumn<QJsonObject>("serviceSettings");
    QTest::addColumn<QJsonObject>("deviceSettings");
    QTest::addColumn<int>("code");
    QTest::newRow("card not selected")
        << QJsonObject() << QJsonObject{{"cardFault", "attribSilent"}} << 129;
    QTest::newRow("no SAM unit") << QJsonObject{{"assign", "refuse"}} << QJsonObject() << 105;
    // A success whose data cannot even hold the three lengths is a wrong length, not a card.
    QTest::newRow("success reply too short")
        << QJsonObject{{"unit", "short"}} << QJsonObject() << 17;
}

void TestSharedIdCardReader::failedReadsAreReported() {
    QFETCH(QJsonObject, serviceSettings);
    QFETCH(QJsonObject, deviceSettings);
    QFETCH(int, code);
    QVERIFY(openWith(serviceSettings, deviceSettings));
    // The record of an earlier card stays (the reader does not clear it before a read).
    reader->setName(QStringLiteral("earlier"));
    QCOMPARE(reader->readCard(), code);
    QCOMPARE(reader->getName(), QStringLiteral("earlier"));
    const QList<SamService::ReadReport> reports = settledReports(1);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().result, code);
    QCOMPARE(reports.first().cardName, QString());
    QCOMPARE(reports.first().cardNum, QString());
    QCOMPARE(reports.first().cardAddress, QString());
}

void TestSharedIdCardReader::readsRefused() {
    QCOMPARE(reader->closeDevice(), 0); // nothing open
    QCOMPARE(reader->readCard(), 1);    // no device
    service = serve();
    QVERIFY(service && plugDevice());
    QCOMPARE(reader->openDevice(QStringLiteral("{}")), 8);
    QCOMPARE(reader->readCard(), 7); // device, no connection
    QVERIFY(service->messages("in").isEmpty());
}

void TestSharedIdCardReader::isReadingDuringARead() {
    QVERIFY(openWith({{"delay", 20}}));
    QVERIFY(!reader->isReading());
    std::atomic<bool> seen{false};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done && !seen)
            seen = reader->isReading();
    });
    const int result = reader->readCard();
    done = true;
    watcher.join();
    QCOMPARE(result, 0);
    QVERIFY(seen);
    QVERIFY(!reader->isReading());
}

void TestSharedIdCardReader::simOperations() {
    const QByteArray written3G = QByteArray::fromHex("084906002143658719");
    QVERIFY(
        plugDevice({{"iccid", "89860099887766554433"}, {"imsi3G", QString(written3G.toHex())}}));
    QString iccid;
    QCOMPARE(reader->readICCID(iccid), 1); // no device yet
    // The SIM card needs the device only: an open without a service keeps it.
    QCOMPARE(reader->openDevice(QStringLiteral("{}")), 8);

    QCOMPARE(reader->readICCID(iccid), 0);
    QCOMPARE(iccid, QStringLiteral("89860099887766554433"));
    QByteArray imsi;
    QCOMPARE(reader->readIMSI(2, imsi), 0);
    QCOMPARE(imsi, QByteArray(9, '\xff'));
    QCOMPARE(reader->readIMSI(3, imsi), 0);
    QCOMPARE(imsi, written3G);
    QCOMPARE(reader->readIMSI(7, imsi), 0x21); // the card's own refusal, passed on
    QCOMPARE(reader->checkSAMBlack(), 64);     // 2G blank, 3G written

    // The same encodings and commands as the maker's reader.
    QCOMPARE(reader->writeIMSI("001011234567890", QString()), 0);
    QCOMPARE(simCommandData(model()).last().toHex(), QByteArray("080910102143658709"));
    QCOMPARE(reader->checkSAMBlack(), 64); // 2G written: 3G not read
    QCOMPARE(simCommandData(model()).last().toHex(), QByteArray("02"));
    QCOMPARE(reader->writeIMSI("001011234567890", "001011234567891"), 0);
    QCOMPARE(simCommandData(model()).last().toHex(),
             QByteArray("080910102143658709080910102143658719"));
    const int sent = simCommandData(model()).size();
    QCOMPARE(reader->writeIMSI("001011234567890", "12345"), 8);
    QCOMPARE(reader->writeSMSC("+86123"), 8);
    QCOMPARE(simCommandData(model()).size(), sent); // refused before anything was sent
    QCOMPARE(reader->writeSMSC("12345678901"), 0);
    QCOMPARE(simCommandData(model()).last().toHex(), QByteArray("010891682143658709f1ffffff"));

    // A blank card.
    cleanup();
    init();
    QVERIFY(plugDevice());
    QCOMPARE(reader->openDevice(QStringLiteral("{}")), 8);
    QCOMPARE(reader->checkSAMBlack(), 0);
}

void TestSharedIdCardReader::serviceAsksForARead() {
    QVERIFY(openWith());
    QSignalSpy asked(reader.get(), &SharedIdCardReader::toReadCard);
    service->sendControl(QStringLiteral("readCard"));
    QVERIFY(asked.wait(5000));
    QCOMPARE(asked.size(), 1);
    QVERIFY(LogRecord::contains(QtInfoMsg, "read card control readCard"));
    // Any other action, a differently written one included, asks for nothing.
    for (const char* action : {"reboot", "ReadCard", ""}) {
        QVERIFY(QMetaObject::invokeMethod(reader.get(), "onControlCommand",
                                          Q_ARG(QString, QString::fromLatin1(action))));
        QCOMPARE(asked.size(), 1);
    }
}

void TestSharedIdCardReader::cInterfaceWithoutThePasswordInTheLog() {
    const QString secret = QStringLiteral("s3cret-Pw!");
    service = serve({{"users", QJsonArray{QJsonObject{{"name", "desk1"}, {"password", secret}}}}});
    QVERIFY(service && plugDevice());
    LogCapture log;
    const QByteArray param = text(openParam(*service, "desk1", secret)).toUtf8();
    // A parameter that is not JSON is logged too, without the password.
    const QByteArray broken = "{\"userPwd\":\"" + secret.toUtf8() + "\", ";
    QCOMPARE(VR7400_OpenDevice(64, broken.constData()), 8);
    QCOMPARE(VR7400_OpenDevice(64, param.constData()), 0);
    QCOMPARE(VR7400_OpenDevice(64, param.constData()), 161);
    QCOMPARE(VR7400_GetDeviceStatus(), 0);
    QCOMPARE(VR7400_ReadCard(), 0);
    QByteArray name(64, '\0');
    QCOMPARE(VR7400_GetCardInfo(0, name.data(), name.size()), 0);
    QCOMPARE(QString::fromLocal8Bit(name.constData()), CardKit::sampleCard().name.trimmed());
    QCOMPARE(VR7400_CloseDevice(), 0);
    QCOMPARE(VR7400_ReadCard(), 1);

    QVERIFY(log.lines().size() > 50); // the whole open, read and close was logged
    for (const LogCapture::Line& line : log.lines())
        QVERIFY2(!line.text.contains(secret), qPrintable(line.text));
    QVERIFY(log.contains(QtDebugMsg, "SharedIdCardReader::openDevice "));
}

// Pulled out and plugged back in (at a new USB address): the program closes on the lost reader and
// opens again, in the same process, and nothing of the lost connection stays behind.
void TestSharedIdCardReader::cInterfaceRecoversAfterReplug() {
    service = serve();
    QVERIFY(service && plugDevice());
    const QByteArray param = text(openParam(*service)).toUtf8();
    // With no reader open the process holds no more descriptors and threads than before (the
    // emulator and the service in this process close their sides a moment after ours; a thread
    // the process joined may still be counted for a moment).
    auto noMoreThan = [](const CardKit::ProcessFigures& before) {
        const CardKit::ProcessFigures now = CardKit::processFigures();
        return now.openFiles <= before.openFiles && now.threads <= before.threads;
    };
    auto fetchName = [] {
        QByteArray buffer(256, '\0');
        return VR7400_GetCardInfo(0, buffer.data(), buffer.size() - 1) == 0
                   ? QString::fromLocal8Bit(buffer.constData())
                   : QStringLiteral("failed");
    };
    const QString name = CardKit::sampleCard().name.trimmed();
    // The USB transport's I/O thread starts with the first device and stays with the process: the
    // figures to keep are those after a first open and close.
    QCOMPARE(VR7400_OpenDevice(64, param.constData()), 0);
    QCOMPARE(VR7400_CloseDevice(), 0);
    const CardKit::ProcessFigures idle = CardKit::processFigures();
    QCOMPARE(VR7400_OpenDevice(64, param.constData()), 0);
    QCOMPARE(VR7400_ReadCard(), 0);

    device->unplug();
    QCOMPARE(VR7400_ReadCard(), 1);
    QCOMPARE(VR7400_GetDeviceStatus(), 1);
    QCOMPARE(VR7400_ReadCard(), 1);
    QCOMPARE(VR7400_CloseDevice(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(noMoreThan(idle), CardKit::comparedTo(idle), 5000);
    QCOMPARE(VR7400_OpenDevice(64, param.constData()), 1); // not back yet
    QCOMPARE(VR7400_ReadCard(), 1);

    UsbEmu::EmulatedDevice* gone = device;
    device = fixture.plugBack(gone);
    QVERIFY(device && QusbFixture::find(device));
    QVERIFY(device->deviceAddress() != gone->deviceAddress());
    const CardKit::ProcessFigures back = CardKit::processFigures();
    QCOMPARE(VR7400_OpenDevice(64, param.constData()), 0);
    QCOMPARE(VR7400_ReadCard(), 0);
    QCOMPARE(fetchName(), name);
    QCOMPARE(VR7400_CloseDevice(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(noMoreThan(back), CardKit::comparedTo(back), 5000);
    QCOMPARE(gone->connectedClients(), 0);
}

USBEMU_TEST_MAIN(TestSharedIdCardReader)
#include "tst_sharedidcardreader.moc"
