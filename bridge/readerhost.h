#pragma once

#include "originpolicy.h"
#include "protocol.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <map>
#include <memory>
#include <set>

class IDCardReader;
class VR7400HidReader;
class VR7400Reader;
class VR7400ReaderSdt;

// The reader thread's side of the bridge: one IDCardReader per connection,
// each scripted through the same meta-object mapping as the plug-in's, all
// using the host's one pair of readers. All of it lives in this one thread:
// the card reader is one device that serves one operation at a time, and the
// reader library's process-wide tables are filled without locks. The network
// thread never waits for it.
//
// The maker's reader stays open between calls, whichever connection makes
// them, so a call pays neither the open nor the security module's checks,
// however long a clerk waits between two cards. It is held while a connection
// whose call used it stays, and closed `idleCloseMs` after the last of them
// left (other programs may then open it), on a result that says it is gone
// or unusable, and when the host goes. With `idleCloseMs` 0 it is closed
// right after every call instead.
//
// The three operations run in the reader thread (the network thread queues
// them); each answers with `answered`, carrying the whole message for the page.
class ReaderHost : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultIdleCloseMs = 5000;

    // What each connection's object gets: the site list the connection was
    // admitted by, and the card image quality (0: none).
    ReaderHost(const OriginPolicy& siteList, int cardImageQuality,
               int idleCloseMs = DefaultIdleCloseMs);
    ~ReaderHost() override;

    // Besides the object's own properties the bridge sends this one: the
    // picture of both card faces (Base64 JPEG) of the connection's card
    // record, composed on the first read of it for that record and kept. It
    // travels when a page reads it, in ReadCard's answer unless the call
    // names it "onRequest", and in another call's answer only when it was
    // emptied (no reader).
    static constexpr const char* CardImageName = "CardImage";
    // And this one: why the settings' reader type was refused at the last
    // call, so that a page tells its user to mend the settings rather than
    // to plug the reader in; empty when the reader type is understood.
    static constexpr const char* ReaderSetupName = "ReaderSetup";

    // Changes how long the reader stays after the last connection that used it left.
    void setIdleCloseMs(int ms) { idleClose_.setInterval(ms); }
    // A new object for `connection`, serving a page of `origin`; answers the hello.
    void open(int connection, const QString& origin);
    // Answers with a result or an error.
    void handle(int connection, const BridgeProtocol::Request& request);
    void close(int connection);

signals:
    // `call`: the answer ends a call (the device is free again).
    void answered(int connection, const QString& message, bool call);
    // The readers were closed: other programs may open the device now.
    void readersClosed();

private:
    struct Object;
    BridgeProtocol::State liveState(Object& object) const;
    QString cardImage(Object& object);
    QString call(Object& object, const BridgeProtocol::Request& request);
    QString read(Object& object, const BridgeProtocol::Request& request);
    void closeReaders();
    // Holds the reader for `connection` when its call left it open.
    void afterCall(int connection);

    OriginPolicy siteList_;
    int cardImageQuality_;
    VR7400HidReader* usbReader_;
    VR7400ReaderSdt* sdtReader_;
    VR7400Reader* composer_;
    QTimer idleClose_;
    std::map<int, std::unique_ptr<Object>> objects_;
    std::set<int> readerUsers_; // connections whose calls used the open maker's reader
};
