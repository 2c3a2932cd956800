/*
 * Runs a WebSocket server on the loopback address, gives each accepted connection a ClientSession
 * and owns what the sessions share: the unit pool, the samvID counter, the message record, the
 * read reports and the protocol errors. Sessions and units belong to the service's thread, and
 * calls that reach them from elsewhere go through inServiceThread(). Getters copy their values
 * under a mutex. Code that changes those values holds the mutex only for the change and emits its
 * signal afterwards, so that a slot may call a getter.
 */
#include "samservice.h"

#include "clientsession.h"
#include "messagerecord.h"
#include "samunit.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

namespace SamService {

namespace {
// PEM data is tried as an EC key first, then as RSA, because QSslKey must be told the algorithm
// and is null when it does not fit.
bool loadKey(const QString& path, QSslKey* key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pem = file.readAll();
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        *key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!key->isNull())
            return true;
    }
    return false;
}
} // namespace

Service::Service(QObject* parent) : Service(Config::fromScenario(), parent) {}

Service::Service(const Config& config, QObject* parent)
    : QObject(parent), config_(config), record_(new MessageRecord) {}

Service::~Service() {
    // Sessions, server and units have to be deleted in the thread they live in while its event
    // loop still runs, hence before quit(). wait() makes sure the thread has ended before thread_
    // destroys the QThread object.
    if (thread_) {
        inServiceThread([this] {
            stop();
            // Closed sessions waiting for their deferred deletion go in their own thread too.
            qDeleteAll(findChildren<ClientSession*>(QString(), Qt::FindDirectChildrenOnly));
            qDeleteAll(units_);
            units_.clear();
        });
        thread_->quit();
        thread_->wait();
    } else {
        stop();
        qDeleteAll(units_);
    }
}

// The direct call is needed when already in the service's thread, where a blocking queued call
// would wait for itself forever. From another thread the service's event loop must be running, or
// the caller stays blocked.
void Service::inServiceThread(const std::function<void()>& work) {
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

// Works once per service, and not with a parent, because Qt cannot move an object that has one to
// another thread. If start() fails the thread keeps running until the destructor ends it.
bool Service::startInThread() {
    if (thread_ || parent())
        return false;
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("samservice"));
    moveToThread(thread_.get());
    thread_->start();
    bool started = false;
    inServiceThread([this, &started] { started = start(); });
    return started;
}

// Stops first, so it also serves as a restart: old sessions are gone even if the new start fails.
// Works on a copy of the settings taken under the lock.
bool Service::start() {
    stop();
    const Config config = this->config();
    QWebSocketServer* server = new QWebSocketServer(
        QStringLiteral("samservice"),
        config.tls() ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    QString error;
    if (config.tls()) {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(config.certificate);
        QSslKey key;
        if (chain.isEmpty()) {
            error = QStringLiteral("no certificate in %1").arg(config.certificate);
        } else if (!loadKey(config.privateKey, &key)) {
            error = QStringLiteral("no private key in %1").arg(config.privateKey);
        } else {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setLocalCertificateChain(chain);
            ssl.setPrivateKey(key);
            // Clients are not asked for a certificate of their own.
            ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(ssl);
        }
    }
    // Loopback only: the service is never reachable from another machine.
    if (error.isEmpty() && !server->listen(QHostAddress::LocalHost, config.port))
        error = server->errorString();
    // The reason is kept for errorString(), and server_ stays null because it is set only after
    // listening succeeds.
    if (!error.isEmpty()) {
        delete server;
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
        return false;
    }
    // Opened only once the server listens. A record file that cannot be opened gives a warning but
    // does not stop the service, and entries are still kept in memory.
    if (!record_->setFile(config.recordFile))
        qWarning().nospace().noquote()
            << "samservice: cannot write the record to " << config.recordFile;
    connect(server, &QWebSocketServer::newConnection, this, &Service::onNewConnection);
    connect(server, &QWebSocketServer::serverError, this, [](QWebSocketProtocol::CloseCode code) {
        qInfo().nospace() << "samservice: refused a connection, " << code;
    });
    server_ = server;
    nextSamvId_ = config.firstSamvId;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Asks the server for the port, since a configured 0 lets the system choose. The block
        // ends before url() is called below, because url() locks the same mutex, which is not
        // recursive.
        port_ = server->serverPort();
        tls_ = config.tls();
        error_.clear();
    }
    qInfo().nospace().noquote() << "samservice: listening on " << url().toString();
    return true;
}

