// The WebSocket transport against the simulated service on 127.0.0.1: what it puts on the wire,
// what it passes on, its silence watch, its close, and certificate checking.
#include "deafservice.h"
#include "logcapture.h"
#include "samservice.h"
#include "servicemessages.h"
#include "websocketfrontend.h"

#include <QSslConfiguration>
#include <QTimer>
#include <QtTest>

#include <thread>

using namespace ServiceMessages;

namespace {
// Shared by the simulated service's user list and the login, and searched for verbatim in logs and
// records, so it must not be a word that could turn up there by chance.
const QString Password = QStringLiteral("Tr1cky-Pa55word");

// With pingMs at 0 the service sends no PING of its own, so a test sees just the traffic it causes
// itself. The silence tests and the exact message counts depend on that.
SamService::Config serviceConfig() {
    SamService::Config config;
    config.pingMs = 0;
    config.users = {{QStringLiteral("tester"), Password}};
    return config;
}

// The timeout is a QJsonValue rather than an int so that a test can also pass something that is
// not a number, as textRestartsTheWatch does.
QJsonObject openParam(const QUrl& url, const QJsonValue& timeout = QJsonValue()) {
    QJsonObject param{{OpenKey::CmsUrl, url.toString()}};
    if (!timeout.isUndefined())
        param.insert(OpenKey::Timeout, timeout);
    return param;
}

// A frontend with its reports recorded.
struct Client {
    WebsocketFrontend frontend;
    QList<QJsonObject> received;
    QList<int> errors;
    int connected = 0;
    int disconnected = 0;

    // The lambdas have no context object, so they run directly inside the emit and the counters
    // are up to date as soon as the signal returns. They hold this, so a Client must stay where it
    // was built.
    Client() {
        // The signal passes a non-const reference, so the object is copied into the list here.
        // Slots run in the order they were connected: one that a test adds later finds the message
        // already in received.
        QObject::connect(&frontend, &FrontEndInterface::signalJsonMsgReceived,
                         [this](QJsonObject& obj) { received << obj; });
        QObject::connect(&frontend, &FrontEndInterface::signalSocketConnected,
                         [this] { ++connected; });
        QObject::connect(&frontend, &FrontEndInterface::signalSocketDisconnected,
                         [this] { ++disconnected; });
        QObject::connect(&frontend, &FrontEndInterface::signalSocketError,
                         [this](int error) { errors << error; });
    }
    // Reaches the silence watch through the object tree, by type alone. A second QTimer under the
    // frontend could be returned instead, and without one the result is null.
    QTimer* watch() { return frontend.findChild<QTimer*>(); }
    // Waits for the count to rise above its earlier value, not above zero, so that it also works
    // for a second connection on the same client. It returns false after 10 seconds without one.
    bool connectTo(const QJsonObject& param) {
        const int before = connected;
        frontend.startClient(param);
        return QTest::qWaitFor([&] { return connected > before; }, 10000);
    }
    // Logs in and keeps the session token; returns the login answer.
    QJsonObject login(const QString& password = Password) {
        // Answers are looked for from this index on, so an answer to an earlier login is not taken
        // for the new one.
        const int before = received.size();
        frontend.sendJsonMessage(loginMessage(QStringLiteral("tester"), password));
        QJsonObject answer;
        (void)QTest::qWaitFor(
            [&] {
                // Each poll scans again from the same start, and the empty answer serves as the
                // "not found yet" flag that ends the loop at the first match.
                for (int i = before; i < received.size() && answer.isEmpty(); ++i)
                    if (received.at(i).value(Key::Cmd) == Cmd::LoginAnswer)
                        answer = received.at(i);
                return !answer.isEmpty();
            },
            10000);
        // The token becomes the "from" of later peer messages. After a timeout the answer is an
        // empty object, so an empty token is set here and callers see the failure in the returned
        // object.
        frontend.setSessionToken(answer.value(Key::SessionToken).toString());
        return answer;
    }
};

// Starting at a class's methodOffset() leaves out what it inherits. Signatures come in moc's
// order, signals before slots, and in normalized form, so a const QJsonObject& parameter reads as
// QJsonObject.
QStringList methodSignatures(const QMetaObject& meta, int from) {
    QStringList signatures;
    for (int i = from; i < meta.methodCount(); ++i)
        signatures << QString::fromLatin1(meta.method(i).methodSignature());
    return signatures;
}
} // namespace

