// The simulated SAM service: the card read its unit drives (through a scripted relay and the
// emulated device's card side), its faults, what it records and reports, and the program.
#include "chipcard.h"
#include "programrun.h"
#include "samplecards.h"
#include "samservice.h"
#include "scriptedrelay.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>

namespace {
// The service accepts this name and password when its settings list no users, as the "accepted"
// row of logins shows. A settings object with its own "users" takes another password for the same
// name.
const QString User = QStringLiteral("tester");
const QString Password = QStringLiteral("tester-pass");

// Tests that send their own PING or need a quiet connection start from this configuration. Those
// that build their settings from JSON put in "ping" 0 for the same reason.
SamService::Config quietConfig() {
    SamService::Config config;
    config.pingMs = 0;
    return config;
}

// A relay logged in to `service`.
std::unique_ptr<ScriptedRelay> loggedIn(SamService::Service& service,
                                        const QJsonObject& card = {}) {
    // The login is tried only once the connection stands. QVERIFY returns without a value, so it
    // can't be used in a function that returns a pointer: a failure comes back as null, and each
    // caller must check the pointer before using it.
    auto relay = std::make_unique<ScriptedRelay>(card);
    if (!relay->connectTo(service.url()) || relay->login(User, Password) != 0)
        return nullptr;
    return relay;
}

// Reduces each recorded PREREAD to its lowest and highest step, so steps 8 to 16 become "8..16". A
// gap inside a batch doesn't show here. The message must hold at least one key besides "type" and
// "samvID", because first() and last() need a non-empty list.
QStringList batchKeys(const SamService::Service& service) {
    QStringList batches;
    for (const QJsonObject& message : service.messages("in", "PREREAD")) {
        QStringList keys;
        for (const QString& key : message.value("msg").toObject().keys())
            if (key != "type" && key != "samvID")
                keys << key;
        // QJsonObject gives its keys in text order, where "10" comes before "8". Without the
        // numeric comparison the batch 8 to 16 would be written "10..9".
        std::sort(keys.begin(), keys.end(),
                  [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        batches << keys.first() + ".." + keys.last();
    }
    return batches;
}

// The expected base message when the pre-read ended early: the third part is there but empty, so
// its length is written as zero and the text and photo stay as they are.
QByteArray baseWithoutFingerprint(const CardKit::SampleCard& card) {
    return CardKit::withLengths({CardKit::textBlock(card), CardKit::wltPhoto(card), QByteArray()});
}

// A card-command frame with one byte of its command changed, framed anew (so it still decodes).
QByteArray reframed(const QByteArray& raw, int dataIndex) {
    // The index counts within the command's data, not within the raw frame, and must lie inside
    // it. Flipping the lowest bit changes the byte whatever its value was, so the altered frame
    // always differs from the one given.
    SAMVProtocal frame;
    frame.decode(raw);
    frame.data[dataIndex] = char(frame.data.at(dataIndex) ^ 0x01);
    return frame.encode();
}
} // namespace

// Each slot whose name ends in _data fills the table for the slot named before it, which QtTest
// then runs once per row. The class has no fields: every test builds its own service and relay, so
// no test depends on what another left behind.
class TestSamService : public QObject {
    Q_OBJECT

private slots:
    void cardRead_data();
    void cardRead();
    void authenticationIsKeyed_data();
    void authenticationIsKeyed();
    void logins_data();
    void logins();
    void unitAssignment_data();
    void unitAssignment();
    void replyFaults_data();
    void replyFaults();
    void unitPool();
    void dropMidRead();
    void pushesAndPing();
    void relayMistakesAreCaught();
    void delayEachWay();
    void ownThreadAndLoopback();
    void program();
};

void TestSamService::cardRead_data() {
    QTest::addColumn<QString>("cardId");
    QTest::addColumn<int>("fingerprintLength");
    QTest::addColumn<QString>("unitCommands");
    QTest::addColumn<QStringList>("batches");
    QTest::addColumn<int>("commandsToCard");
    // The batches of a complete pre-read, in the order they are sent. The short fingerprint row
    // keeps the first five with mid(0, 5), so its list ends at "17..30" and "31..44" must not
    // appear.
    const QStringList all = {"3..4", "6..6", "7..7", "8..16", "17..30", "31..44"};
    QTest::newRow("every command") << "tester" << 1024 << "all" << all << 42;
    // The pre-read is the same as in the row above, since the relay ships its batches whatever the
    // unit goes on to ask. Only the number of commands from the unit falls, from 42 to 2.
    QTest::newRow("authentication only") << "longterm" << 1024 << "auth" << all << 2;
    // The reader stops at step 33, whose fingerprint chunk begins with zeros; nothing of the
    // fingerprint file reaches the unit, so the base message carries none.
    QTest::newRow("short fingerprint")
        << "tester" << 60 << "all" << QStringList(all.mid(0, 5)) << 42;
}

void TestSamService::cardRead() {
    QFETCH(QString, cardId);
    QFETCH(int, fingerprintLength);
    QFETCH(QString, unitCommands);
    QFETCH(QStringList, batches);
    QFETCH(int, commandsToCard);
    QStringList errors;
    // Built from JSON rather than from quietConfig so that the settings parser is exercised too.
    // Its errors are checked before the service starts, so a misspelt setting can't pass for a
    // default.
    SamService::Service service(
        SamService::Config::fromJson({{"ping", 0}, {"unitCommands", unitCommands}}, &errors));
    QVERIFY(errors.isEmpty());
    QVERIFY(service.start());
    auto relay = loggedIn(service, {{"card", cardId}, {"fingerprintLength", fingerprintLength}});
    QVERIFY(relay);

    QCOMPARE(relay->read(), 0x90);
    const CardKit::SampleCard& card = CardKit::sampleCard(cardId);
    // Only the full length of 1024 counts as a fingerprint here. Any other value in the table
    // takes the branch without one, so a new row with a different full length would need this
    // condition changed.
    QCOMPARE(relay->baseMessage, fingerprintLength == 1024
                                     ? CardKit::baseMessageWithFingerprint(card)
                                     : baseWithoutFingerprint(card));
    QCOMPARE(batchKeys(service), batches);
    // Two commands reach the card in every row, however many the unit sends. With the sum below,
    // the rows of 42 leave 40 dropped by the relay, and the authentication-only row leaves none.
    QCOMPARE(relay->forwarded, 2);
    QCOMPARE(relay->forwarded + relay->dropped, commandsToCard);
    // The value is 2^31 + 1, two more than a signed 32-bit integer can hold. Comparing as a
    // double, the type JSON numbers have, shows that the identifier wasn't cut down to an int on
    // its way.
    QCOMPARE(relay->samvId, 2147483649.0);

    // The relay's read can return before its report has reached the service, so the report is
    // waited for rather than read at once.
    QVERIFY(QTest::qWaitFor([&] { return service.readReports().size() == 1; }, 10000));
    const SamService::ReadReport report = service.readReports().first();
    QCOMPARE(report.result, 0x90);
    QCOMPARE(report.unitStatus, 0x90);
    QCOMPARE(report.cardName, card.name);
    QCOMPARE(report.cardNum, card.cardNo);
    QCOMPARE(report.user, User);
    QVERIFY(report.toText().contains(card.name));
    // The text form gives the result in decimal: 0x90 is 144.
    QVERIFY(report.toText().contains("result 144"));
    QCOMPARE(service.protocolErrors(), QStringList());
    // The unit went back to the pool.
    QVERIFY(QTest::qWaitFor([&] { return !relay->last("UNBINDSAMV").isEmpty(); }, 10000));
    // The default of -1 makes a missing "result" fail the comparison; a plain toInt() would turn
    // it into the 0 that means success.
    QCOMPARE(relay->last("UNBINDSAMV").value("msg").toObject().value("result").toInt(-1), 0);
}

void TestSamService::authenticationIsKeyed_data() {
    QTest::addColumn<QJsonObject>("card");
    QTest::addColumn<int>("alter"); // 5: the card's answer, 7: the unit's command, 0: nothing
    QTest::newRow("answer to INTERNAL AUTHENTICATE changed") << QJsonObject() << 5;
    QTest::newRow("EXTERNAL AUTHENTICATE changed") << QJsonObject() << 7;
    // The relay is left honest in this row and the next. The mismatch comes from the card's
    // settings instead, so the check is shown to depend on the key and not just on an intact
    // frame.
    QTest::newRow("card with another key")
        << QJsonObject{{"cardKey", "00112233445566778899aabbccddeeff"}} << 0;
    QTest::newRow("card answering wrongly") << QJsonObject{{"cardFault", "badAuth"}} << 0;
}

void TestSamService::authenticationIsKeyed() {
    QFETCH(QJsonObject, card);
    QFETCH(int, alter);
    SamService::Service service(quietConfig());
    QVERIFY(service.start());
    auto relay = loggedIn(service, card);
    QVERIFY(relay);
    // The hooks go in before the read, since the authentication happens inside it. Both altered
    // frames still decode, so what fails is the cryptographic check and not the framing.
    if (alter == 5)
        relay->alterInternalAnswer = [](QByteArray& raw) { raw = reframed(raw, 3); };
    if (alter == 7)
        relay->alterExternalCommand = [](QByteArray& frame) { frame = reframed(frame, 9); };

    // 0x33: verification failed, on each of the three attempts.
    QCOMPARE(relay->read(), 0x33);
    QCOMPARE(relay->attempts, 3);
    QVERIFY(relay->baseMessage.isEmpty());
    // A failed authentication isn't a breach of the protocol: the relay passed on well-formed
    // messages, so the service has nothing to hold against it.
    QCOMPARE(service.protocolErrors(), QStringList());
}

void TestSamService::logins_data() {
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("resultCode"); // -1: no answer
    QTest::newRow("accepted") << QJsonObject() << Password << 0;
    // The refusal code is set to 7 to show that the setting reaches the answer. The "refused" row
    // leaves it alone and gets 1.
    QTest::newRow("wrong password") << QJsonObject{{"refusalCode", 7}} << "tester" << 7;
    QTest::newRow("configured user")
        << QJsonObject{{"users", QJsonArray{QJsonObject{{"name", "tester"}, {"password", "x"}}}}}
        << "x" << 0;
    QTest::newRow("refused") << QJsonObject{{"login", "refuse"}} << Password << 1;
    QTest::newRow("unanswered") << QJsonObject{{"login", "silent"}} << Password << -1;
}

void TestSamService::logins() {
    QFETCH(QJsonObject, settings);
    QFETCH(QString, password);
    QFETCH(int, resultCode);
    settings.insert("ping", 0);
    SamService::Service service(SamService::Config::fromJson(settings));
    QVERIFY(service.start());
    ScriptedRelay relay;
    QVERIFY(relay.connectTo(service.url()));
    // Sent by hand instead of through login(), because one row expects no answer at all. The
    // request that follows marks the point after which a missing answer is certain.
    relay.frontend.sendJsonMessage(ServiceMessages::loginMessage(User, password));
    // Whatever came of the login comes before the answer to this.
    relay.frontend.sendJsonMessage(QJsonObject{{"cmd", "SEND_GETSAMVSERVER"}});
    QVERIFY(QTest::qWaitFor([&] { return !relay.last("RESP_GETSAMVSERVER").isEmpty(); }, 10000));
    const QJsonObject answer = relay.last("RESP_LOGIN");
    QCOMPARE(answer.isEmpty() ? -1 : answer.value("resultCode").toInt(), resultCode);
    // A session token comes with an accepted login and with nothing else. For the silent row the
    // answer is an empty object, so the token reads as empty there too.
    QCOMPARE(answer.value("sessionToken").toString().isEmpty(), resultCode != 0);
    // A unit only for a logged-in client.
    QCOMPARE(relay.last("RESP_GETSAMVSERVER").value("resultCode").toInt() == 0, resultCode == 0);
}

void TestSamService::unitAssignment_data() {
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("lastIn"); // the last messages the service got, in order
    // Every row ends with SEND_READRESULT: a read that fails before the unit does any work is
    // still reported. UNBINDSAMV appears only in the last row, the only one where the binding
    // succeeded.
    QTest::newRow("no unit") << QJsonObject{{"assign", "refuse"}} << 105
                             << QStringList{"SEND_GETSAMVSERVER", "SEND_READRESULT"};
    QTest::newRow("empty token") << QJsonObject{{"assign", "emptyToken"}} << 105
                                 << QStringList{"SEND_GETSAMVSERVER", "SEND_READRESULT"};
    QTest::newRow("binding refused")
        << QJsonObject{{"bind", "refuse"}} << 105
        << QStringList{"SEND_GETSAMVSERVER", "BINDSAMV", "SEND_READRESULT"};
    QTest::newRow("pre-read rejected")
        << QJsonObject{{"prereadReject", 9}} << 177
        << QStringList{"BINDSAMV", "PREREAD", "VRIDLP", "UNBINDSAMV", "SEND_READRESULT"};
}

void TestSamService::unitAssignment() {
    QFETCH(QJsonObject, settings);
    QFETCH(int, result);
    QFETCH(QStringList, lastIn);
    settings.insert("ping", 0);
    SamService::Service service(SamService::Config::fromJson(settings));
    QVERIFY(service.start());
    auto relay = loggedIn(service);
    QVERIFY(relay);
    QCOMPARE(relay->read(), result);
    // The expected lists end with the report, so the record is complete enough to compare only
    // once the report has arrived.
    QVERIFY(QTest::qWaitFor([&] { return service.readReports().size() == 1; }, 10000));
    QStringList kinds;
    for (const QJsonObject& message : service.messages("in")) {
        // Messages meant for a unit travel in an envelope, with their kind in the inner "type";
        // the others are told apart by "cmd". The inner type is taken first, so BINDSAMV is listed
        // by its own name and not by its envelope's.
        const QString type = message.value("msg").toObject().value("type").toString();
        kinds << (type.isEmpty() ? message.value("cmd").toString() : type);
    }
    // Only the tail is compared, so the login and other early messages needn't be listed in the
    // table.
    QCOMPARE(kinds.mid(kinds.size() - lastIn.size()), lastIn);
    QCOMPARE(service.readReports().first().result, result);
    QCOMPARE(service.protocolErrors(), QStringList());
}

void TestSamService::replyFaults_data() {
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("attempts");
    // A read gets three attempts. Two failures leave the third to succeed, while in the next row
    // three failures use them up and the last status, 0x55, becomes the result.
    QTest::newRow("two failures, then success") << QJsonObject{{"failReplies", 2}} << 0x90 << 3;
    QTest::newRow("three failures")
        << QJsonObject{{"failReplies", 3}, {"failStatus", 0x55}} << 0x55 << 3;
    QTest::newRow("failure at the request")
        << QJsonObject{{"failReplies", 1}, {"failAt", "request"}} << 0x90 << 2;
    // The result -1 marks the row that takes the other branch of the test. Silence isn't a failed
    // reply, so it starts no new attempt and the count stays at 1.
    QTest::newRow("unit never replies") << QJsonObject{{"unit", "silent"}} << -1 << 1;
}

void TestSamService::replyFaults() {
    QFETCH(QJsonObject, settings);
    QFETCH(int, result);
    QFETCH(int, attempts);
    settings.insert("ping", 0);
    SamService::Service service(SamService::Config::fromJson(settings));
    QVERIFY(service.start());
    auto relay = loggedIn(service);
    QVERIFY(relay);
    if (result < 0) {
        // Silence is shown by what comes after it: a PING sent later arrives with nothing before.
        relay->frontend.sendJsonMessage(QJsonObject{{"cmd", "SEND_GETSAMVSERVER"}});
        QVERIFY(
            QTest::qWaitFor([&] { return !service.messages("in", "VRIDLP").isEmpty(); }, 10000));
        // The VRIDLP has already reached the service by now, so a reply to it would be queued
        // ahead of this PING on the same connection.
        service.sendPing();
        QVERIFY(QTest::qWaitFor([&] { return !relay->last("PING").isEmpty(); }, 10000));
        QCOMPARE(relay->last("VRIDLP"), QJsonObject());
    } else {
        QCOMPARE(relay->read(), result);
    }
    QCOMPARE(relay->attempts, attempts);
    QCOMPARE(service.protocolErrors(), QStringList());
}

void TestSamService::unitPool() {
    SamService::Config config = quietConfig();
    config.units = 1;
    SamService::Service service(config);
    QVERIFY(service.start());
    auto first = loggedIn(service);
    auto second = loggedIn(service);
    QVERIFY(first && second);
    // The first holds the only unit between the assignment and the end of its read.
    first->frontend.sendJsonMessage(QJsonObject{{"cmd", "SEND_GETSAMVSERVER"}});
    QVERIFY(QTest::qWaitFor([&] { return !first->last("RESP_GETSAMVSERVER").isEmpty(); }, 10000));
    QCOMPARE(second->read(), 105);
    // Needs no free unit in the pool: the client gives up the assignment it holds and gets a new
    // one, although the pool has just refused the other client.
    QCOMPARE(first->read(), 0x90); // a new request replaces its own assignment
    QCOMPARE(second->read(), 0x90);
    // Identifiers are handed out one after another across clients, so the second client's comes
    // directly after the first's latest one.
    QCOMPARE(second->samvId, first->samvId + 1);
}

void TestSamService::dropMidRead() {
    SamService::Config config = quietConfig();
    config.dropAfterBatch = 2;
    SamService::Service service(config);
    QVERIFY(service.start());
    auto relay = loggedIn(service);
    QVERIFY(relay);
    QCOMPARE(relay->read(), -1);
    QVERIFY(relay->disconnected);
    QCOMPARE(service.messages("in", "PREREAD").size(), 2);
    // The service may notice the lost connection later than the relay does. The last entry of the
    // record is the disconnection only after the client count has dropped to zero.
    QVERIFY(QTest::qWaitFor([&] { return service.clientCount() == 0; }, 10000));
    QCOMPARE(service.record().last().value("event").toString(), QStringLiteral("disconnected"));
    // A WebSocket close code is part of the closing handshake. This connection is cut without one,
    // so the entry has no code to show.
    QVERIFY(!service.record().last().contains("closeCode"));
}

void TestSamService::pushesAndPing() {
    QStringList errors;
    SamService::Config config = SamService::Config::fromJson(
        // Generous: a loaded machine (a sanitizer build, tests side by side) must still
        // answer each PING before the next one is due.
        {{"ping", 2500},
         {"pushes",
          QJsonArray{QJsonObject{{"at", "login"}, {"send", "control"}},
                     QJsonObject{{"at", "login"}, {"send", "unknownCmd"}},
                     QJsonObject{{"at", "bind"}, {"send", "notJson"}},
                     QJsonObject{{"at", "request"}, {"send", "binary"}},
                     QJsonObject{{"at", "request"}, {"send", "control"}, {"action", "restart"}}}}},
        &errors);
    QVERIFY(errors.isEmpty());
    SamService::Service service(config);
    QVERIFY(service.start());
    auto relay = loggedIn(service); // answers every PING with the binary PONG
    QVERIFY(relay);
    QCOMPARE(relay->read(), 0x90);
    QVERIFY(QTest::qWaitFor([&] { return service.messages("in", "PONG").size() >= 2; }, 20000));

    QStringList pushed;
    for (const QJsonObject& entry : service.record()) {
        // Scheduled PINGs go out as well, but they match none of the branches below, so their
        // number, which depends on timing, doesn't affect the list. The pushed binary PING is told
        // apart by its frame type.
        if (entry.value("dir") != "out")
            continue;
        const QJsonObject message = entry.value("message").toObject();
        const QString cmd = message.value("cmd").toString();
        if (entry.value("frame") == "binary")
            pushed << "binary " + cmd;
        else if (!entry.contains("message"))
            pushed << "text " + entry.value("text").toString();
        else if (cmd == "CONTROL" || cmd == "SERVICE_NOTICE")
            pushed << cmd + " " + message.value("action").toString();
    }
    // The order follows the moments the pushes are tied to: two at login, one at bind, two at
    // request. SERVICE_NOTICE has no action, which leaves the space at its end.
    QCOMPARE(pushed, QStringList({"CONTROL readCard", "SERVICE_NOTICE ", "text this is not JSON",
                                  "binary PING", "CONTROL restart"}));
    for (const QJsonObject& pong : service.messages("in", "PONG"))
        QCOMPARE(pong, QJsonObject({{"cmd", "PONG"}}));
    QCOMPARE(service.protocolErrors(), QStringList());

    // A PONG as text, and silence after a PING, are both against the protocol.
    relay->frontend.disconnect(SIGNAL(signalJsonMsgReceived(QJsonObject&)));
    // The relay's message handler was disconnected just before, so it no longer answers PINGs.
    // This must stay after the check for an empty error list, since from here on errors are
    // expected.
    relay->frontend.sendJsonMessage(QJsonObject{{"cmd", "PONG"}});
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList found = service.protocolErrors();
            // The text PONG is sent once and must be reported once. A missing PONG may be reported
            // again with each further PING, so at least one is enough.
            return found.filter("PONG as a text frame").size() == 1 &&
                   !found.filter(QRegularExpression("no PONG to PING \\d+")).isEmpty();
        },
        20000));
}

