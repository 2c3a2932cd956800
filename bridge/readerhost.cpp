#include "readerhost.h"

#include "idcardreader.h"
#include "scriptobject.h"

#include <QDebug>

struct ReaderHost::Object {
    explicit Object(IDCardReader* object) : reader(object), map(object) {}
    std::unique_ptr<IDCardReader> reader;
    Script::ObjectMap map;
};

ReaderHost::ReaderHost(const OriginPolicy& siteList, int cardImageQuality)
    : siteList_(siteList), cardImageQuality_(cardImageQuality) {}

ReaderHost::~ReaderHost() = default;

void ReaderHost::open(int connection, const QString& origin) {
    auto object = std::make_unique<Object>(new IDCardReader);
    object->reader->setPageOrigin(origin);
    object->reader->setSiteList(siteList_);
    object->reader->setCardImageQuality(cardImageQuality_);
    const QString hello =
        BridgeProtocol::hello(object->map.className(), object->map.methodNames(), state(*object));
    objects_[connection] = std::move(object);
    emit answered(connection, hello, false);
}

void ReaderHost::handle(int connection, const BridgeProtocol::Request& request) {
    const auto found = objects_.find(connection);
    const bool isCall = request.kind == BridgeProtocol::Request::Kind::Call;
    if (found == objects_.end()) {
        // Closed before its request came up; nobody waits for the answer.
        emit answered(connection, QString(), isCall);
        return;
    }
    emit answered(connection,
                  isCall ? call(*found->second, request) : read(*found->second, request), isCall);
}

void ReaderHost::close(int connection) {
    objects_.erase(connection);
}

BridgeProtocol::State ReaderHost::state(Object& object) const {
    BridgeProtocol::State state;
    for (const QString& name : object.map.propertyNames()) {
        state.names << name;
        state.values << object.map.read(name).value;
    }
    state.names << QLatin1String(CardImageName);
    state.values << object.reader->cardImage();
    return state;
}

QString ReaderHost::call(Object& object, const BridgeProtocol::Request& request) {
    const Script::Outcome outcome = object.map.call(request.member, request.arguments);
    // Another connection's object may want the reader next.
    object.reader->releaseDevices();
    if (!outcome.ok())
        return BridgeProtocol::error(request.id, BridgeProtocol::fromOutcome(outcome));
    const BridgeProtocol::State after = state(object);
    return BridgeProtocol::result(request.id, outcome.value, &after);
}

QString ReaderHost::read(Object& object, const BridgeProtocol::Request& request) {
    if (request.member == QLatin1String(CardImageName))
        return BridgeProtocol::result(request.id, object.reader->cardImage());
    const Script::Outcome outcome = object.map.read(request.member);
    if (!outcome.ok())
        return BridgeProtocol::error(request.id, BridgeProtocol::fromOutcome(outcome));
    return BridgeProtocol::result(request.id, outcome.value);
}
