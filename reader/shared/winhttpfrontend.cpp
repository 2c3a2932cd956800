#include "winhttpfrontend.h"

#include "readerlog.h"
#include "servicemessages.h"

#include <QAbstractSocket>
#include <QDebug>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <mutex>

namespace {
constexpr USHORT NormalClosure = 1000;
constexpr USHORT MessageTooBig = 1009;
// How long a close handshake may take before the connection is dropped.
constexpr int CloseWaitMs = 3000;
// How long the destructor waits for a connection's thread to end.
constexpr int ThreadEndWaitMs = 2000;
// The handshake's answer may come a little later than the silence watch allows; the watch
// decides, the receive limit only bounds a read that WinHTTP cannot cancel.
constexpr int ReceiveLimitExtraMs = 10000;
constexpr DWORD ReceiveChunk = 16 * 1024;

QString winHttpError(const char* call, DWORD error) {
    QString text;
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"winhttp.dll"), error, 0,
                       reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length && buffer)
        text = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (buffer)
        LocalFree(buffer);
    return QStringLiteral("%1 failed with %2%3")
        .arg(QLatin1String(call))
        .arg(error)
        .arg(text.isEmpty() ? QString() : QStringLiteral(": ") + text);
}

// The socket error the Qt front end reports in the same situation.
int socketError(DWORD error) {
    switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return QAbstractSocket::HostNotFoundError;
    case ERROR_WINHTTP_TIMEOUT:
        return QAbstractSocket::SocketTimeoutError;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return QAbstractSocket::SslHandshakeFailedError;
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return QAbstractSocket::ConnectionRefusedError;
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return QAbstractSocket::RemoteHostClosedError;
    default:
        return QAbstractSocket::NetworkError;
    }
}

std::wstring wide(const QString& text) {
    return text.toStdWString();
}
} // namespace

// One connection: the WinHTTP handles, guarded by a mutex because the owner's thread sends,
// shuts down and aborts while the connection's thread blocks in a receive. The thread holds the
// link (and a reference to this module) until it ends, so an aborted link outlives its owner.
class WinHttpFrontend::Link : public std::enable_shared_from_this<WinHttpFrontend::Link> {
public:
    Link(WinHttpFrontend* owner, const QUrl& url, int timeoutMs)
        : owner_(owner), url_(url), timeoutMs_(timeoutMs) {}

    // Starts the thread; false (with the reason) when none could be made.
    bool start(QString* reason) {
        HMODULE module = nullptr;
        // The thread keeps this library loaded until it ends.
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCWSTR>(&Link::threadMain), &module)) {
            *reason = winHttpError("GetModuleHandleExW", GetLastError());
            return false;
        }
        auto* self = new std::shared_ptr<Link>(shared_from_this());
        self->get()->module_ = module;
        HANDLE thread = CreateThread(nullptr, 0, &Link::threadMain, self, 0, nullptr);
        if (!thread) {
            *reason = winHttpError("CreateThread", GetLastError());
            delete self;
            FreeLibrary(module);
            return false;
        }
        CloseHandle(thread);
        return true;
    }

    // The owner is going: no more reports, and the connection is dropped.
    void detach() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            owner_ = nullptr;
        }
        abort();
    }

    // Drops the connection without a close handshake; the thread ends quietly.
    void abort() {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        closeHandles();
    }

    // Sends one message; dropped when the connection is not open. The send waits until the
    // network takes the message, at most the send limit (the silence time): so nothing piles up
    // for a service that does not read, and a send that fails ends the connection, which the
    // receiving thread then reports.
    void send(WINHTTP_WEB_SOCKET_BUFFER_TYPE type, const QByteArray& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!socket_ || aborted_)
            return;
        const DWORD error = WinHttpWebSocketSend(
            socket_, type, bytes.isEmpty() ? nullptr : const_cast<char*>(bytes.constData()),
            DWORD(bytes.size()));
        if (error != NO_ERROR) {
            qCWarning(readerLog).nospace().noquote()
                << "websocket send: " << winHttpError("WinHttpWebSocketSend", error);
            closeHandles();
        }
    }

    // Starts the close handshake; false when there is no open connection to close.
    bool shutdown(USHORT code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!socket_ || aborted_ || shutdownSent_)
            return false;
        shutdownSent_ = true;
        const DWORD error = WinHttpWebSocketShutdown(socket_, code, nullptr, 0);
        if (error != NO_ERROR && error != ERROR_IO_PENDING) {
            qCWarning(readerLog).nospace().noquote()
                << "websocket close: " << winHttpError("WinHttpWebSocketShutdown", error);
            return false;
        }
        return true;
    }

    bool connected() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return socket_ && !aborted_;
    }

    // Waits up to `ms` for the thread to end.
    bool waitEnded(int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; });
    }