void TestSamService::relayMistakesAreCaught() {
    SamService::Service service(quietConfig());
    QVERIFY(service.start());
    auto relay = loggedIn(service, {{"fingerprintLength", 60}});
    QVERIFY(relay);
    // With a fingerprint of 60 bytes the pre-read should end after step 30's batch. This makes the
    // relay send steps 31 to 33 regardless, which is the first of the two errors expected below.
    relay->shipAtEarlyEnd = true;
    relay->alterReport = [](QJsonObject& report) { report.insert("cardName", "someone else"); };
    // Neither mistake spoils the read itself: the service notes them and goes on, so they show
    // only in its error list.
    QCOMPARE(relay->read(), 0x90);
    QVERIFY(QTest::qWaitFor([&] { return service.readReports().size() == 1; }, 10000));
    const QStringList errors = service.protocolErrors();
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors.at(0).contains("PREREAD {31,32,33}, expected no further batch"),
             qPrintable(errors.at(0)));
    QVERIFY2(errors.at(1).contains("reports someone else"), qPrintable(errors.at(1)));

    // An envelope without the session token, a unit that is not the client's.
    relay->frontend.setSessionToken(QString());
    // One message carries both mistakes, so two errors are recorded for it. The unit error is
    // looked for as the last entry, the missing token anywhere in the list.
    relay->frontend.sendPeerMessage(QStringLiteral("samv-unit-9"),
                                    QJsonObject{{"type", "UNBINDSAMV"}});
    QVERIFY(QTest::qWaitFor([&] { return !relay->last("RESP_MESSAGE").isEmpty(); }, 10000));
    QCOMPARE(relay->last("RESP_MESSAGE").value("resultCode").toInt(), 1);
    QVERIFY(service.protocolErrors().last().contains("not this client's unit"));
    QVERIFY(!service.protocolErrors().filter("SEND_MESSAGE from \"\"").isEmpty());
}

