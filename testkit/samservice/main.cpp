// samservice: the simulated remote SAM service as a program. Prints "listening on URL" first, then
// every read report as it arrives, and all of them again when it ends (SIGINT, SIGTERM).
#include "samservice.h"
// The test kit's scenario (usbemu has a header of the same name).
#include "../cards/scenario.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The handler writes to end 0 and the notifier in quitOnSignals watches end 1. Both stay -1 until
// the socket pair exists.
int signalPipe[2] = {-1, -1};

// Does nothing but write one byte, because write() is among the few calls allowed inside a signal
// handler; Qt calls are not. The odd (void)! keeps compilers quiet about the unused result.
void onSignal(int) {
    const char byte = 1;
    (void)!write(signalPipe[0], &byte, 1);
}

// Ends the event loop on SIGINT and SIGTERM, outside the signal handler.
void quitOnSignals(QCoreApplication& app) {
    // The pair and its notifier come before the handlers, so onSignal never writes to -1. If the
    // pair cannot be made, the signals keep their default action and end the process without the
    // closing list of reports.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}
} // namespace
#else
namespace {
// Without Unix signals no handler is installed, so main can call this on every platform.
void quitOnSignals(QCoreApplication&) {}
} // namespace
#endif

namespace {
void print(const QString& line) {
    // Flushes each line, since stdout is block-buffered when it goes to a pipe, and a program
    // waiting for "listening on" would otherwise not see it in time.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("samservice"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated remote SAM service for the shared reader, on 127.0.0.1 only.\n"
        "It logs clients in, sends PING and expects PONG as a binary frame, assigns and binds\n"
        "SAM units, and each unit reads the card on the client's reader through the client:\n"
        "it sends the two authentication commands, checks the card's keyed answers and the\n"
        "PREREAD batches, and replies with the base message rebuilt from the card's files.\n"
        "Settings come from the \"samService\" object of CARDKIT_SCENARIO; options override\n"
        "them. Prints \"listening on URL\" first, then each read report (SEND_READRESULT)."));
    parser.addHelpOption();
    SamService::addOptions(parser);
    const QCommandLineOption portFile(QStringLiteral("port-file"),
                                      QStringLiteral("Write the port to this file once listening."),
                                      QStringLiteral("file"));
    parser.addOption(portFile);
    // Ends the program by itself for --help and for unknown options, so every option has to be
    // added before this call.
    parser.process(app);

    // Both steps below append to the same list, so one run shows every settings error found. Exit
    // code 2 means bad settings, 1 that the service could not listen.
    QStringList errors;
    const QJsonObject settings = SamService::settingsWithOptions(
        parser, CardKit::scenarioSection(QStringLiteral("samService")), &errors);
    const SamService::Config config = SamService::Config::fromJson(settings, &errors);
    if (!errors.isEmpty()) {
        for (const QString& error : errors)
            std::fprintf(stderr, "samservice: %s\n", qPrintable(error));
        return 2;
    }

    SamService::Service service(config);
    if (!service.start()) {
        std::fprintf(stderr, "samservice: cannot listen: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    print(QStringLiteral("listening on ") + service.url().toString());
    // Comes after start() because with port 0 the real number is known only then. A failed write
    // is reported, but the service goes on.
    if (parser.isSet(portFile)) {
        QFile file(parser.value(portFile));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(service.port())) < 0)
            std::fprintf(stderr, "samservice: cannot write %s\n", qPrintable(file.fileName()));
    }
    // The service stores a report before it emits readReported, so last() is the report just
    // announced.
    QObject::connect(&service, &SamService::Service::readReported, &app,
                     [&service] { print(service.readReports().last().toText()); });
    quitOnSignals(app);
    const int status = app.exec();

    const QList<SamService::ReadReport> reports = service.readReports();
    print(QStringLiteral("read reports: %1").arg(reports.size()));
    for (const SamService::ReadReport& report : reports)
        print(report.toText());
    return status;
}
