#include "probereader.h"

#include <QtTest>

class CodeTablesTest : public QObject {
    Q_OBJECT
private slots:
    void resultMessages_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << 0 << "0";
        QTest::newRow("port") << 1 << "端口打开失败";
        QTest::newRow("decode") << 6 << "wlt数据解码失败";
        QTest::newRow("checksum") << 16 << "检验和错误";
        QTest::newRow("flash done") << 118 << "flash中身份证记录已读完";
        QTest::newRow("no card") << 128 << "找卡失败-身份证未放置或已读取";
        QTest::newRow("sam ok") << 144 << "操作成功";
        QTest::newRow("unsupported") << 163 << "不支持的设备";
        QTest::newRow("state") << 180 << "状态错误";
        QTest::newRow("between") << 160 << "未定义错误：160";
        QTest::newRow("buffer") << 63 << "未定义错误：63";
        QTest::newRow("negative") << -1 << "未定义错误：-1";
        QTest::newRow("above") << 181 << "未定义错误：181";
    }
    void resultMessages() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QCOMPARE(VR7400Reader::errorCodeDecription(code), message);
    }

    void sexWords_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("word");
        QTest::newRow("male") << "1"
                              << "男";
        QTest::newRow("female") << "2"
                                << "女";
        QTest::newRow("zero") << "0"
                              << "未知";
        QTest::newRow("nine") << "9"
                              << "未知";
        QTest::newRow("empty") << ""
                               << "未知";
    }
    void sexWords() {
        QFETCH(QString, code);
        QFETCH(QString, word);
        ProbeReader reader;
        reader.setSex(code);
        QCOMPARE(reader.getSexDesc(), word);
    }

    void nationNames_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("han") << "01"
                             << "汉";
        QTest::newRow("daur") << "31"
                              << "达斡尔";
        QTest::newRow("naturalised") << "98"
                                     << "外国人入籍";
        QTest::newRow("other") << "99"
                               << "其它";
        QTest::newRow("no 58") << "58"
                               << "";
        QTest::newRow("one digit") << "1"
                                   << "";
        QTest::newRow("blank around") << " 01"
                                      << "";
    }
    void nationNames() {
        QFETCH(QString, code);
        QFETCH(QString, name);
        ProbeReader reader;
        reader.setNation(code);
        QCOMPARE(reader.getNationDesc(), name);
    }

    void nationTableHas61Entries() {
        QMap<QString, QString> table{{"01", "stale"}};
        ProbeReader::initNationDescription(&table);
        QCOMPARE(table.size(), 61);
        QCOMPARE(table.value("01"), QString("汉"));
        QVERIFY(!table.contains("58"));
    }

    void emptyNationKeepsLastDescription() {
        ProbeReader reader;
        QCOMPARE(reader.getNationDesc(), QString());
        reader.setNationDesc("手动");
        QCOMPARE(reader.getNationDesc(), QString("手动"));
        reader.setNation("03");
        QCOMPARE(reader.getNationDesc(), QString("回"));
        reader.setNation("");
        QCOMPARE(reader.getNationDesc(), QString("回"));
    }
};

QTEST_GUILESS_MAIN(CodeTablesTest)
#include "tst_codetables.moc"
