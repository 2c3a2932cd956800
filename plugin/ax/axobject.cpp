/*
 * Puts a Qt object behind COM. Two sets of IUnknown methods work here: those of Inner count the
 * references and find interfaces, while the object's own pass to the controlling object, which is
 * Inner itself or the outer object when aggregated. Invoke finds the member by its dispatch id,
 * reports the current pages to the Qt object, converts the arguments, and reads or calls through
 * the script map, whose outcome becomes an HRESULT. The site setters feed the page report. Type
 * information is loaded from the DLL's own type library.
 */
#include "axobject.h"

#include "axaggregated.h"
#include "axbindable.h"
#include "axmodule.h"
#include "axsite.h"
#include "axvariant.h"
#include "npbindable.h"

#include <QObject>

#include <olectl.h>

namespace {
// The new pointer is counted before the old one is released: if both are the same object and this
// is its last reference, the other order would destroy it. A null `with` just lets go.
template <typename T> void replace(T*& held, T* with) {
    if (with)
        with->AddRef();
    if (held)
        held->Release();
    held = with;
}

GUID guidOf(const QUuid& id) {
    return GUID(id);
}
} // namespace

HRESULT AxObject::create(const AxClass& axClass, IUnknown* outer, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer && !IsEqualIID(iid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION; // an aggregating object must hold our own IUnknown
    // Must precede the constructor, which makes the Qt object.
    AxModule::ensureApplication();
    auto* created = new AxObject(axClass, outer);
    const HRESULT result = created->inner_.QueryInterface(iid, object);
    // The count starts at 1 and a successful query makes it 2, so this leaves 1, the caller's.
    // After a failed query it drops to 0 and the new object is deleted.
    created->inner_.Release(); // the reference of construction
    return result;
}

// The members are initialized in the order of their declaration, and some need earlier ones: map_
// takes object_, and members_ is built from map_. Keep that order in the header.
AxObject::AxObject(const AxClass& axClass, IUnknown* outer)
    : controlling_(outer ? outer : static_cast<IUnknown*>(&inner_)), meta_(axClass.metaObject),
      object_(axClass.create()), map_(object_), members_(AxMembers::of(map_)),
      events_(static_cast<IConnectionPointContainer*>(this),
              guidOf(AxFactory::eventsId(axClass.metaObject))) {
    // Inner's methods all go through self, so it must be set before the first call to them.
    inner_.self = this;
    if (auto* bindable = dynamic_cast<AxBindable*>(object_))
        aggregate_ = bindable->createAggregate();
    // These are filled in after createAggregate has returned; that function cannot count on them
    // yet.
    if (aggregate_) {
        aggregate_->controlling_ = controlling_;
        aggregate_->object_ = object_;
    }
    AxModule::lock();
}

// The aggregate goes before the Qt object it points to. The unlock follows both, so that
// releaseApplication refuses while the Qt object still exists.
AxObject::~AxObject() {
    replace<IUnknown>(site_, nullptr);
    replace<IOleClientSite>(clientSite_, nullptr);
    delete aggregate_;
    delete object_;
    AxModule::unlock();
}

HRESULT AxObject::Inner::QueryInterface(REFIID iid, void** object) {
    return self->innerQueryInterface(iid, object);
}

ULONG AxObject::Inner::AddRef() {
    return ULONG(InterlockedIncrement(&self->references_));
}

// The count is kept in a local because Inner is part of the object: after the delete neither it
// nor references_ may be touched.
ULONG AxObject::Inner::Release() {
    const LONG left = InterlockedDecrement(&self->references_);
    if (left == 0)
        delete self;
    return ULONG(left);
}

HRESULT AxObject::innerQueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IUnknown is answered with inner_ and counted there directly. Counting through AddRef()
    // would, when aggregated, charge the outer object for the reference it holds on this one.
    if (IsEqualIID(iid, IID_IUnknown)) {
        *object = static_cast<IUnknown*>(&inner_);
        inner_.AddRef();
        return S_OK;
    }
    // The class's own interface is a dispinterface, which is IDispatch under another id, so both
    // get the same pointer.
    if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, guidOf(AxFactory::interfaceId(meta_))))
        *object = static_cast<IDispatch*>(this);
    else if (IsEqualIID(iid, IID_IObjectWithSite))
        *object = static_cast<IObjectWithSite*>(this);
    else if (IsEqualIID(iid, IID_IOleObject))
        *object = static_cast<IOleObject*>(this);
    else if (IsEqualIID(iid, IID_IProvideClassInfo))
        *object = static_cast<IProvideClassInfo*>(this);
    else if (IsEqualIID(iid, IID_IConnectionPointContainer))
        *object = static_cast<IConnectionPointContainer*>(this);
    else if (aggregate_)
        return aggregate_->queryInterface(iid, object);
    else
        return E_NOINTERFACE;
    // The pointer handed out will be released through the controlling object, so it is counted
    // there as well. The aggregate's answers return earlier and do not pass here.
    AddRef();
    return S_OK;
}

