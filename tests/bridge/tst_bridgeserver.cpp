// The bridge as pages reach it: a BridgeServer in this process, WebSocket
// clients sending the handshake with the Origin a browser would, and the
// emulated maker's reader on the USB bus.
#include "bridgeserver.h"
#include "cardres.h"
#include "idcardreader.h"
#include "pageclient.h"
#include "preload.h"
#include "samplecards.h"
#include "session.h"
#include "testbed.h"
#include "vr7400hidcommands.h"
#include "vr7400model.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QString own(quint16 port) {
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QImage jpeg(const QJsonValue& base64) {
    return QImage::fromData(QByteArray::fromBase64(base64.toString().toLatin1()), "JPEG");
}

// The error part of an answer, or a note that there was none.
QString errorCode(const QJsonObject& answer) {
    return answer.value("type") == "error"
               ? answer.value("error").toObject().value("code").toString()
               : QStringLiteral("<no error: %1>")
                     .arg(QString::fromUtf8(QJsonDocument(answer).toJson()));
}

QString errorKind(const QJsonObject& answer) {
    return answer.value("error").toObject().value("kind").toString();
}

QByteArray handshake(const QByteArray& host, const QString& origin) {
    return "GET / HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Origin: " +
           origin.toUtf8() + "\r\n\r\n";
}

// One text frame from a client (masked with a zero key, so the text is as sent).
QByteArray clientFrame(const QByteArray& text) {
    QByteArray frame("\x81", 1);
    if (text.size() < 126) {
        frame += char(0x80 | text.size());
    } else {
        frame += char(0x80 | 126);
        frame += char(text.size() >> 8);
        frame += char(text.size() & 0xff);
    }
    return frame + QByteArray(4, '\0') + text;
}

// The status line of the bridge's answer to `request`, sent over plain TCP.
QByteArray statusLine(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(request);
    QByteArray response;
    QElapsedTimer timer;
    timer.start();
    while (!response.contains("\r\n") && timer.elapsed() < 10000) {
        QTest::qWait(5);
        response += socket.readAll();
    }
    return response.left(response.indexOf("\r\n"));
}

// The status line of the bridge's answer to `request`, sent by a process that
// runs as `uid`; empty when this process cannot become that user.
QByteArray statusLineAs(uid_t uid, gid_t gid, quint16 port, const QByteArray& request) {
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on: this process has threads.
        close(channel[0]);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(3);
        alarm(20);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(4);
        if (write(fd, request.constData(), size_t(request.size())) != request.size())
            _exit(5);
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0 && write(channel[1], buffer, size_t(got)) != got)
            _exit(6);
        _exit(0);
    }
    close(channel[1]);
    QByteArray answer;
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    // The bridge runs in this thread: serve it while the child waits.
    while (timer.elapsed() < 30000) {
        QTest::qWait(10);
        pollfd ready{channel[0], POLLIN, 0};
        if (poll(&ready, 1, 0) == 1) {
            char buffer[256];
            const ssize_t got = read(channel[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            answer.append(buffer, int(got));
        }
    }
    close(channel[0]);
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return QByteArray();
    return answer.isEmpty() ? "child exit " + QByteArray::number(status)
                            : answer.left(answer.indexOf("\r\n"));
}
} // namespace

class TestBridgeServer : public QObject {
    Q_OBJECT

    std::unique_ptr<UsbEmu::Testbed> testbed;
    UsbEmu::EmulatedDevice* device = nullptr;
    VR7400Model* model = nullptr;
    std::unique_ptr<BridgeServer> server;

    void plugIn() {
        auto created = std::make_unique<VR7400Model>();
        model = created.get();
        device = testbed->addDevice({VR7400Hid::VendorId, VR7400Hid::ProductId},
                                    std::move(created));
        QVERIFY2(device, qPrintable(testbed->errorString()));
    }

    void start(const BridgeSettings& settings = BridgeSettings()) {
        server.reset();
        server = std::make_unique<BridgeServer>(settings);
        QVERIFY2(server->listen({}, 0), qPrintable(server->errorString()));
    }

    // A page of the bridge's own origin, connected and past the hello.
    std::unique_ptr<PageClient> ownPage() {
        auto page = std::make_unique<PageClient>(own(server->port()));
        if (!page->open(server->port()) || page->next().value("type") != "hello")
            return nullptr;
        return page;
    }

private slots:
    void initTestCase() {
        CardRes::init();
        testbed = std::make_unique<UsbEmu::Testbed>();
        QVERIFY2(testbed->isValid(), qPrintable(testbed->errorString()));
        plugIn();
    }
    void init() { start(); }
    void cleanup() {
        server.reset();
        if (!device->isPlugged())
            plugIn();
        device->setOutPaused(false);
        model->setCardId("tester");
    }
    void cleanupTestCase() {
        server.reset();
        testbed.reset();
    }

