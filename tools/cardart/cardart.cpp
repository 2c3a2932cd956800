// Draws our own artwork for the card image: the blank template of both card
// faces (cardBoth.png), those of the other card kinds (cardForeigner.png for
// the 2017 foreign permanent resident ID card, cardPermit.png for the
// residence permit for Hong Kong, Macao and Taiwan residents) and the
// watermark (wm.png). Usage: cardart OUT_DIR
//
// Label positions follow the places where the composer draws the values
// (baseline left ends, canvas pixels): name 68,43; sex 68,70; nation 140,70;
// birth 68/119/150,97; address 68,125..161; card number 117,193; photo
// 216,36 (102 x 126); issuing authority 140,386; validity 140,414.
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>

namespace {
constexpr QSize CanvasSize(338, 437);
constexpr QSize WatermarkSize(424, 271);
const QColor Paper(Qt::white);
const QColor LabelBlue(0x2F, 0x6D, 0xA8);
const QColor TitleInk(0x22, 0x2A, 0x33);
const QColor Watermark(0x7D, 0x6E, 0xF0, 110);
const QString Sans = QStringLiteral("Noto Sans CJK SC");

QFont labelFont(int pixels, int weight = QFont::Normal, qreal spacing = 0) {
    QFont font(Sans);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    if (spacing > 0)
        font.setLetterSpacing(QFont::PercentageSpacing, 100 + 100 * spacing / pixels);
    return font;
}

// Fine interlaced waves, the security print of a card, in our own drawing.
void drawWaves(QPainter& p, const QRectF& face, const QColor& colour, int count, qreal phase) {
    p.save();
    p.setPen(QPen(colour, 0.6));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        QPainterPath path;
        const qreal base = face.top() + (i + 0.5) * face.height() / count;
        for (qreal x = face.left(); x <= face.right(); x += 1.5) {
            const qreal y =
                base + 4.0 * qSin(x / 17.0 + i * 0.45 + phase) + 2.0 * qSin(x / 7.0 - i * 0.3);
            if (x == face.left())
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.drawPath(path);
    }
    p.restore();
}

// A spirograph rosette.
void drawRosette(QPainter& p, QPointF centre, qreal radius, const QColor& colour) {
    p.save();
    p.setPen(QPen(colour, 0.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    const qreal R = radius, r = radius * 0.36, d = radius * 0.52;
    for (int step = 0; step <= 3600; ++step) {
        const qreal t = step * M_PI / 180.0;
        const QPointF point(centre.x() + (R - r) * qCos(t) + d * qCos((R - r) / r * t),
                            centre.y() + (R - r) * qSin(t) - d * qSin((R - r) / r * t));
        if (step == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    p.drawPath(path);
    p.restore();
}

void drawFaceGround(QPainter& p, const QRectF& face, const QColor& from, const QColor& to) {
    QPainterPath outline;
    outline.addRoundedRect(face, 11, 11);
    QLinearGradient ground(face.topLeft(), face.bottomRight());
    ground.setColorAt(0, from);
    ground.setColorAt(1, to);
    p.fillPath(outline, ground);
    p.save();
    p.setClipPath(outline);
    drawWaves(p, face, QColor(0x9F, 0xBF, 0xCF, 70), 34, 0);
    drawWaves(p, face, QColor(0xD8, 0xA8, 0x9C, 45), 17, 1.7);
    p.restore();
    p.setPen(QPen(QColor(0xA9, 0xB8, 0xC4), 1));
    p.drawPath(outline);
}

// Our own emblem: a red disc with a golden ring and star.
void drawEmblem(QPainter& p, QPointF centre, qreal radius) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF2, 0xC2, 0x00));
    p.drawEllipse(centre, radius, radius);
    p.setBrush(QColor(0xC8, 0x10, 0x2E));
    p.drawEllipse(centre, radius * 0.86, radius * 0.86);
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 ? 0.22 : 0.56) * radius;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        star << centre + QPointF(r * qCos(a), r * qSin(a));
    }
    p.setBrush(QColor(0xF2, 0xC2, 0x00));
    p.drawPolygon(star);
    p.restore();
}

void label(QPainter& p, int x, int y, const QString& text) {
    p.drawText(x, y, text);
}

// The card's sizes are meant at 96 dpi, whatever the screen here says.
QImage newImage(QSize size, QColor fill) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(fill);
    return image;
}

