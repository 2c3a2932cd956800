// The library's NPAPI entry points and the plug-in's function table: one
// object of a declared class per embedding, a Qt application made on the
// first embedding when the browser has none, and nothing left behind at
// NP_Shutdown.
#include "npapi.h"
#include "npbrowser.h"
#include "npfactory.h"
#include "npinstance.h"
#include "vr7400reader_version.h"

#include <QApplication>

#if defined(Q_OS_WIN)
#include "pluginmodule.h"
#endif

#include <algorithm>
#include <cstring>

#define NP_EXPORT extern "C" Q_DECL_EXPORT

namespace {
constexpr const char* PluginVersion = VR7400READER_VERSION;

// Stays null when the process already had a Qt application, and so tells NP_Shutdown whether there
// is one to delete.
QApplication* ownApplication = nullptr;
int applicationArgc = 0; // must outlive the application

// Has to run before QApplication is constructed, which is when the platform is chosen. A
// QT_QPA_PLATFORM that is already set is left as it is.
void preferOffscreenWithoutDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Browsers have a display; a headless host would make QApplication abort.
    const bool headless =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
#endif
}

void ensureApplication() {
    // Qt allows one application object per process, so one made by the browser or by an earlier
    // embedding is used again.
    if (QCoreApplication::instance())
        return;
    npFactory().startingApplication();
    preferOffscreenWithoutDisplay();
#if defined(Q_OS_WIN)
    // The browser's folder holds no Qt plug-ins; ours are beside the DLL.
    PluginModule::addFolderToLibraryPaths();
#endif
    ownApplication = new QApplication(applicationArgc, nullptr);
}

// Null both for a missing NPP and for one whose object is already destroyed, so callers need a
// single test.
NpInstance* instanceOf(NPP npp) {
    return npp ? static_cast<NpInstance*>(npp->pdata) : nullptr;
}

// Serves NP_GetValue, which has no instance, and getValue, so both give the same strings. The
// caller receives a pointer to the characters, not a copy to free.
NPError pluginString(NPPVariable variable, void* value) {
    if (!value)
        return NPERR_INVALID_PARAM;
    switch (variable) {
    case NPPVpluginNameString:
        *static_cast<const char**>(value) = npFactory().name().constData();
        return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
        *static_cast<const char**>(value) = npFactory().description().constData();
        return NPERR_NO_ERROR;
    default:
        return NPERR_INVALID_PARAM;
    }
}

NPError newInstance(NPMIMEType pluginType, NPP npp, uint16_t, int16_t, char*[], char*[],
                    NPSavedData*) {
    if (!npp)
        return NPERR_INVALID_INSTANCE_ERROR;
    const NpClass* npClass = pluginType ? npFactory().classFor(pluginType) : nullptr;
    if (!npClass)
        return NPERR_INVALID_PLUGIN_ERROR; // not a type we declared: no object
    // Comes after the type check, so a refused type starts no application, and before create(), so
    // the object is made with Qt running.
    ensureApplication();
    auto* instance = new NpInstance(npp, npClass->create());
    // Stored before the calls below, so that a browser calling back during them already finds the
    // instance.
    npp->pdata = instance;
    // The object draws nothing: windowless (the value is the pointer itself).
    NpBrowser::setValue(npp, NPPVpluginWindowBool, nullptr);
    instance->reportPageOrigin();
    return NPERR_NO_ERROR;
}

NPError destroyInstance(NPP npp, NPSavedData** save) {
    NpInstance* instance = instanceOf(npp);
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (save)
        *save = nullptr;
    // Cleared before the delete: a call that arrives while the object is being destroyed gets an
    // invalid-instance error instead of a half-destroyed object.
    npp->pdata = nullptr;
    delete instance;
    return NPERR_NO_ERROR;
}

NPError setWindow(NPP npp, NPWindow*) {
    return instanceOf(npp) ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError newStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*) {
    return NPERR_GENERIC_ERROR; // the object takes no data from the page
}

NPError destroyStream(NPP, NPStream*, NPReason) {
    return NPERR_NO_ERROR;
}

void streamAsFile(NPP, NPStream*, const char*) {}

int32_t writeReady(NPP, NPStream*) {
    return 0;
}

int32_t writeStream(NPP, NPStream*, int32_t, int32_t len, void*) {
    // Reports all bytes as consumed, so none are offered again.
    return len;
}

void printInstance(NPP, NPPrint*) {}

int16_t handleEvent(NPP, void*) {
    return 0;
}

void urlNotify(NPP, const char*, NPReason, void*) {}

