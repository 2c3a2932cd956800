#include "vr7400api.h"

#include <QtTest>

// What the C interface writes to the log when a program opens a reader.
class CApiLogTest : public QObject {
    Q_OBJECT
private slots:
    void passwordNeverReachesTheLog_data() {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("logged");
        QTest::newRow("string") << "{\"userName\":\"hall7\",\"userPwd\":\"s3cr\\\"et\"}"
                                << "{\"userName\":\"hall7\",\"userPwd\":\"******\"}";
        QTest::newRow("blanks and number") << "{ \"userPwd\" : 123456 , \"x\":1}"
                                           << "{ \"userPwd\" : \"******\" , \"x\":1}";
        QTest::newRow("no password") << "{\"wzFileName\":\"a\"}"
                                     << "{\"wzFileName\":\"a\"}";
    }
    void passwordNeverReachesTheLog() {
        QFETCH(QString, param);
        QFETCH(QString, logged);
        QTest::ignoreMessage(QtDebugMsg, qPrintable("open device type 99, param " + logged));
        QCOMPARE(VR7400_OpenDevice(99, param.toUtf8().constData()), 8);
        QCOMPARE(VR7400_ReadCard(), 1);
    }
};

QTEST_GUILESS_MAIN(CApiLogTest)
#include "tst_capilog.moc"
