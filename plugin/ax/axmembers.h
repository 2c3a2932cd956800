#pragma once

#include "scriptobject.h"

#include <QList>
#include <QString>
#include <QStringList>

// The dispatch face of a class: its script members (Script::ObjectMap) with
// the dispatch ids COM callers and the type library use. One rule gives the
// ids, so the type library and the running object cannot disagree:
// properties from 1 in declaration order, then methods (an overloaded name
// once, with its first signature), then the properties added later (those of
// a revision above 0, in declaration order), so that the earlier members keep
// their ids.
namespace AxMembers {

struct Member {
    enum Kind { Property, Method };
    Kind kind = Method;
    long dispId = 0;
    QString name;
    int type = 0; // the property's type, or the method's return type
    QList<int> parameterTypes;
    // "p_" and the declared name ("p_imsi"); "p_<index>" for an unnamed one.
    QStringList parameterNames;
};

QList<Member> of(const Script::ObjectMap& map);

// The member with this name, compared without regard to case as COM does; null if none.
const Member* find(const QList<Member>& members, const QString& name);
const Member* find(const QList<Member>& members, long dispId);

} // namespace AxMembers