private:
    static DWORD WINAPI threadMain(void* parameter) {
        auto* self = static_cast<std::shared_ptr<Link>*>(parameter);
        HMODULE module = self->get()->module_;
        self->get()->run();
        {
            std::lock_guard<std::mutex> lock(self->get()->mutex_);
            self->get()->done_ = true;
        }
        self->get()->ended_.notify_all();
        delete self;
        FreeLibraryAndExitThread(module, 0);
        return 0;
    }

    void run() {
        const bool secure = url_.scheme() == QLatin1String("wss");
        if (!secure && url_.scheme() != QLatin1String("ws")) {
            reportFailure(QAbstractSocket::ConnectionRefusedError,
                          QStringLiteral("not a ws:// or wss:// address"), false);
            return;
        }
        if (url_.host().isEmpty()) {
            reportFailure(QAbstractSocket::HostNotFoundError,
                          QStringLiteral("no host in the address"), false);
            return;
        }
        const std::wstring host = wide(url_.host());
        const INTERNET_PORT port = INTERNET_PORT(url_.port(secure ? 443 : 80));
        QString target = url_.path(QUrl::FullyEncoded);
        if (target.isEmpty())
            target = QStringLiteral("/");
        if (url_.hasQuery())
            target += QLatin1Char('?') + url_.query(QUrl::FullyEncoded);
        const std::wstring path = wide(target);

        HINTERNET handle = WinHttpOpen(L"VR7400Reader", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (!keep(&session_, handle, "WinHttpOpen"))
            return;
        WinHttpSetTimeouts(handle, 0, timeoutMs_, timeoutMs_, timeoutMs_ + ReceiveLimitExtraMs);
        handle = WinHttpConnect(handle, host.c_str(), port, 0);
        if (!keep(&connect_, handle, "WinHttpConnect"))
            return;
        handle = WinHttpOpenRequest(handle, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
        if (!keep(&request_, handle, "WinHttpOpenRequest"))
            return;
        // No WINHTTP_OPTION_SECURITY_FLAGS: every certificate check stays in force.
        if (!WinHttpSetOption(handle, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
            return fail("WinHttpSetOption", GetLastError(), false);
        if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                0, 0, 0))
            return fail("WinHttpSendRequest", GetLastError(), false);
        if (!WinHttpReceiveResponse(handle, nullptr))
            return fail("WinHttpReceiveResponse", GetLastError(), false);
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return fail("WinHttpQueryHeaders", GetLastError(), false);
        if (status != 101) {
            closeAll();
            reportFailure(
                QAbstractSocket::ConnectionRefusedError,
                QStringLiteral("the service answered the upgrade with HTTP status %1").arg(status),
                false);
            return;
        }
        handle = WinHttpWebSocketCompleteUpgrade(handle, 0);
        if (!keep(&socket_, handle, "WinHttpWebSocketCompleteUpgrade"))
            return;
        {
            // The request handle is not needed once the socket exists.
            std::lock_guard<std::mutex> lock(mutex_);
            if (request_) {
                WinHttpCloseHandle(request_);
                request_ = nullptr;
            }
        }
        report([](WinHttpFrontend* owner) { owner->onConnected(); });
        receiveLoop(handle);
    }

    void receiveLoop(HINTERNET socket) {
        QByteArray message;
        QByteArray chunk(int(ReceiveChunk), Qt::Uninitialized);
        for (;;) {
            DWORD read = 0;
            WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
            const DWORD error =
                WinHttpWebSocketReceive(socket, chunk.data(), ReceiveChunk, &read, &type);
            if (error != NO_ERROR)
                return fail("WinHttpWebSocketReceive", error, true);
            if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
                USHORT code = 0;
                BYTE reason[123];
                DWORD reasonLength = 0;
                if (WinHttpWebSocketQueryCloseStatus(socket, &code, reason, sizeof(reason),
                                                     &reasonLength) != NO_ERROR)
                    code = 0;
                // Answers the service's close frame, or completes the handshake we began.
                shutdown(NormalClosure);
                closeAll();
                report([code](WinHttpFrontend* owner) { owner->onClosed(int(code)); });
                return;
            }
            if (message.size() + qint64(read) > MaxMessageBytes) {
                shutdown(MessageTooBig);
                closeAll();
                reportFailure(QAbstractSocket::DatagramTooLargeError,
                              QStringLiteral("a message from the service exceeds %1 bytes")
                                  .arg(MaxMessageBytes),
                              true);
                return;
            }
            message.append(chunk.constData(), int(read));
            switch (type) {
            case WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE:
                report([text = QString::fromUtf8(message)](WinHttpFrontend* owner) {
                    owner->onTextMessageReceived(text);
                });
                message.clear();
                break;
            case WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE:
                message.clear(); // binary messages from the service are ignored
                break;
            default: // a fragment: the rest follows
                break;
            }
        }
    }

    // Keeps a new handle unless the link was aborted meanwhile; false (reported) when it is null.
    bool keep(HINTERNET* slot, HINTERNET handle, const char* call) {
        if (!handle) {
            fail(call, GetLastError(), false);
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (aborted_) {
            WinHttpCloseHandle(handle);
            return false;
        }
        *slot = handle;
        return true;
    }

    void fail(const char* call, DWORD error, bool wasConnected) {
        if (isAborted())
            return;
        closeAll();
        reportFailure(socketError(error), winHttpError(call, error), wasConnected);
    }

    void reportFailure(int error, const QString& text, bool wasConnected) {
        report([error, text, wasConnected](WinHttpFrontend* owner) {
            owner->onFailed(error, text, wasConnected);
        });
    }

    bool isAborted() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return aborted_;
    }

    void closeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        closeHandles();
    }

    // Innermost first; with mutex_ held.
    void closeHandles() {
        for (HINTERNET* slot : {&socket_, &request_, &connect_, &session_}) {
            if (*slot) {
                WinHttpCloseHandle(*slot);
                *slot = nullptr;
            }
        }
    }

    // Runs `call` on the owner, in the owner's thread, unless the owner is gone, the link was
    // aborted or the owner has replaced it by another.
    template <class Call> void report(Call call) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!owner_ || aborted_)
            return;
        WinHttpFrontend* owner = owner_;
        std::shared_ptr<Link> self = shared_from_this();
        QMetaObject::invokeMethod(
            owner,
            [owner, self, call] {
                if (owner->link == self)
                    call(owner);
            },
            Qt::QueuedConnection);
    }

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool aborted_ = false;
    bool shutdownSent_ = false;
    WinHttpFrontend* owner_;
    const QUrl url_;
    const int timeoutMs_;
    HMODULE module_ = nullptr;
    HINTERNET session_ = nullptr;
    HINTERNET connect_ = nullptr;
    HINTERNET request_ = nullptr;
    HINTERNET socket_ = nullptr;
};

