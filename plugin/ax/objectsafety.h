#pragma once

#include "axaggregated.h"

#include <objsafe.h>

// Marks an object safe for scripting and initialisation: answers only
// IObjectSafety, reporting and accepting both options for every interface.
class ObjectSafetyImpl : public AxAggregated, public IObjectSafety {
public:
    HRESULT queryInterface(REFIID iid, void** object) override;

    // IUnknown, forwarded to the controlling object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID iid, DWORD* supported,
                                                        DWORD* enabled) override;
    HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID iid, DWORD mask,
                                                        DWORD enabled) override;
};