QImage cardTemplate() {
    QImage canvas = newImage(CanvasSize, Paper);
    const int half = CanvasSize.height() / 2;
    const QRectF front(4.5, 4.5, 329, 208);
    const QRectF back(4.5, half + 4.5, 329, 208);

    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    drawFaceGround(p, front, QColor(0xE9, 0xF2, 0xF4), QColor(0xF6, 0xEF, 0xE2));
    drawRosette(p, QPointF(150, 150), 52, QColor(0xC9, 0x9C, 0xB0, 60));
    // The photo area stays quiet so the photo's cleared background reads well.
    QPainterPath photoArea;
    photoArea.addRoundedRect(QRectF(212, 32, 110, 134), 6, 6);
    p.fillPath(photoArea, QColor(255, 255, 255, 150));

    p.setPen(LabelBlue);
    p.setFont(labelFont(11, QFont::Normal, 1));
    label(p, 18, 43, QStringLiteral("姓  名"));
    label(p, 18, 70, QStringLiteral("性  别"));
    label(p, 98, 70, QStringLiteral("民  族"));
    label(p, 18, 97, QStringLiteral("出  生"));
    label(p, 101, 97, QStringLiteral("年"));
    label(p, 136, 97, QStringLiteral("月"));
    label(p, 167, 97, QStringLiteral("日"));
    label(p, 18, 125, QStringLiteral("住  址"));
    p.setFont(labelFont(11));
    label(p, 18, 193, QStringLiteral("公民身份号码"));

    drawFaceGround(p, back, QColor(0xF4, 0xEE, 0xE4), QColor(0xE7, 0xF0, 0xF4));
    drawRosette(p, QPointF(250, half + 150), 60, QColor(0x9F, 0xB6, 0xD2, 70));
    drawEmblem(p, QPointF(52, half + 50), 28);
    p.setPen(TitleInk);
    p.setFont(labelFont(17, QFont::Medium, 5));
    label(p, 104, half + 50, QStringLiteral("中华人民共和国"));
    p.setFont(labelFont(27, QFont::Bold, 7));
    label(p, 96, half + 104, QStringLiteral("居民身份证"));
    p.setPen(LabelBlue);
    p.setFont(labelFont(11, QFont::Normal, 1));
    label(p, 76, 386, QStringLiteral("签发机关"));
    label(p, 76, 414, QStringLiteral("有效期限"));
    p.end();

    // Plain white wherever the drawing left anything not fully opaque.
    QImage opaque = newImage(CanvasSize, Paper);
    QPainter flatten(&opaque);
    flatten.drawImage(0, 0, canvas);
    flatten.end();
    return opaque.convertToFormat(QImage::Format_ARGB32);
}

// Plain white wherever the drawing left anything not fully opaque.
QImage flattened(const QImage& canvas) {
    QImage opaque = newImage(CanvasSize, Paper);
    QPainter flatten(&opaque);
    flatten.drawImage(0, 0, canvas);
    flatten.end();
    return opaque.convertToFormat(QImage::Format_ARGB32);
}

// The 2017 foreigner's card. Values (baseline left ends): English name 68,34;
// Chinese name 68,56; sex 68,82; birth 110,108; nationality 110,134; validity
// 110,176 (below the photo: it is long); card number 117,193; back: nothing
// but the title.
QImage foreignerTemplate() {
    QImage canvas = newImage(CanvasSize, Paper);
    const int half = CanvasSize.height() / 2;
    const QRectF front(4.5, 4.5, 329, 208);
    const QRectF back(4.5, half + 4.5, 329, 208);

    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawFaceGround(p, front, QColor(0xF4, 0xEC, 0xE0), QColor(0xE6, 0xEE, 0xF4));
    drawRosette(p, QPointF(150, 150), 52, QColor(0xB0, 0x9C, 0xC9, 60));
    QPainterPath photoArea;
    photoArea.addRoundedRect(QRectF(212, 32, 110, 134), 6, 6);
    p.fillPath(photoArea, QColor(255, 255, 255, 150));

    p.setPen(LabelBlue);
    p.setFont(labelFont(9));
    label(p, 18, 34, QStringLiteral("姓名"));
    label(p, 18, 45, QStringLiteral("Name"));
    label(p, 18, 82, QStringLiteral("性别/Sex"));
    label(p, 18, 108, QStringLiteral("出生日期/Birth"));
    label(p, 18, 134, QStringLiteral("国籍/Nationality"));
    label(p, 18, 176, QStringLiteral("有效期限/Validity"));
    label(p, 18, 193, QStringLiteral("证件号码/Card No."));

    drawFaceGround(p, back, QColor(0xE6, 0xEE, 0xF4), QColor(0xF4, 0xEC, 0xE0));
    drawRosette(p, QPointF(250, half + 150), 60, QColor(0x9F, 0xB6, 0xD2, 70));
    drawEmblem(p, QPointF(52, half + 50), 28);
    p.setPen(TitleInk);
    p.setFont(labelFont(17, QFont::Medium, 5));
    label(p, 104, half + 50, QStringLiteral("中华人民共和国"));
    p.setFont(labelFont(20, QFont::Bold, 3));
    label(p, 30, half + 104, QStringLiteral("外国人永久居留身份证"));
    p.setFont(labelFont(10, QFont::Normal, 1));
    label(p, 30, half + 130, QStringLiteral("Foreign Permanent Resident ID Card"));
    p.end();
    return flattened(canvas);
}

