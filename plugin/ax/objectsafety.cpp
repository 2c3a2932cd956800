/*
 * Supplies the IObjectSafety part of an aggregated object and installs the function that creates
 * it while the module's static objects are constructed. The part's queryInterface() offers that
 * one interface, while its IUnknown methods go to the controlling object, which thus decides
 * identity and lifetime.
 */
#include "objectsafety.h"

#include "axbindable.h"

namespace {
constexpr DWORD SafeOptions =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA; // 3

// Objects that declare themselves safe (AxBindable::createSafetyMarking) get
// this part from the moment the module is loaded, before COM can ask for one.
struct InstallSafetyMarking {
    InstallSafetyMarking() {
        AxBindable::setSafetyMarking([]() -> AxAggregated* { return new ObjectSafetyImpl; });
    }
} installSafetyMarking;
} // namespace

HRESULT ObjectSafetyImpl::queryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IObjectSafety)) {
        *object = static_cast<IObjectSafety*>(this);
        // Counts on the controlling object, since AddRef() forwards there.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT ObjectSafetyImpl::QueryInterface(REFIID iid, void** object) {
    // Asks the controlling object, so its other interfaces can be reached from IObjectSafety, as
    // COM's identity rules require.
    return controllingUnknown()->QueryInterface(iid, object);
}

ULONG ObjectSafetyImpl::AddRef() {
    return controllingUnknown()->AddRef();
}

ULONG ObjectSafetyImpl::Release() {
    return controllingUnknown()->Release();
}

HRESULT ObjectSafetyImpl::GetInterfaceSafetyOptions(REFIID, DWORD* supported, DWORD* enabled) {
    if (!supported || !enabled)
        return E_POINTER;
    *supported = SafeOptions;
    *enabled = SafeOptions;
    return S_OK;
}

// Stores nothing: the options are constant, so GetInterfaceSafetyOptions answers the same
// afterwards.
HRESULT ObjectSafetyImpl::SetInterfaceSafetyOptions(REFIID, DWORD, DWORD) {
    return S_OK;
}
