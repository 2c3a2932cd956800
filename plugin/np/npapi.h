/*
 * Two function tables carry calls in both directions: the browser hands its NPNetscapeFuncs to
 * NP_Initialize, and the plug-in supplies a filled NPPluginFuncs. Calls about an embedding carry
 * its NPP, whose two pointers let each side find its own state. Script values cross as NPVariant,
 * and script objects as an NPObject whose NPClass supplies the behaviour. The two sides agree on
 * offsets, not on names, so the order, width and number of fields are the contract. Tables differ
 * in length between browsers, so a late entry has to be tested with NP_TABLE_HOLDS before it is
 * read.
 */
#pragma once

// Our own declarations of the Netscape plug-in ABI (types, selectors and the
// two function tables a browser and a plug-in exchange), written from the
// interface's public description. Shared by the plug-in layer and the test
// host; the layout is pinned by the static assertions at the end.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
// On 32-bit Windows a __stdcall function clears its own arguments off the stack, so a caller that
// assumes another convention corrupts it. The pointers inside the two tables do not carry this
// mark and keep the default convention.
#define NP_CALLBACK __stdcall // the library's exported entry points
#else
#define NP_CALLBACK
#endif

extern "C" {

// One byte wide, so a caller's NPBool must be written through an NPBool pointer; storing an int
// there would overwrite the three bytes after it. The scripting calls use the C++ bool instead.
typedef unsigned char NPBool;
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char NPUTF8;
typedef char* NPMIMEType;
// An opaque handle that the browser makes for a string or an integer. Ask identifierisstring which
// of the two it is before converting it back.
typedef void* NPIdentifier;

// Selectors that carry this mask on Unix (the old GCC ABI marker); zero on Windows.
#if defined(_WIN32)
#define NP_ABI_MASK 0
#else
// A masked selector differs by platform: 10 | NP_ABI_MASK is 0x1000000A on Unix and plain 10 on
// Windows. Compare with the enumerators, not with literal numbers.
#define NP_ABI_MASK 0x10000000
#endif

// The codes cross the ABI as 16-bit numbers, so their values are fixed. Zero alone means success,
// which makes a plain truth test read the wrong way round; compare with NPERR_NO_ERROR.
constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INVALID_PLUGIN_ERROR = 6;
constexpr NPError NPERR_INVALID_PLUGIN_DIR_ERROR = 7;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
constexpr NPError NPERR_INVALID_PARAM = 9;
constexpr NPError NPERR_INVALID_URL = 10;
constexpr NPError NPERR_FILE_NOT_FOUND = 11;
constexpr NPError NPERR_NO_DATA = 12;
constexpr NPError NPERR_STREAM_NOT_SEEKABLE = 13;
constexpr NPError NPERR_TIME_RANGE_NOT_SUPPORTED = 14;
constexpr NPError NPERR_MALFORMED_SITE = 15;

// The mode argument of NPP_New: embedded in a page, or filling the whole view. The 16-bit base
// type matches that parameter.
enum : uint16_t { NP_EMBED = 1, NP_FULL = 2 };
// What a plug-in may store through the stype pointer of newstream. The base type has the same
// width as the uint16_t behind that pointer.
enum : uint16_t { NP_NORMAL = 1, NP_SEEK = 2, NP_ASFILE = 3, NP_ASFILEONLY = 4 };

// The plug-in side's values (NPP_GetValue, NPN_SetValue).
typedef enum {
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    // A Boolean travels in two ways. Through the browser's setvalue the pointer argument is itself
    // the value, null meaning false; through the plug-in's getvalue it points to an NPBool to be
    // filled.
    NPPVpluginWindowBool = 3,
    NPPVpluginTransparentBool = 4,
    NPPVjavaClass = 5,
    NPPVpluginWindowSize = 6,
    NPPVpluginTimerInterval = 7,
    NPPVpluginScriptableInstance = 10 | NP_ABI_MASK,
    NPPVpluginScriptableIID = 11,
    NPPVjavascriptPushCallerBool = 12,
    NPPVpluginKeepLibraryInMemory = 13,
    NPPVpluginNeedsXEmbed = 14,
    // Answered by writing an NPObject pointer through the void pointer. Under the NPAPI reference
    // rules the caller receives a reference of its own and releases it when done.
    NPPVpluginScriptableNPObject = 15,
    NPPVformValue = 16,
    NPPVpluginUrlRequestsDisplayedBool = 17,
    NPPVpluginWantsAllNetworkStreams = 18,
    NPPVpluginNativeAccessibleAtkPlugId = 19,
    NPPVpluginCancelSrcStream = 20,
    NPPVsupportsAdvancedKeyHandling = 21,
    NPPVpluginUsesDOMForCursorBool = 22
} NPPVariable;

// The browser side's values (NPN_GetValue, NPP_SetValue).
typedef enum {
    // These numbers overlap those of NPPVariable: 15 is NPNVWindowNPObject here but
    // NPPVpluginScriptableNPObject there. A selector therefore has meaning only together with the
    // direction of the call.
    NPNVxDisplay = 1,
    NPNVxtAppContext = 2,
    NPNVnetscapeWindow = 3,
    NPNVjavascriptEnabledBool = 4,
    NPNVasdEnabledBool = 5,
    NPNVisOfflineBool = 6,
    NPNVserviceManager = 10 | NP_ABI_MASK,
    NPNVDOMElement = 11 | NP_ABI_MASK,
    NPNVDOMWindow = 12 | NP_ABI_MASK,
    NPNVToolkit = 13 | NP_ABI_MASK,
    NPNVSupportsXEmbedBool = 14,
    // This selector and the next one yield an NPObject with a reference added for the caller,
    // which has to be given back through releaseobject or the page's object leaks.
    NPNVWindowNPObject = 15,
    NPNVPluginElementNPObject = 16,
    NPNVSupportsWindowless = 17,
    NPNVprivateModeBool = 18,
    NPNVsupportsAdvancedKeyHandling = 21,
    NPNVdocumentOrigin = 22
} NPNVariable;

// The possible answers to NPNVToolkit.
enum { NPNVGtk12 = 1, NPNVGtk2 = 2 };

// One exists for each embedding, and its address identifies that embedding in later calls. Each
// side writes only its own pointer; npentry.cpp keeps its NpInstance in pdata and clears it on
// destruction.
typedef struct _NPP {
    void* pdata; // the plug-in's
    void* ndata; // the browser's
} NPP_t;
typedef NPP_t* NPP;

// State that a plug-in can leave behind in NPP_Destroy and receive again in a later NPP_New; len
// counts the bytes at buf.
typedef struct _NPSavedData {
    int32_t len;
    void* buf;
} NPSavedData;

// The order is top, left, bottom, right, not the x-before-y order of many rectangle types, so
// positional initialisation is easily wrong. Being unsigned 16-bit, a coordinate ends at 65535 and
// cannot be negative.
typedef struct _NPRect {
    uint16_t top;
    uint16_t left;
    uint16_t bottom;
    uint16_t right;
} NPRect;

typedef enum { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 } NPWindowType;

// On 64-bit Unix the pointer takes 8 bytes and the four numbers 16, so clipRect starts at 24 and
// ws_info at 32.
typedef struct _NPWindow {
    void* window;
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
    NPRect clipRect;
#if !defined(_WIN32)
    // Present only off Windows, and it moves type: on 64-bit Unix type sits at 40, where it would
    // be at 32 without this field. Code built with the wrong branch would read the pointer as the
    // window type.
    void* ws_info; // NPSetWindowCallbackStruct*
#endif
    NPWindowType type;
} NPWindow;

// The int32_t is padded to 8 bytes before display on 64-bit Unix. There colormap is 8 bytes wide
// too, which puts depth at 32 and makes the whole 40.
typedef struct _NPSetWindowCallbackStruct {
    int32_t type;
    void* display;
    void* visual;
    unsigned long colormap;
    unsigned int depth;
} NPSetWindowCallbackStruct;

// The pdata and ndata pair works as in NPP_t, but for one stream. notifyData is the pointer given
// to geturlnotify or posturlnotify, handed back so that a request can be matched with its answer.
typedef struct _NPStream {
    void* pdata;
    void* ndata;
    const char* url;
    // The expected length in bytes, zero when the browser does not know it, so zero is no proof of
    // an empty stream.
    uint32_t end;
    uint32_t lastmodified;
    void* notifyData;
    const char* headers;
} NPStream;

// The structures named here without a body are used only through pointers, so an incomplete type
// is enough and their layout is not part of what this header promises.
typedef struct _NPByteRange NPByteRange;
typedef struct _NPPrint NPPrint;
typedef void* NPRegion;
typedef void* NPMenu;
typedef struct _NPSize NPSize;
typedef struct _NPAsyncSurface NPAsyncSurface;
// Passed by value in the table entries, so the width matters even though the constants are not
// listed; int stands in for the C enumeration.
typedef int NPImageFormat;
typedef int NPCoordinateSpace;
typedef int NPFocusDirection;
typedef int NPNURLVariable;

// --- Scripting ---------------------------------------------------------

typedef struct _NPString {
    const NPUTF8* UTF8Characters; // not zero-terminated
    uint32_t UTF8Length;          // in bytes
} NPString;

// A script number may arrive as Int32 or as Double whatever its value, so code that expects a
// number has to accept both.
typedef enum {
    NPVariantType_Void = 0,
    NPVariantType_Null = 1,
    NPVariantType_Bool = 2,
    NPVariantType_Int32 = 3,
    NPVariantType_Double = 4,
    NPVariantType_String = 5,
    NPVariantType_Object = 6
} NPVariantType;

// Declared ahead because the types refer to each other: an object points to its class, and the
// class holds functions that take objects.
typedef struct NPObject NPObject;
typedef struct NPClass NPClass;

// The type field says which member of the union may be read; Void and Null use none. On 64-bit
// Unix the tag takes 4 bytes and 4 of padding, and the widest member, NPString, takes 16, hence 24
// in all. A string returned in a result must come from memalloc, because the receiver frees it
// through releasevariantvalue.
typedef struct _NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
} NPVariant;