// When not aggregated this ends in innerQueryInterface. When aggregated the outer object answers,
// so that all interfaces show one identity, as COM demands.
HRESULT AxObject::QueryInterface(REFIID iid, void** object) {
    return controlling_->QueryInterface(iid, object);
}

ULONG AxObject::AddRef() {
    return controlling_->AddRef();
}

ULONG AxObject::Release() {
    return controlling_->Release();
}

// IDispatch

HRESULT AxObject::typeInfoOf(const QUuid& id, ITypeInfo** info) const {
    if (!info)
        return E_POINTER;
    *info = nullptr;
    ITypeLib* library = nullptr;
    const std::wstring path = AxModule::path().toStdWString();
    // REGKIND_NONE loads the library without registering it.
    HRESULT result = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(result))
        return result;
    result = library->GetTypeInfoOfGuid(guidOf(id), info);
    // Given back whether or not the id was found.
    library->Release();
    return result;
}

HRESULT AxObject::GetTypeInfoCount(UINT* count) {
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT AxObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (index != 0)
        return DISP_E_BADINDEX;
    return typeInfoOf(AxFactory::interfaceId(meta_), info);
}

// The first name is a member, the others its parameters. For a method with "p_a" and "p_b", asking
// for "P_B" gives 1. The loop goes on after an unknown name, so each id is filled in and the error
// is returned at the end.
HRESULT AxObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids)
        return E_POINTER;
    if (count == 0)
        return S_OK;
    HRESULT result = S_OK;
    const AxMembers::Member* member =
        AxMembers::find(members_, QString::fromWCharArray(names[0] ? names[0] : L""));
    ids[0] = member ? DISPID(member->dispId) : DISPID_UNKNOWN;
    if (!member)
        result = DISP_E_UNKNOWNNAME;
    // Parameter names get their positions.
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        // A null entry counts as an empty name, which matches nothing, since parameter names start
        // with "p_".
        const QString name = QString::fromWCharArray(names[i] ? names[i] : L"");
        for (int p = 0; member && p < member->parameterNames.size(); ++p) {
            if (member->parameterNames.at(p).compare(name, Qt::CaseInsensitive) == 0)
                ids[i] = DISPID(p);
        }
        if (ids[i] == DISPID_UNKNOWN)
            result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

