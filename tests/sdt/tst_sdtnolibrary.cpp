/*
 * Checks what both desk readers do when their library cannot be loaded: the constructors log it,
 * and the device calls tried here return 163 without a crash. The same is then tried through the C
 * interface.
 */
#include "criticallog.h"
#include "vr7400api.h"
#include "vr7400readerrouton.h"
#include "vr7400readersdt.h"

#include <QtTest>

// Runs from a folder without any outside library.
class NoLibraryTest : public QObject {
    Q_OBJECT
private slots:
    void sdtReaderReturns163() {
        // The log has to exist before the reader, since the constructor writes the lines compared
        // here.
        CriticalLog log;
        VR7400ReaderSdt reader;
        QCOMPARE(log.criticals(),
                 (QStringList{"wtlUnpack function resolve error", "sdtLib load error"}));
        for (const char* param :
             {"{}", R"({"port":-1})", R"({"port":1001})", R"({"port":17,"saveFile":1})"})
            QCOMPARE(reader.openDevice(param), 163);
        QCOMPARE(reader.closeDevice(), 163);
        QCOMPARE(reader.getDeviceStatus(), 163);
        QCOMPARE(reader.readSamID(), 163);
        QCOMPARE(reader.findCard(), 163);
        // A name set beforehand shows that readCard gives up before it clears the record.
        reader.setName("earlier card");
        QCOMPARE(reader.readCard(), 163);
        QCOMPARE(reader.getName(), QString("earlier card"));
    }

    void routonReaderReturns163() {
        CriticalLog log;
        VR7400ReaderRouton reader(0);
        QCOMPARE(log.criticals(),
                 (QStringList{"wtlUnpack function resolve error", "routon sdtLib load error"}));
        for (const char* param : {"{}", R"({"port":-1})", R"({"port":5})"})
            QCOMPARE(reader.openDevice(param), 163);
        QCOMPARE(reader.closeDevice(), 163);
        QCOMPARE(reader.getDeviceStatus(), 163);
        QCOMPARE(reader.readCard(), 163);
    }

    void cInterfaceOpensNothing() {
        QCOMPARE(VR7400_OpenDevice(1, R"({"port":-1})"), 163);
        // The failed open leaves no reader to ask, so the read returns 1 and not 163.
        QCOMPARE(VR7400_ReadCard(), 1);
        QCOMPARE(VR7400_OpenDevice(2, "{}"), 163);
        QCOMPARE(VR7400_ReadCard(), 1);
    }
};

QTEST_GUILESS_MAIN(NoLibraryTest)
#include "tst_sdtnolibrary.moc"