// Qt Test finds the tests as private slots and runs them in the order declared here. Those that
// need a service or a client build their own, so no connection or record carries over from one to
// the next.
class TestWebsocketFrontend : public QObject {
    Q_OBJECT

private slots:
    void metaObjects();
    void messagesOnTheWire();
    void queuedCallsByName();
    void passwordNeverLogged();
    void textRestartsTheWatch();
    void binaryIsIgnored();
    void stopClosesWithNormalClosure();
    void startAgainReplacesTheConnection();
    void silentServiceIsAborted();
    void refusedConnection();
    // The _data suffix ties this to certificates(), which Qt Test then runs once per row.
    void certificates_data();
    void certificates();
    void deafServiceWithPings_data();
    void deafServiceWithPings();
};

// Pins the signatures that calls by name depend on. Renaming a slot or changing a parameter type
// would still compile, but such a call would then fail at run time.
void TestWebsocketFrontend::metaObjects() {
    const QMetaObject& base = FrontEndInterface::staticMetaObject;
    QCOMPARE(
        methodSignatures(base, base.methodOffset()),
        QStringList({"signalJsonMsgReceived(QJsonObject&)", "signalSocketConnected()",
                     "signalSocketDisconnected()", "signalSocketError(int)",
                     "startClient(QJsonObject)", "stopClient()", "sendJsonMessage(QJsonObject)",
                     "sendJsonMessage(QVariantMap)", "sendMessage(QByteArray)"}));
    // Relies on the order just compared: indexes 0 to 3 are the four signals, and index 4 is
    // startClient, whose return type is checked next.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(base.method(base.methodOffset() + i).methodType(), QMetaMethod::Signal);
    QCOMPARE(base.method(base.methodOffset() + 4).typeName(), "bool");

    const QMetaObject& socket = WebsocketFrontend::staticMetaObject;
    // Four of these redeclare slots of the base class and the other seven are the socket's and the
    // timer's handlers. The QVariantMap overload is absent because it is declared in the base
    // class alone.
    QCOMPARE(
        methodSignatures(socket, socket.methodOffset()),
        QStringList({"startClient(QJsonObject)", "stopClient()", "sendMessage(QByteArray)",
                     "sendJsonMessage(QJsonObject)", "onTextMessageReceived(QString)",
                     "onSslErrors(QList<QSslError>)",
                     "onWebSocketError(QAbstractSocket::SocketError)", "onWebSocketDisconnected()",
                     "onWebSocketStateChanged(QAbstractSocket::SocketState)", "onSocketTimeout()",
                     "onWebSocketConnected()"}));
    for (int i = socket.methodOffset(); i < socket.methodCount(); ++i)
        QCOMPARE(socket.method(i).access(), QMetaMethod::Public);

    // Registered by construction, so that the relay can queue calls to these slots.
    WebsocketFrontend frontend;
    // The lookup goes by string, so the names must be spelled as in the slot signatures above. A
    // queued call has to copy its arguments and can do so only for types known to the registry.
    for (const char* type :
         {"QList<QSslError>", "QAbstractSocket::SocketError", "QAbstractSocket::SocketState"})
        QVERIFY2(QMetaType::type(type) != QMetaType::UnknownType, type);
}