    void helloAnnouncesTheObject();
    void readsTheEmulatedCard();
    void readsAForeignersCard();
    void origins_data();
    void origins();
    void listensOnLoopbackOnly_data();
    void listensOnLoopbackOnly();
    void portInUse();
    void oneCallAtATime();
    void wrongRequests_data();
    void wrongRequests();
    void oversizedMessageClosesTheConnection();
    void unpluggedBetweenCalls();
    void readerKeptOpenForAllPages();
    void listReaderCardAsksTheKeptReader();
    void pagesKeepTheirOwnRecord();
    void cardImageOnRequest();
    void pageLeavesDuringACall();
    void pagesOnTheSamePort();
    void hostOfTheHandshake_data();
    void hostOfTheHandshake();
    void anotherUsersProgramIsRefused();
    void unreadAnswersAreBounded();
    void waitingOfAllPagesIsBounded();
    void servesOnPassedSockets();
};

void TestBridgeServer::helloAnnouncesTheObject() {
    PageClient page(own(server->port()));
    QVERIFY(page.open(server->port()));
    const QJsonObject hello = page.next();
    QCOMPARE(hello.value("type").toString(), QString("hello"));
    QCOMPARE(hello.value("v").toInt(), 1);
    QCOMPARE(hello.value("object").toString(), QString("IDCardReader"));
    // The plug-in's surface, through the same mapping; nothing of QObject.
    QCOMPARE(hello.value("methods").toArray(),
             QJsonArray({"ListReaderCard", "ReadCard", "ReadICCID", "ReadCardType", "WriteCard",
                         "about"}));
    const QJsonArray properties{
        "Name",        "Sex",           "Nation",      "Born",        "Address",      "CardNo",
        "IssuedAt",    "EffectedDate",  "ExpiredDate", "Picture",     "CardReaderId", "SexDesc",
        "iccidnum",    "CardKind",      "EnglishName", "Nationality", "PassNumber",   "IssueCount",
        "CardVersion", "AuthorityCode", "CardImage",   "ReaderSetup"};
    QCOMPARE(hello.value("properties").toArray(), properties);
    const QJsonObject state = hello.value("state").toObject();
    QCOMPARE(state.size(), properties.size());
    for (const QJsonValue& name : properties)
        QCOMPARE(state.value(name.toString()), QJsonValue(""));
    QCOMPARE(server->connectionCount(), 1);
}

void TestBridgeServer::readsTheEmulatedCard() {
    const auto page = ownPage();
    QVERIFY(page);
    const QJsonObject answer = page->call("ReadCard", {}, 7);
    QCOMPARE(answer.value("type").toString(), QString("result"));
    QCOMPARE(answer.value("id").toInt(), 7);
    QCOMPARE(answer.value("value"), QJsonValue("0"));
    const CardKit::SampleCard& card = CardKit::sampleCard("tester");
    const QJsonObject state = answer.value("state").toObject();
    QCOMPARE(state.value("Name").toString(), card.name);
    QCOMPARE(state.value("CardNo").toString(), card.cardNo);
    QCOMPARE(state.value("SexDesc").toString(), QString("男"));
    QCOMPARE(state.value("ExpiredDate").toString(), QString("20350301"));
    QCOMPARE(state.value("CardReaderId").toString(), QString("0000000123"));
    QCOMPARE(jpeg(state.value("Picture")).size(), QSize(102, 126));
    QCOMPARE(jpeg(state.value("CardImage")).size(), QSize(338, 437));

    // Reads go through the same mapping; a method without a result has no value.
    page->send({{"id", "n"}, {"get", "CardNo"}});
    const QJsonObject read = page->next();
    QCOMPARE(read.value("id"), QJsonValue("n"));
    QCOMPARE(read.value("value").toString(), card.cardNo);
    QVERIFY(!read.contains("state"));
    const QJsonObject about = page->call("about", {}, 8);
    QCOMPARE(about.value("type").toString(), QString("result"));
    QVERIFY(!about.contains("value"));
}

// The other kinds' properties in the state; no resident card's face for them.
void TestBridgeServer::readsAForeignersCard() {
    const auto page = ownPage();
    QVERIFY(page);
    QCOMPARE(page->call("ReadCard", {}, 1).value("state").toObject().value("CardKind"),
             QJsonValue(""));
    model->setCardId("foreigner");
    const QJsonObject answer = page->call("ReadCard", {}, 2);
    QCOMPARE(answer.value("value"), QJsonValue("0"));
    const QJsonObject state = answer.value("state").toObject();
    const CardKit::SampleCard& card = CardKit::sampleCard("foreigner");
    QCOMPARE(state.value("CardKind").toString(), QString("I"));
    QCOMPARE(state.value("Name").toString(), card.name);
    QCOMPARE(state.value("EnglishName").toString(), card.englishName);
    QCOMPARE(state.value("Nationality").toString(), QString("CAN"));
    QCOMPARE(state.value("AuthorityCode").toString(), QString("1500"));
    QCOMPARE(state.value("CardNo").toString(), card.cardNo);
    QCOMPARE(state.value("Address").toString(), QString());
    QCOMPARE(state.value("Nation").toString(), QString());
    QCOMPARE(jpeg(state.value("Picture")).size(), QSize(102, 126));
    QCOMPARE(state.value("CardImage").toString(), QString());
}

