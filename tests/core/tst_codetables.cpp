/*
 * Checks the tables that turn codes into words: result messages, sex and nation names. Most tests
 * are data-driven, a _data function filling the rows and its namesake running once for each. One
 * test takes its codes from the C header's text, which ties the enum and the message table
 * together. The sex and nation words are reached through a reader's setter and getter, so the
 * lookup is tested along with its state.
 */
#include "probereader.h"

#include <QRegularExpression>
#include <QtTest>

class CodeTablesTest : public QObject {
    Q_OBJECT
private slots:
    void resultMessages_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << 0 << "成功";
        QTest::newRow("port") << 1 << "端口打开失败";
        QTest::newRow("decode") << 6 << "wlt数据解码失败";
        QTest::newRow("checksum") << 16 << "检验和错误";
        QTest::newRow("flash done") << 118 << "flash中身份证记录已读完";
        QTest::newRow("no card") << 128 << "找卡失败-身份证未放置或已读取";
        QTest::newRow("sam ok") << 144 << "操作成功";
        QTest::newRow("unsupported") << 163 << "不支持的设备";
        QTest::newRow("state") << 180 << "状态错误";
        QTest::newRow("card image or read running") << 160 << "合成证件图像失败或读卡正在进行";
        QTest::newRow("buffer") << 63 << "缓冲区长度不足";
        // A code without an entry gets the fallback text with its number appended. The rows take a
        // gap (62, just below 63), a negative code and 181, one past the highest code listed here.
        QTest::newRow("between") << 62 << "未定义错误：62";
        QTest::newRow("negative") << -1 << "未定义错误：-1";
        QTest::newRow("above") << 181 << "未定义错误：181";
    }
    void resultMessages() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QCOMPARE(VR7400Reader::errorCodeDecription(code), message);
    }

    // Every code the C header names has a message of its own in the table, read from the header
    // itself so that a code added there without a message fails here.
    void everyNamedCodeHasItsMessage() {
        // API_HEADER has to be a string literal holding the header's path, set when this test is
        // compiled.
        QFile header(QStringLiteral(API_HEADER));
        QVERIFY2(header.open(QIODevice::ReadOnly), API_HEADER);
        const QString text = QString::fromUtf8(header.readAll());
        // Found by its exact spelling, so reformatting the enum's opening line makes the check
        // below fail.
        const int start = text.indexOf("enum VR7400_Result {");
        const int end = text.indexOf("};", start);
        QVERIFY(start >= 0 && end > start);
        // Matches entries written as a name, one space, "=", one space and a decimal number. An
        // entry without an explicit value is not seen.
        const QRegularExpression named(QStringLiteral(R"((VR7400_\w+) = (\d+))"));
        int count = 0;
        for (auto match = named.globalMatch(text.mid(start, end - start)); match.hasNext();
             ++count) {
            const QRegularExpressionMatch one = match.next();
            const QString message = VR7400Reader::errorCodeDecription(one.captured(2).toInt());
            QVERIFY2(!message.startsWith("未定义错误"), qPrintable(one.captured(1)));
        }
        // Without a minimum the test would pass with nothing checked if the pattern stopped
        // matching.
        QVERIFY(count >= 33);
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
        // Anything other than 1 or 2, an empty code included, gives the same word for unknown.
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
        // An unlisted code gives an empty name, not a word for unknown as sex does.
        QTest::newRow("no 58") << "58"
                               << "";
        // Codes are matched exactly as two characters, neither padded nor trimmed: "1" and " 01"
        // both miss the entry "01".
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
        // The map starts with a stale "01". Filling must overwrite it, so the size is 61 and the
        // value is the real name.
        QMap<QString, QString> table{{"01", "stale"}};
        ProbeReader::initNationDescription(&table);
        QCOMPARE(table.size(), 61);
        QCOMPARE(table.value("01"), QString("汉"));
        QVERIFY(!table.contains("58"));
    }

    // A description set by hand holds while there is no nation code; a code replaces it; emptying
    // the code then keeps the last name. Decoding a card without a nation is different and must
    // end with an empty name, as tst_decoding checks.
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
