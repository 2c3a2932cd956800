// The meta-object to script mapping every front end shares: which members a
// page sees, how its arguments are converted, and the answers to wrong calls.
#include "scriptobject.h"

#include <QtTest>

// Checks how a map over a QObject's meta-object lists members for a script, converts arguments,
// calls methods and words its refusals. Gadget and its parent Base supply one member for each
// case, some meant to be visible and some not. Tables of calls and conversions run against a new
// Gadget per row, and further tests cover refused writes and an object deleted under its map. The
// declaration here lets Script::Failure travel through a QVariant, which the addColumn and QFETCH
// calls below need.
Q_DECLARE_METATYPE(Script::Failure)

namespace {
// Stands between QObject and Gadget so that the two limits can be told apart: its members must be
// missing from a map of Gadget, yet present in a map of Base itself.
class Base : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString baseText READ baseText)
public:
    QString baseText() const { return QStringLiteral("base"); }
public slots:
    int baseSlot() { return 7; }
};

// The scriptable surface is this class's own members: ToSuperClass stops at it.
class Gadget : public Base {
    Q_OBJECT
    Q_CLASSINFO("ToSuperClass", "Gadget")
    Q_PROPERTY(QString Label READ label WRITE setLabel)
    Q_PROPERTY(int Count READ count)
    Q_PROPERTY(QString Hidden READ label SCRIPTABLE false)
    Q_PROPERTY(QObject* Child READ child)
public:
    QString label() const { return label_; }
    void setLabel(const QString& text) { label_ = text; }
    int count() const { return count_; }
    // The null value plays no part. The property's type, an object pointer, is what keeps Child
    // out of the expected names.
    QObject* child() const { return nullptr; }
    Q_INVOKABLE QString echo(const QString& text) { return text; }

    QString lastCall;

public slots:
    // The one method that changes count_, so a count of 0 shows that touch has not run.
    void touch() { ++count_; }
    int add(int a, int b) { return a + b; }
    QString pick(QString text, bool upper) { return upper ? text.toUpper() : text; }
    double half(double value) { return value / 2; }
    // Takes a 64-bit integer so that whole numbers beyond int's range can be passed.
    qlonglong big(qlonglong value) { return value; }
    uint unsignedValue(uint value) { return value; }
    QVariant any(const QVariant& value) { return value; }
    // The three overloads take 0, 2 and 2 arguments. The gap at one argument gives the message "0
    // or 2", and the two with equal counts can be told apart only by the type of the first
    // argument.
    int overloaded() { return 0; }
    int overloaded(int a, int b) { return a * b; }
    int overloaded(const QString& text, int b) { return text.size() + b; }
    // The non-const reference marks an out parameter, which a script has no way to receive, so the
    // map must leave this slot out.
    int withOut(QString& out) { return out.size(); }

signals:
    void changed();

protected slots:
    // The meta-object lists protected slots too, so the map has to filter by access and not only
    // by method type.
    void notForPages() {}

private:
    QString label_ = QStringLiteral("start");
    int count_ = 0;
};
} // namespace

class TestScriptMap : public QObject {
    Q_OBJECT
private slots:
    void exposesOwnScriptableMembersOnly();
    void withoutToSuperClassEverythingAboveQObject();
    void calls_data();
    void calls();
    void wrongCalls_data();
    void wrongCalls();
    void argumentConversion_data();
    void argumentConversion();
    void writesAreRefused();
    void objectGone();
};

