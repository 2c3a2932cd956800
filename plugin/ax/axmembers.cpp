/*
 * Flattens a class's script members into a list numbered by one running counter, and looks members
 * up in it by name or id. The passes must keep their order, since the position alone decides the
 * id.
 */
#include "axmembers.h"

namespace AxMembers {

namespace {
constexpr const char* ParameterPrefix = "p_";
} // namespace

QList<Member> of(const Script::ObjectMap& map) {
    QList<Member> members;
    // With two plain properties, one method and one property of revision 1, the ids are 1 and 2,
    // 3, then 4. Zero is left out: COM reserves it for the default member.
    long next = 1;
    const auto addProperties = [&](bool later) {
        for (const QMetaProperty& property : map.properties()) {
            if ((property.revision() > 0) != later)
                continue;
            Member member;
            member.kind = Member::Property;
            member.dispId = next++;
            member.name = QString::fromLatin1(property.name());
            member.type = property.userType();
            members << member;
        }
    };
    addProperties(false);
    QStringList seen;
    for (const QMetaMethod& method : map.methods()) {
        const QString name = QString::fromLatin1(method.name());
        // Skipped before the counter moves, so further overloads use up no id.
        if (seen.contains(name))
            continue;
        seen << name;
        Member member;
        member.kind = Member::Method;
        member.dispId = next++;
        member.name = name;
        member.type = method.returnType();
        const QList<QByteArray> names = method.parameterNames();
        for (int i = 0; i < method.parameterCount(); ++i) {
            member.parameterTypes << method.parameterType(i);
            // value() gives an empty name instead of failing when the index is out of range.
            const QByteArray declared = names.value(i);
            member.parameterNames << QLatin1String(ParameterPrefix) +
                                         (declared.isEmpty() ? QString::number(i)
                                                             : QString::fromLatin1(declared));
        }
        members << member;
    }
    addProperties(true);
    return members;
}

// The result points into the caller's list and holds while that list is unchanged.
const Member* find(const QList<Member>& members, const QString& name) {
    for (const Member& member : members) {
        if (member.name.compare(name, Qt::CaseInsensitive) == 0)
            return &member;
    }
    return nullptr;
}

const Member* find(const QList<Member>& members, long dispId) {
    for (const Member& member : members) {
        if (member.dispId == dispId)
            return &member;
    }
    return nullptr;
}

} // namespace AxMembers