// Called by createobject to obtain the memory. An implementation returns a larger structure that
// begins with an NPObject, which is how its own fields come to follow the header.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
// Runs when the last reference is released, and must free the memory in the way that allocate
// obtained it.
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
// Runs when the embedding goes away while references to the object remain. The memory stays valid
// until deallocate, but the object must no longer reach for its instance.
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The arguments belong to the caller and hold for the length of the call, so an object or string
// kept longer needs a retain or a copy. The result passes to the caller, which releases it.
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args,
                                           uint32_t argCount, NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                         const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The array of identifiers is allocated with memalloc and freed by the caller; count gives its
// length.
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// Tells the browser how far the class structure reaches: version 2 adds enumerate and version 3
// construct. A lower number would leave those entries unread.
#define NP_CLASS_STRUCT_VERSION 3

// One table serves every object of a class and is reached through NPObject::_class, so it has to
// outlive them all. Twelve pointers follow the padded version number on 64-bit Unix: 8 + 12 * 8 =
// 104 bytes.
struct NPClass {
    uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

// The common header must stand at the start of an implementation's structure, since the browser
// knows only this address. The count is changed through retainobject and releaseobject, so that
// reaching zero leads to deallocate.
struct NPObject {
    NPClass* _class;
    uint32_t referenceCount;
    // an implementation's own fields follow
};

// --- The plug-in's function table (filled by the plug-in) --------------

typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                  char* argn[], char* argv[], NPSavedData* saved);
// The save pointer is an output that may carry state for a later embedding; storing null there
// means there is none.
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream,
                                        NPBool seekable, uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