void TestScriptMap::exposesOwnScriptableMembersOnly() {
    Gadget gadget;
    const Script::ObjectMap map(&gadget);
    QCOMPARE(map.className(), QString("Gadget"));
    // No QObject or Base members, no signal, no protected slot, no slot with an
    // out parameter, no property a script cannot hold or may not see.
    // Slots come before invokable methods in a meta-object.
    QCOMPARE(map.methodNames(), QStringList({"touch", "add", "pick", "half", "big", "unsignedValue",
                                             "any", "overloaded", "echo"}));
    // Hidden shares its getter with Label and differs by SCRIPTABLE false, so its absence here
    // comes from that flag alone.
    QCOMPARE(map.propertyNames(), QStringList({"Label", "Count"}));
    QVERIFY(map.hasMethod("add") && !map.hasMethod("baseSlot") && !map.hasMethod("deleteLater"));
    QVERIFY(!map.hasMethod("withOut") && !map.hasMethod("changed") &&
            !map.hasMethod("notForPages"));
    // The last check shows that names are matched by case: the property is Label, while label is
    // only its C++ getter.
    QVERIFY(map.hasProperty("Label") && !map.hasProperty("objectName") &&
            !map.hasProperty("Hidden") && !map.hasProperty("label"));

    // Described from the class alone (a type library): the same members, no calls.
    Script::ObjectMap described(&Gadget::staticMetaObject);
    // A map made from the meta-object has no instance behind it. It still lists members, but a
    // call or read of a member that exists must answer ObjectGone and not UnknownMember.
    QCOMPARE(described.className(), map.className());
    QCOMPARE(described.methods(), map.methods());
    QCOMPARE(described.properties().size(), map.properties().size());
    QCOMPARE(described.propertyNames(), map.propertyNames());
    QCOMPARE(described.call("touch", {}).failure, Script::Failure::ObjectGone);
    QCOMPARE(described.read("Label").failure, Script::Failure::ObjectGone);
}

// Base carries no ToSuperClass entry, so the listing goes up to QObject and stops there: QObject's
// own deleteLater and objectName must not appear.
void TestScriptMap::withoutToSuperClassEverythingAboveQObject() {
    Base base;
    const Script::ObjectMap map(&base);
    QCOMPARE(map.methodNames(), QStringList({"baseSlot"}));
    QCOMPARE(map.propertyNames(), QStringList({"baseText"}));
}

// Each row's result fixes both the value and its type, because calls() compares the two
// separately. A void method is expected to give an invalid QVariant.
void TestScriptMap::calls_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QVariant>("result");
    QTest::newRow("void") << "touch" << QVariantList() << QVariant();
    QTest::newRow("ints") << "add" << QVariantList{2, 3} << QVariant(5);
    QTest::newRow("whole doubles as ints") << "add" << QVariantList{2.0, -3.0} << QVariant(-1);
    QTest::newRow("string and bool") << "pick" << QVariantList{"ab", true} << QVariant("AB");
    QTest::newRow("invokable") << "echo" << QVariantList{"张"} << QVariant("张");
    // The number has 15 digits and must arrive as plain digits, with no exponent and no decimal
    // point.
    QTest::newRow("number as string")
        << "echo" << QVariantList{460001234567890.0} << QVariant("460001234567890");
    QTest::newRow("int to double") << "half" << QVariantList{3} << QVariant(1.5);
    // 4294967296 is 2^32, too large for int. The expected value is spelled as qlonglong because a
    // double of equal value would fail the type check.
    QTest::newRow("large whole number")
        << "big" << QVariantList{4294967296.0} << QVariant(qlonglong(4294967296LL));
    QTest::newRow("variant passes null")
        << "any" << QVariantList{QVariant::fromValue(nullptr)} << QVariant::fromValue(nullptr);
    QTest::newRow("overload by count") << "overloaded" << QVariantList() << QVariant(0);
    // Both two-argument overloads match by count, so the types decide: 3 and 4 go to the int
    // version and give 3 * 4 = 12, while "abc" and 4 go to the string version and give 3 + 4 = 7.
    QTest::newRow("overload by type: ints") << "overloaded" << QVariantList{3, 4} << QVariant(12);
    QTest::newRow("overload by type: string")
        << "overloaded" << QVariantList{"abc", 4} << QVariant(7);
}