void TestSamService::delayEachWay() {
    SamService::Config config = quietConfig();
    config.delayMs = 150;
    SamService::Service service(config);
    QVERIFY(service.start());
    ScriptedRelay relay;
    QVERIFY(relay.connectTo(service.url()));
    QElapsedTimer clock;
    // Started after the connection is made, so the handshake doesn't count towards the 300 ms,
    // which are twice the delay of 150.
    clock.start();
    QCOMPARE(relay.login(User, Password), 0);
    // The login waited once on its way in and its answer once on its way out.
    QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(relay.read(), 0x90);
}

void TestSamService::ownThreadAndLoopback() {
    SamService::Service service(quietConfig());
    QVERIFY(service.startInThread());
    QCOMPARE(service.url().host(), QStringLiteral("127.0.0.1"));
    auto relay = loggedIn(service);
    QVERIFY(relay);
    SamService::Config config = service.config();
    config.assign = SamService::Config::Assign::Refuse;
    // The configuration is changed while the service runs in its own thread and a client is logged
    // in. The next request for a unit must already be refused, hence the 105 below.
    service.setConfig(config);
    QCOMPARE(relay->read(), 105);
    QVERIFY(QTest::qWaitFor([&] { return service.readReports().size() == 1; }, 10000));

    // Nothing listens on the machine's other addresses.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        // Only IPv4 addresses other than loopback are tried. On a machine without any, the loop
        // checks nothing.
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QTcpSocket socket;
        socket.connectToHost(address, service.port());
        QVERIFY2(!socket.waitForConnected(3000), qPrintable(address.toString()));
    }
}

