// cardread serve: the way a service hall uses the shared reader. The reader stays connected to the
// SAM service, and each time the service asks for a read ("CONTROL" "readCard") the card on the
// reader is read and its record printed, until SIGINT or SIGTERM.
#include "commands.h"
#include "failure.h"
#include "vr7400api.h"

#include "cardfields.h"
#include "photoclaim.h"
#include "photofile.h"
#include "sharedidcardreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <functional>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
constexpr int ReconnectCheckMs = 5000;

#ifdef Q_OS_UNIX
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    (void)!write(signalPipe[0], &byte, 1);
}

// Runs `stop` on SIGINT and SIGTERM, in the event loop rather than in the signal handler.
void onSignals(QObject* context, const std::function<void()>& stop) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, stop);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}
#else
void onSignals(QObject*, const std::function<void()>&) {}
#endif

void say(const QString& line) {
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    out << line << '\n';
    out.flush();
}

void readAndPrint(SharedIdCardReader& reader, bool json, int number) {
    say(QStringLiteral("read request %1").arg(number));
    // An earlier read's photo must not pass for this card's.
    const PhotoClaim photo(reader.getSaveBmpFilePath());
    const int result = reader.readCard();
    if (result != 0) {
        Failure::reader(QStringLiteral("reading the card"), result);
        return;
    }
    const bool photoWritten = photo.written();
    Report record;
    for (int i = 0; i < CardFieldCount; ++i)
        addCardField(CardFields[i], readerField(reader, CardFields[i].index), photoWritten, record);
    record.note(photoFileNote(photo.path(), photoWritten));
    record.print(json);
    std::fflush(stdout);
}
} // namespace

int serveCommand(const Options& options, Report&) {
    if (options.type != VR7400_TYPE_SHARED) {
        Failure::usage(QStringLiteral("serve needs the shared reader (--type 64)"));
        return VR7400_ERR_PARAMETER;
    }
    SharedIdCardReader reader;
    reader.setSaveBmpFilePath(QDir(QDir::tempPath()).absoluteFilePath("vr7400.bmp"));
    const int opened = reader.openDevice(options.param);
    if (opened != 0 && opened != VR7400_ERR_ALREADY_OPEN) {
        Failure::open(options.type, opened);
        return opened;
    }
    int requests = 0;
    QObject::connect(&reader, &SharedIdCardReader::toReadCard, &reader,
                     [&] { readAndPrint(reader, options.json, ++requests); });
    // The connection does not come back by itself: open again while it is down.
    QTimer reconnect;
    bool down = false;
    QObject::connect(&reconnect, &QTimer::timeout, &reader, [&] {
        if (reader.getDeviceStatus() == 0)
            return;
        if (!down)
            say(QStringLiteral("connection to the service lost, reconnecting"));
        down = reader.openDevice(options.param) != 0;
        if (!down)
            say(QStringLiteral("connected again"));
    });
    reconnect.start(ReconnectCheckMs);
    // The reader lets go of its device before the application's quit takes the USB layer down.
    onSignals(&reader, [&] {
        reconnect.stop();
        reader.closeDevice();
        QCoreApplication::quit();
    });
    say(QStringLiteral("waiting for read requests from the service (Ctrl+C ends)"));
    QCoreApplication::exec();
    say(QStringLiteral("%1 read requests served").arg(requests));
    return 0;
}
