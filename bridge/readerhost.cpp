#include "readerhost.h"

#include "idcardreader.h"
#include "scriptobject.h"
#include "vr7400hidreader.h"
#include "vr7400readersdt.h"

#include <QDebug>
#include <QImage>

#include <optional>

namespace {
// What a card image is composed from: the record of one successful read.
struct Record {
    QString name, sex, nation, born, address, cardNo, issuedAt, effected, expired;
    QByteArray photo;   // as read from the card, when the reader keeps it
    QString photoJpeg;  // else the record's picture (Base64 JPEG)
};

Record recordOf(const VR7400Reader& reader) {
    return {reader.getName(),     reader.getSex(),          reader.getNation(),
            reader.getBorn(),     reader.getAddress(),      reader.getCardNo(),
            reader.getIssuedAt(), reader.getEffectedDate(), reader.getExpiredDate(),
            reader.getPicData(),  reader.getPicture()};
}

// Composes the picture of both card faces from a kept record, when a page
// asks for it: a reader of no device of its own, whose record is set from the
// kept one. The first composition in a process loads the fonts, about 100 ms
// that the first page's request should not wait for (warmUp).
class CardImageComposer : public VR7400Reader {
public:
    explicit CardImageComposer(int quality, QObject* parent) : VR7400Reader(parent) {
        setDrawCardImgQuality(quality);
    }
    QString compose(const Record& record) {
        setName(record.name);
        setSex(record.sex);
        setNation(record.nation);
        setBorn(record.born);
        setAddress(record.address);
        setCardNo(record.cardNo);
        setIssuedAt(record.issuedAt);
        setEffectedDate(record.effected);
        setExpiredDate(record.expired);
        setCardImg(QString());
        if (!record.photo.isEmpty()) {
            parsePicInfo(record.photo); // decodes the photo and composes
        } else {
            QImage photo = QImage::fromData(QByteArray::fromBase64(record.photoJpeg.toLatin1()));
            if (!photo.isNull())
                drawCardImg(photo);
        }
        return getCardImg();
    }
    void warmUp() {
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
    QVariantMap values; // by property name, the card image apart
    std::unique_ptr<Record> record; // of the last successful read; null: none
    std::optional<QString> cardImage; // composed from it; none yet: composed when asked
};

ReaderHost::ReaderHost(const OriginPolicy& siteList, int cardImageQuality, int idleCloseMs)
    : siteList_(siteList), cardImageQuality_(cardImageQuality),
      usbReader_(new VR7400HidReader(this)), sdtReader_(new VR7400ReaderSdt(this)),
      composer_(new CardImageComposer(cardImageQuality, this)), idleClose_(this) {
    // The readers compose no card image at a read: it is composed when a page asks for it.
    idleClose_.setSingleShot(true);
    idleClose_.setInterval(idleCloseMs);
    connect(&idleClose_, &QTimer::timeout, this, &ReaderHost::closeReaders);
    // Delivered in the reader thread once it runs, before any page's request.
    if (cardImageQuality_ > 0)
        QMetaObject::invokeMethod(
            this, [this] { static_cast<CardImageComposer*>(composer_)->warmUp(); },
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
    BridgeProtocol::State state = liveState(*object);
    for (int i = 0; i < state.names.size(); ++i)
        object->values.insert(state.names.at(i), state.values.at(i));
    object->cardImage = QString();
    // Announced where it stood before the bridge's own setup property.
    state.names.insert(state.names.size() - 1, QLatin1String(CardImageName));
    state.values.insert(state.values.size() - 1, QString());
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
    if (!isCall) {
        emit answered(connection, read(*found->second, request), false);
        return;
    }
    const QString answer = call(*found->second, request);
    afterCall(connection);
    emit answered(connection, answer, true);
}

void ReaderHost::afterCall(int connection) {
    if (idleClose_.interval() == 0) {
        idleClose_.start();
        return;
    }
    if (usbReader_->isOpen())
        readerUsers_.insert(connection);
    if (readerUsers_.empty())
        idleClose_.start();
    else
        idleClose_.stop();
}

void ReaderHost::close(int connection) {
    objects_.erase(connection);
    if (readerUsers_.erase(connection) > 0 && readerUsers_.empty())
        idleClose_.start();
}

BridgeProtocol::State ReaderHost::liveState(Object& object) const {
    BridgeProtocol::State state;
    for (const QString& name : object.map.propertyNames()) {
        state.names << name;
        state.values << object.map.read(name).value;
    }
    state.names << QLatin1String(ReaderSetupName);
    state.values << object.reader->readerTypeProblem();
    return state;
}

QString ReaderHost::cardImage(Object& object) {
    if (!object.cardImage)
        object.cardImage = object.record && cardImageQuality_ > 0
                               ? static_cast<CardImageComposer*>(composer_)->compose(*object.record)
                               : QString();
    return *object.cardImage;
}

QString ReaderHost::call(Object& object, const BridgeProtocol::Request& request) {
    const Script::Outcome outcome = object.map.call(request.member, request.arguments);
    // The sdtapi readers are opened per call; the maker's reader waits for the next one.
    sdtReader_->closeDevice();
    if (!outcome.ok())
        return BridgeProtocol::error(request.id, BridgeProtocol::fromOutcome(outcome));

    const bool readCard = request.member == QLatin1String("ReadCard");
    // As in the plug-in: a successful read replaces the record, no reader empties it,
    // anything else leaves it as this connection last saw it.
    const VR7400Reader* chosen = object.reader->chosenReader();
    const bool takeRecord = !chosen || (readCard && outcome.value == QStringLiteral("0"));
    const BridgeProtocol::State live = liveState(object);
    BridgeProtocol::State sent;
    for (int i = 0; i < live.names.size(); ++i) {
        const QString& name = live.names.at(i);
        QVariant& kept = object.values[name];
        if (takeRecord || followsReader(name))
            kept = live.values.at(i);
        sent.names << name;
        sent.values << kept;
    }

    // The card image is large, and composing it takes time: a new record's is composed when
    // first asked for. It travels with a read for a page that does not ask for it by itself,
    // else only when it was emptied.
    const bool hadImage = !object.cardImage || !object.cardImage->isEmpty();
    if (takeRecord) {
        object.record.reset(chosen ? new Record(recordOf(*chosen)) : nullptr);
        object.cardImage.reset();
    }
    const bool onRequest = request.onRequest.contains(QLatin1String(CardImageName));
    const bool emptied = takeRecord && !chosen && hadImage;
    if ((readCard && !onRequest) || emptied) {
        sent.names << QLatin1String(CardImageName);
        sent.values << cardImage(object);
    }
    return BridgeProtocol::result(request.id, outcome.value, &sent);
}

QString ReaderHost::read(Object& object, const BridgeProtocol::Request& request) {
    if (request.member == QLatin1String(CardImageName))
        return BridgeProtocol::result(request.id, cardImage(object));
    const auto kept = object.values.constFind(request.member);
    if (kept != object.values.constEnd())
        return BridgeProtocol::result(request.id, kept.value());
    const Script::Outcome outcome = object.map.read(request.member);
    if (!outcome.ok())
        return BridgeProtocol::error(request.id, BridgeProtocol::fromOutcome(outcome));
    return BridgeProtocol::result(request.id, outcome.value);
}
