// IDCardReader's class information, what the hosting kits register it by, and
// the safety marking it asks the ActiveX host for.
#include "idcardreader.h"

#include <QMetaClassInfo>
#include <QUuid>
#include <QtTest>

class TestIdCardReaderInfo : public QObject {
    Q_OBJECT
private slots:
    void classInformation();
    void safetyMarkingComesFromTheActiveXHost();
};

void TestIdCardReaderInfo::classInformation() {
    const QMetaObject& meta = IDCardReader::staticMetaObject;
    QMap<QByteArray, QByteArray> info;
    for (int i = meta.classInfoOffset(); i < meta.classInfoCount(); ++i)
        info.insert(meta.classInfo(i).name(), meta.classInfo(i).value());
    QCOMPARE(info.keys(),
             QList<QByteArray>({"ClassID", "EventsID", "InterfaceID", "MIMEType", "ToSuperClass"}));
    QCOMPARE(info.value("MIMEType"),
             QByteArray("application/idcard-reader:idr:KELVAN idcard reader"));
    QCOMPARE(info.value("ToSuperClass"), QByteArray("IDCardReader"));
    // Five distinct identifiers in braces, the class's three among them.
    const QList<QByteArray> ids{CARDBRIDGE_CLASS_ID, CARDBRIDGE_INTERFACE_ID, CARDBRIDGE_EVENTS_ID,
                                CARDBRIDGE_TYPELIB_ID, CARDBRIDGE_APP_ID};
    QCOMPARE(info.value("ClassID"), ids.at(0));
    QCOMPARE(info.value("InterfaceID"), ids.at(1));
    QCOMPARE(info.value("EventsID"), ids.at(2));
    QSet<QUuid> distinct;
    for (const QByteArray& id : ids) {
        QVERIFY2(id.startsWith('{') && id.endsWith('}') && !QUuid(id).isNull(), id.constData());
        distinct.insert(QUuid(id));
    }
    QCOMPARE(distinct.size(), 5);
}

namespace {
int markingPart;
AxAggregated* makeMarking() {
    // Never dereferenced: the type is the ActiveX host's.
    return reinterpret_cast<AxAggregated*>(&markingPart);
}
} // namespace

void TestIdCardReaderInfo::safetyMarkingComesFromTheActiveXHost() {
    IDCardReader reader;
    // No ActiveX host loaded: nothing to add to a COM face.
    QCOMPARE(reader.createAggregate(), nullptr);
    AxBindable::setSafetyMarking(makeMarking);
    QCOMPARE(reader.createAggregate(), makeMarking());
    AxBindable::setSafetyMarking(nullptr);
    QCOMPARE(reader.createAggregate(), nullptr);
}

QTEST_GUILESS_MAIN(TestIdCardReaderInfo)
#include "tst_idcardreaderinfo.moc"
