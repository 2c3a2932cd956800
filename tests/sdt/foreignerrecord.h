#pragma once

#include "samplecards.h"
#include "vr7400reader.h"

#include <QtTest>

// A 2017 foreigner's card read through a desk reader's library: the record
// holds the card's own fields, and none it lacks. Called with the card read.
inline void checkForeignersRecord(const VR7400Reader& reader) {
    const CardKit::SampleCard& foreigner = CardKit::sampleCard("foreigner");
    QCOMPARE(reader.getCardKind(), QString("I"));
    QCOMPARE(reader.getName(), foreigner.name);
    QCOMPARE(reader.getEnglishName(), foreigner.englishName);
    QCOMPARE(reader.getNationality(), QString("CAN"));
    QCOMPARE(reader.getCardNo(), foreigner.cardNo);
    QCOMPARE(reader.getBorn(), foreigner.born);
    QVERIFY(reader.getAddress().isEmpty());
    QVERIFY(reader.getNation().isEmpty());
    QVERIFY(!reader.getPicture().isEmpty());
}
