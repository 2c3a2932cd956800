#include "nativehost.h"

#include "jsontext.h"
#include "lockfolder.h"
#include "logtext.h"
#include "protocol.h"
#include "readerhost.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLockFile>

#include <mutex>
#include <thread>

using namespace BridgeProtocol;

namespace {
// A tab's connection in ReaderHost's terms (tab 0: the one page of a host started for it alone).
int connectionOf(int tab) {
    return tab + 1;
}
// The most tabs one browser profile's worker numbers; a number beyond is a wrong message.
constexpr double MaxTab = 1e9;
// With several tabs the reader is kept as the bridge keeps it: while a tab that used it stays.
constexpr int SharedIdleCloseMs = 5000;

constexpr const char* LockFileName = "cardbridge-reader.lock";
} // namespace

// The input thread's way to the host: the host may be gone while the thread
// still waits for input, which it never is told about.
struct NativeHost::Inbox {
    std::mutex mutex;
    NativeHost* host = nullptr;
};

NativeHost::NativeHost(const OriginPolicy& sites, int cardImageQuality, QIODevice* output,
                       QObject* parent, QThread* sharedThread)
    : QObject(parent), sites_(sites), output_(output), sharedThread_(sharedThread),
      inbox_(std::make_shared<Inbox>()) {
    inbox_->host = this;
    const LockFolder::Place place = LockFolder::find();
    if (place.folder.isEmpty())
        lockProblem_ = place.problem;
    else
        lockPath_ = QDir(place.folder).filePath(QLatin1String(LockFileName));
    if (!lockPath_.isEmpty())
        deviceLock_ = std::make_unique<QLockFile>(lockPath_);
    readerThread_.setObjectName(QStringLiteral("card reader"));
    // A host of one page: every tab has a process of its own, so the reader is given back right
    // after each call, and the lock with it, so that another tab's host finds the device free
    // once it has the lock. A host of tabs keeps it longer (received()).
    host_ = new ReaderHost(sites_, cardImageQuality, 0);
    host_->moveToThread(sharedThread_ ? sharedThread_ : &readerThread_);
    connect(host_, &ReaderHost::answered, this, &NativeHost::answered);
    connect(host_, &ReaderHost::readersClosed, this, &NativeHost::readersClosed);
    if (!sharedThread_) {
        connect(&readerThread_, &QThread::finished, host_, &QObject::deleteLater);
        readerThread_.start();
    }
}

NativeHost::~NativeHost() {
    {
        std::lock_guard<std::mutex> lock(inbox_->mutex);
        inbox_->host = nullptr;
    }
    // A call still running ends first: the device is never dropped mid-exchange.
    if (sharedThread_) {
        ReaderHost* host = host_;
        QMetaObject::invokeMethod(
            sharedThread_->eventDispatcher(), [host] { delete host; },
            Qt::BlockingQueuedConnection);
        return;
    }
    readerThread_.quit();
    readerThread_.wait();
}