// States how many bytes the plug-in will take now, which bounds the len of the following
// NPP_Write. Zero makes the browser wait and ask again.
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
// Returns the number of bytes consumed; a negative value reports an error and ends the stream.
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len,
                                    void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason,
                                     void* notifyData);
// The variable decides what the void pointer refers to, and the compiler cannot check it: a name
// needs a const char pointer, a flag an NPBool, the script object an NPObject pointer.
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* value);
// Takes the browser's selectors, while NPP_GetValue takes the plug-in's; the browser's own
// getvalue and setvalue are crossed in the same way.
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPBool (*NPP_GotFocusPtr)(NPP instance, NPFocusDirection direction);
typedef void (*NPP_LostFocusPtr)(NPP instance);
typedef void (*NPP_URLRedirectNotifyPtr)(NPP instance, const char* url, int32_t status,
                                         void* notifyData);
// Has no instance argument, as it concerns stored data and not an embedding, so it cannot rely on
// any instance being alive.
typedef NPError (*NPP_ClearSiteDataPtr)(const char* site, uint64_t flags, uint64_t maxAge);
typedef char** (*NPP_GetSitesWithDataPtr)(void);
typedef void (*NPP_DidCompositePtr)(NPP instance);

typedef struct _NPPluginFuncs {
    // Before the call it can tell how many bytes the browser has room for; fillPluginFuncs reads
    // it first and then overwrites it with the number of bytes it filled.
    uint16_t size;
    uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    // Keeps its slot even when null. Removing it would move getvalue from 104 to 96 on 64-bit
    // Unix, and the browser would call the wrong function from there on.
    void* javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
    NPP_GotFocusPtr gotfocus;
    NPP_LostFocusPtr lostfocus;
    NPP_URLRedirectNotifyPtr urlredirectnotify;
    NPP_ClearSiteDataPtr clearsitedata;
    NPP_GetSitesWithDataPtr getsiteswithdata;
    NPP_DidCompositePtr didComposite; // newer browsers only
} NPPluginFuncs;

