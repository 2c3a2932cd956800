#pragma once

class AxAggregated;

// What the ActiveX layer asks of an object it serves, beside its meta-object:
// a mix-in base of scriptable classes. The layer calls createAggregate once
// per COM object; the part returned (AxAggregated, Windows only) answers
// interfaces the object adds to its COM face and is deleted with it.
class AxBindable {
public:
    virtual ~AxBindable() = default;
    virtual AxAggregated* createAggregate() { return nullptr; }
};
