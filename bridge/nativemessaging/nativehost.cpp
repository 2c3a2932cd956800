#include "nativehost.h"

#include "jsontext.h"
#include "logtext.h"
#include "protocol.h"
#include "readerhost.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

#include <mutex>
#include <thread>

using namespace BridgeProtocol;

namespace {
// The one connection a host serves, in ReaderHost's terms.
constexpr int Connection = 1;

QString lockPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("cardbridge-reader.lock"));
}
} // namespace

// The input thread's way to the host: the host may be gone while the thread
// still waits for input, which it never is told about.
struct NativeHost::Inbox {
    std::mutex mutex;
    NativeHost* host = nullptr;
};

NativeHost::NativeHost(const OriginPolicy& sites, int cardImageQuality, QIODevice* output,
                       QObject* parent)
    : QObject(parent), sites_(sites), output_(output),
      deviceLock_(std::make_unique<QLockFile>(lockPath())), inbox_(std::make_shared<Inbox>()) {
    inbox_->host = this;
    readerThread_.setObjectName(QStringLiteral("card reader"));
    // Each tab's host is a process of its own: the reader is given back right after each call,
    // and the lock with it, so that another tab's host finds the device free once it has the lock.
    host_ = new ReaderHost(sites_, cardImageQuality, 0);
    host_->moveToThread(&readerThread_);
    connect(&readerThread_, &QThread::finished, host_, &QObject::deleteLater);
    connect(host_, &ReaderHost::answered, this, &NativeHost::answered);
    connect(host_, &ReaderHost::readersClosed, this, &NativeHost::readersClosed);
    readerThread_.start();
}

NativeHost::~NativeHost() {
    {
        std::lock_guard<std::mutex> lock(inbox_->mutex);
        inbox_->host = nullptr;
    }
    // A call still running ends first: the device is never dropped mid-exchange.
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
    const QJsonDocument document = JsonText::parse(message);
    const bool isObject = document.isObject();
    const QJsonObject object = document.object();
    const QString origin = object.value(QLatin1String("origin")).toString();
    if (origin_.isEmpty()) {
        if (!isObject || !sites_.allows(origin)) {
            qWarning().noquote() << "cardbridge refuses a page: origin not allowed:"
                                 << LogText::quoted(origin);
            // The extension starts a host only for the sites the administrator gave it,
            // so naming the origin and the setting tells such a site nothing new.
            refuse(QStringLiteral("OriginNotAllowed"),
                   isObject && !origin.isEmpty()
                       ? QStringLiteral("%1 may not use the card reader: [Bridge] allowedOrigins in "
                                        "IDCardReaderConfig.ini does not list it")
                             .arg(origin.left(200))
                       : QStringLiteral("this page may not use the card reader"));
            return;
        }
        origin_ = origin;
        qInfo().noquote() << "cardbridge native messaging serves a page of"
                          << LogText::quoted(origin_);
        ReaderHost* target = host_;
        const QString admitted = origin_;
        QMetaObject::invokeMethod(
            target, [target, admitted] { target->open(Connection, admitted); },
            Qt::QueuedConnection);
        // The opening message may carry the first request too.
        if (!object.contains(QLatin1String("call")) && !object.contains(QLatin1String("get")))
            return;
    } else if (isObject && origin != origin_) {
        qWarning().noquote() << "cardbridge ends native messaging: a request of"
                             << LogText::quoted(origin) << "on the connection of"
                             << LogText::quoted(origin_);
        refuse(QStringLiteral("OriginChanged"),
               QStringLiteral("a connection serves the page it was opened for only"));
        return;
    }
    dispatch(message);
}

void NativeHost::dispatch(const QByteArray& message) {
    const Parsed parsed = parse(QString::fromUtf8(message));
    if (!parsed.ok) {
        qInfo().noquote() << "cardbridge native messaging: a wrong request:" << parsed.error.code;
        send(error(parsed.request.id, parsed.error));
        return;
    }
    const Request& request = parsed.request;
    if (request.kind == Request::Kind::Call) {
        if (gate_.holder() != 0) {
            send(error(request.id, busy(QStringLiteral("the reader is still busy with this "
                                                       "page's last call; call again when it "
                                                       "has answered"))));
            return;
        }
        QString busyText;
        if (!lockDevice(&busyText)) {
            send(error(request.id, busy(busyText)));
            return;
        }
        gate_.tryAcquire(Connection);
        // The member's name only: arguments and answers may be personal data.
        qInfo().noquote() << "cardbridge native messaging calls"
                          << (request.member.size() <= 64 ? LogText::quoted(request.member)
                                                          : QStringLiteral("(a long name)"));
    }
    ReaderHost* target = host_;
    QMetaObject::invokeMethod(
        target, [target, request] { target->handle(Connection, request); }, Qt::QueuedConnection);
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
                             << QDir::toNativeSeparators(lockPath());
        *busyText = QStringLiteral("the reader cannot be reserved for this page's call");
    }
    return false;
}

void NativeHost::answered(int, const QString& message, bool call) {
    if (call && gate_.holder() == Connection)
        gate_.release();
    if (!message.isEmpty() && !ending_)
        send(message);
    if (ending_ && gate_.holder() == 0)
        emit finished(exitCode_);
}

void NativeHost::readersClosed() {
    // A call that came in meanwhile keeps the lock; its own close gives it back.
    if (gate_.holder() == 0)
        deviceLock_->unlock();
}

void NativeHost::send(const QString& message) {
    for (const QByteArray& frame : NativeFraming::outgoing(message.toUtf8())) {
        if (output_->write(frame) != frame.size()) {
            qWarning().noquote() << "cardbridge native messaging: the browser takes no more "
                                    "messages:"
                                 << output_->errorString();
            finish(1);
            return;
        }
    }
}

void NativeHost::refuse(const QString& code, const QString& text) {
    send(error(QJsonValue::Null, Error{ErrorKind::Input, code, text}));
    finish(1);
}

void NativeHost::inputEnded(NativeFraming::ReadStatus status) {
    switch (status) {
    case NativeFraming::ReadStatus::TooLarge:
        qWarning().noquote() << "cardbridge ends native messaging after a message over"
                             << MaxIncomingBytes << "bytes";
        refuse(QStringLiteral("TooLarge"),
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
