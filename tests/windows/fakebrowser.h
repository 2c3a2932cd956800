// A web browser as a site's SID_SWebBrowserApp service hands it out: only
// LocationURL answers, with the address it was given.
#pragma once

#include <windows.h>

#include <exdisp.h>

#include <string>

// Members a fake has no use for.
#define NOT_IMPLEMENTED(name, ...)                                                                 \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override {                                         \
        return E_NOTIMPL;                                                                          \
    }

// Stands in for a browser behind a single COM pointer. A caller reaches it through QueryInterface,
// then asks get_LocationURL for the address stored at construction; the remaining browser members
// fail with E_NOTIMPL. The reference count is kept but never frees the object, so whoever creates
// it owns it and must keep it alive until the last user has let go of its pointer.
struct FakeBrowser : IWebBrowser2 {
    // Copied from the constructor's argument, which must not be null; the caller's string need not
    // outlive the constructor.
    std::wstring url;
    // Starts at 1 for the creator's own reference. After balanced AddRef and Release calls it is
    // back at 1, so a test can read it to find a reference that was not returned.
    LONG references = 1;
    explicit FakeBrowser(const wchar_t* address) : url(address) {}

    // The five interfaces form one inheritance chain, from IUnknown through IDispatch, IWebBrowser
    // and IWebBrowserApp to IWebBrowser2, so the same pointer serves for each of them. Other
    // interfaces are refused with a null pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, IID_IWebBrowser) || IsEqualIID(iid, IID_IWebBrowserApp) ||
            IsEqualIID(iid, IID_IWebBrowser2)) {
            *object = static_cast<IWebBrowser2*>(this);
            // The pointer handed out carries its own reference, which the receiver gives back with
            // Release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
    // Reaching 0 does not delete anything, which lets the object be a local variable. The count is
    // a plain increment and decrement, not an interlocked one, so it is meant for use from one
    // thread at a time.
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }

    // Each call allocates a new BSTR that belongs to the caller, who frees it with SysFreeString;
    // changing or freeing it leaves url as it was.
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* location) override {
        if (!location)
            return E_POINTER;
        *location = SysAllocString(url.c_str());
        return S_OK;
    }

    // The interface's methods are pure virtual, so each needs a body before the struct can be
    // instantiated, and override makes the compiler reject a signature that differs from the
    // header's. These stubs leave their output arguments untouched. As GetIDsOfNames and Invoke
    // are among them, the address can be read only through the interface pointer, not by name
    // through IDispatch.
    NOT_IMPLEMENTED(GetTypeInfoCount, UINT*)
    NOT_IMPLEMENTED(GetTypeInfo, UINT, LCID, ITypeInfo**)
    NOT_IMPLEMENTED(GetIDsOfNames, REFIID, LPOLESTR*, UINT, LCID, DISPID*)
    NOT_IMPLEMENTED(Invoke, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
    NOT_IMPLEMENTED(GoBack)
    NOT_IMPLEMENTED(GoForward)
    NOT_IMPLEMENTED(GoHome)
    NOT_IMPLEMENTED(GoSearch)
    NOT_IMPLEMENTED(Navigate, BSTR, VARIANT*, VARIANT*, VARIANT*, VARIANT*)
    NOT_IMPLEMENTED(Refresh)
    NOT_IMPLEMENTED(Refresh2, VARIANT*)
    NOT_IMPLEMENTED(Stop)
    NOT_IMPLEMENTED(get_Application, IDispatch**)
    NOT_IMPLEMENTED(get_Parent, IDispatch**)
    NOT_IMPLEMENTED(get_Container, IDispatch**)
    NOT_IMPLEMENTED(get_Document, IDispatch**)
    NOT_IMPLEMENTED(get_TopLevelContainer, VARIANT_BOOL*)
    NOT_IMPLEMENTED(get_Type, BSTR*)
    NOT_IMPLEMENTED(get_Left, LONG*)
    NOT_IMPLEMENTED(put_Left, LONG)
    NOT_IMPLEMENTED(get_Top, LONG*)
    NOT_IMPLEMENTED(put_Top, LONG)
    NOT_IMPLEMENTED(get_Width, LONG*)
    NOT_IMPLEMENTED(put_Width, LONG)
    NOT_IMPLEMENTED(get_Height, LONG*)
    NOT_IMPLEMENTED(put_Height, LONG)
    NOT_IMPLEMENTED(get_LocationName, BSTR*)
    NOT_IMPLEMENTED(get_Busy, VARIANT_BOOL*)
    NOT_IMPLEMENTED(Quit)
    NOT_IMPLEMENTED(ClientToWindow, int*, int*)
    NOT_IMPLEMENTED(PutProperty, BSTR, VARIANT)
    NOT_IMPLEMENTED(GetProperty, BSTR, VARIANT*)
    NOT_IMPLEMENTED(get_Name, BSTR*)
    NOT_IMPLEMENTED(get_HWND, SHANDLE_PTR*)
    NOT_IMPLEMENTED(get_FullName, BSTR*)
    NOT_IMPLEMENTED(get_Path, BSTR*)
    NOT_IMPLEMENTED(get_Visible, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_Visible, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_StatusBar, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_StatusBar, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_StatusText, BSTR*)
    NOT_IMPLEMENTED(put_StatusText, BSTR)
    NOT_IMPLEMENTED(get_ToolBar, int*)
    NOT_IMPLEMENTED(put_ToolBar, int)
    NOT_IMPLEMENTED(get_MenuBar, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_MenuBar, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_FullScreen, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_FullScreen, VARIANT_BOOL)
    NOT_IMPLEMENTED(Navigate2, VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*)
    NOT_IMPLEMENTED(QueryStatusWB, OLECMDID, OLECMDF*)
    NOT_IMPLEMENTED(ExecWB, OLECMDID, OLECMDEXECOPT, VARIANT*, VARIANT*)
    NOT_IMPLEMENTED(ShowBrowserBar, VARIANT*, VARIANT*, VARIANT*)
    NOT_IMPLEMENTED(get_ReadyState, READYSTATE*)
    NOT_IMPLEMENTED(get_Offline, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_Offline, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_Silent, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_Silent, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_RegisterAsBrowser, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_RegisterAsBrowser, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_RegisterAsDropTarget, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_RegisterAsDropTarget, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_TheaterMode, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_TheaterMode, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_AddressBar, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_AddressBar, VARIANT_BOOL)
    NOT_IMPLEMENTED(get_Resizable, VARIANT_BOOL*)
    NOT_IMPLEMENTED(put_Resizable, VARIANT_BOOL)
};

#undef NOT_IMPLEMENTED
