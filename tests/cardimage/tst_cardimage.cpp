/*
 * Composes pictures of the card through the reader classes, decodes the JPEG text they return and
 * measures it against the bare template. The JPEG is lossy, so pictures are judged by colour
 * tolerances and by pixel counts in chosen areas. Most tests use a Composer, whose constructor
 * fills in a sample card's text; a quality is set, a photo is drawn or a whole record decoded, and
 * the picture is fetched with getCardImg. Each expected log line is announced just before the call
 * that logs it, because Qt Test fails a test whose announced message does not come.
 */
#include "cardimagetext.h"
#include "cardres.h"
#include "composer.h"
#include "filereader.h"

#include <QFontInfo>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Top-left corner of the photo on the card. Adding a photo position gives the card position: photo
// (50, 65) is card (266, 101).
constexpr QPoint PhotoCorner(216, 36);

// Compares channel by channel, limit included, and ignores alpha. Callers tighten the tolerance to
// 2 for uncompressed artwork and widen it to 100 to demand a clear difference.
bool near(QColor a, QColor b, int tolerance = 24) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// QRect's bottom and right are the last row and column inside it, hence <= in both loops. The area
// must lie within the image. The test is a plain function pointer, so a lambda passed here cannot
// capture anything.
int countPixels(const QImage& image, const QRect& area, bool (*test)(QColor)) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += test(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

// Red must lead the stronger of the other two channels by more than 60, so white and grey, with a
// lead of 0, do not count however bright they are.
bool isRed(QColor c) {
    return c.red() - qMax(c.green(), c.blue()) > 60;
}
// Lightness is the mean of the strongest and weakest channel, so even pure blue, at about 127, is
// not dark; black text is near 0.
bool isDark(QColor c) {
    return c.lightness() < 90;
}

// Pixels of `image` pushed towards the watermark's violet compared with `base`.
int violetShift(const QImage& image, const QImage& base, const QRect& area) {
    // Works on blue minus green, not on the colours themselves, so an equal brightness change in
    // both channels cancels out. The watermark's violet (0x7D, 0x6E, 0xF0) has 240 - 110 = 130; a
    // pixel counts once that difference has grown by more than 25 over the base. Both images must
    // cover the area.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor a = image.pixelColor(x, y), b = base.pixelColor(x, y);
            count += (a.blue() - a.green()) - (b.blue() - b.green()) > 25 ? 1 : 0;
        }
    return count;
}

// The template without text, photo or stamps, used as the baseline. RGB32 drops the alpha channel,
// which loses nothing because artwork() requires every pixel to be opaque.
QImage canvas() {
    return QImage(":/res/cardBoth.png").convertToFormat(QImage::Format_RGB32);
}
} // namespace

// The slots share one temporary directory, removed with the object, so each test uses file names
// of its own in it.
class CardImageTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;

