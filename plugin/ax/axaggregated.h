#pragma once

#include <unknwn.h>

class QObject;

// A part of an ActiveX object's COM face that its class adds through
// AxBindable::createAggregate, for interfaces the layer does not implement
// itself (IObjectSafety). The object asks it for any interface it does not
// know; the part's own IUnknown methods forward to the controlling object, so
// that identity and reference count stay the object's.
class AxAggregated {
public:
    virtual ~AxAggregated() = default;

    // The part's interface `iid` with one added reference and S_OK; otherwise
    // *object null and E_NOINTERFACE.
    virtual HRESULT queryInterface(REFIID iid, void** object) = 0;

    // The object's IUnknown (the aggregating object's, when it is aggregated).
    IUnknown* controllingUnknown() const { return controlling_; }
    // The Qt object served.
    QObject* object() const { return object_; }

private:
    friend class AxObject;
    IUnknown* controlling_ = nullptr;
    QObject* object_ = nullptr;
};
