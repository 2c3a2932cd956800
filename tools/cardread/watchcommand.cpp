// cardread watch: the loop a desk program runs all day. It opens the reader
// (and keeps looking for it while there is none), reads the card on it, and
// prints one line per event as it happens: the reader came, a card was
// presented, the card was taken away, the reader was lost. Unplugging the
// reader and plugging it back in is one "lost" and one "connected" line.
#include "cardfields.h"
#include "commands.h"
#include "failure.h"
#include "photoclaim.h"

#include "vr7400api.h"
#include "vr7400reader.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QThread>

#include <QDeadlineTimer>

#include <csignal>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {
volatile std::sig_atomic_t stopRequested = 0;

// The reader is not there or stopped answering (no reader, timeout, transfer
// error): close it and look for it again. Anything else is about the card.
bool readerGone(int result) {
    return result == VR7400_ERR_OPEN_PORT || result == VR7400_ERR_TIMEOUT ||
           result == VR7400_ERR_TRANSFER;
}

#if defined(Q_OS_UNIX)
// The stop signals also write to this pipe, so that a pause sleeps until its
// time is up or a signal came, without waking in between.
int stopPipe[2] = {-1, -1};

void requestStop(int) {
    stopRequested = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
    errno = saved;
}

void setUpStop() {
    if (pipe(stopPipe) == 0) {
        for (int fd : stopPipe) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
}

// Waits `ms`, or less when asked to stop.
void pause(int ms) {
    QDeadlineTimer deadline(ms);
    while (!stopRequested && !deadline.hasExpired()) {
        pollfd stop{stopPipe[0], POLLIN, 0};
        if (poll(&stop, stopPipe[0] < 0 ? 0 : 1, int(deadline.remainingTime())) > 0)
            return;
    }
}
#else
void requestStop(int) {
    stopRequested = 1;
}

void setUpStop() {
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
}

// Waits `ms`, or less when asked to stop.
void pause(int ms) {
    constexpr int Slice = 20;
    for (int waited = 0; waited < ms && !stopRequested; waited += Slice)
        QThread::msleep(unsigned(qMin(Slice, ms - waited)));
}
#endif

class Events {
public:
    Events(bool json, int limit) : json_(json), limit_(limit), out_(stdout) {
        out_.setCodec("UTF-8");
    }
    bool done() const { return limit_ > 0 && printed_ >= limit_; }

    void print(const QString& event, const QString& text, QJsonObject details = {}) {
        const QString time = QDateTime::currentDateTime().toString(Qt::ISODate);
        if (json_) {
            details.insert("event", event);
            details.insert("time", time);
            out_ << QJsonDocument(details).toJson(QJsonDocument::Compact) << '\n';
        } else {
            out_ << time << ' ' << terminalText(text) << '\n';
        }
        out_.flush();
        ++printed_;
    }
    void printResult(const QString& event, const QString& text, int code) {
        const QString message = VR7400Reader::errorCodeDecription(code);
        print(event, QStringLiteral("%1: %2 %3").arg(text).arg(code).arg(message),
              {{"code", code}, {"message", message}});
    }

private:
    const bool json_;
    const int limit_;
    int printed_ = 0;
    QTextStream out_;
};

QString textField(int index) {
    QByteArray bytes;
    fetchCardField(index, &bytes);
    return QString::fromLocal8Bit(bytes);
}

QJsonObject cardRecord(bool photoWritten) {
    Report record;
    for (int i = 0; i < CardFieldCount; ++i) {
        QByteArray bytes;
        if (fetchCardField(CardFields[i].index, &bytes) == 0)
            addCardField(CardFields[i], bytes, photoWritten, record);
    }
    return record.toJson();
}
} // namespace

int watchCommand(const Options& options, Report&) {
    setUpStop();

    const QByteArray param = options.param.toUtf8();
    Events events(options.json, options.events);
    bool connected = false;
    bool waitingShown = false;
    bool cardPresent = false;
    QString lastCardNo;
    while (!stopRequested && !events.done()) {
        if (!connected) {
            const int opened = VR7400_OpenDevice(options.type, param.constData());
            if (opened == VR7400_OK || opened == VR7400_ERR_ALREADY_OPEN) {
                connected = true;
                cardPresent = false;
                events.print("connected", QStringLiteral("reader connected"));
                continue;
            }
            if (!readerGone(opened)) {
                Failure::open(options.type, opened);
                return opened;
            }
            if (!waitingShown)
                events.printResult("waiting", QStringLiteral("waiting for a reader"), opened);
            waitingShown = true;
            pause(options.interval);
            continue;
        }
        QByteArray photoPath;
        fetchCardField(10, &photoPath);
        const PhotoClaim photo(QString::fromLocal8Bit(photoPath));
        const int read = VR7400_ReadCard();
        if (read == 0) {
            const QString cardNo = textField(5);
            if (!cardPresent || cardNo != lastCardNo)
                events.print("card", QStringLiteral("card %1 %2").arg(cardNo, textField(0)),
                             {{"card", cardRecord(photo.written())}});
            cardPresent = true;
            lastCardNo = cardNo;
        } else if (readerGone(read)) {
            VR7400_CloseDevice();
            connected = false;
            waitingShown = true; // the "lost" line says it
            events.printResult("lost", QStringLiteral("reader lost"), read);
        } else if (cardPresent) {
            cardPresent = false;
            events.print("removed", QStringLiteral("card removed"));
        }
        pause(options.interval);
    }
    if (connected)
        VR7400_CloseDevice();
    return 0;
}
