#include "composer.h"

#include <QtTest>

// This program carries neither the plug-in's resources nor, in its folder,
// the photo decoder.
class NoTemplateTest : public QObject {
    Q_OBJECT

private slots:
    void everyCallFailsAndKeepsTheImage() {
        QVERIFY(QImage(":/res/cardBoth.png").isNull());
        Composer composer;
        composer.setDrawCardImgQuality(90);
        composer.setCardImg("previous");
        for (int call = 0; call < 2; ++call) {
            QImage photo = CardKit::portrait(CardKit::sampleCard());
            QTest::ignoreMessage(QtWarningMsg, "load card back image error ");
            QCOMPARE(composer.drawCardImg(photo), 160);
            QCOMPARE(composer.getCardImg(), QString("previous"));
        }
    }

    // Nor the photo decoder: a read's photo fails, and the previous card's
    // image must not stay beside the new card's text.
    void noDecoderForgetsThePreviousCardImage() {
        Composer composer;
        composer.setDrawCardImgQuality(90);
        composer.setCardImg("previous");
        const CardKit::SampleCard& card = CardKit::sampleCard("longterm");
        QTest::ignoreMessage(QtCriticalMsg, "wltUnpack function 0 !");
        QCOMPARE(composer.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
        QCOMPARE(composer.getName(), card.name);
        QVERIFY(composer.getPicture().isEmpty());
        QVERIFY(composer.getCardImg().isEmpty());
    }
};

QTEST_MAIN(NoTemplateTest)
#include "tst_cardimage_nores.moc"
