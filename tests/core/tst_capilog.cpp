/*
 * Checks that the password given when a reader is opened does not show up in the log. One table
 * runs loggableOpenParam alone and compares the text it returns. The other opens and closes a
 * device through the C interface with a recording message handler installed, then searches the
 * lines gathered. That handler is global to the process, so each row puts the previous one back
 * before it judges the lines.
 */
#include "openparam.h"
#include "vr7400api.h"

#include <QtTest>

#include <mutex>

namespace {
const QString Secret = QStringLiteral("s3cr3t-Pa55");

// Every line the library logs, from any thread.
QStringList& logged() {
    // Built at the first call and kept for the whole run, so a test has to empty it before
    // recording.
    static QStringList lines;
    return lines;
}
std::mutex logMutex;
// Qt may call a message handler from several threads at once, so appending to the shared list
// takes the lock.
void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    logged() << text;
}
} // namespace

// What reaches the log when a program opens a reader: never the shared
// reader's password, whatever reader kind and however the key is written.
class CApiLogTest : public QObject {
    Q_OBJECT
private slots:
    void masking_data() {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("shown");
        // (moc misreads a backslash-quote inside a raw string literal)
        QTest::newRow("string") << "{\"userName\":\"hall7\",\"userPwd\":\"s3cr\\\"et\"}"
                                << R"({"userName":"hall7","userPwd":"******"})";
        // The mask does not depend on the value's type or length: the number 123456 also becomes
        // six stars. The text is written anew from the parsed JSON, so the blanks go.
        QTest::newRow("number") << R"({ "userPwd" : 123456 , "x":1})"
                                << R"({"userPwd":"******","x":1})";
        QTest::newRow("escaped key") << R"({"\u0075serPwd":"s3cr3t","port":1})"
                                     << R"({"port":1,"userPwd":"******"})";
        QTest::newRow("escaped key and value") << R"({"user\u0050wd":"\u0073\u0033cr3t"})"
                                               << R"({"userPwd":"******"})";
        // Refused as a parameter, and the second value is not shown either.
        QTest::newRow("given twice") << R"({"userPwd":"a","userPwd":"s3cr3t"})"
                                     << "<34 characters withheld> (not JSON: a key repeated at "
                                        "offset 15)";
        // Masking goes down through objects and arrays, and replaces the whole value under the key
        // even when it is an object.
        QTest::newRow("nested") << R"({"login":[{"userPwd":{"v":"s3cr3t"}}]})"
                                << R"({"login":[{"userPwd":"******"}]})";
        // The whole key must match; a longer key that merely begins with it keeps its value.
        QTest::newRow("other keys untouched") << R"({"wzFileName":"a","userPwdHint":"b"})"
                                              << R"({"userPwdHint":"b","wzFileName":"a"})";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("not JSON") << R"({"userPwd":"s3cr3t")"
                                  << "<19 characters withheld> (not JSON: unterminated string at "
                                     "offset 19)";
    }
    void masking() {
        QFETCH(QString, param);
        QFETCH(QString, shown);
        QCOMPARE(loggableOpenParam(param), shown);
    }

    void everyReaderKindKeepsThePasswordOutOfTheLog_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("param");
        // The escaped spelling reads as userPwd once parsed. The last one lacks its closing brace
        // and is 34 characters long with the password filled in.
        const struct {
            const char* name;
            QString text;
        } spellings[] = {
            {"plain", R"({"port":-1,"userPwd":"%1"})"},
            {"escaped", R"({"port":-1,"\u0075\u0073erPwd":"%1"})"},
            {"not JSON", R"({"port":-1,"userPwd":"%1")"},
        };
        for (int type : {1, 2, 16, 32, 64, 99}) {
            for (const auto& spelling : spellings)
                QTest::addRow("type %d, %s", type, spelling.name)
                    << type << spelling.text.arg(Secret);
        }
    }
    void everyReaderKindKeepsThePasswordOutOfTheLog() {
        QFETCH(int, type);
        QFETCH(QString, param);
        logged().clear();
        const QtMessageHandler previous = qInstallMessageHandler(record);
        const int opened = VR7400_OpenDevice(type, param.toUtf8().constData());
        VR7400_CloseDevice();
        qInstallMessageHandler(previous);

        const QStringList lines = logged();
        const QString all = lines.join('\n');
        QVERIFY2(!all.contains(Secret), qPrintable(all));
        // Stricter than the line above: this also catches a log line holding just the first part
        // of the password.
        QVERIFY2(!all.contains("s3cr3t"), qPrintable(all));
        const QString openLine = "open device type " + QString::number(type) + ", param ";
        QVERIFY2(lines.filter(openLine).size() == 1, qPrintable(all));
        // The two well-formed spellings end in a brace, the cut one in a quote.
        if (param.endsWith('}')) {
            QVERIFY2(all.contains(R"("userPwd":"******")"), qPrintable(all));
        } else {
            // Withheld, with what helps to find the fault.
            QVERIFY2(all.contains(openLine + "<34 characters withheld> (not JSON: "),
                     qPrintable(all));
            // These types also log a parse error of their own, which has to withhold the text as
            // well.
            if (type == 1 || type == 2 || type == 16 || type == 64) {
                QCOMPARE(opened, 8);
                QVERIFY2(all.contains("\nparse <34 characters withheld> error unterminated string "
                                      "at offset 34"),
                         qPrintable(all));
            }
        }
    }
};

QTEST_GUILESS_MAIN(CApiLogTest)
#include "tst_capilog.moc"