// Runs in the calling thread, which should be the service's own; the destructor takes care of that
// for a service with its own thread.
void Service::stop() {
    const QList<ClientSession*> sessions = sessions_;
    sessions_.clear();
    for (ClientSession* session : sessions) {
        // Cuts the closed signal off first, so deleting a session cannot lead into
        // onSessionClosed(), and no clientDisconnected is emitted for it.
        session->disconnect(this);
        delete session;
    }
    // Comes after the sessions, because the sockets they use are children of the server and are
    // deleted with it.
    delete server_;
    server_ = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = 0;
    clientCount_ = 0;
}

bool Service::isListening() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_ != 0;
}

// Uses the tls_ noted at start rather than config_, which setConfig() may have changed since.
// Empty while not listening.
QUrl Service::url() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (port_ == 0)
        return QUrl();
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "wss" : "ws").arg(port_));
}

quint16 Service::port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

QString Service::errorString() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

Config Service::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

// Port and certificate changes wait for the next start(), which is where they are read. The rest
// of the settings are replaced at once.
void Service::setConfig(const Config& config) {
    inServiceThread([this, config] {
        // Compared before config_ is overwritten. The counter restarts only when firstSamvId
        // itself changes, so an unrelated change does not hand out the same samvIDs again.
        const bool newSamvIds = config.firstSamvId != config_.firstSamvId;
        const bool newRecord = config.recordFile != config_.recordFile;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            config_ = config;
        }
        if (newSamvIds)
            nextSamvId_ = config.firstSamvId;
        if (newRecord)
            record_->setFile(config.recordFile);
        for (ClientSession* session : sessions_)
            session->restartPing();
    });
}

QList<QJsonObject> Service::record() const {
    return record_->entries();
}

QList<QJsonObject> Service::messages(const QString& direction, const QString& kind) const {
    QList<QJsonObject> found;
    for (const QJsonObject& entry : record_->entries()) {
        // Events have no "dir", and payloads that are not JSON objects have no "message", so both
        // are left out.
        if (entry.value("dir").toString() != direction || !entry.contains("message"))
            continue;
        const QJsonObject message = entry.value("message").toObject();
        if (kind.isEmpty() || message.value("cmd").toString() == kind ||
            message.value("msg").toObject().value("type").toString() == kind)
            found << message;
    }
    return found;
}

QList<ReadReport> Service::readReports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

QStringList Service::protocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocolErrors_;
}

int Service::clientCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientCount_;
}

void Service::clear() {
    // The record has its own mutex, so it is cleared before this one is taken.
    record_->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
    protocolErrors_.clear();
}

template <class Work> void Service::eachSession(Work work) {
    inServiceThread([this, work] {
        // Goes through a copy, because the work may close a session and onSessionClosed() then
        // changes sessions_. The pointers stay valid meanwhile, as that method uses deleteLater().
        for (ClientSession* session : QList<ClientSession*>(sessions_))
            work(session);
    });
}

void Service::sendControl(const QString& action) {
    sendJson(QJsonObject{{"cmd", "CONTROL"}, {"action", action}});
}

void Service::sendJson(const QJsonObject& message) {
    eachSession([message](ClientSession* session) {
        if (session->isLoggedIn())
            session->sendJson(message);
    });
}

void Service::sendText(const QString& text, int frameSize) {
    eachSession([text, frameSize](ClientSession* session) {
        if (session->isLoggedIn())
            session->sendText(text, frameSize);
    });
}

void Service::sendBinary(const QByteArray& bytes) {
    eachSession([bytes](ClientSession* session) {
        if (session->isLoggedIn())
            session->sendBinary(bytes);
    });
}

