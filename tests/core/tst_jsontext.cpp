// JSON text from outside: a key an object names twice is refused before Qt's parser sees it (the
// parser would lose what the repeated key replaces); everything else parses as Qt parses it.
#include "jsontext.h"

#include <QJsonObject>
#include <QtTest>

class TestJsonText : public QObject {
    Q_OBJECT
private slots:
    void repeatedKeys_data() {
        QTest::addColumn<QByteArray>("text");
        // Counted in bytes up to the opening quote of the second key: in {"a":{"b":1},"a":1} that
        // quote is byte 13.
        QTest::addColumn<int>("offset"); // of the repeated key, -1: none
        QTest::newRow("flat") << QByteArray(R"({"a":1,"b":2})") << -1;
        QTest::newRow("repeated") << QByteArray(R"({"a":{"b":1},"a":1})") << 13;
        QTest::newRow("repeated, spaces") << QByteArray("{ \"a\" : [1] ,\n \"a\" : 2 }") << 15;
        QTest::newRow("escaped spelling") << QByteArray(R"({"ab":1,"\u0061\u0062":2})") << 8;
        // (plain literals: moc misreads a backslash-quote inside a raw string literal)
        QTest::newRow("escaped quote in key") << QByteArray("{\"a\\\"b\":1,\"a\\u0022b\":2}") << 10;
        // The two escapes form one character, which the second key spells as four UTF-8 bytes;
        // both must decode to the same key.
        QTest::newRow("surrogate pair and its character")
            << QByteArray("{\"\\ud83d\\ude00\":1,\"\xf0\x9f\x98\x80\":2}") << 18;
        QTest::newRow("nested object") << QByteArray(R"({"x":[{"a":1,"a":2}]})") << 13;
        // Names count per object: neither an enclosing object nor a sibling makes a key repeated.
        QTest::newRow("same key in sibling objects")
            << QByteArray(R"([{"a":{"a":1}},{"a":2},{"b":{"a":3}}])") << -1;
        QTest::newRow("key after a closed object")
            << QByteArray(R"({"a":{"b":1},"b":{"a":2}})") << -1;
        QTest::newRow("key text inside values")
            << QByteArray("{\"a\":\"\\\"a\\\":1,\",\"b\":[\"a\",\"a\"],\"c\":\"{\\\"c\\\":1}\"}")
            << -1;
        QTest::newRow("case differs") << QByteArray(R"({"a":1,"A":2})") << -1;
        QTest::newRow("empty keys") << QByteArray(R"({"":1,"":2})") << 6;
        // Text that ends inside an escape must stop the scan without reading past the end.
        QTest::newRow("backslash at the end") << QByteArray("{\"a\\") << -1;
    }
    void repeatedKeys() {
        QFETCH(QByteArray, text);
        QFETCH(int, offset);
        QCOMPARE(JsonText::repeatedKeyOffset(text), offset);
        QString error;
        const QJsonDocument document = JsonText::parse(text, &error);
        // The cut-off row enters neither branch, so only its offset is checked. Rows without a
        // repeat must match Qt's own result.
        if (offset >= 0) {
            QVERIFY(document.isNull());
            QCOMPARE(error, QStringLiteral("a key repeated at offset %1").arg(offset));
        } else if (!text.endsWith('\\')) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(document, QJsonDocument::fromJson(text));
        }
    }

    void otherFaultsAreTheParsers() {
        QString error = "stale";
        QVERIFY(JsonText::parse(R"({"a":1)", &error).isNull());
        QCOMPARE(error, QStringLiteral("invalid termination by number at offset 6"));
        // A successful parse must clear the message that the failed one left in `error`.
        QVERIFY(JsonText::parse("[1, 2]", &error).isArray());
        QVERIFY(error.isEmpty());
        // The error pointer may be left out.
        QVERIFY(JsonText::parse("").isNull());
    }
};

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_jsontext.moc"