WinHttpFrontend::WinHttpFrontend(QObject* parent)
    : FrontEndInterface(parent), inactivityTimer(new QTimer(this)) {
    inactivityTimer->setSingleShot(true);
    connect(inactivityTimer, &QTimer::timeout, this, &WinHttpFrontend::onSocketTimeout);
}

WinHttpFrontend::~WinHttpFrontend() {
    qCDebug(readerLog).nospace().noquote() << "destroy WebsocketClient start";
    if (link) {
        link->detach();
        // A receive that WinHTTP cannot cancel ends by its own limit; the thread keeps what it
        // needs alive until then.
        (void)link->waitEnded(ThreadEndWaitMs);
        link.reset();
    }
    delete inactivityTimer;
    inactivityTimer = nullptr;
    qCDebug(readerLog).nospace().noquote() << "destroy WebsocketClient end";
}

bool WinHttpFrontend::startClient(const QJsonObject& param) {
    const QString url = param.value(ServiceMessages::OpenKey::CmsUrl).toString();
    const int timeout =
        param.value(ServiceMessages::OpenKey::Timeout).toInt(ServiceMessages::DefaultTimeoutMs);
    qCDebug(readerLog).nospace().noquote() << "WebsocketFrontend::startClient url " << url << " timeout "
                                 << timeout;
    // A connection still open or opening is replaced, not left running beside the new one.
    abortLink();
    link = std::make_shared<Link>(this, QUrl(url, QUrl::TolerantMode), timeout);
    QString reason;
    if (!link->start(&reason)) {
        link.reset();
        qCWarning(readerLog).nospace().noquote()
            << "socket error " << int(QAbstractSocket::SocketResourceError) << "   " << reason;
        emit signalSocketError(QAbstractSocket::SocketResourceError);
        return true;
    }
    inactivityTimer->start(timeout);
    return true;
}