void TestSamService::program() {
    const CardKit::ProgramRun help =
        CardKit::runProgram("samservice", {"--help"}, QProcessEnvironment::systemEnvironment());
    QCOMPARE(help.exitCode, 0);
    for (const QString& option : SamService::optionNames())
        QVERIFY2(help.out.contains(("--" + option + " ").toLatin1()), qPrintable(option));
    const CardKit::ProgramRun wrong = CardKit::runProgram("samservice", {"--assign", "maybe"},
                                                          QProcessEnvironment::systemEnvironment());
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY(wrong.err.contains("assign: unknown value maybe"));

    // Settings from the scenario, options over them; the URL comes first, the reports last.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The scenario sets the refusal code to 3 and the command line to 4. Further down, 4 shows
    // that the option wins, and the result 105 that the scenario's "assign" still holds.
    environment.insert("CARDKIT_SCENARIO",
                       R"({"samService":{"ping":0,"assign":"refuse","refusalCode":3}})");
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationDirPath() + "/samservice", {"--refusal-code", "4"});
    QVERIFY(process.waitForReadyRead(10000));
    // The address, port included, is known only from this line, so it must be read before the
    // relay can connect.
    const QString first = QString::fromLatin1(process.readLine()).trimmed();
    QVERIFY2(first.startsWith("listening on ws://127.0.0.1:"), qPrintable(first));
    {
        ScriptedRelay relay;
        QVERIFY(relay.connectTo(QUrl(first.mid(QStringLiteral("listening on ").size()))));
        QCOMPARE(relay.login(User, Password), 0);
        QCOMPARE(relay.read(), 105);
        QCOMPARE(relay.last("RESP_GETSAMVSERVER").value("resultCode").toInt(), 4);
        QVERIFY(process.waitForReadyRead(10000));
        // This takes the report line printed during the read out of the output. What is left after
        // the program ends therefore starts with the summary, which lists the same report again.
        QVERIFY(process.readLine().contains("result 105"));
    }
    // terminate() only asks the program to end. The exit code 0 and the summary show that it shut
    // down in its own time and was not simply killed.
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray rest = process.readAllStandardOutput();
    QVERIFY2(rest.startsWith("read reports: 1\n"), rest.constData());
    QVERIFY(rest.contains("result 105"));
}

QTEST_MAIN(TestSamService)
#include "tst_samservice.moc"