void TestScriptMap::calls() {
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariant, result);
    Gadget gadget;
    Script::ObjectMap map(&gadget);
    const Script::Outcome outcome = map.call(method, arguments);
    QVERIFY2(outcome.ok(), qPrintable(outcome.message));
    QCOMPARE(outcome.value, result);
    // QVariant equality can hold between different numeric types, such as int 5 and double 5.0, so
    // the type needs its own check.
    QCOMPARE(outcome.value.userType(), result.userType());
}

void TestScriptMap::wrongCalls_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<Script::Failure>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown") << "nothing" << QVariantList() << Script::Failure::UnknownMember
                             << "Gadget has no method nothing";
    QTest::newRow("inherited but hidden")
        << "deleteLater" << QVariantList() << Script::Failure::UnknownMember
        << "Gadget has no method deleteLater";
    QTest::newRow("too few") << "add" << QVariantList{1} << Script::Failure::WrongArgumentCount
                             << "Gadget.add takes 2 arguments, not 1";
    QTest::newRow("too many") << "echo" << QVariantList{"a", "b"}
                              << Script::Failure::WrongArgumentCount
                              << "Gadget.echo takes 1 argument, not 2";
    // The message joins the counts of the overloads and names the 2 once, though two overloads
    // take it.
    QTest::newRow("no overload takes that many")
        << "overloaded" << QVariantList{1} << Script::Failure::WrongArgumentCount
        << "Gadget.overloaded takes 0 or 2 arguments, not 1";
    QTest::newRow("fraction for an int")
        << "add" << QVariantList{1.5, 2} << Script::Failure::WrongArgumentType
        << "Gadget.add: argument 1 (a) must be a whole number, "
           "not a number";
    QTest::newRow("string for a bool")
        << "pick" << QVariantList{"x", "yes"} << Script::Failure::WrongArgumentType
        << "Gadget.pick: argument 2 (upper) must be a boolean, "
           "not a string";
    QTest::newRow("null for a string") << "echo" << QVariantList{QVariant::fromValue(nullptr)}
                                       << Script::Failure::WrongArgumentType
                                       << "Gadget.echo: argument 1 (text) must be a string, "
                                          "not null";
    // An invalid QVariant stands for undefined and a QVariant holding nullptr for null. The two
    // must stay distinct in the message.
    QTest::newRow("undefined for a string")
        << "echo" << QVariantList{QVariant()} << Script::Failure::WrongArgumentType
        << "Gadget.echo: argument 1 (text) must be a string, "
           "not undefined";
    // A boolean fits neither an int nor a string. With both overloads refused, the message is
    // expected to describe the first one declared, whose parameter is named a.
    QTest::newRow("no overload fits the types")
        << "overloaded" << QVariantList{true, 1} << Script::Failure::WrongArgumentType
        << "Gadget.overloaded: argument 1 (a) must be a whole number, not a boolean";
    QTest::newRow("negative for unsigned")
        << "unsignedValue" << QVariantList{-1} << Script::Failure::WrongArgumentType
        << "Gadget.unsignedValue: argument 1 (value) must be "
           "a whole number, not a number";
    // 2^32 cut to 32 bits would be 0, so without a range check the call would succeed with a wrong
    // sum.
    QTest::newRow("int out of range")
        << "add" << QVariantList{4294967296.0, 1} << Script::Failure::WrongArgumentType
        << "Gadget.add: argument 1 (a) must be a whole number, not "
           "a number";
}

void TestScriptMap::wrongCalls() {
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(Script::Failure, failure);
    QFETCH(QString, message);
    Gadget gadget;
    Script::ObjectMap map(&gadget);
    const Script::Outcome outcome = map.call(method, arguments);
    QCOMPARE(outcome.failure, failure);
    // The whole text is compared, so any change to the wording, the parameter names or the
    // singular "1 argument" has to be made in the table as well. The message counts arguments from
    // 1 and outcome.argument from 0: "argument 2 (upper)" goes with the value 1.
    QCOMPARE(outcome.message, message);
    // The argument at fault, for front ends that point at it.
    if (failure == Script::Failure::WrongArgumentType)
        QVERIFY(message.contains(QStringLiteral("argument %1 ").arg(outcome.argument + 1)));
    else
        QCOMPARE(outcome.argument, -1);
    QCOMPARE(gadget.count(), 0);
}

