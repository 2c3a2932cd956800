#include "criticallog.h"
#include "deskscenario.h"
#include "samplecards.h"
#include "vr7400readersdt.h"

#include <QtTest>

// Runs from a folder whose sdtapi library lacks the SAM identifier and file
// entry points (the Routon stand-in under the sdtapi name).
class PartialLibraryTest : public QObject {
    Q_OBJECT
    DeskScenario desk{"jlsdtapi"};

private slots:
    void missingEntryPointsReturn163() {
        CriticalLog log;
        VR7400ReaderSdt reader;
        QCOMPARE(log.criticals(), (QStringList{"wtlUnpack function resolve error",
                                               "SDT_GetSAMID function resolve error",
                                               "SDT_ReadBaseMsgToFile function resolve error",
                                               "SDT_ReadBaseFPMsgToFile function resolve error"}));
        QCOMPARE(reader.openDevice("{}"), 0);
        QCOMPARE(reader.readSamID(), 163);
        // The identifier is not needed for a read in memory.
        QCOMPARE(reader.readCard(), 0);
        QCOMPARE(reader.getName(), CardKit::sampleCard("tester").name);

        QCOMPARE(reader.openDevice(R"({"saveFile":1})"), 0);
        desk.clearCalls();
        QCOMPARE(reader.readCard(), 163);
        QVERIFY(desk.calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(PartialLibraryTest)
#include "tst_sdtpartial.moc"