// Sends five messages in a fixed order and then checks the service's record by position: 0 is a
// peer message before the login, 1 the login, 2 a peer message after it, 3 the QVariantMap request
// and 4 the keep-alive answer.
void TestWebsocketFrontend::messagesOnTheWire() {
    SamService::Service service(serviceConfig());
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    Client client;
    QVERIFY(client.connectTo(openParam(service.url())));

    // Before the login the envelope's "from" is empty.
    client.frontend.sendPeerMessage(QStringLiteral("samv-unit-1"),
                                    QVariantMap{{"type", "BINDSAMV"}, {"userName", "tester"}});
    const QJsonObject answer = client.login();
    // The default of -1 keeps a missing result code from passing as 0, which is what toInt() would
    // give without it. The other login checks do the same.
    QCOMPARE(answer.value(Key::ResultCode).toInt(-1), 0);
    const QString token = answer.value(Key::SessionToken).toString();
    QVERIFY(!token.isEmpty());
    client.frontend.sendPeerMessage(QStringLiteral("samv-unit-1"),
                                    QJsonObject{{"type", "PREREAD"}, {"samvID", 7}});
    client.frontend.sendJsonMessage(QVariantMap{{"cmd", "SEND_GETSAMVSERVER"}});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Websocked send binary message .*PONG"));
    client.frontend.sendPong();

    QList<QJsonObject> incoming;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The list is rebuilt on every poll; without the clear, entries from earlier polls
            // would be counted again.
            incoming.clear();
            for (const QJsonObject& entry : service.record())
                if (entry.value("dir") == "in")
                    incoming << entry;
            return incoming.size() == 5;
        },
        10000));

    const QJsonObject before = incoming.at(0).value("message").toObject();
    // QJsonObject keeps its keys sorted, so the expected list is alphabetical whatever the order
    // in which the message was put together.
    QCOMPARE(before.keys(), QStringList({"cmd", "from", "msg", "to"}));
    QCOMPARE(before.value("cmd").toString(), QStringLiteral("SEND_MESSAGE"));
    // A missing key would also read as an empty string here. It is the key list above that proves
    // "from" is present.
    QCOMPARE(before.value("from").toString(), QString());
    QCOMPARE(before.value("to").toString(), QStringLiteral("samv-unit-1"));
    QCOMPARE(before.value("msg").toObject(),
             QJsonObject({{"type", "BINDSAMV"}, {"userName", "tester"}}));

    const QJsonObject login = incoming.at(1).value("message").toObject();
    QCOMPARE(login.keys(), QStringList({"cmd", "name", "pwd", "role"}));
    QCOMPARE(login.value("role").toString(), QStringLiteral("client"));

    // Same call as message 0, but sent after login() stored the token, so the envelope now carries
    // it.
    QCOMPARE(incoming.at(2).value("message").toObject().value("from").toString(), token);
    QCOMPARE(incoming.at(3).value("message").toObject(),
             QJsonObject({{"cmd", "SEND_GETSAMVSERVER"}}));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(incoming.at(i).value("frame").toString(), QStringLiteral("text"));
        QVERIFY(incoming.at(i).value("compact").toBool());
    }

    // The keep-alive answer alone travels as a binary frame, exactly these 14 bytes.
    QCOMPARE(incoming.at(4).value("frame").toString(), QStringLiteral("binary"));
    // Two hex digits stand for each byte, so these 28 digits are the 14 bytes that pongFrame()
    // must also have.
    QCOMPARE(incoming.at(4).value("hex").toString(),
             QStringLiteral("7b22636d64223a22504f4e47227d"));
    QCOMPARE(pongFrame().size(), 14);
}

// The relay's owner thread reaches the transport only through invocations by name.
void TestWebsocketFrontend::queuedCallsByName() {
    SamService::Service service(serviceConfig());
    QVERIFY(service.start());
    Client client;
    // The frontend lives in the main thread, so AutoConnection turns the call into a queued one.
    // The thread only posts it and ends; the slot runs when qWaitFor below turns the event loop.
    // The join keeps the captured references valid.
    std::thread([&] {
        QMetaObject::invokeMethod(&client.frontend, "startClient", Qt::AutoConnection,
                                  Q_ARG(QJsonObject, openParam(service.url())));
    }).join();
    QVERIFY(QTest::qWaitFor([&] { return client.connected == 1; }, 10000));
    const QVariantMap request{{"cmd", "SEND_GETSAMVSERVER"}};
    // Both calls are posted from one thread and therefore arrive in order, which the checks by
    // index rely on. The type name in Q_ARG selects the overload.
    std::thread([&] {
        QMetaObject::invokeMethod(&client.frontend, "sendJsonMessage", Qt::AutoConnection,
                                  Q_ARG(QJsonObject, loginMessage("tester", Password)));
        QMetaObject::invokeMethod(&client.frontend, "sendJsonMessage", Qt::AutoConnection,
                                  Q_ARG(QVariantMap, request));
    }).join();
    QVERIFY(QTest::qWaitFor([&] { return service.messages("in").size() == 2; }, 10000));
    QCOMPARE(service.messages("in").at(0).value("cmd").toString(), QStringLiteral("SEND_LOGIN"));
    QCOMPARE(service.messages("in").at(1), QJsonObject({{"cmd", "SEND_GETSAMVSERVER"}}));
    std::thread([&] { QMetaObject::invokeMethod(&client.frontend, "stopClient"); }).join();
    QVERIFY(QTest::qWaitFor([&] { return client.disconnected == 1; }, 10000));
}

