/*
 * Parses a card through ProbeReader where the decoder's function cannot be resolved: the text
 * still arrives, while the photo only produces logged errors.
 */
#include "probereader.h"
#include "samplecards.h"

#include <QtTest>

// Runs from a folder without the photo decoder.
class NoDecoderTest : public QObject {
    Q_OBJECT
private slots:
    void readsWithoutPhoto() {
        QTest::ignoreMessage(QtCriticalMsg, "wtlUnpack function resolve error");
        ProbeReader reader;
        // A picture set beforehand must be emptied, or it would appear beside another card's text.
        reader.setPicture("b2xk");
        const CardKit::SampleCard& card = CardKit::sampleCard("tester");
        QTest::ignoreMessage(QtCriticalMsg, "wltUnpack function 0 !");
        QCOMPARE(reader.parseBaseInfo(CardKit::textBlock(card), CardKit::wltPhoto(card)), 0);
        QCOMPARE(reader.getName(), card.name);
        QVERIFY(reader.getPicture().isEmpty());
    }
};

QTEST_GUILESS_MAIN(NoDecoderTest)
#include "tst_nodecoder.moc"