bool WinHttpFrontend::stopClient() {
    inactivityTimer->stop();
    if (link && link->shutdown(NormalClosure)) {
        // The service answers with its close frame; one that does not is dropped.
        const std::weak_ptr<Link> closing = link;
        QTimer::singleShot(CloseWaitMs, this, [this, closing] {
            if (!closing.expired() && link == closing.lock()) {
                abortLink();
                qCDebug(readerLog).nospace().noquote() << "socket disconnected ";
                emit signalSocketDisconnected();
            }
        });
    } else {
        abortLink();
    }
    return true;
}

void WinHttpFrontend::sendMessage(const QByteArray& msg) {
    qCWarning(readerLog).nospace() << "Websocked send binary message " << msg;
    if (link)
        link->send(WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, msg);
}

void WinHttpFrontend::sendJsonMessage(const QJsonObject& obj) {
    if (link)
        link->send(WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                   QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

void WinHttpFrontend::onTextMessageReceived(const QString& message) {
    if (receivedCountsAsLife())
        inactivityTimer->start();
    deliverText(message);
}

void WinHttpFrontend::onSocketTimeout() {
    qCWarning(readerLog).nospace().noquote() << "WebsocketFrontend is timeout ,abort and restart ";
    if (!link)
        return;
    const bool wasConnected = link->connected();
    abortLink();
    if (wasConnected) {
        qCDebug(readerLog).nospace().noquote() << "socket disconnected ";
        emit signalSocketDisconnected();
    } else {
        qCWarning(readerLog).nospace().noquote()
            << "socket error " << int(QAbstractSocket::SocketTimeoutError)
            << "   the connection was not made in time";
        emit signalSocketError(QAbstractSocket::SocketTimeoutError);
    }
}

void WinHttpFrontend::onConnected() {
    emit signalSocketConnected();
}

void WinHttpFrontend::onClosed(int closeCode) {
    link.reset();
    qCDebug(readerLog).nospace().noquote() << "socket disconnected ";
    if (closeCode != NormalClosure)
        qCDebug(readerLog).nospace().noquote() << "close code " << closeCode;
    emit signalSocketDisconnected();
    inactivityTimer->stop();
}

void WinHttpFrontend::onFailed(int error, const QString& text, bool wasConnected) {
    link.reset();
    qCWarning(readerLog).nospace().noquote() << "socket error " << error << "   " << text;
    emit signalSocketError(error);
    if (wasConnected) {
        qCDebug(readerLog).nospace().noquote() << "socket disconnected ";
        emit signalSocketDisconnected();
    }
    inactivityTimer->stop();
}

void WinHttpFrontend::abortLink() {
    if (link) {
        link->abort();
        link.reset();
    }
}