HRESULT AxObject::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* parameters,
                         VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    if (!IsEqualIID(iid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const AxMembers::Member* member = AxMembers::find(members_, long(id));
    if (!member)
        return DISP_E_MEMBERNOTFOUND;
    // Stands in for null parameters, so the code below need not test for them.
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (!parameters)
        parameters = &none;
    const UINT count = parameters->cArgs;
    if (count && !parameters->rgvarg)
        return E_INVALIDARG;
    // Arguments arrive last first.
    auto position = [count](int argument) { return UINT(count - 1 - UINT(argument)); };

    // Done before the read or call, so the Qt object works with the pages as they are now, not as
    // they were when the site was set.
    reportPage();
    Script::Outcome outcome;
    // Flags that carry both DISPATCH_METHOD and DISPATCH_PROPERTYGET pass for a property and for a
    // method alike.
    if (member->kind == AxMembers::Member::Property) {
        // Properties are read-only; a call without arguments reads them too (Basic).
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF) ||
            !(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)))
            return DISP_E_MEMBERNOTFOUND;
        if (count != 0)
            return DISP_E_BADPARAMCOUNT;
        outcome = map_.read(member->name);
    } else {
        if (!(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        // The loop below takes arguments by order alone, so named ones are turned away first.
        if (parameters->cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
        QVariantList arguments;
        for (UINT i = 0; i < count; ++i) {
            QVariant value;
            // With three arguments, i = 0 reads rgvarg[2] and i = 2 reads rgvarg[0], which gives
            // the script its arguments first to last.
            if (!AxVariant::toScript(parameters->rgvarg[position(int(i))], &value)) {
                if (argumentError)
                    *argumentError = position(int(i));
                return DISP_E_TYPEMISMATCH;
            }
            arguments << value;
        }
        outcome = map_.call(member->name, arguments);
    }

    switch (outcome.failure) {
    case Script::Failure::None:
        // A caller that wants no value passes null.
        if (result)
            AxVariant::fromScript(outcome.value, result);
        return S_OK;
    case Script::Failure::WrongArgumentCount:
        return DISP_E_BADPARAMCOUNT;
    case Script::Failure::WrongArgumentType:
        // The outcome counts arguments from the first, COM by index in rgvarg: argument 0 of three
        // is reported as 2. A negative number names no argument and leaves the caller's variable
        // alone.
        if (argumentError && outcome.argument >= 0)
            *argumentError = position(outcome.argument);
        return DISP_E_TYPEMISMATCH;
    case Script::Failure::UnknownMember:
    case Script::Failure::ReadOnly:
        return DISP_E_MEMBERNOTFOUND;
    case Script::Failure::ObjectGone:
    case Script::Failure::InvocationFailed:
        break;
    }
    if (exception) {
        *exception = EXCEPINFO();
        // By COM's rules the caller frees these strings.
        exception->bstrSource = AxVariant::toBstr(map_.className());
        exception->bstrDescription = AxVariant::toBstr(outcome.message);
        exception->scode = E_FAIL;
    }
    return DISP_E_EXCEPTION;
}

// Classes that are not NpBindable get no report. If the client site names page A and the other
// site A and B, the list is A, B. While a site is set, its list also replaces lastPages_, even
// when empty; with both sites gone, that memory is used, or the host's address if there never was
// a site.
void AxObject::reportPage() {
    auto* bindable = dynamic_cast<NpBindable*>(object_);
    if (!bindable)
        return;
    QStringList pages;
    if (clientSite_ || site_) {
        // A site that names no page is refused (no page at all is allowed): a
        // host may hide the page, and the object cannot tell. Every page both
        // sites name must be allowed.
        pages = AxSite::pageAddresses(clientSite_);
        for (const QString& page : AxSite::pageAddresses(site_))
            if (!pages.contains(page))
                pages << page;
        lastPages_ = pages;
    } else {
        // Once placed on a site, an object taken off it stays that site's.
        pages = everSited_ ? lastPages_ : QStringList{AxSite::hostAddress()};
    }
    bindable->setPageOrigins(pages);
}

// IObjectWithSite

HRESULT AxObject::SetSite(IUnknown* site) {
    // Null takes the site away. Nothing is reported then: the pages remembered so far stay in
    // lastPages_ and the next Invoke reports afresh.
    replace(site_, site);
    if (site) {
        everSited_ = true;
        reportPage(); // remembered for when the host takes the site away
    }
    return S_OK;
}

HRESULT AxObject::GetSite(REFIID iid, void** site) {
    if (!site)
        return E_POINTER;
    *site = nullptr;
    return site_ ? site_->QueryInterface(iid, site) : E_FAIL;
}

// IOleObject

HRESULT AxObject::SetClientSite(IOleClientSite* site) {
    // Held apart from site_: a host may set either or both, and reportPage joins their pages.
    replace(clientSite_, site);
    if (site) {
        everSited_ = true;
        reportPage();
    }
    return S_OK;
}

HRESULT AxObject::GetClientSite(IOleClientSite** site) {
    if (!site)
        return E_POINTER;
    *site = clientSite_;
    // The caller gets a reference of its own. With no client site the answer is null and still
    // S_OK.
    if (clientSite_)
        clientSite_->AddRef();
    return S_OK;
}

HRESULT AxObject::SetHostNames(LPCOLESTR, LPCOLESTR) {
    return S_OK;
}

HRESULT AxObject::Close(DWORD) {
    return S_OK;
}

HRESULT AxObject::SetMoniker(DWORD, IMoniker*) {
    return E_NOTIMPL;
}

HRESULT AxObject::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker)
        *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT AxObject::InitFromData(IDataObject*, BOOL, DWORD) {
    return E_NOTIMPL;
}

HRESULT AxObject::GetClipboardData(DWORD, IDataObject** data) {
    if (data)
        *data = nullptr;
    return E_NOTIMPL;
}

HRESULT AxObject::DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) {
    return S_OK; // nothing to show or activate
}

