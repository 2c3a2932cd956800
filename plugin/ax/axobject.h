#pragma once

#include "axconnection.h"
#include "axfactory.h"
#include "axmembers.h"
#include "scriptobject.h"

#include <QString>

#include <ocidl.h>
#include <oleidl.h>

class AxAggregated;

// One ActiveX object over a new instance of a Qt class: IDispatch over the
// class's script members (the same mapping as the browser plug-in), the type
// information from the DLL's type library, the site interfaces through which
// a host tells it where it is (IObjectWithSite, IOleObject::SetClientSite),
// the connection point of its events interface, and whatever the class adds
// through AxBindable::createAggregate. Supports
// COM aggregation. Lives in the apartment of the thread that created it.
class AxObject final : public IDispatch,
                       public IObjectWithSite,
                       public IOleObject,
                       public IProvideClassInfo,
                       public IConnectionPointContainer {
public:
    // The object's `iid` in *object; with an `outer` object only IID_IUnknown.
    static HRESULT create(const AxClass& axClass, IUnknown* outer, REFIID iid, void** object);

    // IUnknown: the controlling object's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override;

    // IObjectWithSite
    HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
    HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** site) override;

    // IOleObject: the client site; the rest is what an invisible object answers.
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override;
    HRESULT STDMETHODCALLTYPE Close(DWORD) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* id) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override;
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override;

    // IProvideClassInfo
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;

    // IConnectionPointContainer: the one point of the events interface.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

private:
    // The object's own IUnknown, which an aggregating object holds.
    struct Inner : IUnknown {
        AxObject* self;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
    };

    AxObject(const AxClass& axClass, IUnknown* outer);
    ~AxObject();
    AxObject(const AxObject&) = delete;
    AxObject& operator=(const AxObject&) = delete;

    HRESULT innerQueryInterface(REFIID iid, void** object);
    HRESULT typeInfoOf(const QUuid& id, ITypeInfo** info) const;
    // Tells the object which pages it serves before each call: the pages its
    // sites name (none: refused); the host program while no host placed it.
    void reportPage();

    Inner inner_;
    LONG references_ = 1;
    IUnknown* controlling_;
    const QMetaObject* meta_;
    QObject* object_;
    Script::ObjectMap map_;
    QList<AxMembers::Member> members_;
    AxAggregated* aggregate_ = nullptr;
    AxConnectionPoint events_;
    IUnknown* site_ = nullptr;
    IOleClientSite* clientSite_ = nullptr;
    bool everSited_ = false;
    QStringList lastPages_;
};
