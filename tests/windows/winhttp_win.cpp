// The shared reader's Windows transport (WinHttpFrontend) against the simulated SAM service,
// run under wine by run_windows_test.sh, which starts the service on 127.0.0.1 and checks its
// record of the wire afterwards.
//   winhttp_win session URL      log in, PING/PONG, a pushed CONTROL, a request and an
//                                addressed message, then a normal closure
//   winhttp_win refused URL      the service refuses the login
//   winhttp_win silence URL MS   a silent service is aborted after MS
//   winhttp_win unreachable URL  no connection (refused, or a certificate that does not verify)
// Prints one line per step and PASS or FAIL last; the exit code follows it.
#include "servicemessages.h"
#include "winhttpfrontend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace {
using namespace ServiceMessages;

constexpr int StepWaitMs = 15000;

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// The library's log on standard error (a program without a console window would send it to the
// debugger output), for the runner to read.
void logToStderr(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::fputs(qPrintable(message + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

bool waitFor(const std::function<bool()>& done, int ms = StepWaitMs) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// What the front end reported, in order.
struct Reports {
    int connected = 0;
    int disconnected = 0;
    QList<int> errors;
    QList<QJsonObject> messages;

    explicit Reports(WinHttpFrontend& frontend) {
        QObject::connect(&frontend, &FrontEndInterface::signalSocketConnected,
                         [this] { ++connected; });
        QObject::connect(&frontend, &FrontEndInterface::signalSocketDisconnected,
                         [this] { ++disconnected; });
        QObject::connect(&frontend, &FrontEndInterface::signalSocketError,
                         [this](int error) { errors << error; });
        QObject::connect(&frontend, &FrontEndInterface::signalJsonMsgReceived,
                         [this](QJsonObject& obj) { messages << obj; });
    }

    // The first message with this "cmd", waiting for it.
    QJsonObject take(const QString& cmd) {
        QJsonObject found;
        (void)waitFor([&] {
            for (int i = 0; i < messages.size(); ++i) {
                if (messages[i].value(Key::Cmd).toString() == cmd) {
                    found = messages.takeAt(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

QJsonObject openParam(const QString& url, int timeout = 0) {
    QJsonObject param{{OpenKey::CmsUrl, url}};
    if (timeout > 0)
        param.insert(OpenKey::Timeout, timeout);
    return param;
}

// Fails with a line saying why.
struct Failure {
    QString why;
};

void check(bool condition, const QString& why) {
    if (!condition)
        throw Failure{why};
}

void session(const QString& url) {
    WinHttpFrontend frontend;
    Reports reports(frontend);
    frontend.startClient(openParam(url));
    check(waitFor([&] { return reports.connected == 1 || !reports.errors.isEmpty(); }) &&
              reports.connected == 1,
          QStringLiteral("not connected (errors %1)").arg(reports.errors.size()));
    say(QStringLiteral("connected"));

    frontend.sendJsonMessage(loginMessage(QStringLiteral("tester"), QStringLiteral("tester-pass")));
    const QJsonObject login = reports.take(Cmd::LoginAnswer);
    const QString token = login.value(Key::SessionToken).toString();
    check(login.value(Key::ResultCode).toInt(-1) == 0 && !token.isEmpty(),
          QStringLiteral("login not accepted"));
    frontend.setSessionToken(token);
    say(QStringLiteral("logged in"));

    const QJsonObject control = reports.take(Cmd::Control);
    check(control.value(Key::Action).toString() == ReadCardAction,
          QStringLiteral("no pushed CONTROL readCard"));
    say(QStringLiteral("CONTROL readCard received"));

    check(!reports.take(Cmd::Ping).isEmpty(), QStringLiteral("no PING"));
    frontend.sendPong();
    say(QStringLiteral("PING answered"));

    frontend.sendJsonMessage(QJsonObject{{Key::Cmd, Cmd::GetSamvServer}});
    const QJsonObject unit = reports.take(Cmd::GetSamvServerAnswer);
    check(unit.value(Key::ResultCode).toInt(-1) == 0 &&
              !unit.value(Key::DeviceToken).toString().isEmpty(),
          QStringLiteral("no SAM unit assigned"));
    say(QStringLiteral("SAM unit assigned"));

    // An addressed message; the service's record shows its envelope.
    frontend.sendPeerMessage(unit.value(Key::DeviceToken).toString(),
                             QJsonObject{{Key::Type, Type::UnbindSamv}});
    const QJsonObject answer = reports.take(Cmd::Message);
    check(answer.value(Key::Msg).toObject().value(Key::Type).toString() == Type::UnbindSamv,
          QStringLiteral("addressed message unanswered"));
    say(QStringLiteral("addressed message answered"));

    // A second PING proves the watch was restarted and the connection still lives.
    check(!reports.take(Cmd::Ping).isEmpty(), QStringLiteral("no second PING"));
    frontend.sendPong();

    frontend.stopClient();
    check(waitFor([&] { return reports.disconnected == 1; }), QStringLiteral("not disconnected"));
    check(reports.errors.isEmpty(), QStringLiteral("error reports: %1").arg(reports.errors.size()));
    say(QStringLiteral("closed"));
}

void refused(const QString& url) {
    WinHttpFrontend frontend;
    Reports reports(frontend);
    frontend.startClient(openParam(url));
    check(waitFor([&] { return reports.connected == 1; }), QStringLiteral("not connected"));
    frontend.sendJsonMessage(loginMessage(QStringLiteral("tester"), QStringLiteral("tester-pass")));
    const QJsonObject login = reports.take(Cmd::LoginAnswer);
    check(!login.isEmpty(), QStringLiteral("no login answer"));
    check(login.value(Key::ResultCode).toInt(0) != 0 &&
              login.value(Key::SessionToken).toString().isEmpty(),
          QStringLiteral("login accepted by a refusing service"));
    say(QStringLiteral("login refused with %1").arg(login.value(Key::ResultCode).toInt()));
    frontend.stopClient();
    check(waitFor([&] { return reports.disconnected == 1; }), QStringLiteral("not disconnected"));
}

void silence(const QString& url, int timeout) {
    WinHttpFrontend frontend;
    Reports reports(frontend);
    const QDeadlineTimer earliest(timeout - 200);
    frontend.startClient(openParam(url, timeout));
    check(waitFor([&] { return reports.connected == 1; }), QStringLiteral("not connected"));
    check(waitFor([&] { return reports.disconnected == 1; }, timeout + 10000),
          QStringLiteral("a silent service was not aborted"));
    check(earliest.hasExpired(), QStringLiteral("aborted before the timeout"));
    say(QStringLiteral("silent service aborted"));
}

void unreachable(const QString& url) {
    WinHttpFrontend frontend;
    Reports reports(frontend);
    frontend.startClient(openParam(url, 10000));
    check(waitFor([&] { return !reports.errors.isEmpty(); }), QStringLiteral("no error report"));
    check(reports.connected == 0, QStringLiteral("connected"));
    say(QStringLiteral("refused with socket error %1").arg(reports.errors.first()));
}
} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(logToStderr);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const QString url = args.value(2);
    try {
        if (mode == QLatin1String("session"))
            session(url);
        else if (mode == QLatin1String("refused"))
            refused(url);
        else if (mode == QLatin1String("silence"))
            silence(url, args.value(3).toInt());
        else if (mode == QLatin1String("unreachable"))
            unreachable(url);
        else
            throw Failure{QStringLiteral("unknown mode %1").arg(mode)};
    } catch (const Failure& failure) {
        say(QStringLiteral("FAIL: ") + failure.why);
        return 1;
    }
    say(QStringLiteral("PASS"));
    return 0;
}
