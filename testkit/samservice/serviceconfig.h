#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace SamService {

// Accepted login.
struct User {
    QString name;
    QString password;
};

// A message the service sends unasked when an event happens on a connection.
struct Push {
    enum class At { Connect, Login, Bind, Request };
    enum class Send { Control, UnknownCmd, NotJson, Binary, Ping };
    At at = At::Login;
    Send send = Send::Control;
    QString action = QStringLiteral("readCard"); // of Control
};

// What the simulated service does; every field has a scenario key and a command-line option
// (listed in samservice.h and by `samservice --help`).
struct Config {
    enum class Login { Check, Refuse, Silent };
    enum class Assign { Unit, Refuse, EmptyToken, Silent };
    enum class Bind { Accept, Refuse, Silent };
    enum class Unit { Card, Silent, Short };
    enum class UnitCommands { All, Auth };
    enum class FailAt { End, Request };

    quint16 port = 0;
    QString certificate; // PEM; with privateKey: wss
    QString privateKey;
    QList<User> users = {{QStringLiteral("tester"), QStringLiteral("tester-pass")}};
    Login login = Login::Check;
    int refusalCode = 1;
    int pingMs = 15000;
    int units = 2;
    Assign assign = Assign::Unit;
    Bind bind = Bind::Accept;
    // Above the signed 32-bit range, so that a client keeping it signed is caught.
    quint32 firstSamvId = 2147483649u;
    Unit unit = Unit::Card;
    UnitCommands unitCommands = UnitCommands::All;
    int failReplies = 0;
    int failStatus = 0x41;
    FailAt failAt = FailAt::End;
    int prereadReject = 0;
    int prereadRejectBatch = 1;
    int dropAfterBatch = 0;
    QList<Push> pushes;
    int delayMs = 0;
    QByteArray cardKey; // empty: the test kit's card key
    QString recordFile;
    QString reportsFile;

    bool tls() const { return !certificate.isEmpty() && !privateKey.isEmpty(); }

    // From the "samService" object of the scenario (CARDKIT_SCENARIO).
    static Config fromScenario();
    // From settings in the scenario's form; `errors` receives a line per unusable value (which
    // keeps its default).
    static Config fromJson(const QJsonObject& settings, QStringList* errors = nullptr);
};

// The program's options, one per scenario key.
void addOptions(QCommandLineParser& parser);
// `base` (scenario settings) with the options given on the command line laid over it.
QJsonObject settingsWithOptions(const QCommandLineParser& parser, QJsonObject base,
                                QStringList* errors);
// The scenario keys and their options, in the order of the help text.
QStringList settingKeys();
QStringList optionNames();

// Where the build keeps the test authority and the server certificate it signed.
QString testCertificateDir();

} // namespace SamService