private slots:
    // Qt Test runs this before the other slots, which load their images from ":/res/".
    void initTestCase() { CardRes::init(); }

    void artwork() {
        const QImage card(":/res/cardBoth.png");
        QCOMPARE(card.size(), QSize(338, 437));
        QVERIFY(card.hasAlphaChannel());
        const QImage argb = card.convertToFormat(QImage::Format_ARGB32);
        // The file has an alpha channel, yet no pixel may make use of it.
        QCOMPARE(countPixels(argb, argb.rect(), [](QColor c) { return c.alpha() != 255; }), 0);

        const QImage wm = QImage(":/res/wm.png").convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(wm.size(), QSize(424, 271));
        // One diagonal line from upper left to lower right: the other two
        // corners stay clear, the text is translucent violet.
        QCOMPARE(wm.pixelColor(5, 265).alpha(), 0);
        QCOMPARE(wm.pixelColor(418, 5).alpha(), 0);
        // near() ignores alpha, so translucency is tested separately: fully clear and fully opaque
        // pixels are both left out.
        const int violet = countPixels(wm, wm.rect(), [](QColor c) {
            return c.alpha() > 0 && c.alpha() < 255 && near(c, QColor(0x7D, 0x6E, 0xF0), 2);
        });
        QVERIFY2(violet > 1000, qPrintable(QString::number(violet)));
    }

    void textPreparation_data() {
        // The test reads the record by index, so each row needs all five entries, in this order.
        QTest::addColumn<QStringList>("record"); // name, born, address, effected, expired
        QTest::addColumn<QStringList>("drawn");  // name, year, month, day, 3 lines, validity
        const QString tester = CardKit::sampleCard("tester").address; // 30 characters
        // Eleven characters fill one address line: the 30 of the tester card split into 11, 11 and
        // 8.
        const QString eleven = "一二三四五六七八九十甲";
        // clang-format off
        QTest::newRow("tester")
            << QStringList{"张示例", "19900307", tester, "20150301", "20350301"}
            << QStringList{"张示例", "1990", "3", "7", "北京市东城区示例大街一",
                           "百二十三号样本小区四号", "楼五单元六〇一室", "2015.03.01-2035.03.01"};
        // A two-character name is spread with a space, and this address fills the first line
        // exactly, leaving the other two empty. An expiry that is not a full date is passed on
        // without dots.
        QTest::newRow("two-character name, long-term, short address")
            << QStringList{"王样", "19581215", "上海市黄浦区测试路8号", "20080515", "长期"}
            << QStringList{"王 样", "1958", "12", "15", "上海市黄浦区测试路8号", "", "",
                           "2008.05.15-长期"};
        // The third line takes whatever is left after two full ones, here 35 - 22 = 13 characters,
        // and is not cut at eleven.
        QTest::newRow("35-character address, 2-character expiry")
            << QStringList{"欧阳小明", "19900101", eleven + eleven + eleven + "乙丙", "20200101", "20"}
            << QStringList{"欧阳小明", "1990", "1", "1", eleven, eleven, eleven + "乙丙",
                           "2020.01.01-20"};
        // A single character still gets the space after it. Month "ab" and day "0x" are not
        // numbers and become 0, while the year is copied as text.
        QTest::newRow("one character, non-numeric month and day")
            << QStringList{"李", "1990ab0x", "", "20200101", "20400101"}
            << QStringList{"李 ", "1990", "0", "0", "", "", "", "2020.01.01-2040.01.01"};
        // Empty input gives no error: the year stays empty, month and day turn into 0, and the
        // validity keeps its dots and dash.
        QTest::newRow("empty record")
            << QStringList{"", "", "", "", ""}
            << QStringList{"", "", "0", "0", "", "", "", "..-"};
        // clang-format on
    }

    void textPreparation() {
        QFETCH(QStringList, record);
        QFETCH(QStringList, drawn);
        const CardImage::Texts t =
            CardImage::prepareTexts(record[0], record[1], record[2], record[3], record[4]);
        // Compared as one list, so a failure names the index of the first differing text.
        QCOMPARE(QStringList({t.name, t.year, t.month, t.day, t.address1, t.address2, t.address3,
                              t.validity}),
                 drawn);
    }

    // The card's Windows families are not installed here: each must resolve
    // to a font that has every character it draws, or the image shows boxes.
    void fontsCoverTheirTexts() {
        // Starts with the fixed words, digits and punctuation; the loops add the sample cards'
        // texts and some nation names.
        QString cjk = QStringLiteral("男女未知长期0123456789.-/: ");
        for (const CardKit::SampleCard& card : CardKit::sampleCards())
            cjk += card.name + card.address + card.issuedAt;
        for (const char* nation : {"汉", "蒙古", "满", "维吾尔", "朝鲜"})
            cjk += QString::fromUtf8(nation);
        const struct {
            CardImage::FontRole role;
            QString text;
        } uses[] = {{CardImage::FontRole::A, cjk},
                    {CardImage::FontRole::B, cjk},
                    {CardImage::FontRole::C, cjk},
                    {CardImage::FontRole::D, QStringLiteral("0123456789X")},
                    {CardImage::FontRole::E, QStringLiteral("0123456789/: ")}};
        for (const auto& use : uses) {
            // A raw font is one physical font without the fallback that normal text drawing
            // applies, so a missing character shows up here instead of being borrowed from another
            // family. The loop goes by UTF-16 unit, so the texts must not need surrogate pairs.
            const QRawFont raw = QRawFont::fromFont(CardImage::font(use.role));
            for (const QChar c : use.text)
                QVERIFY2(raw.supportsCharacter(c),
                         qPrintable(raw.familyName() + " lacks " + QString(c)));
        }
        QCOMPARE(QFontInfo(CardImage::font(CardImage::FontRole::D)).fixedPitch(), true);
    }

    void photoStampsAndText() {
        // The photo's background is its top-left colour; a colour one step
        // away from it must stay.
        QImage photo(102, 126, QImage::Format_RGB32);
        // Fills the corner pixel too, which makes this green the colour to be removed.
        photo.fill(QColor(0, 255, 0));
        photo.setPixelColor(40, 10, QColor(0, 255, 0));
        QPainter painter(&photo);
        // Covers x 30 to 69 and y 40 to 89, so the later probes at (45, 60) and (50, 65) fall
        // inside.
        painter.fillRect(30, 40, 40, 50, QColor(0, 0, 255));
        // Green 254 against 255: this square survives only if the background is matched exactly.
        // The probe at (20, 110) is inside it.
        painter.fillRect(10, 100, 20, 20, QColor(0, 254, 0));
        // The painter must let go of the image before the image is passed on and changed.
        painter.end();

        Composer composer;
        composer.setDrawCardImgQuality(95);
        // With a watermark file that does not exist, the card is still composed, with a log line
        // and no mark.
        composer.setWatermarkFile(work.filePath("missing.png"));
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        // The photo is passed by reference and comes back changed: its background is now
        // transparent, as the next checks show.
        QCOMPARE(composer.drawCardImg(photo), 0);
        QCOMPARE(photo.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(photo.pixelColor(40, 10).alpha(), 0);
        QCOMPARE(photo.pixelColor(45, 60).alpha(), 255);

        const QImage image = fromBase64Jpeg(composer.getCardImg());
        const QImage blank = canvas();
        QCOMPARE(image.size(), QSize(338, 437));
        const QPoint background = PhotoCorner + QPoint(5, 5);
        // Makes sure the template is far from green here; otherwise the next check would also pass
        // with the green background left in.
        QVERIFY(!near(blank.pixelColor(background), QColor(0, 255, 0), 100));
        QVERIFY(near(image.pixelColor(background), blank.pixelColor(background)));
        QVERIFY(near(image.pixelColor(PhotoCorner + QPoint(50, 65)), QColor(0, 0, 255)));
        QVERIFY(near(image.pixelColor(PhotoCorner + QPoint(20, 110)), QColor(0, 254, 0)));

        // The two faces are stacked in one image, so the back starts at row 437 / 2 = 218.
        const int half = image.height() / 2;
        for (const QRect stamp : {QRect(220, 0, 118, 12), QRect(220, half, 118, 12)}) {
            // The bare template has no red in the strip, so all red found in the composed image
            // comes from the stamp.
            QCOMPARE(countPixels(blank, stamp, isRed), 0);
            const int red = countPixels(image, stamp, isRed);
            QVERIFY2(red > 40, qPrintable(QString::number(red)));
        }
        // Name, card number and issuing authority are drawn in black.
        for (const QRect field :
             {QRect(68, 30, 50, 16), QRect(117, 178, 160, 18), QRect(140, 372, 120, 18)}) {
            QCOMPARE(countPixels(blank, field, isDark), 0);
            QVERIFY(countPixels(image, field, isDark) > 30);
        }
    }

    void watermarkOverBothFaces() {
        const QImage portrait = CardKit::portrait(CardKit::sampleCard());
        Composer plain, marked;
        plain.setDrawCardImgQuality(95);
        marked.setDrawCardImgQuality(95);
        // Each composer gets a fresh copy, because drawing changes the photo it is given.
        QImage photo = portrait;
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        QCOMPARE(plain.drawCardImg(photo), 0);
        marked.setWatermarkFile(":/res/wm.png");
        photo = portrait;
        QCOMPARE(marked.drawCardImg(photo), 0);

        const QImage without = fromBase64Jpeg(plain.getCardImg());
        const QImage with = fromBase64Jpeg(marked.getCardImg());
        const int half = with.height() / 2;
        // Below the time stamps (which may differ by a second), left of the
        // photo and right of the emblem, whose colours the encoder smears.
        const QRect front(0, 14, 210, half - 14), back(90, half + 14, 120, half - 14);
        // The first two compare marked with unmarked; the last two are controls, showing that text
        // alone does not pass for violet.
        const int shifts[] = {violetShift(with, without, front), violetShift(with, without, back),
                              violetShift(without, canvas(), front),
                              violetShift(without, canvas(), back)};
        const QString counts =
            QString("%1 %2 %3 %4").arg(shifts[0]).arg(shifts[1]).arg(shifts[2]).arg(shifts[3]);
        QVERIFY2(shifts[0] > 500 && shifts[1] > 500, qPrintable(counts));
        QVERIFY2(shifts[2] < 50 && shifts[3] < 50, qPrintable(counts));
    }

    // The scaled watermark is kept between calls only while its file stays
    // the same: a replaced file is drawn anew, a removed one not at all.
    void watermarkFollowsItsFile() {
        const QString path = work.filePath("mark.png");
        // Every call makes a new composer, so a watermark kept from an earlier call can only come
        // from state that outlives a single reader.
        const auto compose = [&] {
            Composer composer;
            composer.setDrawCardImgQuality(95);
            composer.setWatermarkFile(path);
            QImage photo = CardKit::portrait(CardKit::sampleCard());
            return composer.drawCardImg(photo) == 0 ? fromBase64Jpeg(composer.getCardImg())
                                                    : QImage();
        };
        const QRect front(0, 14, 210, 150);
        QImage violet(424, 271, QImage::Format_ARGB32);
        violet.fill(QColor(0x7D, 0x6E, 0xF0, 160));
        QVERIFY(violet.save(path, "PNG"));
        // The area has 210 x 150 = 31500 pixels, so 5000 leaves ample room for text and
        // compression.
        QVERIFY2(violetShift(compose(), canvas(), front) > 5000, "violet mark");

        QImage clear(212, 135, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        QVERIFY(clear.save(path, "PNG"));
        QVERIFY2(violetShift(compose(), canvas(), front) < 50, "clear mark");

        // The first mark returns under the same path: a copy remembered by path alone would still
        // be the clear one.
        QVERIFY(violet.save(path, "PNG"));
        QVERIFY(violetShift(compose(), canvas(), front) > 5000);
        QVERIFY(QFile::remove(path));
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        QVERIFY(violetShift(compose(), canvas(), front) < 50);
    }

    void qualityIsUsed() {
        Composer low, high;
        low.setDrawCardImgQuality(5);
        high.setDrawCardImgQuality(100);
        QImage photo = CardKit::portrait(CardKit::sampleCard());
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        low.drawCardImg(photo);
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        high.drawCardImg(photo);
        // Base64 turns three bytes into four characters, so the text lengths compare like the JPEG
        // sizes.
        QVERIFY(low.getCardImg().size() * 2 < high.getCardImg().size());
    }

    void decodingComposesOnlyWhenAsked() {
        const CardKit::SampleCard& card = CardKit::sampleCard();
        // No quality is set, and decoding then leaves the card image alone.
        Composer off;
        off.setCardImg("earlier");
        QCOMPARE(off.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
        QCOMPARE(off.getCardImg(), QString("earlier"));

        Composer on;
        on.setDrawCardImgQuality(90);
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        QCOMPARE(on.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
        const QImage image = fromBase64Jpeg(on.getCardImg());
        QCOMPARE(image.size(), QSize(338, 437));
        // The portrait's jacket, at its place on the card.
        QVERIFY(near(image.pixelColor(PhotoCorner + QPoint(50, 118)), QColor(30, 60, 120), 40));
    }

    void failedPhotoForgetsThePreviousCardImage() {
        const CardKit::SampleCard& first = CardKit::sampleCard("tester");
        const CardKit::SampleCard& second = CardKit::sampleCard("longterm");
        Composer reader;
        reader.setDrawCardImgQuality(90);
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        reader.parseBaseInfo(CardKit::textBlock(first), CardKit::wltPhoto(first));
        QVERIFY(!reader.getCardImg().isEmpty());

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^unpack picdata error ! "));
        // These bytes are no valid photo, yet the call returns 0: the text counts as read, and the
        // old picture must go so that it does not stand beside the new name.
        QCOMPARE(reader.parseBaseInfo(CardKit::textBlock(second), QByteArray(1024, 'x')), 0);
        QCOMPARE(reader.getName(), second.name);
        QVERIFY(reader.getCardImg().isEmpty());

        // Not composing: the card image is none of the decoding's business.
        reader.setDrawCardImgQuality(0);
        reader.setCardImg("kept");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^unpack picdata error ! "));
        reader.parseBaseInfo(CardKit::textBlock(second), QByteArray(1024, 'x'));
        QCOMPARE(reader.getCardImg(), QString("kept"));
    }

    // The template is the resident card's: the other kinds get no picture (not
    // a resident face with wrong labels, nor the previous holder's), and a line
    // says why; an unknown kind is cut and drawn as a resident card.
    void otherKindsGetNoCardImage() {
        Composer reader;
        reader.setDrawCardImgQuality(90);
        const CardKit::SampleCard& resident = CardKit::sampleCard("tester");
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        reader.parseBaseInfo(CardKit::textBlock(resident), CardKit::wltPhoto(resident));
        QVERIFY(!reader.getCardImg().isEmpty());
        for (const char* kind : {"foreigner", "permit", "foreigner2023"}) {
            const CardKit::SampleCard& card = CardKit::sampleCard(kind);
            // Set anew for each kind, so an empty result proves that this very read cleared it.
            reader.setCardImg("earlier");
            QTest::ignoreMessage(
                QtInfoMsg, qPrintable("no card image for this kind of card (\"" + card.kind +
                                      "\"): the card image shows resident identity cards only"));
            QCOMPARE(reader.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
            QVERIFY(reader.getCardImg().isEmpty());
            // The holder's photo is still decoded; just the composed card is left out.
            QVERIFY(!reader.getPicture().isEmpty());
        }
    }

    void fileReaderComposesEveryRead() {
        const QString text = work.filePath("wz.txt"), photo = work.filePath("zp.png");
        QVERIFY(CardKit::writeReaderFiles(CardKit::sampleCard(), text, photo, false, 0));
        // Unlike Composer, this reader composes without a quality being set first.
        FileReader reader;
        QCOMPARE(reader.openDevice(fileReaderParam(text, photo)), 0);
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        QCOMPARE(reader.readCard(), 0);
        const QImage first = fromBase64Jpeg(reader.getCardImg());
        QCOMPARE(first.size(), QSize(338, 437)); // quality -2: the encoder's default
        QVERIFY(countPixels(first, QRect(68, 30, 50, 16), isDark) > 30);

        // The second read has no text left; the image is composed again, blank.
        reader.setCardImg(QString());
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        QCOMPARE(reader.readCard(), 0);
        const QImage second = fromBase64Jpeg(reader.getCardImg());
        QCOMPARE(second.size(), QSize(338, 437));
        QCOMPARE(countPixels(second, QRect(68, 30, 50, 16), isDark), 0);
        reader.closeDevice();
    }
};

// Creates a GUI application object, which drawing text requires.
QTEST_MAIN(CardImageTest)
#include "tst_cardimage.moc"