// OLE_S_USEREG sends the host to the registry for the verbs, and likewise for the user type below.
HRESULT AxObject::EnumVerbs(IEnumOLEVERB** verbs) {
    if (verbs)
        *verbs = nullptr;
    return OLE_S_USEREG;
}

HRESULT AxObject::Update() {
    return S_OK;
}

HRESULT AxObject::IsUpToDate() {
    return S_OK;
}

HRESULT AxObject::GetUserClassID(CLSID* id) {
    if (!id)
        return E_POINTER;
    *id = guidOf(AxFactory::classId(meta_));
    return S_OK;
}

HRESULT AxObject::GetUserType(DWORD, LPOLESTR* type) {
    if (type)
        *type = nullptr;
    return OLE_S_USEREG;
}

HRESULT AxObject::SetExtent(DWORD, SIZEL*) {
    return E_NOTIMPL;
}

HRESULT AxObject::GetExtent(DWORD, SIZEL*) {
    return E_NOTIMPL;
}

HRESULT AxObject::Advise(IAdviseSink*, DWORD* connection) {
    if (connection)
        *connection = 0;
    return OLE_E_ADVISENOTSUPPORTED;
}

// Advise never hands out a connection, so there is none to end.
HRESULT AxObject::Unadvise(DWORD) {
    return OLE_E_NOCONNECTION;
}

HRESULT AxObject::EnumAdvise(IEnumSTATDATA** advises) {
    if (advises)
        *advises = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT AxObject::GetMiscStatus(DWORD, DWORD* status) {
    // The first flag tells the host that there is nothing to show at run time; the second asks it
    // to call SetClientSite before other initialization, so that the pages can be known early.
    if (!status)
        return E_POINTER;
    *status = OLEMISC_INVISIBLEATRUNTIME | OLEMISC_SETCLIENTSITEFIRST;
    return S_OK;
}

HRESULT AxObject::SetColorScheme(LOGPALETTE*) {
    return E_NOTIMPL;
}

// IProvideClassInfo

HRESULT AxObject::GetClassInfo(ITypeInfo** info) {
    // Asks by class id and so describes the component class, from which a host learns the events
    // interface; GetTypeInfo describes the dispatch interface.
    return typeInfoOf(AxFactory::classId(meta_), info);
}

// IConnectionPointContainer

HRESULT AxObject::EnumConnectionPoints(IEnumConnectionPoints** points) {
    // Points are not listed; a sink must ask FindConnectionPoint for the events id.
    if (points)
        *points = nullptr;
    return E_NOTIMPL;
}

HRESULT AxObject::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (!IsEqualIID(iid, guidOf(AxFactory::eventsId(meta_))))
        return CONNECT_E_NOCONNECTION;
    *point = &events_;
    // The point is a member of this object and shares its count, so holding the point keeps the
    // whole object alive.
    events_.AddRef();
    return S_OK;
}
