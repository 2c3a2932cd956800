#include "cardimagetext.h"
#include "logtext.h"
#include "readerlog.h"
#include "vr7400reader.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>

#include <mutex>

namespace CardImage {

namespace {
struct FontSpec {
    const char* family;
    int points;
    bool antialias;
};
// Indexed by FontRole.
constexpr FontSpec Fonts[] = {
    {"华文细黑", 10, true},     // A
    {"方正黑体简体", 10, true}, // B
    {"华文细黑", 11, true},     // C
    {"OCR-B 10 BT", 12, true},  // D
    {"宋体", 9, false},         // E
};

// Free fonts standing in for the card's families where those are not
// installed (they are Windows fonts). Qt tries them only after the family.
struct Substitute {
    const char* family;
    const char* substitutes[3];
};
constexpr Substitute Substitutes[] = {
    {"华文细黑", {"Noto Sans CJK SC", "WenQuanYi Micro Hei", nullptr}},
    {"方正黑体简体", {"Noto Sans CJK SC", "WenQuanYi Micro Hei", nullptr}},
    {"宋体", {"Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Micro Hei"}},
    {"OCR-B 10 BT", {"OCR B", nullptr, nullptr}},
};

void installSubstitutes() {
    static const bool installed = [] {
        for (const Substitute& entry : Substitutes) {
            const QString family = QString::fromUtf8(entry.family);
            for (const char* substitute : entry.substitutes) {
                if (substitute && !QFont::substitutes(family).contains(substitute))
                    QFont::insertSubstitution(family, QString::fromUtf8(substitute));
            }
        }
        return true;
    }();
    Q_UNUSED(installed);
}

constexpr int AddressLine = 11;

QString withoutLeadingZero(const QString& digits) {
    return QString::number(digits.toInt()); // not a number: 0
}
} // namespace

Texts prepareTexts(const QString& name, const QString& born, const QString& address,
                   const QString& effectedDate, const QString& expiredDate) {
    Texts texts;
    texts.name = name;
    if (!name.isEmpty() && name.size() <= 2)
        texts.name.insert(1, QLatin1Char(' '));
    texts.year = born.left(4);
    texts.month = withoutLeadingZero(born.mid(4, 2));
    texts.day = withoutLeadingZero(born.mid(6, 2));
    texts.address1 = address.left(AddressLine);
    texts.address2 = address.mid(AddressLine, AddressLine);
    texts.address3 = address.mid(2 * AddressLine);
    texts.validity = effectedDate.left(4) + '.' + effectedDate.mid(4, 2) + '.' +
                     effectedDate.mid(6, 2) + '-' + expiredDate.left(4);
    if (expiredDate.size() > 4)
        texts.validity += '.' + expiredDate.mid(4, 2) + '.' + expiredDate.mid(6, 2);
    return texts;
}

QFont font(FontRole role) {
    installSubstitutes();
    const FontSpec& face = Fonts[int(role)];
    QFont font(QString::fromUtf8(face.family), face.points, QFont::Normal, false);
    if (face.antialias)
        font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace CardImage

namespace {
constexpr const char* CanvasResource = ":/res/cardBoth.png";
constexpr QPoint PhotoCorner(216, 36);
constexpr const char* StampFormat = "yyyy/MM/dd HH:mm:ss";
constexpr int DotsPerMeter96Dpi = 3780;

// Pixels of the top-left pixel's colour vanish; every other pixel is opaque.
void clearBackground(QImage& photo) {
    if (photo.isNull())
        return;
    photo = photo.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = photo.pixel(0, 0);
    for (int y = 0; y < photo.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            line[x] = line[x] == key ? 0 : line[x] | 0xFF000000u;
    }
}

// Qt 5 lays out text only through a GUI application's platform fonts: with a
// core application alone (what the C interface creates) drawing text crashes.
bool canDrawText() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The template, decoded once per process (decoding the PNG took about half a
// composition) and shared by every reader, on any thread: callers paint on
// their own copy. A failed load is tried again on the next call, since the
// resource may be registered later.
QImage cardTemplate() {
    static std::mutex mutex;
    static QImage decoded;
    std::lock_guard<std::mutex> lock(mutex);
    if (decoded.isNull()) {
        QImage image(QString::fromLatin1(CanvasResource));
        if (!image.isNull()) {
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Point sizes are meant at 96 dpi, whatever the template file or the
            // platform's screen says, so the faces look the same everywhere.
            image.setDotsPerMeterX(DotsPerMeter96Dpi);
            image.setDotsPerMeterY(DotsPerMeter96Dpi);
            decoded = image;
        }
    }
    return decoded;
}
// The watermark scaled to the canvas width, kept for the next call while the
// file (name, size, time of change) stays the same: readers use one
// watermark again and again, and decoding and scaling it cost as much as all
// the text. A null image when the file cannot be loaded.
QImage scaledWatermark(const QString& path, int width) {
    struct Key {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        int width = 0;
        bool operator==(const Key& other) const {
            return path == other.path && size == other.size && modified == other.modified &&
                   width == other.width;
        }
    };
    static std::mutex mutex;
    static Key cachedKey;
    static QImage cached;

    const QFileInfo file(path);
    const Key key{path, file.size(), file.lastModified(), width};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cached.isNull() && key == cachedKey)
            return cached;
    }
    const QImage watermark(path);
    if (watermark.isNull())
        return QImage();
    const QImage scaled = watermark.scaledToWidth(width, Qt::FastTransformation);
    std::lock_guard<std::mutex> lock(mutex);
    cachedKey = key;
    cached = scaled;
    return scaled;
}
} // namespace

int VR7400Reader::drawCardImg(QImage& photo) {
    using CardImage::FontRole;
    // The template is the resident card's: another kind drawn on it would
    // carry the wrong labels. No picture, rather than a wrong one (nor the
    // previous holder's).
    if (!cardKind.isEmpty()) {
        qCInfo(readerLog).nospace().noquote()
            << "no card image for this kind of card (" << LogText::quoted(cardKind)
            << "): the card image shows resident identity cards only";
        setCardImg(QString());
        return VR7400_ERR_CARD_IMAGE;
    }
    // Before anything is loaded or changed: nothing can be drawn without it.
    if (!canDrawText()) {
        qCWarning(readerLog).nospace().noquote()
            << "card image not drawn: text needs a GUI application object";
        return VR7400_ERR_CARD_IMAGE;
    }
    clearBackground(photo);

    QImage canvas = cardTemplate();
    if (canvas.isNull()) {
        qCWarning(readerLog).nospace().noquote() << "load card back image error ";
        return VR7400_ERR_CARD_IMAGE;
    }
    const int half = canvas.height() / 2;
    const CardImage::Texts texts = CardImage::prepareTexts(getName(), getBorn(), getAddress(),
                                                           getEffectedDate(), getExpiredDate());

    const QString stamp = QDateTime::currentDateTime().toString(QLatin1String(StampFormat));
    qCDebug(readerLog).nospace().noquote() << "current time is " << stamp;

    // Painted in this order: font by font, the time stamps last.
    const struct {
        FontRole font;
        QPoint baselineStart;
        QString text;
    } layout[] = {
        {FontRole::A, {68, 70}, getSexDesc()},    {FontRole::A, {140, 70}, getNationDesc()},
        {FontRole::A, {68, 125}, texts.address1}, {FontRole::A, {68, 143}, texts.address2},
        {FontRole::A, {68, 161}, texts.address3}, {FontRole::A, {140, 386}, getIssuedAt()},
        {FontRole::B, {68, 97}, texts.year},      {FontRole::B, {119, 97}, texts.month},
        {FontRole::B, {150, 97}, texts.day},      {FontRole::B, {140, 414}, texts.validity},
        {FontRole::C, {68, 43}, texts.name},      {FontRole::D, {117, 193}, getCardNo()},
        {FontRole::E, {220, 10}, stamp},          {FontRole::E, {220, half + 10}, stamp},
    };

    QPainter painter(&canvas);
    painter.drawImage(PhotoCorner, photo);
    for (const auto& item : layout) {
        painter.setPen(item.font == FontRole::E ? Qt::red : Qt::black);
        painter.setFont(CardImage::font(item.font));
        painter.drawText(item.baselineStart, item.text);
    }

    const QImage watermark =
        watermarkFile.isEmpty() ? QImage() : scaledWatermark(watermarkFile, canvas.width());
    if (watermark.isNull()) {
        qCInfo(readerLog).nospace().noquote() << "load wm image error ";
    } else {
        painter.drawImage(0, 0, watermark);
        painter.drawImage(0, half, watermark);
    }
    painter.end();

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Any negative quality means the encoder's default (Qt itself takes only -1).
    if (!canvas.save(&buffer, "JPEG", qMax(drawCardImgQuality, -1))) {
        qCCritical(readerLog).nospace().noquote() << "save card image to JPEG error !";
        return VR7400_ERR_CARD_IMAGE;
    }
    setCardImg(QString::fromLatin1(jpeg.toBase64()));
    return 0;
}