// --- The browser's function table (filled by the browser) --------------

typedef NPError (*NPN_GetURLProcPtr)(NPP instance, const char* url, const char* window);
typedef NPError (*NPN_PostURLProcPtr)(NPP instance, const char* url, const char* window,
                                      uint32_t len, const char* buf, NPBool file);
typedef NPError (*NPN_RequestReadProcPtr)(NPStream* stream, NPByteRange* rangeList);
typedef NPError (*NPN_NewStreamProcPtr)(NPP instance, NPMIMEType type, const char* window,
                                        NPStream** stream);
typedef int32_t (*NPN_WriteProcPtr)(NPP instance, NPStream* stream, int32_t len, void* buffer);
typedef NPError (*NPN_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPN_StatusProcPtr)(NPP instance, const char* message);
typedef const char* (*NPN_UserAgentProcPtr)(NPP instance);
// Memory that changes hands between browser and plug-in comes from here and goes back through
// memfree. Mixing in malloc or new would free a block on a heap that does not own it.
typedef void* (*NPN_MemAllocProcPtr)(uint32_t size);
typedef void (*NPN_MemFreeProcPtr)(void* ptr);
typedef uint32_t (*NPN_MemFlushProcPtr)(uint32_t size);
typedef void (*NPN_ReloadPluginsProcPtr)(NPBool reloadPages);
typedef void* (*NPN_GetJavaEnvProcPtr)(void);
typedef void* (*NPN_GetJavaPeerProcPtr)(NPP instance);
typedef NPError (*NPN_GetURLNotifyProcPtr)(NPP instance, const char* url, const char* window,
                                           void* notifyData);