void TestBridgeServer::origins_data() {
    QTest::addColumn<QString>("listed"); // [Bridge] allowedOrigins; "-" for no key
    QTest::addColumn<QString>("origin"); // {port} is the bridge's port, {other} another one
    QTest::addColumn<bool>("admitted");
    QTest::newRow("own page") << "-"
                              << "http://127.0.0.1:{port}" << true;
    QTest::newRow("own page as localhost") << "-"
                                           << "http://localhost:{port}" << true;
    QTest::newRow("own page on [::1]") << "-"
                                       << "http://[::1]:{port}" << true;
    QTest::newRow("another local port") << "-"
                                        << "http://127.0.0.1:{other}" << false;
    QTest::newRow("own address over https") << "-"
                                            << "https://127.0.0.1:{port}" << false;
    QTest::newRow("a web site") << "-"
                                << "https://shop.example" << false;
    QTest::newRow("no Origin") << "-"
                               << "" << false;
    QTest::newRow("opaque origin (file page)") << "-"
                                               << "null" << false;
    QTest::newRow("listed site") << "https://crm.example.com"
                                 << "https://crm.example.com" << true;
    QTest::newRow("listed site, own page still") << "https://crm.example.com"
                                                 << "http://localhost:{port}" << true;
    QTest::newRow("listed site, other port") << "https://crm.example.com"
                                             << "https://crm.example.com:8443" << false;
    QTest::newRow("listed site, subdomain") << "https://crm.example.com"
                                            << "https://shop.crm.example.com" << false;
    QTest::newRow("listed site over http") << "https://crm.example.com"
                                           << "http://crm.example.com" << false;
    QTest::newRow("empty list") << ""
                                << "https://crm.example.com" << false;
    QTest::newRow("local: any local page") << "local"
                                           << "http://localhost:8080" << true;
}

void TestBridgeServer::origins() {
    QFETCH(QString, listed);
    QFETCH(QString, origin);
    QFETCH(bool, admitted);
    BridgeSettings settings;
    if (listed != "-")
        settings.allowedOrigins = listed.split(',', Qt::SkipEmptyParts);
    start(settings);
    origin.replace("{port}", QString::number(server->port()))
        .replace("{other}", QString::number(server->port() == 65535 ? 1 : server->port() + 1));
    if (!admitted)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("cardbridge refuses a page: origin not allowed: " +
                                        (origin.isEmpty() ? "(none)" : '"' + origin + '"')));
    PageClient page(origin);
    QCOMPARE(page.open(server->port()), admitted);
    if (admitted) {
        QCOMPARE(page.next().value("type").toString(), QString("hello"));
        // The object checks the page against the same list: the reader answers.
        QCOMPARE(page.call("ListReaderCard").value("value"), QJsonValue(1));
    } else {
        QCOMPARE(server->connectionCount(), 0);
    }
}

void TestBridgeServer::listensOnLoopbackOnly_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4 wildcard") << "0.0.0.0";
    QTest::newRow("IPv6 wildcard") << "::";
    QTest::newRow("private network") << "192.168.1.5";
    QTest::newRow("another loopback address") << "127.0.0.2";
}

void TestBridgeServer::listensOnLoopbackOnly() {
    QFETCH(QString, address);
    BridgeServer refused{BridgeSettings()};
    QVERIFY(!refused.listen({QHostAddress(QHostAddress::LocalHost), QHostAddress(address)}, 0));
    QVERIFY2(refused.errorString().startsWith("refusing to listen on " + address + ":"),
             qPrintable(refused.errorString()));
    // Nothing bound, not even the allowed address given with it.
    QVERIFY(refused.addresses().isEmpty());
    QVERIFY(refused.pageUrl().isEmpty());
}

void TestBridgeServer::portInUse() {
    BridgeServer second{BridgeSettings()};
    QVERIFY(!second.listen({}, server->port()));
    QVERIFY2(second.errorString().startsWith("cannot listen on"), qPrintable(second.errorString()));
    // The first one still serves.
    QVERIFY(ownPage());
}

