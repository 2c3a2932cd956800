#pragma once

#include "callgate.h"
#include "nativeframing.h"
#include "originpolicy.h"
#include "protocol.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <map>
#include <memory>
#include <optional>

class QIODevice;
class QLockFile;
class ReaderHost;

// The native messaging host: one browser extension's connection, over the
// browser's framing on standard input and output, for the tabs of a browser
// profile (every message names its "tab", a number the extension's worker
// gives; {"tab": n, "close": true} ends one) or for one page (no "tab").
// Each tab has its own origin check, object and record, as a bridge's
// connection has; with tabs the reader is kept as the bridge keeps it. Requests
// and answers are the bridge's message format, version 1, served by the
// bridge's ReaderHost with one IDCardReader for the connection's lifetime.
//
// Every request carries "origin", the page's origin as the browser told the
// extension (a page cannot set it). The first message opens the connection:
// its origin must be allowed, else the host answers "OriginNotAllowed" and
// ends; the answer to it is the hello. A later message of another origin ends
// the connection ("OriginChanged"). Each host is a process of its own, so a
// lock file in a folder only this user can write (LockFolder) makes calls of
// all hosts take turns (without one, calls are refused: "NoLockFolder"); a call while another runs is answered "busy". The lock is held from
// a call until the reader is closed after it, so the next host finds the
// device free.
class NativeHost : public QObject {
    Q_OBJECT
public:
    // A request is far smaller; a bigger message ends the connection.
    static constexpr qint64 MaxIncomingBytes = 64 * 1024 + 4096;

    // `output` carries framed messages only. `sharedThread`, when given, runs the page's requests
    // instead of a thread of the host's own: a running thread that outlives the host (a driver
    // in this process, such as the fuzz target, serves one connection after another on it).
    NativeHost(const OriginPolicy& sites, int cardImageQuality, QIODevice* output,
               QObject* parent = nullptr, QThread* sharedThread = nullptr);
    ~NativeHost() override;

    // Starts reading messages from the file descriptor `input` in a thread of
    // its own; the host finishes when the input ends.
    void readFrom(int input);

    // What readFrom's thread hands to the host's thread, queued, in order: each message, then
    // how the input ended. A driver in this process (the fuzz target) frames its bytes with
    // NativeFraming::readFrame and hands them over the same way.
    void received(const QByteArray& message);
    void inputEnded(NativeFraming::ReadStatus status);

signals:
    // After the input ended or the connection was refused, once no call runs.
    void finished(int exitCode);

private:
    struct Inbox;
    enum class Mode { OnePage, Tabs };
    void dispatch(int tab, const BridgeProtocol::Parsed& parsed);
    void closeTab(int tab);
    bool lockDevice(QString* busyText);
    void answered(int connection, const QString& message, bool call);
    void readersClosed();
    // `tab` is named in the message when the host serves tabs (0: none).
    void send(const QString& message, int tab = 0);
    // Tab 0 (a host of one page): the host ends after the answer.
    void refuse(int tab, const QString& code, const QString& text);
    void finish(int exitCode);

    OriginPolicy sites_;
    QIODevice* output_;
    QThread readerThread_;
    QThread* sharedThread_;
    ReaderHost* host_ = nullptr;
    CallGate gate_;
    std::unique_ptr<QLockFile> deviceLock_; // null without a private folder for it
    QString lockPath_;
    QString lockProblem_; // why there is no lock, until logged
    std::shared_ptr<Inbox> inbox_;
    std::optional<Mode> mode_; // set by the first message
    std::map<int, QString> tabs_; // the admitted origin of each open tab (0: the one page)
    bool ending_ = false;
    int exitCode_ = 0;
};