// The residence permit: the resident card's front without the nation; on the
// back the pass number 140,358 and the issue count 290,358 above the issuing
// authority and the validity.
QImage permitTemplate() {
    QImage canvas = newImage(CanvasSize, Paper);
    const int half = CanvasSize.height() / 2;
    const QRectF front(4.5, 4.5, 329, 208);
    const QRectF back(4.5, half + 4.5, 329, 208);

    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawFaceGround(p, front, QColor(0xEC, 0xF4, 0xE9), QColor(0xF6, 0xEF, 0xE2));
    drawRosette(p, QPointF(150, 150), 52, QColor(0x9C, 0xC9, 0xB0, 60));
    QPainterPath photoArea;
    photoArea.addRoundedRect(QRectF(212, 32, 110, 134), 6, 6);
    p.fillPath(photoArea, QColor(255, 255, 255, 150));

    p.setPen(LabelBlue);
    p.setFont(labelFont(11, QFont::Normal, 1));
    label(p, 18, 43, QStringLiteral("姓  名"));
    label(p, 18, 70, QStringLiteral("性  别"));
    label(p, 18, 97, QStringLiteral("出  生"));
    label(p, 101, 97, QStringLiteral("年"));
    label(p, 136, 97, QStringLiteral("月"));
    label(p, 167, 97, QStringLiteral("日"));
    label(p, 18, 125, QStringLiteral("住  址"));
    p.setFont(labelFont(11));
    label(p, 18, 193, QStringLiteral("公民身份号码"));

    drawFaceGround(p, back, QColor(0xF6, 0xEF, 0xE2), QColor(0xEC, 0xF4, 0xE9));
    drawRosette(p, QPointF(250, half + 150), 60, QColor(0x9F, 0xB6, 0xD2, 70));
    drawEmblem(p, QPointF(52, half + 50), 28);
    p.setPen(TitleInk);
    p.setFont(labelFont(17, QFont::Medium, 5));
    label(p, 104, half + 50, QStringLiteral("中华人民共和国"));
    p.setFont(labelFont(22, QFont::Bold, 5));
    label(p, 92, half + 100, QStringLiteral("港澳台居民居住证"));
    p.setPen(LabelBlue);
    p.setFont(labelFont(11, QFont::Normal, 1));
    label(p, 66, 358, QStringLiteral("通行证号码"));
    label(p, 232, 358, QStringLiteral("签发次数"));
    label(p, 76, 386, QStringLiteral("签发机关"));
    label(p, 76, 414, QStringLiteral("有效期限"));
    p.end();
    return flattened(canvas);
}

QImage watermark() {
    QImage image = newImage(WatermarkSize, Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal angle = qRadiansToDegrees(qAtan2(WatermarkSize.height(), WatermarkSize.width()));
    p.translate(WatermarkSize.width() / 2.0, WatermarkSize.height() / 2.0);
    p.rotate(angle);
    p.setPen(Watermark);
    p.setFont(labelFont(38, QFont::Normal, 3));
    const QString text = QStringLiteral("仅限电信业务办理使用");
    const QRectF box(-WatermarkSize.width(), -40, 2 * WatermarkSize.width(), 80);
    p.drawText(box, Qt::AlignCenter, text);
    p.end();
    // Painting is done premultiplied; the file holds straight colours.
    return image.convertToFormat(QImage::Format_ARGB32);
}
} // namespace

int main(int argc, char** argv) {
    // The resource module is built from these images, so it is not linked here.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: cardart OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const bool ok = cardTemplate().save(out.filePath("cardBoth.png"), "PNG") &&
                    foreignerTemplate().save(out.filePath("cardForeigner.png"), "PNG") &&
                    permitTemplate().save(out.filePath("cardPermit.png"), "PNG") &&
                    watermark().save(out.filePath("wm.png"), "PNG");
    if (!ok) {
        std::fprintf(stderr, "cannot write the images into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