void TestBridgeServer::oneCallAtATime() {
    const auto first = ownPage();
    const auto second = ownPage();
    QVERIFY(first && second);
    // The reader hangs in its first exchange until resumed.
    device->setOutPaused(true);
    first->send({{"id", 1}, {"call", "ReadCard"}});
    first->send({{"id", 2}, {"call", "ReadICCID"}});
    const QJsonObject again = first->next();
    QCOMPARE(again.value("id").toInt(), 2);
    QCOMPARE(errorCode(again), QString("Busy"));
    QCOMPARE(errorKind(again), QString("busy"));
    QVERIFY(again.value("error").toObject().value("message").toString().contains("this page"));
    const QJsonObject other = second->call("ListReaderCard", {}, 3);
    QCOMPARE(errorCode(other), QString("Busy"));
    QVERIFY(other.value("error").toObject().value("message").toString().contains("another page"));

    device->setOutPaused(false);
    const QJsonObject read = first->next();
    QCOMPARE(read.value("id").toInt(), 1);
    QCOMPARE(read.value("value"), QJsonValue("0"));
    // The first page's object gave the device back: the other page reads too.
    const QJsonObject turn = second->call("ReadCard", {}, 5);
    QCOMPARE(turn.value("value"), QJsonValue("0"));
    QCOMPARE(turn.value("state").toObject().value("Name").toString(), CardKit::sampleCard().name);
}

void TestBridgeServer::wrongRequests_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<QString>("says");
    const QJsonValue none = QJsonValue::Null;
    QTest::newRow("no JSON") << R"({"id": 1, "call": )"
                             << "BadMessage" << none << "no JSON";
    QTest::newRow("key given twice") << R"({"id": 1, "call": "ReadCard", "call": "WriteCard"})"
                                     << "BadMessage" << none << "a key repeated at offset 30";
    QTest::newRow("not an object") << "[1, 2]"
                                   << "BadMessage" << none << "JSON object";
    QTest::newRow("no member") << R"({"id": 2})"
                               << "BadMessage" << QJsonValue(2) << "\"call\"";
    QTest::newRow("call and get") << R"({"id": 3, "call": "ReadCard", "get": "Name"})"
                                  << "BadMessage" << QJsonValue(3) << "\"get\"";
    QTest::newRow("args no array") << R"({"id": 4, "call": "ReadCard", "args": "x"})"
                                   << "BadMessage" << QJsonValue(4) << "array";
    QTest::newRow("id an object") << R"({"id": {}, "call": "ReadCard"})"
                                  << "BadMessage" << none << "\"id\"";
    QTest::newRow("version 2") << R"({"v": 2, "id": 5, "call": "ReadCard"})"
                               << "UnsupportedVersion" << QJsonValue(5) << "version 1";
    QTest::newRow("unknown method") << R"({"id": 6, "call": "FormatDisk"})"
                                    << "UnknownMember" << QJsonValue(6) << "no method FormatDisk";
    QTest::newRow("QObject's slot") << R"({"id": 7, "call": "deleteLater"})"
                                    << "UnknownMember" << QJsonValue(7) << "no method deleteLater";
    // The page cannot pose as another origin: only the front end sets it.
    QTest::newRow("origin setter") << R"({"id": 8, "call": "setPageOrigin", "args": ["x"]})"
                                   << "UnknownMember" << QJsonValue(8) << "setPageOrigin";
    QTest::newRow("argument missing") << R"({"id": 9, "call": "WriteCard", "args": ["1"]})"
                                      << "WrongArgumentCount" << QJsonValue(9) << "takes 2";
    QTest::newRow("wrong argument type")
        << R"({"id": "w", "call": "WriteCard", "args": [true, "13800100500"]})"
        << "WrongArgumentType" << QJsonValue("w") << "must be a string, not a boolean";
    QTest::newRow("unknown property")
        << R"({"id": 10, "get": "Password"})"
        << "UnknownMember" << QJsonValue(10) << "no property Password";
}

void TestBridgeServer::wrongRequests() {
    QFETCH(QString, text);
    QFETCH(QString, code);
    QFETCH(QJsonValue, id);
    QFETCH(QString, says);
    const auto page = ownPage();
    QVERIFY(page);
    if (text.startsWith("binary:"))
        page->socket.sendBinaryMessage(text.mid(7).toUtf8());
    else
        page->socket.sendTextMessage(text);
    const QJsonObject answer = page->next();
    QCOMPARE(errorCode(answer), code);
    QCOMPARE(errorKind(answer), QString("input"));
    QCOMPARE(answer.value("id"), id);
    const QString message = answer.value("error").toObject().value("message").toString();
    QVERIFY2(message.contains(says), qPrintable(message));
    // The connection stays usable, and a refused call left the reader free.
    QCOMPARE(page->call("ListReaderCard", {}, 11).value("value"), QJsonValue(1));
}