void TestWebsocketFrontend::passwordNeverLogged() {
    // Declared before the service so that the directory still exists while the service writes to
    // it, and until the record has been read back.
    QTemporaryDir dir;
    SamService::Config config = serviceConfig();
    config.recordFile = dir.filePath("record.jsonl");
    // Placed outside the inner block so that whatever the client and the service log while being
    // destroyed is searched too.
    LogCapture log;
    {
        SamService::Service service(config);
        QVERIFY(service.start());
        Client client;
        QVERIFY(client.connectTo(openParam(service.url())));
        QCOMPARE(client.login().value(Key::ResultCode).toInt(-1), 0);
        client.frontend.sendPong(); // the one message the transport logs whole
        client.frontend.stopClient();
        QVERIFY(QTest::qWaitFor([&] { return client.disconnected > 0; }, 10000));
        // Waits for the service to notice the close as well, so that the record about to be
        // searched covers the whole connection.
        QVERIFY(QTest::qWaitFor([&] { return service.clientCount() == 0; }, 10000));
        for (const QJsonObject& entry : service.record())
            QVERIFY(!QJsonDocument(entry).toJson().contains(Password.toUtf8()));
    }
    // An empty capture would let the loop below pass without having checked anything.
    QVERIFY(!log.lines().isEmpty());
    for (const LogCapture::Line& line : log.lines())
        QVERIFY2(!line.text.contains(Password), qPrintable(line.text));
    QFile record(config.recordFile);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray written = record.readAll();
    // The key must be there, which shows that the login did reach the file and that only the
    // password's value is missing from it.
    QVERIFY(written.contains("\"pwd\""));
    QVERIFY(!written.contains(Password.toUtf8()));
}

void TestWebsocketFrontend::textRestartsTheWatch() {
    SamService::Service service(serviceConfig());
    QVERIFY(service.start());
    {
        Client client; // a timeout that is not a number: the default watch
        // The interval is compared right after startClient, with no event loop in between, so it
        // must be set at once and not on connecting.
        client.frontend.startClient(openParam(service.url(), QStringLiteral("soon")));
        QCOMPARE(client.watch()->interval(), DefaultTimeoutMs);
    }
    Client client;
    // Long watches are very coarse timers (whole seconds): a short one shows the restart.
    QVERIFY(client.connectTo(openParam(service.url(), 3000)));
    QVERIFY(!client.login().isEmpty());
    QTest::qWait(1000); // let the watch run down

    int remaining = -1;
    // Reads the timer inside the signal, so the value shows that the watch was restarted before
    // the message was passed on, not at some later moment.
    QObject::connect(&client.frontend, &FrontEndInterface::signalJsonMsgReceived,
                     [&](QJsonObject&) { remaining = client.watch()->remainingTime(); });
    const int before = client.watch()->remainingTime();
    const int count = client.received.size();
    // The text has 16 characters, fewer than the 24 that are logged, so it appears whole; the dots
    // follow all the same.
    QTest::ignoreMessage(QtDebugMsg, "received:this is not JSON...");
    service.sendText(QStringLiteral("this is not JSON"));
    QVERIFY(QTest::qWaitFor([&] { return client.received.size() > count; }, 10000));
    // Text that does not parse is still reported, as an empty object, and still counts as a sign
    // of life.
    QCOMPARE(client.received.last(), QJsonObject());
    QVERIFY2(remaining > before,
             qPrintable(QStringLiteral("%1 after, %2 before").arg(remaining).arg(before)));

    // A JSON object comes through whole; only its first 24 characters are logged.
    QTest::ignoreMessage(QtDebugMsg, "received:{\"action\":\"readCard\",\"cm...");
    service.sendControl(QStringLiteral("readCard"));
    QVERIFY(QTest::qWaitFor([&] { return client.received.size() > count + 1; }, 10000));
    // Objects compare by content, so the order of the keys here does not matter. In the logged
    // text "action" comes first because keys are sorted.
    QCOMPARE(client.received.last(), QJsonObject({{"cmd", "CONTROL"}, {"action", "readCard"}}));
}

