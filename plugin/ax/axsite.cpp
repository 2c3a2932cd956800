#include "axsite.h"

#include "axvariant.h"

#include <QCoreApplication>
#include <QUrl>

#include <ole2.h>

namespace AxSite {

namespace {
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
    VariantClear(&result);
    return text;
}
} // namespace

QString documentUrl(IUnknown* site) {
    if (!site)
        return QString();
    IOleClientSite* clientSite = nullptr;
    if (FAILED(site->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(&clientSite))) ||
        !clientSite)
        return QString();
    IOleContainer* container = nullptr;
    const HRESULT found = clientSite->GetContainer(&container);
    clientSite->Release();
    if (FAILED(found) || !container)
        return QString();
    IDispatch* document = nullptr;
    const HRESULT dispatch =
        container->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&document));
    container->Release();
    if (FAILED(dispatch) || !document)
        return QString();
    const QString url = stringProperty(document, L"URL");
    document->Release();
    return url;
}

QString hostAddress() {
    return QUrl::fromLocalFile(QCoreApplication::applicationFilePath()).toString();
}

} // namespace AxSite