void TestBridgeServer::oversizedMessageClosesTheConnection() {
    const auto page = ownPage();
    QVERIFY(page);
    // Up to the bound a message is read, and answered.
    const QString longName(60 * 1024, 'N');
    page->send({{"id", 1}, {"get", longName}});
    QCOMPARE(errorCode(page->next()), QString("UnknownMember"));
    QSignalSpy closed(&page->socket, &QWebSocket::disconnected);
    page->send({{"id", 2}, {"get", QString(65 * 1024, 'N')}});
    QVERIFY(closed.wait(10000) || !closed.isEmpty());
    QCOMPARE(page->socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 0, 5000);
    const auto next = ownPage();
    QVERIFY(next);
    QCOMPARE(next->call("ReadCard").value("value"), QJsonValue("0"));
}

void TestBridgeServer::unpluggedBetweenCalls() {
    const auto page = ownPage();
    QVERIFY(page);
    QCOMPARE(page->call("ReadCard", {}, 1).value("value"), QJsonValue("0"));
    device->unplug();
    const QJsonObject gone = page->call("ReadCard", {}, 2);
    QCOMPARE(gone.value("value"), QJsonValue("-1"));
    // No reader chosen: the properties are empty, as in the plug-in.
    QCOMPARE(gone.value("state").toObject().value("Name"), QJsonValue(""));
    QCOMPARE(page->call("ListReaderCard", {}, 3).value("value"), QJsonValue(0));
    plugIn();
    const QJsonObject back = page->call("ReadCard", {}, 4);
    QCOMPARE(back.value("value"), QJsonValue("0"));
    QCOMPARE(back.value("state").toObject().value("CardNo").toString(),
             CardKit::sampleCard().cardNo);
}

namespace {
int count(const QList<VR7400Model::Command>& commands, VR7400Hid::Command wanted) {
    return int(std::count_if(commands.begin(), commands.end(), [wanted](const auto& c) {
        return c.cmd == wanted.cmd && c.para == wanted.para;
    }));
}
} // namespace

// One open, one device check and one security module check serve the calls of
// every page, however long a page waits between two calls, while a page that
// used the reader stays; once the last of them left and the idle time passed
// it is given back, and the next call opens and checks it again.
void TestBridgeServer::readerKeptOpenForAllPages() {
    BridgeSettings settings;
    settings.readerIdleCloseMs = 300;
    start(settings);
    model->clearCommands();
    const auto first = ownPage();
    const auto second = ownPage();
    QVERIFY(first && second);
    QCOMPARE(first->call("ReadCard", {}, 1).value("value"), QJsonValue("0"));
    QCOMPARE(second->call("ReadCard", {}, 2).value("value"), QJsonValue("0"));
    QCOMPARE(first->call("ReadICCID", {}, 3).value("value"), QJsonValue(0));
    QCOMPARE(count(model->commands(), VR7400Hid::DeviceType), 1);
    QCOMPARE(count(model->commands(), VR7400Hid::SamStatus), 1);
    QCOMPARE(count(model->commands(), VR7400Hid::SamId), 1);
    QCOMPARE(count(model->commands(), VR7400Hid::ReadBaseMessage), 2);

    // A clerk's pause, several idle times long: the pages still hold it.
    const int released = device->counters().releases;
    QTest::qWait(1500);
    QCOMPARE(device->counters().releases, released);
    QCOMPARE(second->call("ReadCard", {}, 4).value("value"), QJsonValue("0"));
    QCOMPARE(count(model->commands(), VR7400Hid::DeviceType), 1);

    // One page leaves: the other still holds it. Both left: given back after the idle time,
    // so another program could claim it; the next page's call reopens.
    first->socket.close();
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 1, 5000);
    QTest::qWait(1000);
    QCOMPARE(device->counters().releases, released);
    second->socket.close();
    QTRY_VERIFY_WITH_TIMEOUT(device->counters().releases > released, 20000);
    const auto third = ownPage();
    QVERIFY(third);
    QCOMPARE(third->call("ReadCard", {}, 1).value("value"), QJsonValue("0"));
    QCOMPARE(count(model->commands(), VR7400Hid::DeviceType), 2);
    QCOMPARE(count(model->commands(), VR7400Hid::SamStatus), 2);
}

