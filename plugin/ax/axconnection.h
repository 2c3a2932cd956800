#pragma once

#include <QList>
#include <QPair>

#include <ocidl.h>

// The connection point of an object's events interface: event sinks advise
// and unadvise here (Basic's WithEvents, script hosts' event binding). The
// classes served declare no signals, so nothing is ever sent to the sinks;
// they are held until unadvised or the object goes. Part of its object: the
// IUnknown methods are the object's.
class AxConnectionPoint final : public IConnectionPoint {
public:
    AxConnectionPoint(IConnectionPointContainer* container, const IID& events);
    ~AxConnectionPoint();
    AxConnectionPoint(const AxConnectionPoint&) = delete;
    AxConnectionPoint& operator=(const AxConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

private:
    IConnectionPointContainer* container_; // the object, not held
    IID events_;
    QList<QPair<DWORD, IDispatch*>> sinks_;
    DWORD nextCookie_ = 1;
};