void TestWebsocketFrontend::binaryIsIgnored() {
    SamService::Service service(serviceConfig());
    QVERIFY(service.start());
    Client client;
    QVERIFY(client.connectTo(openParam(service.url(), 1500)));
    QVERIFY(!client.login().isEmpty());
    const int count = client.received.size();

    // Binary frames keep coming, yet the watch runs out: they neither count nor reach the relay.
    QTimer binary;
    // The payload is a valid PING, so if binary frames were parsed like text, it would show up in
    // received.
    QObject::connect(&binary, &QTimer::timeout,
                     [&] { service.sendBinary(QByteArrayLiteral("{\"cmd\":\"PING\"}")); });
    // At one frame every 200 ms, about seven fall within the 1500 ms watch, so the line is never
    // silent for that long.
    binary.start(200);
    // Also an assertion: Qt Test fails the test if an announced message does not appear.
    QTest::ignoreMessage(QtWarningMsg, "WebsocketFrontend is timeout ,abort and restart ");
    QVERIFY(QTest::qWaitFor([&] { return client.disconnected > 0; }, 15000));
    QCOMPARE(client.received.size(), count);
    // Beyond the text messages the client received, at least two more must have gone out.
    // Otherwise no binary frames were sent and the unchanged count would prove nothing.
    QVERIFY(service.messages("out").size() >= count + 2);
    QVERIFY(service.messages("in", "PONG").isEmpty());
}

void TestWebsocketFrontend::stopClosesWithNormalClosure() {
    SamService::Service service(serviceConfig());
    QVERIFY(service.start());
    Client client;
    QVERIFY(client.connectTo(openParam(service.url(), 5000)));
    QVERIFY(client.watch()->isActive());
    QVERIFY(client.frontend.stopClient());
    // Checked before the event loop runs again: stopClient itself stops the watch, so it cannot
    // run out and abort the connection during the closing handshake.
    QVERIFY(!client.watch()->isActive());
    QVERIFY(QTest::qWaitFor([&] { return client.disconnected == 1; }, 10000));
    // The service learns of the close on its own side, possibly after the client has reported it,
    // so its record is polled.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonObject last = service.record().last();
            return last.value("event") == "disconnected";
        },
        10000));
    // 1000 is the WebSocket status code for a normal closure. An aborted connection leaves no
    // closeCode, as silentServiceIsAborted checks.
    QCOMPARE(service.record().last().value("closeCode").toInt(), 1000);
    QVERIFY(!client.watch()->isActive());
    QVERIFY(client.errors.isEmpty());
}

void TestWebsocketFrontend::startAgainReplacesTheConnection() {
    SamService::Service service(serviceConfig());
    QVERIFY(service.start());
    Client client;
    QVERIFY(client.connectTo(openParam(service.url())));
    // No stopClient comes first: startClient itself has to drop the old connection, which must be
    // reported as disconnected exactly once.
    QVERIFY(client.connectTo(openParam(service.url(), 4000)));
    QCOMPARE(client.connected, 2);
    QCOMPARE(client.disconnected, 1);
    QCOMPARE(client.watch()->interval(), 4000);
    QVERIFY(client.watch()->isActive());
    // For a moment the service may still count the old connection next to the new one, hence the
    // wait.
    QVERIFY(QTest::qWaitFor([&] { return service.clientCount() == 1; }, 10000));
    QCOMPARE(client.login().value(Key::ResultCode).toInt(-1), 0);
}

