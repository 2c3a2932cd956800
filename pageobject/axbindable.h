#pragma once

class AxAggregated;

// What the ActiveX layer asks of an object it serves, beside its meta-object:
// a mix-in base of scriptable classes. The layer calls createAggregate once
// per COM object; the part returned (AxAggregated, a COM type the ActiveX
// layer defines) answers interfaces the object adds to its COM face and is
// deleted with it. Outside that layer nobody calls it.
class AxBindable {
public:
    virtual ~AxBindable() = default;
    virtual AxAggregated* createAggregate() { return nullptr; }

    // How the ActiveX layer makes the part that marks an object safe for
    // scripting and initialisation; it sets this when its module loads.
    using AggregateMaker = AxAggregated* (*)();
    static void setSafetyMarking(AggregateMaker maker);

protected:
    // A new such part for an object that declares itself safe, or null when
    // no ActiveX layer is loaded (every other host).
    static AxAggregated* createSafetyMarking();
};