void Service::sendPing() {
    eachSession([](ClientSession* session) { session->sendPing(); });
}

void Service::dropClients() {
    eachSession([](ClientSession* session) { session->drop(); });
}

void Service::closeClients(int code) {
    eachSession([code](ClientSession* session) { session->close(code); });
}

void Service::onNewConnection() {
    // One signal can stand for several waiting connections, so all pending ones are taken.
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Messages go out as they are due, not held for the client's acknowledgement (Nagle), so
        // that a configured delay is the only one added. The TCP sockets are the server's own
        // children (the WebSocket server offers no option for this).
        for (QAbstractSocket* tcp : server_->findChildren<QAbstractSocket*>()) {
            // All peers share the loopback address here, so the port alone tells which TCP socket
            // belongs to this WebSocket.
            if (tcp->peerPort() == socket->peerPort())
                tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        // Numbers start at 1 and are not reused, which leaves 0 free to mark a unit without an
        // owner in acquireUnit().
        const int id = nextClient_++;
        ClientSession* session = new ClientSession(this, socket, id);
        connect(session, &ClientSession::closed, this, &Service::onSessionClosed);
        sessions_ << session;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++clientCount_;
        }
        // Emitted after the lock is released, so a slot can call clientCount().
        emit clientConnected(id);
    }
}

void Service::onSessionClosed(int client) {
    for (ClientSession* session : sessions_) {
        if (session->id() == client) {
            sessions_.removeOne(session);
            // Deleted later because the session is still inside its own closed signal. The break
            // is needed too, as removing the item invalidates the loop's iterators.
            session->deleteLater();
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clientCount_ = sessions_.size();
    }
    emit clientDisconnected(client);
}

// Gives out the first free unit and creates units only on demand. With a limit of 2 and unit 1
// taken, i reaches 1, which equals the list's size, so unit 2 is created and assigned. When both
// are taken the result is null. Units beyond a lowered limit stay in the list but are not given
// out.
SamUnit* Service::acquireUnit(int client) {
    for (int i = 0; i < config_.units; ++i) {
        if (i == units_.size())
            units_ << new SamUnit(i + 1, config_, this);
        if (units_.at(i)->owner() == 0) {
            units_.at(i)->assign(client);
            return units_.at(i);
        }
    }
    return nullptr;
}

quint32 Service::nextSamvId() {
    // Returns the value before counting up, so the first binding gets firstSamvId itself.
    return nextSamvId_++;
}

// The signal carries the stored entry, with its number and time and with the masking already
// applied to "message".
void Service::recordMessage(int client, bool incoming, bool binary, const QByteArray& payload) {
    const QJsonObject entry = record_->add(
        client, incoming ? MessageRecord::Direction::In : MessageRecord::Direction::Out,
        binary ? MessageRecord::Frame::Binary : MessageRecord::Frame::Text, payload);
    emit messageRecorded(entry);
}

void Service::recordEvent(int client, const QString& event, int closeCode) {
    emit messageRecorded(record_->addEvent(client, event, closeCode));
}

void Service::addReport(const ReadReport& report) {
    const QString reportsFile = config_.reportsFile;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before readReported is emitted, because a slot may fetch the newest report
        // through readReports(), as the samservice program does.
        reports_ << report;
    }
    if (!reportsFile.isEmpty()) {
        QFile file(reportsFile);
        // Opened anew for each report and closed at the end of the block, so each line is in the
        // file before the signal goes out.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QJsonDocument(report.toJson()).toJson(QJsonDocument::Compact) + '\n');
    }
    qInfo().noquote() << "samservice:" << report.toText();
    emit readReported(report.toJson());
}

void Service::addProtocolError(int client, const QString& text) {
    // The text is inserted last, so a "%1" inside it is not taken for a marker: client 3 with "bad
    // %1" gives "client 3: bad %1".
    const QString line = QStringLiteral("client %1: %2").arg(client).arg(text);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        protocolErrors_ << line;
    }
    qWarning().noquote() << "samservice: protocol error:" << line;
    emit protocolError(line);
}

} // namespace SamService