void TestWebsocketFrontend::silentServiceIsAborted() {
    SamService::Service service(serviceConfig()); // sends no PING
    QVERIFY(service.start());
    Client client;
    LogCapture log;
    QElapsedTimer clock;
    // Started before connecting, so the measured time includes the whole watch and can only be
    // longer than it.
    clock.start();
    QVERIFY(client.connectTo(openParam(service.url(), 5000)));
    QCOMPARE(client.watch()->interval(), 5000);
    QVERIFY(QTest::qWaitFor([&] { return client.disconnected > 0; }, 20000));
    // Timers may fire up to 5 % early; far earlier would mean the wrong interval.
    QVERIFY2(clock.elapsed() >= 4700, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(log.contains(QtWarningMsg, "WebsocketFrontend is timeout ,abort and restart "));
    QVERIFY(log.contains(QtDebugMsg, "socket disconnected "));
    QVERIFY(!client.watch()->isActive());
    // Aborted, not closed: the service saw no close frame.
    QVERIFY(QTest::qWaitFor([&] { return service.clientCount() == 0; }, 10000));
    QCOMPARE(service.record().last().value("event").toString(), QStringLiteral("disconnected"));
    QVERIFY(!service.record().last().contains("closeCode"));
}

void TestWebsocketFrontend::refusedConnection() {
    quint16 port = 0;
    {
        // Takes a port the service could listen on and gives it up at the end of the block, so
        // that nothing listens there when the client connects.
        SamService::Service closed(serviceConfig());
        QVERIFY(closed.start());
        port = closed.port();
    }
    Client client;
    LogCapture log;
    client.frontend.startClient(openParam(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))));
    QVERIFY(QTest::qWaitFor([&] { return !client.errors.isEmpty(); }, 10000));
    // ConnectionRefusedError has the value 0, which is why the log line below says "socket error
    // 0" and why the wait tests for a non-empty list, not for a non-zero error.
    QCOMPARE(client.errors.first(), int(QAbstractSocket::ConnectionRefusedError));
    QCOMPARE(client.connected, 0);
    QVERIFY(log.contains(QtWarningMsg, "socket error 0   "));
    QVERIFY(log.contains(QtDebugMsg, "WebsocketFrontend::startClient url ws://127.0.0.1:"));
}

// The last two rows use the same certificate and differ only in whether its authority is trusted,
// so that alone decides the outcome. The self-signed one must fail even with the test authority
// trusted.
void TestWebsocketFrontend::certificates_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("trustTestAuthority");
    QTest::addColumn<bool>("connects");
    QTest::newRow("self-signed") << "selfsigned" << true << false;
    QTest::newRow("unknown authority") << "server" << false << false;
    QTest::newRow("trusted authority") << "server" << true << true;
}

void TestWebsocketFrontend::certificates() {
    QFETCH(QString, certificate);
    QFETCH(bool, trustTestAuthority);
    QFETCH(bool, connects);
    const QDir tls(SamService::testCertificateDir());
    if (!tls.exists("server.pem"))
        QSKIP("no test certificates (openssl missing at build time)");

    // The default configuration applies to the whole process, so it is kept here to be put back
    // after the connection attempt.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    if (trustTestAuthority) {
        QSslConfiguration trusting = original;
        // Adds the test authority to the existing ones instead of replacing them. It has to be in
        // place before startClient, because a new socket takes its settings from the default.
        trusting.setCaCertificates(original.caCertificates() +
                                   QSslCertificate::fromPath(tls.filePath("ca.pem")));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    SamService::Config config = serviceConfig();
    config.certificate = tls.filePath(certificate + ".pem");
    config.privateKey = tls.filePath(certificate + ".key");
    SamService::Service service(config);
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    QCOMPARE(service.url().scheme(), QStringLiteral("wss"));

    Client client;
    LogCapture log;
    client.frontend.startClient(openParam(service.url()));
    // Either outcome ends the wait, so a row that wrongly connects or wrongly fails shows up in
    // the checks below and not as a timeout.
    const bool settled =
        QTest::qWaitFor([&] { return client.connected > 0 || !client.errors.isEmpty(); }, 10000);
    // Restored before the result is checked: a failing QVERIFY returns from the function at once,
    // and the changed default would then stay for later tests.
    QSslConfiguration::setDefaultConfiguration(original);
    QVERIFY(settled);
    if (connects) {
        QCOMPARE(client.errors, QList<int>());
        QCOMPARE(client.login().value(Key::ResultCode).toInt(-1), 0);
    } else {
        QCOMPARE(client.connected, 0);
        QCOMPARE(client.errors.first(), int(QAbstractSocket::SslHandshakeFailedError));
        QVERIFY(log.contains(QtDebugMsg, "WebsocketFrontend::onSslErrors "));
        // The handshake failed, so no message can have reached the service.
        QVERIFY(service.messages("in").isEmpty());
    }
}

