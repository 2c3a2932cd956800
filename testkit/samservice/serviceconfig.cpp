/*
 * Turns settings from scenario JSON and command-line options into a Config. The Settings table
 * ties each JSON key to its option: addOptions() registers the options, settingsWithOptions() lays
 * the ones given over the JSON, and Config::fromJson() reads the result, so numbers and modes pass
 * the same checks whichever way they came. A number or mode that is absent or unusable leaves the
 * default in place. A new setting needs both a table row and a read in fromJson(), since nothing
 * else links the two.
 */
#include "serviceconfig.h"

// The test kit's scenario (usbemu has a header of the same name).
#include "../cards/scenario.h"

#include <QCommandLineParser>
#include <QDir>
#include <QJsonArray>

#include <utility>
#include <vector>

namespace SamService {

namespace {

// Decides how optionValue() converts an option's text: Number and Text use the last repetition,
// Flag needs no text, and Users and Pushes collect every repetition into an array.
enum class Kind { Number, Text, Flag, Users, Pushes };

// One setting: its scenario key and its command-line option.
struct Setting {
    // The two names can differ, as with "samvID" and "samv-id" or "users" and "user", so neither
    // can be derived from the other.
    const char* key;
    const char* option;
    // Null means that the option takes no value; addOptions() relies on this to register a plain
    // switch.
    const char* valueName;
    const char* help;
    Kind kind;
};

// settingKeys() and optionNames() both walk this table, so entry n of one list belongs to entry n
// of the other.
const Setting Settings[] = {
    {"port", "port", "port", "TCP port on 127.0.0.1; 0 picks a free one (default 0).",
     Kind::Number},
    {"tls", "tls", nullptr, "Serve wss with the build's test certificate (see --certificate).",
     Kind::Flag},
    {"certificate", "certificate", "file",
     "Server certificate (PEM); with --private-key the service serves wss.", Kind::Text},
    {"privateKey", "private-key", "file", "Private key of the server certificate (PEM).",
     Kind::Text},
    {"users", "user", "name:password",
     "An accepted login; repeatable (default tester:tester-pass).", Kind::Users},
    {"login", "login", "mode",
     "check (default): check name and password; refuse: refuse every login; silent: never "
     "answer a login.",
     Kind::Text},
    {"refusalCode", "refusal-code", "code", "resultCode or result of every refusal (default 1).",
     Kind::Number},
    {"ping", "ping", "ms", "Interval of PING; 0 sends none, for the silence watch (default 15000).",
     Kind::Number},
    {"units", "units", "count", "SAM units in the pool (default 2).", Kind::Number},
    {"assign", "assign", "mode",
     "Answer to SEND_GETSAMVSERVER: unit (default), refuse, emptyToken (resultCode 0 and an "
     "empty deviceToken) or silent.",
     Kind::Text},
    {"bind", "bind", "mode", "Answer to BINDSAMV: accept (default), refuse or silent.", Kind::Text},
    {"samvID", "samv-id", "number",
     "samvID of the first binding, counting up (default 2147483649).", Kind::Number},
    {"unit", "unit", "mode",
     "card (default): the unit reads the card; silent: it never answers a read request; "
     "short: it reads the card but its successful reply carries only 4 bytes of data.",
     Kind::Text},
    {"unitCommands", "unit-commands", "which",
     "Card commands the unit sends: all (default; the client forwards only the two "
     "authentication commands) or auth (only those two).",
     Kind::Text},
    {"failReplies", "fail-replies", "count", "The first replies of each binding fail (default 0).",
     Kind::Number},
    {"failStatus", "fail-status", "sw3", "sw3 of those failed replies (default 0x41).",
     Kind::Number},
    {"failAt", "fail-at", "when",
     "When a failing reply is sent: end (default; after the pre-read) or request (as soon as "
     "the read request arrives).",
     Kind::Text},
    {"prereadReject", "preread-reject", "result",
     "Non-zero: the first PREREAD batch of a read is answered with this result.", Kind::Number},
    {"prereadRejectBatch", "preread-reject-batch", "n",
     "The PREREAD batch that preread-reject refuses (1 to 6, default 1).", Kind::Number},
    {"dropAfterBatch", "drop-after-batch", "n",
     "Drop the connection (no close frame) after the n-th PREREAD batch of a read.", Kind::Number},
    {"pushes", "push", "at:send[=action]",
     "Send a message unasked; at: connect, login, bind or request (the read request); send: "
     "control (CONTROL with the action, default readCard), unknownCmd, notJson, binary or ping. "
     "Repeatable.",
     Kind::Pushes},
    {"delay", "delay", "ms", "Delay added to every message, each way (default 0).", Kind::Number},
    {"cardKey", "card-key", "hex",
     "Key shared with the card for the authentication check (default: the test kit's).",
     Kind::Text},
    {"record", "record", "file",
     "Append every message, both ways, to this file as JSON lines (- for standard output).",
     Kind::Text},
    {"reports", "reports", "file", "Append every read report to this file as JSON lines.",
     Kind::Text},
};

// Maps a mode's text to its enum value. Absent or null gives the fallback silently; any other
// unmatched value gives the fallback and an error line. The match is exact, so "Card" is refused
// where "card" is expected, and a number matches nothing because its toString() is empty.
template <class Enum>
Enum named(const QJsonObject& settings, const char* key,
           const std::vector<std::pair<const char*, Enum>>& names, Enum fallback,
           QStringList* errors) {
    const QJsonValue value = settings.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    for (const auto& name : names) {
        if (value.toString() == QLatin1String(name.first))
            return name.second;
    }
    // The list may be null, as it is for fromScenario(), and then the fallback is used without a
    // message.
    if (errors)
        *errors << QStringLiteral("%1: unknown value %2").arg(key, value.toVariant().toString());
    return fallback;
}

// Returns a whole number within low and high, both included, or the fallback. It works in double
// because that holds the whole unsigned 32-bit range, which samvID needs.
double number(const QJsonObject& settings, const char* key, double fallback, double low,
              double high, QStringList* errors) {
    const QJsonValue value = settings.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    const double n = value.toDouble(-1e300);
    // The range test stands before the conversion to qint64, so only a value within the bounds is
    // converted. 2.5 becomes 2, differs from itself and is refused; the text "80" is refused
    // because it is not a JSON number.
    if (!value.isDouble() || n < low || n > high || n != qint64(n)) {
        if (errors)
            *errors << QStringLiteral("%1: not a whole number from %2 to %3")
                           .arg(key)
                           .arg(qint64(low))
                           .arg(qint64(high));
        return fallback;
    }
    return n;
}

// A fresh Push supplies the fallbacks, so an empty object becomes a readCard control message sent
// at login.
Push pushFrom(const QJsonObject& object, QStringList* errors) {
    Push push;
    push.at = named<Push::At>(object, "at",
                              {{"connect", Push::At::Connect},
                               {"login", Push::At::Login},
                               {"bind", Push::At::Bind},
                               {"request", Push::At::Request}},
                              push.at, errors);
    push.send = named<Push::Send>(object, "send",
                                  {{"control", Push::Send::Control},
                                   {"unknownCmd", Push::Send::UnknownCmd},
                                   {"notJson", Push::Send::NotJson},
                                   {"binary", Push::Send::Binary},
                                   {"ping", Push::Send::Ping}},
                                  push.send, errors);
    push.action = object.value("action").toString(push.action);
    return push;
}

// An option's text as the value its scenario key takes.
QJsonValue optionValue(const Setting& setting, const QStringList& texts, QStringList* errors) {
    switch (setting.kind) {
    case Kind::Flag:
        return true;
    case Kind::Text:
        // A repeated option counts once, with its last value.
        return texts.last();
    case Kind::Number: {
        bool ok = false;
        // Base 0 accepts prefixes: 0x41 gives 65, the natural form for a status, but a leading
        // zero means octal, so 010 gives 8.
        const qint64 n = texts.last().toLongLong(&ok, 0);
        if (!ok) {
            *errors << QStringLiteral("--%1: not a number: %2").arg(setting.option, texts.last());
            // A null value tells settingsWithOptions() to keep what the scenario says. Range
            // checks are left to fromJson().
            return QJsonValue();
        }
        return double(n);
    }
    case Kind::Users: {
        QJsonArray users;
        for (const QString& text : texts) {
            // Only the first colon separates, so a password may contain more: "a:b:c" is name a
            // with password b:c. Position 0 would be an empty name and is refused like a missing
            // colon; an empty password is accepted.
            const int colon = text.indexOf(QLatin1Char(':'));
            if (colon <= 0) {
                *errors << QStringLiteral("--%1: expected name:password").arg(setting.option);
                continue;
            }
            users.append(
                QJsonObject{{"name", text.left(colon)}, {"password", text.mid(colon + 1)}});
        }
        return users;
    }
    case Kind::Pushes: {
        QJsonArray pushes;
        for (const QString& text : texts) {
            // "bind:control=stop" splits into at "bind", send "control" and action "stop".
            const int colon = text.indexOf(QLatin1Char(':'));
            const QString what = text.mid(colon + 1);
            const int equals = what.indexOf(QLatin1Char('='));
            // Without an equals sign the position is -1, and left(-1) returns the whole text, so
            // "login:ping" still gives send "ping".
            QJsonObject push{{"at", text.left(colon)}, {"send", what.left(equals)}};
            // "control=" stores an empty action, whereas "control" stores none and later gets the
            // default.
            if (equals >= 0)
                push.insert("action", what.mid(equals + 1));
            if (colon <= 0)
                *errors << QStringLiteral("--%1: expected at:send[=action]").arg(setting.option);
            else
                pushes.append(push);
        }
        return pushes;
    }
    }
    return QJsonValue();
}

} // namespace

Config Config::fromScenario() {
    return fromJson(CardKit::scenarioSection(QStringLiteral("samService")));
}

Config Config::fromJson(const QJsonObject& s, QStringList* errors) {
    // Each field's default doubles as the fallback of its own read below, so the defaults are kept
    // in one place, the struct.
    Config c;
    c.port = quint16(number(s, "port", c.port, 0, 65535, errors));
    // This must come before the two path reads: the build's files are filled in first, and an
    // explicit certificate or key then replaces its own path only.
    if (s.value("tls").toBool()) {
        const QDir dir(testCertificateDir());
        c.certificate = dir.filePath(QStringLiteral("server.pem"));
        c.privateKey = dir.filePath(QStringLiteral("server.key"));
    }
    c.certificate = s.value("certificate").toString(c.certificate);
    c.privateKey = s.value("privateKey").toString(c.privateKey);
    // A given list replaces the default login instead of adding to it, so an empty array leaves no
    // accepted login.
    if (s.contains("users")) {
        c.users.clear();
        for (const QJsonValue& user : s.value("users").toArray())
            c.users << User{user["name"].toString(), user["password"].toString()};
    }
    c.login = named<Login>(
        s, "login", {{"check", Login::Check}, {"refuse", Login::Refuse}, {"silent", Login::Silent}},
        c.login, errors);
    c.refusalCode = int(number(s, "refusalCode", c.refusalCode, 1, 0x7fffffff, errors));
    c.pingMs = int(number(s, "ping", c.pingMs, 0, 0x7fffffff, errors));
    c.units = int(number(s, "units", c.units, 0, 1000, errors));
    c.assign = named<Assign>(s, "assign",
                             {{"unit", Assign::Unit},
                              {"refuse", Assign::Refuse},
                              {"emptyToken", Assign::EmptyToken},
                              {"silent", Assign::Silent}},
                             c.assign, errors);
    c.bind = named<Bind>(
        s, "bind", {{"accept", Bind::Accept}, {"refuse", Bind::Refuse}, {"silent", Bind::Silent}},
        c.bind, errors);
    // The upper bound is the largest unsigned 32-bit value; the default 2147483649 would not fit a
    // signed int.
    c.firstSamvId = quint32(number(s, "samvID", c.firstSamvId, 0, 4294967295.0, errors));
    c.unit = named<Unit>(s, "unit",
                         {{"card", Unit::Card}, {"silent", Unit::Silent}, {"short", Unit::Short}},
                         c.unit, errors);
    c.unitCommands = named<UnitCommands>(s, "unitCommands",
                                         {{"all", UnitCommands::All}, {"auth", UnitCommands::Auth}},
                                         c.unitCommands, errors);
    c.failReplies = int(number(s, "failReplies", c.failReplies, 0, 1000000, errors));
    // Limited to one byte because SamUnit::reply() sends the status as the frame's single sw3
    // byte.
    c.failStatus = int(number(s, "failStatus", c.failStatus, 0, 255, errors));
    c.failAt = named<FailAt>(s, "failAt", {{"end", FailAt::End}, {"request", FailAt::Request}},
                             c.failAt, errors);
    // Negative results are allowed; 0 turns the rejection off.
    c.prereadReject =
        int(number(s, "prereadReject", c.prereadReject, -0x7fffffff, 0x7fffffff, errors));
    c.prereadRejectBatch = int(number(s, "prereadRejectBatch", c.prereadRejectBatch, 1, 6, errors));
    // Batches are numbered from 1 to 6, as in prereadBatches(), so the extra value 0 matches none
    // of them.
    c.dropAfterBatch = int(number(s, "dropAfterBatch", c.dropAfterBatch, 0, 6, errors));
    for (const QJsonValue& push : s.value("pushes").toArray())
        c.pushes << pushFrom(push.toObject(), errors);
    c.delayMs = int(number(s, "delay", c.delayMs, 0, 600000, errors));
    const QString key = s.value("cardKey").toString();
    if (!key.isEmpty()) {
        // fromHex() skips characters that are not hex digits, so "01 02" gives two bytes, and the
        // error appears only when no byte results. The key then stays empty and SamUnit falls back
        // to the default one.
        c.cardKey = QByteArray::fromHex(key.toLatin1());
        if (c.cardKey.isEmpty() && errors)
            *errors << QStringLiteral("cardKey: not hexadecimal");
    }
    c.recordFile = s.value("record").toString();
    c.reportsFile = s.value("reports").toString();
    return c;
}

// Has to run before the parser processes the command line, or it would not know these options.
void addOptions(QCommandLineParser& parser) {
    for (const Setting& setting : Settings) {
        if (setting.valueName)
            parser.addOption({setting.option, setting.help, setting.valueName});
        else
            parser.addOption({setting.option, setting.help});
    }
}

// The settings are taken by value, so the caller's object stays as it was. Unlike in fromJson(),
// the error list is required here: optionValue() writes to it without a null test.
QJsonObject settingsWithOptions(const QCommandLineParser& parser, QJsonObject base,
                                QStringList* errors) {
    for (const Setting& setting : Settings) {
        // Skipping options that were not given lets the scenario's values show through. A switch
        // can only add true, so --tls turns TLS on but cannot turn off a scenario's setting.
        if (!parser.isSet(setting.option))
            continue;
        const QJsonValue value = optionValue(setting, parser.values(setting.option), errors);
        // The value replaces the key as a whole: one --user on the command line drops every login
        // listed in the scenario.
        if (!value.isUndefined() && !value.isNull())
            base.insert(setting.key, value);
    }
    return base;
}

QStringList settingKeys() {
    QStringList keys;
    for (const Setting& setting : Settings)
        keys << QString::fromLatin1(setting.key);
    return keys;
}

QStringList optionNames() {
    QStringList names;
    for (const Setting& setting : Settings)
        names << QString::fromLatin1(setting.option);
    return names;
}

QString testCertificateDir() {
    // The build must define this macro as a string literal, since QStringLiteral is resolved at
    // compile time.
    return QStringLiteral(SAMSERVICE_TLS_DIR);
}

} // namespace SamService