void TestScriptMap::argumentConversion_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("converted"); // invalid: refused
    const QVariant refused;
    QTest::newRow("string") << QVariant("x") << int(QMetaType::QString) << QVariant("x");
    QTest::newRow("negative whole to string")
        << QVariant(-12.0) << int(QMetaType::QString) << QVariant("-12");
    QTest::newRow("fraction to string") << QVariant(0.5) << int(QMetaType::QString) << refused;
    // Up to 2^53 a double holds each whole number exactly, so its digits can be trusted as text.
    // The next row, 2^54, lies beyond that and must be refused.
    QTest::newRow("2^53 to string")
        << QVariant(9007199254740992.0) << int(QMetaType::QString) << QVariant("9007199254740992");
    QTest::newRow("beyond 2^53 to string")
        << QVariant(18014398509481984.0) << int(QMetaType::QString) << refused;
    QTest::newRow("bool to string") << QVariant(true) << int(QMetaType::QString) << refused;
    QTest::newRow("infinity to int") << QVariant(qInf()) << int(QMetaType::Int) << refused;
    QTest::newRow("int32 limit") << QVariant(2147483647.0) << int(QMetaType::Int)
                                 << QVariant(2147483647);
    QTest::newRow("string to int") << QVariant("3") << int(QMetaType::Int) << refused;
    // Even 1 is not taken as true: a boolean parameter accepts no number here.
    QTest::newRow("number to bool") << QVariant(1) << int(QMetaType::Bool) << refused;
    QTest::newRow("fraction to double")
        << QVariant(0.25) << int(QMetaType::Double) << QVariant(0.25);
    QTest::newRow("string to double") << QVariant("0.25") << int(QMetaType::Double) << refused;
    QTest::newRow("unsupported type") << QVariant(1) << int(QMetaType::QDate) << refused;
}

void TestScriptMap::argumentConversion() {
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QFETCH(QVariant, converted);
    QVariant out;
    QCOMPARE(Script::ObjectMap::convertArgument(value, type, &out), converted.isValid());
    // After a refusal the content of out is left unchecked, so callers should go by the returned
    // flag alone.
    if (converted.isValid())
        QCOMPARE(out, converted);
}

void TestScriptMap::writesAreRefused() {
    Gadget gadget;
    const Script::ObjectMap map(&gadget);
    QCOMPARE(map.read("Label").value, QVariant("start"));
    const Script::Outcome written = map.write("Label", QStringLiteral("changed"));
    QCOMPARE(written.failure, Script::Failure::ReadOnly);
    QCOMPARE(written.message, QString("Gadget.Label is read-only"));
    QCOMPARE(gadget.label(), QString("start")); // even a property with a WRITE function
    // An unknown name is reported as such even for a write. Hidden gets the same answer on
    // reading, so a script cannot tell that it exists.
    QCOMPARE(map.write("nothing", 1).failure, Script::Failure::UnknownMember);
    QCOMPARE(map.read("Hidden").failure, Script::Failure::UnknownMember);
    QCOMPARE(map.read("Count").value, QVariant(0));
}

// The map outlives its object here and must notice the deletion by itself. Afterwards hasMethod
// answers false, yet a call reports ObjectGone, so a caller can tell a dead object from a misspelt
// name.
void TestScriptMap::objectGone() {
    auto* gadget = new Gadget;
    Script::ObjectMap map(gadget);
    delete gadget;
    QVERIFY(!map.hasMethod("add"));
    QCOMPARE(map.call("add", {1, 2}).failure, Script::Failure::ObjectGone);
    QCOMPARE(map.read("Label").failure, Script::Failure::ObjectGone);
}

QTEST_GUILESS_MAIN(TestScriptMap)
#include "tst_scriptmap.moc"