// A service that floods the client and never reads what it is sent: WebSocket pings, which the
// socket answers by itself, or PING messages, which the relay answers. What waits to be sent
// stays bounded, and the connection ends: at the bound, or when the silence watch runs out, since
// nothing from a service that does not read counts as a sign of life.
void TestWebsocketFrontend::deafServiceWithPings_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<QString>("line");
    // The 60-second watch is long enough for the unsent bytes to reach their limit first, so the
    // expected log line is the one about the service not reading.
    QTest::newRow("WebSocket pings")
        << DeafService::pingFrame() << 60000 << FrontEndInterface::MaxUnsentBytes
        << "service not reading: ";
    // Here the watch is short, 2 seconds, and must run out although PING messages keep arriving.
    // The unsent bytes are held to a different limit meanwhile.
    QTest::newRow("PING messages")
        << DeafService::textFrame(R"({"cmd":"PING"})") << 2000 << FrontEndInterface::HeldUnsentBytes
        << "WebsocketFrontend is timeout ,abort and restart ";
}

void TestWebsocketFrontend::deafServiceWithPings() {
    QFETCH(QByteArray, frame);
    QFETCH(int, timeout);
    QFETCH(qint64, bound);
    QFETCH(QString, line);
    DeafService service(frame);
    QVERIFY(service.listen());
    Client client;
    // Each PING adds one answer to what waits to be sent, and since the service never reads, the
    // backlog would grow as long as PINGs come in.
    QObject::connect(&client.frontend, &FrontEndInterface::signalJsonMsgReceived,
                     [&](QJsonObject& obj) {
                         if (obj.value(Key::Cmd) == Cmd::Ping)
                             client.frontend.sendPong(); // as the relay does
                     });
    LogCapture log;
    // Two lines a PING: kept out of the record and the test's output.
    static QtMessageHandler passOn;
    // A message handler is a plain function pointer, so the lambda cannot capture anything; passOn
    // is static for that reason. Installed after the LogCapture, the filter hands the remaining
    // lines to the handler that was there before, and the check for the expected line needs them.
    passOn = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (!text.startsWith("Websocked send binary message ") && !text.startsWith("received:"))
                passOn(type, context, text);
        });
    QVERIFY(client.connectTo(openParam(service.url(), timeout)));
    qint64 most = 0;
    QTimer sample;
    // Keeps the peak, because the amount left after the connection has ended says nothing about
    // how far it grew. The timer shares the event loop with the socket, so it sees the values
    // between events.
    QObject::connect(&sample, &QTimer::timeout,
                     [&] { most = qMax(most, client.frontend.unsentBytes()); });
    sample.start(1);
    // Stored instead of checked at once, so that the sampling stops and the previous message
    // handler is back before a failure can leave the function.
    const bool ended = QTest::qWaitFor([&] { return client.disconnected > 0; }, 60000);
    sample.stop();
    qInstallMessageHandler(passOn);
    QVERIFY2(ended, qPrintable(QStringLiteral("still connected after %1 bytes sent, %2 unsent")
                                   .arg(service.sent())
                                   .arg(client.frontend.unsentBytes())));
    // Allows 262144 bytes above the row's bound, so the test checks that the backlog stays
    // limited, not that it stops at an exact byte.
    QVERIFY2(most <= bound + 256 * 1024, qPrintable(QString::number(most)));
    QVERIFY(log.contains(QtWarningMsg, line));
    QVERIFY(QTest::qWaitFor([&] { return service.clientGone(); }, 10000));
}

// Supplies main() with an application object, whose event loop the sockets and timers need. The
// .moc include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestWebsocketFrontend)
#include "tst_websocketfrontend.moc"