// A page asking whether a reader is there gets the kept reader's own answer:
// after an unplug none (the handle is given up), or the sdtapi reader when the
// settings name it too, as the plug-in searches.
void TestBridgeServer::listReaderCardAsksTheKeptReader() {
    QTemporaryDir folder;
    QFile ini(folder.filePath("cardbridge.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Plugin]\nreaderType=33\n");
    ini.close();
    const auto page = ownPage();
    QVERIFY(page);
    QCOMPARE(page->call("ReadCard", {}, 1).value("value"), QJsonValue("0"));
    model->clearCommands();
    QCOMPARE(page->call("ListReaderCard", {}, 2).value("value"), QJsonValue(1));
    QCOMPARE(count(model->commands(), VR7400Hid::SamStatus), 1);
    QCOMPARE(count(model->commands(), VR7400Hid::DeviceType), 0); // kept, not reopened

    device->unplug();
    QCOMPARE(page->call("ListReaderCard", {}, 3).value("value"), QJsonValue(0));
    IDCardReader::setConfigFiles({ini.fileName()});
    const QJsonObject sdt = page->call("ListReaderCard", {}, 4);
    const QJsonObject sdtRead = page->call("ReadCard", {}, 5);
    IDCardReader::setConfigFiles({});
    QCOMPARE(sdt.value("value"), QJsonValue(1));
    QCOMPARE(sdtRead.value("value"), QJsonValue("0"));

    // Plugged in again (a new bus address): found and opened afresh.
    plugIn();
    QCOMPARE(page->call("ListReaderCard", {}, 6).value("value"), QJsonValue(1));
    QCOMPARE(count(model->commands(), VR7400Hid::DeviceType), 1);
}

// The readers are shared, the card records are not: a page sees the card of
// its own last read, the image only in a read's answer, and a failed read
// shows nothing of another page's card.
void TestBridgeServer::pagesKeepTheirOwnRecord() {
    const auto reading = ownPage();
    const auto other = ownPage();
    QVERIFY(reading && other);
    const QJsonObject read = reading->call("ReadCard", {}, 1);
    QCOMPARE(read.value("value"), QJsonValue("0"));
    QVERIFY(read.value("state").toObject().value("CardImage").toString().size() > 1000);
    const QJsonObject listed = reading->call("ListReaderCard", {}, 2);
    QCOMPARE(listed.value("value"), QJsonValue(1));
    QVERIFY(!listed.value("state").toObject().contains("CardImage"));
    QCOMPARE(listed.value("state").toObject().value("CardNo").toString(),
             CardKit::sampleCard("tester").cardNo);
    reading->send({{"id", 3}, {"get", "CardImage"}});
    QCOMPARE(reading->next().value("value"), read.value("state").toObject().value("CardImage"));

    // The other page: its list call and its failed read leave its record empty.
    QCOMPARE(other->call("ListReaderCard", {}, 1).value("state").toObject().value("CardNo"),
             QJsonValue(""));
    model->setCardPresent(false);
    const QJsonObject failed = other->call("ReadCard", {}, 2);
    model->setCardPresent(true);
    QVERIFY(failed.value("value") != QJsonValue("0"));
    QCOMPARE(failed.value("state").toObject().value("Name"), QJsonValue(""));
    QCOMPARE(failed.value("state").toObject().value("CardImage"), QJsonValue(""));
    other->send({{"id", 3}, {"get", "CardNo"}});
    QCOMPARE(other->next().value("value"), QJsonValue(""));
}

// A page that names the card image "onRequest" gets the record without it; the
// image is composed at the first read of it for that record and then kept (its
// time stamp shows when), and the next record's is composed anew. The other
// page, without "onRequest", gets it with its read as before.
void TestBridgeServer::cardImageOnRequest() {
    const auto lean = ownPage();
    const auto old = ownPage();
    QVERIFY(lean && old);
    auto leanRead = [&](int id) {
        lean->send({{"id", id}, {"call", "ReadCard"}, {"onRequest", QJsonArray{"CardImage"}}});
        return lean->next();
    };
    auto image = [&](int id) {
        lean->send({{"id", id}, {"get", "CardImage"}});
        return lean->next().value("value").toString();
    };
    const QJsonObject read = leanRead(1);
    QCOMPARE(read.value("value"), QJsonValue("0"));
    QCOMPARE(read.value("state").toObject().value("CardNo").toString(),
             CardKit::sampleCard("tester").cardNo);
    QVERIFY(!read.value("state").toObject().contains("CardImage"));
    QTest::qWait(1100);
    const QString first = image(2);
    QCOMPARE(jpeg(first).size(), QSize(338, 437));
    QTest::qWait(1100);
    QCOMPARE(image(3), first); // kept, not composed again

    QVERIFY(old->call("ReadCard", {}, 1).value("state").toObject().value("CardImage").toString() !=
            first);
    QCOMPARE(leanRead(4).value("value"), QJsonValue("0"));
    const QString second = image(5);
    QCOMPARE(jpeg(second).size(), QSize(338, 437));
    QVERIFY(second != first);

    // A wrong "onRequest" is a wrong request.
    lean->send({{"id", 6}, {"call", "ReadCard"}, {"onRequest", "CardImage"}});
    QCOMPARE(errorCode(lean->next()), QString("BadMessage"));
}

void TestBridgeServer::pageLeavesDuringACall() {
    {
        const auto leaving = ownPage();
        QVERIFY(leaving);
        device->setOutPaused(true);
        leaving->send({{"id", 1}, {"call", "ReadCard"}});
        QVERIFY(leaving->call("ReadCard", {}, 2).value("type") == "error"); // busy: it runs
        leaving->socket.close();
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 0, 5000);
    device->setOutPaused(false);
    // Once the abandoned call has finished, the reader is free for the next page.
    const auto next = ownPage();
    QVERIFY(next);
    QJsonObject answer;
    for (int attempt = 0; attempt < 100; ++attempt) {
        answer = next->call("ReadCard", {}, attempt);
        if (errorCode(answer) != "Busy")
            break;
        QTest::qWait(50);
    }
    QCOMPARE(answer.value("value"), QJsonValue("0"));
}

void TestBridgeServer::pagesOnTheSamePort() {
    QTcpSocket http;
    QByteArray response;
    connect(&http, &QTcpSocket::connected, this,
            [&http] { http.write("GET /idcardreader.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    connect(&http, &QTcpSocket::readyRead, this, [&] { response += http.readAll(); });
    http.connectToHost(QHostAddress::LocalHost, server->port());
    // The bridge closes the connection after the response.
    QTRY_COMPARE_WITH_TIMEOUT(http.state(), QAbstractSocket::UnconnectedState, 10000);
    response += http.readAll();
    QVERIFY2(response.startsWith("HTTP/1.1 200 OK\r\n"), response.left(200).constData());
    QVERIFY(response.contains("Content-Type: text/javascript"));
    QVERIFY(response.contains("class IDCardReader"));
}

void TestBridgeServer::hostOfTheHandshake_data() {
    QTest::addColumn<QByteArray>("host"); // {port}: the bridge's
    QTest::addColumn<bool>("admitted");
    QTest::newRow("127.0.0.1 with port") << QByteArray("127.0.0.1:{port}") << true;
    QTest::newRow("localhost without port") << QByteArray("localhost") << true;
    QTest::newRow("[::1] with port") << QByteArray("[::1]:{port}") << true;
    QTest::newRow("a site pointed at 127.0.0.1") << QByteArray("evil.test:{port}") << false;
    QTest::newRow("another port") << QByteArray("127.0.0.1:1") << false;
    QTest::newRow("[evil.test") << QByteArray("[evil.test") << false;
    QTest::newRow("[::1]evil.test") << QByteArray("[::1]evil.test") << false;
    QTest::newRow("[::1") << QByteArray("[::1") << false;
}

void TestBridgeServer::hostOfTheHandshake() {
    QFETCH(QByteArray, host);
    QFETCH(bool, admitted);
    host.replace("{port}", QByteArray::number(server->port()));
    if (!admitted)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("cardbridge refuses a page: Host is not this machine: \"" +
                                        QString::fromLatin1(host.toPercentEncoding(":[]")) + '"'));
    // The bridge's own origin: only the Host decides.
    const QByteArray status = statusLine(server->port(), handshake(host, own(server->port())));
    QCOMPARE(status, admitted ? QByteArray("HTTP/1.1 101 Switching Protocols")
                              : QByteArray("HTTP/1.1 403 Forbidden"));
    if (!admitted)
        QCOMPARE(server->connectionCount(), 0);
    // The pages likewise.
    if (!admitted)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("cardbridge refuses a page: Host is not this machine: \"" +
                                        QString::fromLatin1(host.toPercentEncoding(":[]")) + '"'));
    QCOMPARE(statusLine(server->port(), "GET /idcardreader.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n"),
             admitted ? QByteArray("HTTP/1.1 200 OK") : QByteArray("HTTP/1.1 403 Forbidden"));
}

void TestBridgeServer::anotherUsersProgramIsRefused() {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        QSKIP("a client of another user takes root to start and the user nobody; this test runs "
              "as another user or without nobody");
    QVERIFY(nobody->pw_uid != geteuid());
    const QByteArray request =
        handshake("127.0.0.1:" + QByteArray::number(server->port()), own(server->port()));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("cardbridge refuses a connection: its program "
                                                   "runs as another user (uid %1)")
                                        .arg(nobody->pw_uid)));
    const QByteArray status = statusLineAs(nobody->pw_uid, nobody->pw_gid, server->port(), request);
    if (status.isEmpty())
        QSKIP("this process cannot switch to the user nobody");
    QCOMPARE(status, QByteArray("HTTP/1.1 403 Forbidden"));
    // The same request from this user's program is admitted.
    QCOMPARE(statusLine(server->port(), request), QByteArray("HTTP/1.1 101 Switching Protocols"));
}

