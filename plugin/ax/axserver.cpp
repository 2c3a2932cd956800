// The DLL's COM exports: class objects for the classes of axFactory(),
// unloading, registration and the interface definition.
#include "axfactory.h"
#include "axidl.h"
#include "axmodule.h"
#include "axobject.h"
#include "axregistry.h"

#include <QFile>
#include <QSaveFile>

#include <olectl.h>

namespace {
// Makes objects of one class; keeps the DLL loaded while it exists.
class ClassFactory final : public IClassFactory {
public:
    // Holds a reference to the AxClass, not a copy, so the class must outlive the factory. The
    // destructor's unlock() balances this lock().
    explicit ClassFactory(const AxClass& axClass) : class_(axClass) { AxModule::lock(); }
    ~ClassFactory() { AxModule::unlock(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object may be deleted before the return.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return ULONG(left);
    }

    // The outer object is passed on as it came, so whether aggregation is possible is up to
    // AxObject::create.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        return AxObject::create(class_, outer, iid, object);
    }
    // Takes the same module lock as a living factory does, so a client must match each TRUE with a
    // FALSE.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            AxModule::lock();
        else
            AxModule::unlock();
        return S_OK;
    }

private:
    const AxClass& class_;
    // The first reference belongs to the creator, DllGetClassObject, which releases it.
    LONG references_ = 1;
};

// The type library bound into this DLL must load before it is registered.
bool typeLibraryLoads() {
    ITypeLib* library = nullptr;
    const std::wstring path = AxModule::path().toStdWString();
    // REGKIND_NONE loads the library without registering it, so this check does not change the
    // registry.
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library)))
        return false;
    library->Release();
    return true;
}
} // namespace

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const AxClass* axClass = axFactory().classFor(QUuid(classId));
    if (!axClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new ClassFactory(*axClass);
    const HRESULT result = factory->QueryInterface(iid, object);
    // Drops the creator's reference. After a successful query the count goes from 2 to 1, the
    // caller's; after a refused one from 1 to 0, and the factory deletes itself.
    factory->Release();
    return result;
}

STDAPI DllCanUnloadNow() {
    return AxModule::releaseApplication() ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    const QString path = AxModule::path();
    if (path.isEmpty())
        return SELFREG_E_CLASS;
    // Both checks come before the first write, so a failure in either leaves the registry as it
    // was.
    if (!typeLibraryLoads())
        return SELFREG_E_TYPELIB;
    return AxRegistry::write(AxRegistry::entries(axFactory(), path), AxRegistry::root());
}

STDAPI DllUnregisterServer() {
    const QString path = AxModule::path();
    if (path.isEmpty())
        return SELFREG_E_CLASS;
    // Removal finds entries by key and value name; the path stored in them is not compared.
    return AxRegistry::unregister(AxRegistry::entries(axFactory(), path));
}

// Writes the interface definition the DLL's type library was compiled from.
extern "C" HRESULT STDAPICALLTYPE DumpIDL(const wchar_t* file) {
    if (!file || !*file)
        return E_INVALIDARG;
    // QSaveFile writes to a temporary file that commit() moves into place, so a failed dump leaves
    // an existing file unchanged.
    QSaveFile output(QString::fromWCharArray(file));
    if (!output.open(QIODevice::WriteOnly) || output.write(AxIdl::write(axFactory())) < 0 ||
        !output.commit())
        return STG_E_CANTSAVE;
    return S_OK;
}