typedef NPError (*NPN_PostURLNotifyProcPtr)(NPP instance, const char* url, const char* window,
                                            uint32_t len, const char* buf, NPBool file,
                                            void* notifyData);
typedef NPError (*NPN_GetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPError (*NPN_SetValueProcPtr)(NPP instance, NPPVariable variable, void* value);
typedef void (*NPN_InvalidateRectProcPtr)(NPP instance, NPRect* rect);
typedef void (*NPN_InvalidateRegionProcPtr)(NPP instance, NPRegion region);
typedef void (*NPN_ForceRedrawProcPtr)(NPP instance);
typedef NPIdentifier (*NPN_GetStringIdentifierProcPtr)(const NPUTF8* name);
typedef void (*NPN_GetStringIdentifiersProcPtr)(const NPUTF8** names, int32_t nameCount,
                                                NPIdentifier* identifiers);
typedef NPIdentifier (*NPN_GetIntIdentifierProcPtr)(int32_t intid);
typedef bool (*NPN_IdentifierIsStringProcPtr)(NPIdentifier identifier);
// Returns a fresh zero-terminated copy that the caller has to give to memfree.
typedef NPUTF8* (*NPN_UTF8FromIdentifierProcPtr)(NPIdentifier identifier);
typedef int32_t (*NPN_IntFromIdentifierProcPtr)(NPIdentifier identifier);
typedef NPObject* (*NPN_CreateObjectProcPtr)(NPP npp, NPClass* aClass);
// Adds a reference and returns the same pointer, so it can be used inside an assignment.
typedef NPObject* (*NPN_RetainObjectProcPtr)(NPObject* obj);
typedef void (*NPN_ReleaseObjectProcPtr)(NPObject* obj);
typedef bool (*NPN_InvokeProcPtr)(NPP npp, NPObject* obj, NPIdentifier methodName,
                                  const NPVariant* args, uint32_t argCount, NPVariant* result);
typedef bool (*NPN_InvokeDefaultProcPtr)(NPP npp, NPObject* obj, const NPVariant* args,
                                         uint32_t argCount, NPVariant* result);
typedef bool (*NPN_EvaluateProcPtr)(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
typedef bool (*NPN_GetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                       NPVariant* result);
typedef bool (*NPN_SetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                       const NPVariant* value);
typedef bool (*NPN_RemovePropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasMethodProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
// Frees a string or drops the reference of an object held in the variant; the simple types need no
// clean-up. It does not free the NPVariant itself.
typedef void (*NPN_ReleaseVariantValueProcPtr)(NPVariant* variant);
typedef void (*NPN_SetExceptionProcPtr)(NPObject* obj, const NPUTF8* message);
// Works as a stack: each push needs its NPN_PopPopupsEnabledState, otherwise the setting stays in
// force.
typedef void (*NPN_PushPopupsEnabledStateProcPtr)(NPP npp, NPBool enabled);
typedef void (*NPN_PopPopupsEnabledStateProcPtr)(NPP npp);
typedef bool (*NPN_EnumerateProcPtr)(NPP npp, NPObject* obj, NPIdentifier** identifier,
                                     uint32_t* count);
// The entry meant for other threads: func runs later on the plug-in thread, so userData has to
// stay valid until then.
typedef void (*NPN_PluginThreadAsyncCallProcPtr)(NPP instance, void (*func)(void*), void* userData);
typedef bool (*NPN_ConstructProcPtr)(NPP npp, NPObject* obj, const NPVariant* args,
                                     uint32_t argCount, NPVariant* result);
typedef NPError (*NPN_GetValueForURLPtr)(NPP npp, NPNURLVariable variable, const char* url,
                                         char** value, uint32_t* len);
typedef NPError (*NPN_SetValueForURLPtr)(NPP npp, NPNURLVariable variable, const char* url,
                                         const char* value, uint32_t len);
typedef NPError (*NPN_GetAuthenticationInfoPtr)(NPP npp, const char* protocol, const char* host,
                                                int32_t port, const char* scheme, const char* realm,
                                                char** username, uint32_t* ulen, char** password,
                                                uint32_t* plen);
// The returned number identifies the timer for NPN_UnscheduleTimer and is also passed to
// timerFunc, so one function can serve several timers.
typedef uint32_t (*NPN_ScheduleTimerPtr)(NPP instance, uint32_t interval, NPBool repeat,
                                         void (*timerFunc)(NPP npp, uint32_t timerID));
typedef void (*NPN_UnscheduleTimerPtr)(NPP instance, uint32_t timerID);
typedef NPError (*NPN_PopUpContextMenuPtr)(NPP instance, NPMenu* menu);
typedef NPBool (*NPN_ConvertPointPtr)(NPP instance, double sourceX, double sourceY,
                                      NPCoordinateSpace sourceSpace, double* destX, double* destY,
                                      NPCoordinateSpace destSpace);
typedef NPBool (*NPN_HandleEventPtr)(NPP instance, void* event, NPBool handled);
typedef NPBool (*NPN_UnfocusInstancePtr)(NPP instance, NPFocusDirection direction);
// The answer to NPP_URLRedirectNotify, matched by the same notifyData; the redirect waits until it
// is given.
typedef void (*NPN_URLRedirectResponsePtr)(NPP instance, void* notifyData, NPBool allow);
typedef NPError (*NPN_InitAsyncSurfacePtr)(NPP instance, NPSize* size, NPImageFormat format,
                                           void* initData, NPAsyncSurface* surface);
typedef NPError (*NPN_FinalizeAsyncSurfacePtr)(NPP instance, NPAsyncSurface* surface);
typedef void (*NPN_SetCurrentAsyncSurfacePtr)(NPP instance, NPAsyncSurface* surface,
                                              NPRect* changed);

// Fifty-eight pointers follow the two 16-bit numbers, which pad to 8 bytes on 64-bit Unix: 8 + 58
// * 8 = 472. An entry may only be added at the end, as each offset before it is in use by
// browsers.
typedef struct _NPNetscapeFuncs {
    uint16_t size;
    // The high byte is the major version and the low byte the minor one, so 0.27 is 0x001B.
    // attach() shifts it right by 8 to compare the major part.
    uint16_t version;
    NPN_GetURLProcPtr geturl;
    NPN_PostURLProcPtr posturl;
    NPN_RequestReadProcPtr requestread;
    NPN_NewStreamProcPtr newstream;
    NPN_WriteProcPtr write;
    NPN_DestroyStreamProcPtr destroystream;
    NPN_StatusProcPtr status;
    NPN_UserAgentProcPtr uagent;
    NPN_MemAllocProcPtr memalloc;
    NPN_MemFreeProcPtr memfree;
    NPN_MemFlushProcPtr memflush;
    NPN_ReloadPluginsProcPtr reloadplugins;
    NPN_GetJavaEnvProcPtr getJavaEnv;
    NPN_GetJavaPeerProcPtr getJavaPeer;
    NPN_GetURLNotifyProcPtr geturlnotify;
    NPN_PostURLNotifyProcPtr posturlnotify;
    NPN_GetValueProcPtr getvalue;
    NPN_SetValueProcPtr setvalue;
    NPN_InvalidateRectProcPtr invalidaterect;
    NPN_InvalidateRegionProcPtr invalidateregion;
    NPN_ForceRedrawProcPtr forceredraw;
    NPN_GetStringIdentifierProcPtr getstringidentifier;
    NPN_GetStringIdentifiersProcPtr getstringidentifiers;
    NPN_GetIntIdentifierProcPtr getintidentifier;
    NPN_IdentifierIsStringProcPtr identifierisstring;
    NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
    NPN_IntFromIdentifierProcPtr intfromidentifier;
    NPN_CreateObjectProcPtr createobject;
    NPN_RetainObjectProcPtr retainobject;
    NPN_ReleaseObjectProcPtr releaseobject;
    NPN_InvokeProcPtr invoke;
    NPN_InvokeDefaultProcPtr invokeDefault;
    NPN_EvaluateProcPtr evaluate;
    NPN_GetPropertyProcPtr getproperty;
    NPN_SetPropertyProcPtr setproperty;
    NPN_RemovePropertyProcPtr removeproperty;
    NPN_HasPropertyProcPtr hasproperty;
    NPN_HasMethodProcPtr hasmethod;
    // The last entry that attach() demands. It lies at 312 on 64-bit Unix, so a table must report
    // at least 320 bytes there.
    NPN_ReleaseVariantValueProcPtr releasevariantvalue;
    NPN_SetExceptionProcPtr setexception;
    NPN_PushPopupsEnabledStateProcPtr pushpopupsenabledstate;
    NPN_PopPopupsEnabledStateProcPtr poppopupsenabledstate;
    NPN_EnumerateProcPtr enumerate;
    NPN_PluginThreadAsyncCallProcPtr pluginthreadasynccall;
    NPN_ConstructProcPtr construct;
    NPN_GetValueForURLPtr getvalueforurl;
    NPN_SetValueForURLPtr setvalueforurl;
    NPN_GetAuthenticationInfoPtr getauthenticationinfo;
    NPN_ScheduleTimerPtr scheduletimer;
    NPN_UnscheduleTimerPtr unscheduletimer;
    NPN_PopUpContextMenuPtr popupcontextmenu;
    NPN_ConvertPointPtr convertpoint;
    NPN_HandleEventPtr handleevent;
    NPN_UnfocusInstancePtr unfocusinstance;
    NPN_URLRedirectResponsePtr urlredirectresponse;
    // Starts at 448 on 64-bit Unix, so a table that reports exactly 448 bytes ends just before it
    // and holds none of the three surface entries.
    NPN_InitAsyncSurfacePtr initasyncsurface; // newer browsers only, from here on
    NPN_FinalizeAsyncSurfacePtr finalizeasyncsurface;
    NPN_SetCurrentAsyncSurfacePtr setcurrentasyncsurface;
} NPNetscapeFuncs;

// Entry points of a plug-in library. On Unix NP_Initialize also fills the
// plug-in's table; on Windows NP_GetEntryPoints does.
typedef const char* (*NP_GetMIMEDescriptionFunc)(void);
typedef NPError (*NP_GetValueFunc)(void* future, NPPVariable variable, void* value);
#if defined(_WIN32)
// Takes one table, where the Unix form below takes two. A host that loads a library must use the
// form of its platform, because a symbol looked up by name brings no type check.
typedef NPError(NP_CALLBACK* NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs);
#else
typedef NPError (*NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
#endif
typedef NPError(NP_CALLBACK* NP_GetEntryPointsFunc)(NPPluginFuncs* pluginFuncs);
typedef NPError(NP_CALLBACK* NP_ShutdownFunc)(void);
typedef const char* (*NP_GetPluginVersionFunc)(void);

} // extern "C"

// The version this layer speaks: major 0, minor 27 (the scripting, timer and
// redirect entries are all there).
constexpr uint16_t NPVersionMajor = 0;
// Joined with the major number as major << 8 | minor, here 27. Both go into the table given to the
// browser, which may use the number to decide which entries to expect.
constexpr uint16_t NPVersionMinor = 27;

// The bytes a table must hold for `member` to be present.
#define NP_TABLE_HOLDS(table, member)                                                              \
    (size_t((table)->size) >=                                                                      \
     offsetof(std::remove_pointer_t<decltype(table)>, member) + sizeof((table)->member))

#if defined(__x86_64__) && !defined(_WIN32)
// Layout facts of the 64-bit Unix ABI.
static_assert(sizeof(NPBool) == 1 && sizeof(NPError) == 2 && sizeof(NPIdentifier) == 8);
// The selectors are passed by value, and the masked ones need more than 16 bits, so an enumeration
// of another size would break the calls.
static_assert(sizeof(NPNVariable) == 4 && sizeof(NPPVariable) == 4);
static_assert(sizeof(NPP_t) == 16 && offsetof(NPP_t, ndata) == 8);
static_assert(sizeof(NPString) == 16 && offsetof(NPString, UTF8Length) == 8);
static_assert(sizeof(NPVariant) == 24 && offsetof(NPVariant, value) == 8);
static_assert(sizeof(NPObject) == 16 && offsetof(NPObject, referenceCount) == 8);
static_assert(sizeof(NPClass) == 104 && offsetof(NPClass, allocate) == 8 &&
              offsetof(NPClass, enumerate) == 88 && offsetof(NPClass, construct) == 96);
static_assert(sizeof(NPWindow) == 48 && offsetof(NPWindow, clipRect) == 24 &&
              offsetof(NPWindow, ws_info) == 32 && offsetof(NPWindow, type) == 40);
static_assert(sizeof(NPSetWindowCallbackStruct) == 40 &&
              offsetof(NPSetWindowCallbackStruct, depth) == 32);
// The checks on either side of javaClass catch a dropped or added slot in the middle, and the
// total catches one at the end.
static_assert(offsetof(NPPluginFuncs, version) == 2 && offsetof(NPPluginFuncs, newp) == 8 &&
              offsetof(NPPluginFuncs, javaClass) == 96 &&
              offsetof(NPPluginFuncs, getvalue) == 104 &&
              offsetof(NPPluginFuncs, getsiteswithdata) == 152 &&
              offsetof(NPPluginFuncs, didComposite) == 160 && sizeof(NPPluginFuncs) == 168);
// Each offset is 8 plus 8 times the entry's position: getstringidentifier has 21 entries before
// it, and 8 + 21 * 8 = 176. A failure here means that an entry was lost, added or moved before the
// one named.
static_assert(
    offsetof(NPNetscapeFuncs, geturl) == 8 && offsetof(NPNetscapeFuncs, memalloc) == 72 &&
    offsetof(NPNetscapeFuncs, memfree) == 80 && offsetof(NPNetscapeFuncs, getvalue) == 136 &&
    offsetof(NPNetscapeFuncs, setvalue) == 144 &&
    offsetof(NPNetscapeFuncs, getstringidentifier) == 176 &&
    offsetof(NPNetscapeFuncs, getstringidentifiers) == 184 &&
    offsetof(NPNetscapeFuncs, utf8fromidentifier) == 208 &&
    offsetof(NPNetscapeFuncs, createobject) == 224 &&
    offsetof(NPNetscapeFuncs, retainobject) == 232 &&
    offsetof(NPNetscapeFuncs, releaseobject) == 240 && offsetof(NPNetscapeFuncs, invoke) == 248 &&
    offsetof(NPNetscapeFuncs, invokeDefault) == 256 &&
    offsetof(NPNetscapeFuncs, getproperty) == 272 && offsetof(NPNetscapeFuncs, hasmethod) == 304 &&
    offsetof(NPNetscapeFuncs, releasevariantvalue) == 312 &&
    offsetof(NPNetscapeFuncs, setexception) == 320 && offsetof(NPNetscapeFuncs, enumerate) == 344 &&
    offsetof(NPNetscapeFuncs, pluginthreadasynccall) == 352 &&
    offsetof(NPNetscapeFuncs, construct) == 360 &&
    offsetof(NPNetscapeFuncs, scheduletimer) == 392 &&
    offsetof(NPNetscapeFuncs, urlredirectresponse) == 440 &&
    offsetof(NPNetscapeFuncs, initasyncsurface) == 448 &&
    offsetof(NPNetscapeFuncs, setcurrentasyncsurface) == 464 && sizeof(NPNetscapeFuncs) == 472);
#endif