void TestBridgeServer::unreadAnswersAreBounded() {
    QTcpSocket page;
    // The page reads the handshake's answer and then nothing: the kernel's
    // buffers fill and the bridge's answers stay with the bridge.
    page.setReadBufferSize(1024);
    page.connectToHost(QHostAddress::LocalHost, server->port());
    QVERIFY(page.waitForConnected(5000));
    page.write(handshake("127.0.0.1:" + QByteArray::number(server->port()), own(server->port())));
    QByteArray response;
    QTRY_VERIFY_WITH_TIMEOUT((response += page.read(1024)).contains("\r\n\r\n"), 10000);
    QVERIFY(response.startsWith("HTTP/1.1 101"));
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 1, 5000);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^cardbridge closes connection \\d+ with \\d+ bytes of "
                                            "answers unread, over 4194304$"));
    // A read fills CardImage (some 60 KB), then the page asks for it over and over.
    page.write(clientFrame(R"({"id":0,"call":"ReadCard"})"));
    QByteArray burst;
    for (int i = 0; i < 1000; ++i)
        burst += clientFrame(R"({"get":"CardImage"})");
    for (int round = 0; round < 200 && server->connectionCount() > 0; ++round) {
        page.write(burst);
        QTest::qWait(20);
    }
    // Without the bound the connection would stay open, its answers growing in memory.
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 0, Session::CloseGraceMs + 10000);
    // Other pages are served as before.
    const auto next = ownPage();
    QVERIFY(next);
    QCOMPARE(next->call("ListReaderCard").value("value"), QJsonValue(1));
}

