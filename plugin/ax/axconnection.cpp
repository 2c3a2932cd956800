/*
 * Keeps the event sinks of one COM connection point, each under the cookie that Advise hands out
 * and Unadvise takes back. Each entry owns one reference to its sink, released by Unadvise or the
 * destructor. The point has no reference count of its own: AddRef and Release act on the
 * container, which must outlive it.
 */
#include "axconnection.h"

#include <olectl.h>

AxConnectionPoint::AxConnectionPoint(IConnectionPointContainer* container, const IID& events)
    : container_(container), events_(events) {}

AxConnectionPoint::~AxConnectionPoint() {
    for (const auto& sink : sinks_)
        sink.second->Release();
}

HRESULT AxConnectionPoint::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    // Other requests, IUnknown included, are answered by the container.
    if (IsEqualIID(iid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    return container_->QueryInterface(iid, object);
}

ULONG AxConnectionPoint::AddRef() {
    return container_->AddRef();
}

ULONG AxConnectionPoint::Release() {
    return container_->Release();
}

HRESULT AxConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid)
        return E_POINTER;
    *iid = events_;
    return S_OK;
}

HRESULT AxConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container)
        return E_POINTER;
    *container = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT AxConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    // A sink implements the events interface, which is a dispatch interface.
    IDispatch* dispatch = nullptr;
    // The successful query adds the reference that sinks_ keeps. A sink that does not know the
    // events interface is still accepted through plain IDispatch.
    if (FAILED(sink->QueryInterface(events_, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return CONNECT_E_CANNOTCONNECT;
    *cookie = nextCookie_++;
    sinks_ << qMakePair(*cookie, dispatch);
    return S_OK;
}

HRESULT AxConnectionPoint::Unadvise(DWORD cookie) {
    for (int i = 0; i < sinks_.size(); ++i) {
        if (sinks_.at(i).first == cookie) {
            // Removed from the list before Release, which may run the sink's own code.
            IDispatch* sink = sinks_.takeAt(i).second;
            sink->Release();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT AxConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections)
        *connections = nullptr;
    return E_NOTIMPL;
}
