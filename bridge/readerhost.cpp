#include "readerhost.h"

#include "idcardreader.h"
#include "scriptobject.h"
#include "vr7400hidreader.h"
#include "vr7400readersdt.h"

#include <QDebug>
#include <QImage>

namespace {
// The maker's reader, able to compose a card image on an empty record: the
// first composition in a process loads the fonts, about 100 ms that the first
// page's read should not wait for.
class UsbReader : public VR7400HidReader {
public:
    using VR7400HidReader::VR7400HidReader;
    void composeOnce() {
        QImage photo(102, 126, QImage::Format_RGB32);
        photo.fill(Qt::white);
        drawCardImg(photo);
        setCardImg(QString());
    }
};

// The properties that are not the card record: the object's own ICCID and the
// reader's ID. All others change only with a read of this connection's.
bool followsReader(const QString& name) {
    return name == QLatin1String("iccidnum") || name == QLatin1String("CardReaderId") ||
           name == QLatin1String(ReaderHost::ReaderSetupName);
}
} // namespace

// The readers are shared, and with them the card record: every connection
// keeps the values its own calls produced, and its page sees only those.
struct ReaderHost::Object {
    explicit Object(IDCardReader* object) : reader(object), map(object) {}
    std::unique_ptr<IDCardReader> reader;
    Script::ObjectMap map;
    QVariantMap values; // by property name, CardImage included
};

ReaderHost::ReaderHost(const OriginPolicy& siteList, int cardImageQuality, int idleCloseMs)
    : siteList_(siteList), cardImageQuality_(cardImageQuality),
      usbReader_(new UsbReader(this)), sdtReader_(new VR7400ReaderSdt(this)),
      idleClose_(this) {
    usbReader_->setDrawCardImgQuality(cardImageQuality_);
    sdtReader_->setDrawCardImgQuality(cardImageQuality_);
    idleClose_.setSingleShot(true);
    idleClose_.setInterval(idleCloseMs);
    connect(&idleClose_, &QTimer::timeout, this, &ReaderHost::closeReaders);
    // Delivered in the reader thread once it runs, before any page's request.
    if (cardImageQuality_ > 0)
        QMetaObject::invokeMethod(
            this, [this] { static_cast<UsbReader*>(usbReader_)->composeOnce(); },
            Qt::QueuedConnection);
}

ReaderHost::~ReaderHost() {
    objects_.clear();
    closeReaders();
}

void ReaderHost::closeReaders() {
    usbReader_->closeDevice();
    sdtReader_->closeDevice();
    emit readersClosed();
}

void ReaderHost::open(int connection, const QString& origin) {
    auto object = std::make_unique<Object>(new IDCardReader(usbReader_, sdtReader_));
    object->reader->setPageOrigin(origin);
    object->reader->setSiteList(siteList_);
    object->reader->setCardImageQuality(cardImageQuality_);
    const BridgeProtocol::State state = liveState(*object);
    for (int i = 0; i < state.names.size(); ++i)
        object->values.insert(state.names.at(i), state.values.at(i));
    const QString hello =
        BridgeProtocol::hello(object->map.className(), object->map.methodNames(), state);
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

BridgeProtocol::State ReaderHost::liveState(Object& object) const {
    BridgeProtocol::State state;
    for (const QString& name : object.map.propertyNames()) {
        state.names << name;
        state.values << object.map.read(name).value;
    }
    state.names << QLatin1String(CardImageName);
    state.values << object.reader->cardImage();
    state.names << QLatin1String(ReaderSetupName);
    state.values << object.reader->readerTypeProblem();
    return state;
}

QString ReaderHost::call(Object& object, const BridgeProtocol::Request& request) {
    const Script::Outcome outcome = object.map.call(request.member, request.arguments);
    // The sdtapi readers are opened per call; the maker's reader waits for the next one.
    sdtReader_->closeDevice();
    idleClose_.start();
    if (!outcome.ok())
        return BridgeProtocol::error(request.id, BridgeProtocol::fromOutcome(outcome));

    const bool readCard = request.member == QLatin1String("ReadCard");
    // As in the plug-in: a successful read replaces the record, no reader empties it,
    // anything else leaves it as this connection last saw it.
    const bool takeRecord =
        !object.reader->readerChosen() || (readCard && outcome.value == QStringLiteral("0"));
    const BridgeProtocol::State live = liveState(object);
    BridgeProtocol::State sent;
    for (int i = 0; i < live.names.size(); ++i) {
        const QString& name = live.names.at(i);
        QVariant& kept = object.values[name];
        const bool image = name == QLatin1String(CardImageName);
        const bool changed = takeRecord || followsReader(name) ? kept != live.values.at(i) : false;
        if (changed)
            kept = live.values.at(i);
        // The card image is large: it travels with a read, or when it changed.
        if (image && !readCard && !changed)
            continue;
        sent.names << name;
        sent.values << kept;
    }
    return BridgeProtocol::result(request.id, outcome.value, &sent);
}

QString ReaderHost::read(Object& object, const BridgeProtocol::Request& request) {
    const auto kept = object.values.constFind(request.member);
    if (kept != object.values.constEnd())
        return BridgeProtocol::result(request.id, kept.value());
    const Script::Outcome outcome = object.map.read(request.member);
    if (!outcome.ok())
        return BridgeProtocol::error(request.id, BridgeProtocol::fromOutcome(outcome));
    return BridgeProtocol::result(request.id, outcome.value);
}
