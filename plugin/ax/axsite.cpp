/*
 * Finds the addresses of the pages around an object by questioning the COM site its host gave it.
 * The containing document is asked for its "URL" through the client site's container and, if that
 * yields nothing, through the site's container service; the browser's location is asked for in
 * either case. Each helper gives up with an empty string at the first step that fails, so an
 * unhelpful site yields an empty list. The interfaces obtained on the way are released by a small
 * holder when a helper returns.
 */
#include "axsite.h"

#include "axvariant.h"

#include <QCoreApplication>
#include <QUrl>

#include <docobj.h>
#include <exdisp.h>
#include <ole2.h>
#include <servprov.h>
#include <shlguid.h>

namespace AxSite {

namespace {
// Releases a held interface when it goes.
template <typename T> struct Held {
    T* pointer = nullptr;
    Held() = default;
    // A copy would release the same reference a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (pointer)
            pointer->Release();
    }
    // For calls that return a counted reference through void**. Fill a holder only once: a pointer
    // it already holds is not released here.
    void** out() { return reinterpret_cast<void**>(&pointer); }
};

// Reads a property by name: the name gives a DISPID, then a get without arguments gives the value.
// A failure, or a result that is not a BSTR, gives an empty string.
QString stringProperty(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
        return QString();
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    QString text;
    if (SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                 &result, nullptr, nullptr)) &&
        V_VT(&result) == VT_BSTR)
        text = AxVariant::fromBstr(V_BSTR(&result));
    // Needed on each path from here, and harmless after a failed call because the result was
    // initialised. The text has been copied by now.
    VariantClear(&result);
    return text;
}

// The address the site's web browser service shows.
QString browserAddress(IUnknown* site) {
    Held<IServiceProvider> services;
    // The pointer is tested as well as the result, so a host that reports success but hands back
    // nothing counts as having no such service.
    if (FAILED(site->QueryInterface(IID_IServiceProvider, services.out())) || !services.pointer)
        return QString();
    Held<IWebBrowser2> browser;
    if (FAILED(
            services.pointer->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.out())) ||
        !browser.pointer)
        return QString();
    BSTR location = nullptr;
    QString address;
    if (SUCCEEDED(browser.pointer->get_LocationURL(&location)))
        address = AxVariant::fromBstr(location);
    // get_LocationURL gives the string to the caller. SysFreeString accepts null, so the failed
    // call needs no branch.
    SysFreeString(location);
    return address;
}

// The "URL" of the client site's container document.
QString clientSiteDocumentAddress(IUnknown* site) {
    Held<IOleClientSite> clientSite;
    if (FAILED(site->QueryInterface(IID_IOleClientSite, clientSite.out())) || !clientSite.pointer)
        return QString();
    Held<IOleContainer> container;
    if (FAILED(clientSite.pointer->GetContainer(&container.pointer)) || !container.pointer)
        return QString();
    Held<IDispatch> document;
    if (FAILED(container.pointer->QueryInterface(IID_IDispatch, document.out())) ||
        !document.pointer)
        return QString();
    return stringProperty(document.pointer, L"URL");
}

// The "URL" of the document the site's container service hands out.
QString containerServiceAddress(IUnknown* site) {
    Held<IServiceProvider> services;
    if (FAILED(site->QueryInterface(IID_IServiceProvider, services.out())) || !services.pointer)
        return QString();
    Held<IDispatch> document;
    if (FAILED(services.pointer->QueryService(SID_SContainerDispatch, IID_IDispatch,
                                              document.out())) ||
        !document.pointer)
        return QString();
    return stringProperty(document.pointer, L"URL");
}
} // namespace

QStringList pageAddresses(IUnknown* site) {
    if (!site)
        return {};
    // Both ways lead to the document the object sits in, so the second is tried only when the
    // first gives nothing.
    QString document = clientSiteDocumentAddress(site);
    if (document.isEmpty())
        document = containerServiceAddress(site);
    QStringList addresses;
    // The document comes before the browser's page. Equal addresses are both kept, so a document
    // that is itself the top page appears twice.
    for (const QString& address : {document, browserAddress(site)})
        if (!address.isEmpty())
            addresses << address;
    return addresses;
}

QString hostAddress() {
    // applicationFilePath() needs an existing QCoreApplication.
    return QUrl::fromLocalFile(QCoreApplication::applicationFilePath()).toString();
}

} // namespace AxSite
