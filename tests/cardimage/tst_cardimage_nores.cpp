#include "composer.h"

#include <QtTest>

// This program does not carry the plug-in's resources.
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

        // Through the decoding the read still succeeds, with its photo.
        const CardKit::SampleCard& card = CardKit::sampleCard("longterm");
        QTest::ignoreMessage(QtWarningMsg, "load card back image error ");
        QCOMPARE(composer.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
        QCOMPARE(composer.getName(), card.name);
        QVERIFY(!composer.getPicture().isEmpty());
        QCOMPARE(composer.getCardImg(), QString("previous"));
    }
};

QTEST_MAIN(NoTemplateTest)
#include "tst_cardimage_nores.moc"