NPError getValue(NPP npp, NPPVariable variable, void* value) {
    if (!value)
        return NPERR_INVALID_PARAM;
    switch (variable) {
    case NPPVpluginNameString:
    case NPPVpluginDescriptionString:
        return pluginString(variable, value);
    case NPPVpluginNeedsXEmbed:
        *static_cast<NPBool*>(value) = false;
        return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject: {
        NpInstance* instance = instanceOf(npp);
        if (!instance)
            return NPERR_INVALID_INSTANCE_ERROR;
        NPObject* object = instance->scriptable();
        *static_cast<NPObject**>(value) = object;
        // The null pointer has already been stored for the caller, and the error tells it why.
        return object ? NPERR_NO_ERROR : NPERR_OUT_OF_MEMORY_ERROR;
    }
    default:
        return NPERR_GENERIC_ERROR;
    }
}

NPError setValue(NPP, NPNVariable, void*) {
    return NPERR_GENERIC_ERROR;
}

NPBool gotFocus(NPP, NPFocusDirection) {
    return false;
}

void lostFocus(NPP) {}

// Fills as much of the browser's table as it holds. Firefox's plug-in process
// passes a zeroed table (size 0): then the common part every browser has.
NPError fillPluginFuncs(NPPluginFuncs* funcs) {
    if (!funcs)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // Everything before didComposite, which is 160 bytes on 64-bit Unix.
    constexpr size_t common = offsetof(NPPluginFuncs, didComposite);
    // There a size of 0 or 168 gives 160, while 152 stays 152. The table must reach past setvalue,
    // at 120, so a size of 112 is refused.
    const size_t room = funcs->size ? std::min<size_t>(funcs->size, common) : common;
    if (room < offsetof(NPPluginFuncs, setvalue) + sizeof(funcs->setvalue))
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // Built in full on the stack and then copied only as far as the browser has room, so nothing
    // is written past its table. The zeroing leaves entries not set below, such as
    // urlredirectnotify, null.
    NPPluginFuncs ours;
    std::memset(&ours, 0, sizeof ours);
    // Gives the browser the number of bytes really filled, not the size of our own structure.
    ours.size = uint16_t(room);
    ours.version = uint16_t(NPVersionMajor << 8 | NPVersionMinor);
    ours.newp = newInstance;
    ours.destroy = destroyInstance;
    ours.setwindow = setWindow;
    ours.newstream = newStream;
    ours.destroystream = destroyStream;
    ours.asfile = streamAsFile;
    ours.writeready = writeReady;
    ours.write = writeStream;
    ours.print = printInstance;
    ours.event = handleEvent;
    ours.urlnotify = urlNotify;
    ours.getvalue = getValue;
    ours.setvalue = setValue;
    ours.gotfocus = gotFocus;
    ours.lostfocus = lostFocus;
    std::memcpy(funcs, &ours, room);
    return NPERR_NO_ERROR;
}
} // namespace

NP_EXPORT NPError NP_CALLBACK NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    return fillPluginFuncs(pluginFuncs);
}

#if defined(_WIN32)
NP_EXPORT NPError NP_CALLBACK NP_Initialize(NPNetscapeFuncs* browserFuncs) {
    return NpBrowser::attach(browserFuncs);
}
#else
// Succeeds with both tables or with neither: if the plug-in's table cannot be filled, the
// browser's is dropped again.
NP_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs) {
    const NPError attached = NpBrowser::attach(browserFuncs);
    if (attached != NPERR_NO_ERROR)
        return attached;
    const NPError filled = fillPluginFuncs(pluginFuncs);
    if (filled != NPERR_NO_ERROR)
        NpBrowser::detach();
    return filled;
}

NP_EXPORT const char* NP_GetMIMEDescription() {
    return npFactory().mimeDescription().constData();
}

NP_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    return pluginString(variable, value);
}

NP_EXPORT const char* NP_GetPluginVersion() {
    return PluginVersion;
}
#endif

// Deletes only an application made here; one that belongs to the browser keeps running. Clearing
// the pointer lets a later embedding start a new one.
NP_EXPORT NPError NP_CALLBACK NP_Shutdown() {
    if (ownApplication) {
        delete ownApplication;
        ownApplication = nullptr;
        // Told after the application is gone, the mirror of startingApplication(), which is called
        // before it exists.
        npFactory().stoppingApplication();
    }
    // Comes last, so that anything released while the application is torn down can still reach the
    // browser; after this the helpers no longer forward.
    NpBrowser::detach();
    return NPERR_NO_ERROR;
}