void NativeHost::readFrom(int input) {
    // A detached thread: a blocking read cannot be interrupted portably, and
    // the process may end while it waits.
    std::thread([inbox = inbox_, input] {
        QFile in;
        if (!in.open(input, QIODevice::ReadOnly | QIODevice::Unbuffered,
                     QFileDevice::DontCloseHandle)) {
            std::lock_guard<std::mutex> lock(inbox->mutex);
            if (NativeHost* host = inbox->host)
                QMetaObject::invokeMethod(
                    host, [host] { host->inputEnded(NativeFraming::ReadStatus::Failed); },
                    Qt::QueuedConnection);
            return;
        }
        for (;;) {
            QByteArray message;
            const NativeFraming::ReadStatus status =
                NativeFraming::readFrame(in, &message, MaxIncomingBytes);
            std::lock_guard<std::mutex> lock(inbox->mutex);
            NativeHost* host = inbox->host;
            if (!host)
                return;
            if (status == NativeFraming::ReadStatus::Frame) {
                QMetaObject::invokeMethod(
                    host, [host, message] { host->received(message); }, Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(
                    host, [host, status] { host->inputEnded(status); }, Qt::QueuedConnection);
                return;
            }
        }
    }).detach();
}

void NativeHost::received(const QByteArray& message) {
    if (ending_)
        return;
    // Parsed once: the origin check and the request read the same document.
    QString jsonError;
    const QJsonDocument document = JsonText::parse(message, &jsonError);
    const bool isObject = document.isObject();
    const QJsonObject object = document.object();
    const QString origin = object.value(QLatin1String("origin")).toString();
    const QJsonValue tabValue = object.value(QLatin1String("tab"));
    const double tabNumber = tabValue.toDouble(-1);
    const bool tabbed = !tabValue.isUndefined();
    if (tabbed && (tabNumber < 1 || tabNumber > MaxTab || tabNumber != double(int(tabNumber)))) {
        send(error(QJsonValue::Null, badMessage(QStringLiteral("\"tab\" must be a whole "
                                                                "number from 1"))));
        return;
    }
    const int tab = tabbed ? int(tabNumber) : 0;
    if (!mode_) {
        // The first message says how the extension talks to this host: the tabs of a browser
        // profile over one port (the reader then kept between their calls), or one page.
        mode_ = tabbed ? Mode::Tabs : Mode::OnePage;
        if (tabbed) {
            ReaderHost* target = host_;
            QMetaObject::invokeMethod(
                target, [target] { target->setIdleCloseMs(SharedIdleCloseMs); },
                Qt::QueuedConnection);
        }
    } else if (isObject && tabbed != (*mode_ == Mode::Tabs)) {
        send(error(QJsonValue::Null, badMessage(QStringLiteral("every message names its tab, "
                                                                "or none does"))));
        return;
    }
    if (!isObject && *mode_ == Mode::Tabs) {
        send(error(QJsonValue::Null, parse(document, jsonError).error));
        return;
    }
    if (tabbed && object.value(QLatin1String("close")).toBool()) {
        closeTab(tab);
        return;
    }
    const auto found = tabs_.find(tab);
    if (found == tabs_.end()) {
        if (!isObject || !sites_.allows(origin)) {
            qWarning().noquote() << "cardbridge refuses a page: origin not allowed:"
                                 << LogText::quoted(origin);
            refuse(tab, QStringLiteral("OriginNotAllowed"),
                   QStringLiteral("this page may not use the card reader"));
            return;
        }
        tabs_[tab] = origin;
        qInfo().noquote() << "cardbridge native messaging serves a page of"
                          << LogText::quoted(origin);
        ReaderHost* target = host_;
        const int connection = connectionOf(tab);
        QMetaObject::invokeMethod(
            target, [target, connection, origin] { target->open(connection, origin); },
            Qt::QueuedConnection);
        // The opening message may carry the first request too.
        if (!object.contains(QLatin1String("call")) && !object.contains(QLatin1String("get")))
            return;
    } else if (isObject && origin != found->second) {
        qWarning().noquote() << "cardbridge ends native messaging: a request of"
                             << LogText::quoted(origin) << "on the connection of"
                             << LogText::quoted(found->second);
        refuse(tab, QStringLiteral("OriginChanged"),
               QStringLiteral("a connection serves the page it was opened for only"));
        return;
    }
    dispatch(tab, parse(document, jsonError));
}

void NativeHost::closeTab(int tab) {
    if (tabs_.erase(tab) == 0)
        return;
    ReaderHost* target = host_;
    const int connection = connectionOf(tab);
    QMetaObject::invokeMethod(
        target, [target, connection] { target->close(connection); }, Qt::QueuedConnection);
}

void NativeHost::dispatch(int tab, const Parsed& parsed) {
    if (!parsed.ok) {
        qInfo().noquote() << "cardbridge native messaging: a wrong request:" << parsed.error.code;
        send(error(parsed.request.id, parsed.error), tab);
        return;
    }
    const Request& request = parsed.request;
    const int connection = connectionOf(tab);
    if (request.kind == Request::Kind::Call) {
        if (gate_.holder() != 0) {
            send(error(request.id,
                       busy(gate_.holder() == connection
                                ? QStringLiteral("the reader is still busy with this page's last "
                                                 "call; call again when it has answered")
                                : QStringLiteral("the reader is busy with another page's call; "
                                                 "try again in a moment"))),
                 tab);
            return;
        }
        if (!deviceLock_) {
            // Logged once per host; every call gets the same answer.
            if (!lockProblem_.isEmpty())
                qWarning().noquote() << "cardbridge native messaging has no private folder for "
                                        "the reader's lock:"
                                     << lockProblem_;
            lockProblem_.clear();
            send(error(request.id,
                       Error{ErrorKind::Internal, QStringLiteral("NoLockFolder"),
                             QStringLiteral("the reader cannot be reserved: no folder that only "
                                            "this user can write (XDG_RUNTIME_DIR)")}),
                 tab);
            return;
        }
        QString busyText;
        if (!lockDevice(&busyText)) {
            send(error(request.id, busy(busyText)), tab);
            return;
        }
        gate_.tryAcquire(connection);
        // The member's name only: arguments and answers may be personal data.
        qInfo().noquote() << "cardbridge native messaging calls"
                          << (request.member.size() <= 64 ? LogText::quoted(request.member)
                                                          : QStringLiteral("(a long name)"));
    }
    ReaderHost* target = host_;
    QMetaObject::invokeMethod(
        target, [target, connection, request] { target->handle(connection, request); },
        Qt::QueuedConnection);
}

bool NativeHost::lockDevice(QString* busyText) {
    // Still ours when this page calls again before its last call's reader was closed.
    if (deviceLock_->isLocked() || deviceLock_->tryLock(0))
        return true;
    if (deviceLock_->error() == QLockFile::LockFailedError) {
        *busyText = QStringLiteral("the reader is busy with another page's call; try again in "
                                   "a moment");
    } else {
        qWarning().noquote() << "cardbridge cannot take the reader's lock file"
                             << QDir::toNativeSeparators(lockPath_);
        *busyText = QStringLiteral("the reader cannot be reserved for this page's call");
    }
    return false;
}

void NativeHost::answered(int connection, const QString& message, bool call) {
    if (call && gate_.holder() == connection)
        gate_.release();
    if (!message.isEmpty() && !ending_)
        send(message, connection - 1);
    if (ending_ && gate_.holder() == 0)
        emit finished(exitCode_);
}

void NativeHost::readersClosed() {
    // A call that came in meanwhile keeps the lock; its own close gives it back.
    if (gate_.holder() == 0 && deviceLock_)
        deviceLock_->unlock();
}

void NativeHost::send(const QString& message, int tab) {
    QByteArray bytes = message.toUtf8();
    // Every message is a JSON object: its tab goes first, without parsing a card image again.
    if (tab > 0 && bytes.startsWith('{'))
        bytes.insert(1, "\"tab\":" + QByteArray::number(tab) + ',');
    for (const QByteArray& frame : NativeFraming::outgoing(bytes)) {
        if (output_->write(frame) != frame.size()) {
            qWarning().noquote() << "cardbridge native messaging: the browser takes no more "
                                    "messages:"
                                 << output_->errorString();
            finish(1);
            return;
        }
    }
}

void NativeHost::refuse(int tab, const QString& code, const QString& text) {
    send(error(QJsonValue::Null, Error{ErrorKind::Input, code, text}), tab);
    // A host of one page ends with it; a tab's refusal ends that tab only.
    if (tab == 0)
        finish(1);
    else
        closeTab(tab);
}

void NativeHost::inputEnded(NativeFraming::ReadStatus status) {
    switch (status) {
    case NativeFraming::ReadStatus::TooLarge:
        qWarning().noquote() << "cardbridge ends native messaging after a message over"
                             << MaxIncomingBytes << "bytes";
        refuse(0, QStringLiteral("TooLarge"),
               QStringLiteral("a message is at most %1 bytes").arg(MaxIncomingBytes));
        return;
    case NativeFraming::ReadStatus::Truncated:
        qWarning().noquote() << "cardbridge native messaging: the input ended inside a message";
        finish(1);
        return;
    case NativeFraming::ReadStatus::Failed:
        qWarning().noquote() << "cardbridge native messaging: the input cannot be read";
        finish(1);
        return;
    case NativeFraming::ReadStatus::End:
    case NativeFraming::ReadStatus::Frame:
        break;
    }
    qInfo().noquote() << "cardbridge native messaging: the browser closed the connection";
    finish(exitCode_);
}

void NativeHost::finish(int exitCode) {
    if (ending_)
        return;
    ending_ = true;
    exitCode_ = exitCode;
    if (gate_.holder() == 0)
        QMetaObject::invokeMethod(
            this, [this] { emit finished(exitCode_); }, Qt::QueuedConnection);
}