// Pages each within their own bounds cannot together take the bridge's memory:
// past the bound for all connections, every page's new requests are answered busy.
void TestBridgeServer::waitingOfAllPagesIsBounded() {
    BridgeSettings settings;
    settings.maxWaitingBytes = 1024 * 1024;
    start(settings);
    const auto reading = ownPage();
    const auto filling = ownPage();
    QVERIFY(reading && filling);
    // The reader hangs in the filling page's call; its requests wait behind it.
    device->setOutPaused(true);
    filling->send({{"id", 0}, {"call", "ReadCard"}});
    // Nine requests of some 120 KB each as the bridge holds them: far below one
    // page's bounds (64 requests, 64 KiB a message), together past 1 MiB.
    const QString padding(60000, 'x');
    for (int i = 1; i <= 9; ++i)
        filling->send({{"id", padding + QString::number(i)}, {"get", "Name"}});
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^cardbridge answers new requests busy: the pages "
                                            "together have \\d+ bytes of requests and answers "
                                            "waiting, the bound is 1048576$"));
    const QJsonObject refused = filling->call("ListReaderCard", {}, 10);
    QCOMPARE(refused.value("id").toInt(), 10);
    QCOMPARE(errorKind(refused), QString("busy"));
    const QJsonObject other = reading->call("ListReaderCard", {}, 11);
    QCOMPARE(errorKind(other), QString("busy"));
    QVERIFY2(other.value("error").toObject().value("message").toString().contains("all pages"),
             qPrintable(QJsonDocument(other).toJson()));
    QCOMPARE(server->connectionCount(), 2);

    // Once the reader has answered and the answers are taken, pages are served again.
    device->setOutPaused(false);
    QCOMPARE(filling->next().value("value"), QJsonValue("0"));
    for (int i = 1; i <= 9; ++i)
        QCOMPARE(filling->next().value("id").toString(), padding + QString::number(i));
    QCOMPARE(reading->call("ListReaderCard", {}, 12).value("value"), QJsonValue(1));
}

void TestBridgeServer::servesOnPassedSockets() {
    // A service manager's sockets: bound and listening before the bridge starts.
    const auto listening = [](const char* address) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        inet_pton(AF_INET, address, &where.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            listen(fd, 8) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    };
    server.reset();
    BridgeServer adopted{BridgeSettings()};
    const int loopback = listening("127.0.0.1");
    QVERIFY(loopback >= 0);
    QVERIFY2(adopted.adopt({loopback}), qPrintable(adopted.errorString()));
    QCOMPARE(adopted.addresses(), QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)});
    PageClient page(own(adopted.port()));
    QVERIFY(page.open(adopted.port()));
    QCOMPARE(page.next().value("type").toString(), QString("hello"));

    // A socket open to other machines is refused, never served.
    BridgeServer refused{BridgeSettings()};
    const int wildcard = listening("0.0.0.0");
    QVERIFY(wildcard >= 0);
    QVERIFY(!refused.adopt({wildcard}));
    QVERIFY2(refused.errorString().startsWith("refusing to listen on 0.0.0.0:"),
             qPrintable(refused.errorString()));
    QVERIFY(refused.addresses().isEmpty());
}

int main(int argc, char** argv) {
    if (!UsbEmu::ensurePreloaded(argc, argv))
        return 1;
    // The card image draws text, which takes a GUI application.
    QGuiApplication app(argc, argv);
    TestBridgeServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bridgeserver.moc"
