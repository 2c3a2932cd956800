#pragma once

#include "originpolicy.h"
#include "protocol.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

class IDCardReader;

// The reader thread's side of the bridge: one IDCardReader per connection,
// each scripted through the same meta-object mapping as the plug-in's. All
// reader objects live in this one thread: the card reader is one device that
// serves one operation at a time, and the reader library's process-wide
// tables are filled without locks. The network thread never waits for it.
//
// The three operations run in the reader thread (the network thread queues
// them); each answers with `answered`, carrying the whole message for the page.
class ReaderHost : public QObject {
    Q_OBJECT
public:
    // What each connection's object gets: the site list the connection was
    // admitted by, and the card image quality (0: none).
    ReaderHost(const OriginPolicy& siteList, int cardImageQuality);
    ~ReaderHost() override;

    // Besides the object's own properties the bridge sends this one: the
    // picture of both card faces (Base64 JPEG) of the current card record.
    static constexpr const char* CardImageName = "CardImage";

    // A new object for `connection`, serving a page of `origin`; answers the hello.
    void open(int connection, const QString& origin);
    // Answers with a result or an error; a call gives the devices back afterwards.
    void handle(int connection, const BridgeProtocol::Request& request);
    void close(int connection);

signals:
    // `call`: the answer ends a call (the device is free again).
    void answered(int connection, const QString& message, bool call);

private:
    struct Object;
    BridgeProtocol::State state(Object& object) const;
    QString call(Object& object, const BridgeProtocol::Request& request);
    QString read(Object& object, const BridgeProtocol::Request& request);

    OriginPolicy siteList_;
    int cardImageQuality_;
    std::map<int, std::unique_ptr<Object>> objects_;
};
