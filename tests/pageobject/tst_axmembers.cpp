// The dispatch ids COM callers and the type library know the page object by:
// the members of the first release keep theirs, the later ones follow.
#include "axmembers.h"
#include "idcardreader.h"

#include <QtTest>

class TestAxMembers : public QObject {
    Q_OBJECT
private slots:
    void earlierMembersKeepTheirIds() {
        const QList<AxMembers::Member> members =
            AxMembers::of(Script::ObjectMap(&IDCardReader::staticMetaObject));
        const QStringList order{
            "Name",         "Sex",          "Nation",       "Born",           "Address",
            "CardNo",       "IssuedAt",     "EffectedDate", "ExpiredDate",    "Picture",
            "CardReaderId", "SexDesc",      "iccidnum",     "ListReaderCard", "ReadCard",
            "ReadICCID",    "ReadCardType", "WriteCard",    "about",          "CardKind",
            "EnglishName",  "Nationality",  "PassNumber",   "IssueCount",     "CardVersion",
            "AuthorityCode"};
        QCOMPARE(members.size(), order.size());
        for (int i = 0; i < order.size(); ++i) {
            const AxMembers::Member* member = AxMembers::find(members, order.at(i));
            QVERIFY2(member, qPrintable(order.at(i)));
            QCOMPARE(member->dispId, long(i + 1));
            QCOMPARE(member->kind,
                     i >= 13 && i < 19 ? AxMembers::Member::Method : AxMembers::Member::Property);
        }
    }
};

QTEST_GUILESS_MAIN(TestAxMembers)
#include "tst_axmembers.moc"
