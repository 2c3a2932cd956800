/*
 * Drives one NPAPI plug-in as a browser would and records the rules it breaks. The free functions
 * placed in the function table have no context argument, so they reach the Browser through a
 * global pointer, and the memory and reference calls end in its maps of live blocks and live
 * objects. The caller goes through load, initialize, embed, run, close, shutdown and unload in
 * that order, since each stage uses state left by an earlier one. Script steps go the other way,
 * from run through the function pointers in the scriptable object's NPClass. A breach is added to
 * a list and the sequence goes on.
 */
#include "browser.h"

#include "identifiers.h"
#include "script.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace NpHost {

namespace {
// Set by the Browser constructor and cleared at the end of its destructor. The callbacks below use
// it without a check, so the plug-in may call them only between those two points.
Browser* browser = nullptr; // the process's one browser

constexpr unsigned char GuardByte = 0xA5;
// Size of the strip behind the plug-in's table that initialize examines for stray writes.
constexpr size_t GuardBytes = 64;
constexpr const char* UserAgent = "Mozilla/5.0 (X11; Linux x86_64) nphost/1.0";

// Columns follow the members of Profile: name, browserSize, browserVersion, pluginSize,
// pluginVersion, pluginRoom. The last row announces size 0 and version 0 but still provides 168
// bytes. Browser keeps a reference to the row it is given, so the array has static storage.
const Profile Profiles[] = {
    {"firefox", 472, 29, 168, 29, 168},
    {"chromium", 448, 27, 160, 27, 160},
    {"firefox-child", 472, 29, 0, 0, 168},
};

std::string lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// --- The browser's objects: window and window.location ------------------

struct PageObject : NPObject {
    // One class serves both page objects. embed sets this on the window after creating it, so the
    // default stands for location.
    bool isWindow = false;
};

// Leaves _class and referenceCount to Browser::createObject, which fills them after this returns.
NPObject* allocatePageObject(NPP, NPClass*) {
    return new PageObject();
}

void deallocatePageObject(NPObject* object) {
    // The cast gives delete the type that new created; NPObject has no virtual destructor to find
    // it.
    delete static_cast<PageObject*>(object);
}

// The window has the single property location, and location has the single property href. An
// integer or unknown identifier gives an empty name and so matches neither.
bool pageHasProperty(NPObject* object, NPIdentifier name) {
    const std::string& member = Identifiers::name(name);
    return static_cast<PageObject*>(object)->isWindow ? member == "location" : member == "href";
}

// Copies the text with its terminating zero into a block from Browser::memAlloc, so that the
// plug-in can return it through NPN_MemFree and unload can count it if that does not happen.
NPUTF8* browserString(const std::string& text) {
    auto* memory = static_cast<NPUTF8*>(browser->memAlloc(uint32_t(text.size() + 1)));
    std::memcpy(memory, text.c_str(), text.size() + 1);
    return memory;
}

// Leaves the result untouched when it returns false. On success the caller owns what the variant
// holds and gives it back with releaseVariantValue.
bool pageGetProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
    if (!pageHasProperty(object, name))
        return false;
    if (static_cast<PageObject*>(object)->isWindow) {
        result->type = NPVariantType_Object;
        // The added reference belongs to the caller; the browser keeps its own until close.
        result->value.objectValue = browser->retainObject(browser->location());
    } else {
        const std::string& href = browser->page().address;
        result->type = NPVariantType_String;
        result->value.stringValue.UTF8Characters = browserString(href);
        result->value.stringValue.UTF8Length = uint32_t(href.size());
    }
    return true;
}

// The initialisers are positional. The null entries are invalidate, hasMethod, invoke and
// invokeDefault, then after the two property functions setProperty, removeProperty, enumerate and
// construct. The wrappers below test an entry before calling it, so these operations simply fail
// on page objects.
NPClass pageClass = {NP_CLASS_STRUCT_VERSION,
                     allocatePageObject,
                     deallocatePageObject,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     pageHasProperty,
                     pageGetProperty,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr};

// --- NPN_* ---------------------------------------------------------------

void* memAlloc(uint32_t size) {
    return browser->memAlloc(size);
}

void memFree(void* memory) {
    browser->memFree(memory);
}

uint32_t memFlush(uint32_t) {
    return 0;
}

// The string is static and stays the browser's; the plug-in must not free it.
const char* userAgent(NPP) {
    return UserAgent;
}

void status(NPP, const char*) {}

NPError getValue(NPP npp, NPNVariable variable, void* value) {
    return browser->getValue(npp, variable, value);
}

NPError setValue(NPP npp, NPPVariable variable, void* value) {
    return browser->setValue(npp, variable, value);
}

NPIdentifier getStringIdentifier(const NPUTF8* name) {
    // A null name is caught here because fromString takes a std::string, which cannot be built
    // from null.
    return name ? Identifiers::fromString(name) : nullptr;
}

// Writes one identifier for each name, so the caller's array needs room for count entries. A count
// of zero or less writes nothing.
void getStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* identifiers) {
    for (int32_t i = 0; i < count; ++i)
        identifiers[i] = getStringIdentifier(names[i]);
}

NPIdentifier getIntIdentifier(int32_t value) {
    return Identifiers::fromInt(value);
}

bool identifierIsString(NPIdentifier identifier) {
    return Identifiers::isString(identifier);
}

NPUTF8* utf8FromIdentifier(NPIdentifier identifier) {
    if (!Identifiers::isString(identifier))
        return nullptr;
    return browserString(Identifiers::name(identifier)); // the plug-in frees it
}

int32_t intFromIdentifier(NPIdentifier identifier) {
    return Identifiers::intValue(identifier);
}

NPObject* createObject(NPP npp, NPClass* objectClass) {
    return browser->createObject(npp, objectClass);
}

NPObject* retainObject(NPObject* object) {
    return browser->retainObject(object);
}

void releaseObject(NPObject* object) {
    browser->releaseObject(object);
}

// Calls the plug-in makes on objects; a NULL instance fails, as in Firefox.
bool usable(NPP npp, NPObject* object) {
    // A null or foreign instance is recorded as a broken rule, while a null object or class only
    // makes the call fail. knownInstance also needs embedded_, so calls outside the span from
    // embed to close are refused.
    if (!browser->knownInstance(npp)) {
        browser->violation("a call on an object with an instance that is not the plug-in's");
        return false;
    }
    return object && object->_class;
}

bool invoke(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
            NPVariant* result) {
    // The order of the tests matters: usable establishes that object and _class are not null
    // before the function pointer is read. The wrappers that follow use the same chain, and none
    // of them writes the result itself when it refuses.
    return usable(npp, object) && object->_class->invoke &&
           object->_class->invoke(object, name, args, count, result);
}

bool invokeDefault(NPP npp, NPObject* object, const NPVariant* args, uint32_t count,
                   NPVariant* result) {
    return usable(npp, object) && object->_class->invokeDefault &&
           object->_class->invokeDefault(object, args, count, result);
}

bool evaluate(NPP, NPObject*, NPString*, NPVariant*) {
    return false; // this page runs no script text
}

bool getProperty(NPP npp, NPObject* object, NPIdentifier name, NPVariant* result) {
    return usable(npp, object) && object->_class->getProperty &&
           object->_class->getProperty(object, name, result);
}

bool setProperty(NPP npp, NPObject* object, NPIdentifier name, const NPVariant* value) {
    return usable(npp, object) && object->_class->setProperty &&
           object->_class->setProperty(object, name, value);
}

bool removeProperty(NPP npp, NPObject* object, NPIdentifier name) {
    return usable(npp, object) && object->_class->removeProperty &&
           object->_class->removeProperty(object, name);
}

bool hasProperty(NPP npp, NPObject* object, NPIdentifier name) {
    return usable(npp, object) && object->_class->hasProperty &&
           object->_class->hasProperty(object, name);
}

bool hasMethod(NPP npp, NPObject* object, NPIdentifier name) {
    return usable(npp, object) && object->_class->hasMethod &&
           object->_class->hasMethod(object, name);
}

// Gives back what the variant owns, a string block or one object reference. Other types own
// nothing and are just reset.
void releaseVariantValue(NPVariant* variant) {
    if (!variant)
        return;
    if (variant->type == NPVariantType_String) {
        void* text = const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters);
        // A block that is not in the allocation map is reported and left alone, since handing it
        // to free could corrupt the heap.
        if (!browser->owns(text))
            browser->violation("a string in a variant was not allocated with NPN_MemAlloc");
        else
            browser->memFree(text);
    } else if (variant->type == NPVariantType_Object) {
        browser->releaseObject(variant->value.objectValue);
    }
    // With the type reset, releasing the same variant a second time frees nothing.
    variant->type = NPVariantType_Void;
}

// The object is ignored: run executes one step at a time, so a single message slot in the Browser
// is enough.
void setException(NPObject*, const NPUTF8* message) {
    browser->setException(message);
}

bool enumerate(NPP npp, NPObject* object, NPIdentifier** identifiers, uint32_t* count) {
    return usable(npp, object) && object->_class->enumerate &&
           object->_class->enumerate(object, identifiers, count);
}

void pluginThreadAsyncCall(NPP, void (*)(void*), void*) {
    browser->violation("NPN_PluginThreadAsyncCall: this plug-in starts no threads");
}

bool construct(NPP npp, NPObject* object, const NPVariant* args, uint32_t count,
               NPVariant* result) {
    return usable(npp, object) && object->_class->construct &&
           object->_class->construct(object, args, count, result);
}

uint32_t scheduleTimer(NPP, uint32_t, NPBool, void (*)(NPP, uint32_t)) {
    return 0;
}

void unscheduleTimer(NPP, uint32_t) {}

void fillFunctions(NPNetscapeFuncs* f, const Profile& profile) {
    // Zeroing first makes each entry that is not assigned below read as null.
    std::memset(f, 0, sizeof *f);
    // Size and version come from the profile and not from sizeof, so the plug-in sees the table of
    // the browser being imitated.
    f->size = profile.browserSize;
    f->version = profile.browserVersion;
    f->status = status;
    f->uagent = userAgent;
    f->memalloc = memAlloc;
    f->memfree = memFree;
    f->memflush = memFlush;
    f->getvalue = getValue;
    f->setvalue = setValue;
    f->getstringidentifier = getStringIdentifier;
    f->getstringidentifiers = getStringIdentifiers;
    f->getintidentifier = getIntIdentifier;
    f->identifierisstring = identifierIsString;
    f->utf8fromidentifier = utf8FromIdentifier;
    f->intfromidentifier = intFromIdentifier;
    f->createobject = createObject;
    f->retainobject = retainObject;
    f->releaseobject = releaseObject;
    f->invoke = invoke;
    f->invokeDefault = invokeDefault;
    f->evaluate = evaluate;
    f->getproperty = getProperty;
    f->setproperty = setProperty;
    f->removeproperty = removeProperty;
    f->hasproperty = hasProperty;
    f->hasmethod = hasMethod;
    f->releasevariantvalue = releaseVariantValue;
    f->setexception = setException;
    f->enumerate = enumerate;
    f->pluginthreadasynccall = pluginThreadAsyncCall;
    f->construct = construct;
    f->scheduletimer = scheduleTimer;
    f->unscheduletimer = unscheduleTimer;
}

// Gives null when the library does not export the name, so callers test the result before calling
// it.
template <typename Fn> Fn symbol(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}
} // namespace

// The match is exact, case included. The pointer refers to the static table and stays valid.
const Profile* findProfile(const std::string& name) {
    for (const Profile& profile : Profiles) {
        if (name == profile.name)
            return &profile;
    }
    return nullptr;
}

std::string originOf(const std::string& address) {
    const size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0)
        return "null";
    const std::string scheme = lower(address.substr(0, colon));
    if (scheme == "file")
        return "file://";
    if (address.compare(colon, 3, "://") != 0)
        return "null";
    const size_t start = colon + 3;
    // Without a path, query or fragment the search gives npos; the count is then larger than the
    // rest of the string and substr takes everything up to the end.
    std::string authority = address.substr(start, address.find_first_of("/?#", start) - start);
    // Searching from the right drops the whole user part even when it contains an @ itself.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    authority = lower(authority);
    const size_t portColon = authority.rfind(':');
    // A closing bracket after the last colon means the colon is inside an IPv6 literal. "[::1]"
    // therefore has no port, while "[::1]:8080" has one.
    if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
        const std::string port = authority.substr(portColon + 1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") ||
            port.empty())
            authority.erase(portColon);
    }
    return authority.empty() ? "null" : scheme + "://" + authority;
}

// Keeps a reference to the profile, so the caller's object must outlive the Browser. The table is
// filled here, but the plug-in first receives its address in initialize.
Browser::Browser(const Profile& profile) : profile_(profile) {
    browser = this;
    fillFunctions(&functions, profile);
}

// Runs the stages the caller left out, in the order close, shutdown, unload, because the plug-in's
// code must still be mapped while its functions run. The global goes last, as those functions call
// back through it.
Browser::~Browser() {
    if (embedded_)
        close();
    if (initialized_)
        shutdown();
    if (library_)
        unload();
    browser = nullptr;
}

void Browser::violation(const std::string& text) {
    violations_.push_back(text);
}

void* Browser::memAlloc(uint32_t size) {
    // A request for zero bytes still gets a block of its own that can be tracked and freed. The
    // map keeps the requested size, 0, so the total in unload counts requested bytes.
    void* memory = std::malloc(size ? size : 1);
    if (memory)
        allocations_[memory] = size;
    return memory;
}

void Browser::memFree(void* memory) {
    if (!memory)
        return;
    // The address is looked up before it reaches free, so a second release of the same block
    // becomes a recorded violation and not a double free.
    const auto found = allocations_.find(memory);
    if (found == allocations_.end()) {
        violation("NPN_MemFree of memory that NPN_MemAlloc did not give (or freed twice)");
        return;
    }
    allocations_.erase(found);
    std::free(memory);
}

bool Browser::owns(const void* memory) const {
    return allocations_.count(const_cast<void*>(memory)) != 0;
}

// Creates an object with one reference, owned by the caller, and enters it in the map of live
// objects. retainObject, releaseObject and releaseLeftovers depend on that entry.
NPObject* Browser::createObject(NPP npp, NPClass* objectClass) {
    if (!objectClass || objectClass->structVersion < 1)
        return nullptr;
    // A class without allocate gets a bare NPObject from malloc; releaseObject calls free for a
    // class without deallocate, so a class should supply both functions or neither.
    NPObject* object = objectClass->allocate
                           ? objectClass->allocate(npp, objectClass)
                           : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!object)
        return nullptr;
    // Set after allocate has returned, so values the plug-in wrote into these two fields are
    // replaced.
    object->_class = objectClass;
    object->referenceCount = 1;
    objects_[object] = npp;
    return object;
}

NPObject* Browser::retainObject(NPObject* object) {
    if (!object)
        return nullptr;
    // The map is searched by address, so a dead object is recognised without reading its memory.
    if (!objects_.count(object)) {
        violation("NPN_RetainObject of an object that no longer exists");
        return object;
    }
    ++object->referenceCount;
    return object;
}

void Browser::releaseObject(NPObject* object) {
    if (!object)
        return;
    if (!objects_.count(object)) {
        violation("NPN_ReleaseObject of an object that no longer exists (released too often)");
        return;
    }
    if (--object->referenceCount > 0)
        return;
    // The entry goes before deallocate runs, because that function may call back into the browser.
    // A nested release of this object is then reported and does not deallocate it again.
    objects_.erase(object);
    if (object->_class->deallocate)
        object->_class->deallocate(object);
    else
        std::free(object);
}

// Toolkit and capability questions are answered without an instance, so they work during
// NP_Initialize too. Origin and window belong to a page and need the embedded instance.
NPError Browser::getValue(NPP npp, NPNVariable variable, void* value) {
    if (!value)
        return NPERR_INVALID_PARAM;
    switch (variable) {
    case NPNVToolkit:
        *static_cast<int32_t*>(value) = NPNVGtk2;
        return NPERR_NO_ERROR;
    case NPNVjavascriptEnabledBool:
    case NPNVSupportsXEmbedBool:
    case NPNVSupportsWindowless:
        *static_cast<NPBool*>(value) = true; // one byte, as browsers write
        return NPERR_NO_ERROR;
    case NPNVprivateModeBool:
        *static_cast<NPBool*>(value) = false;
        return NPERR_NO_ERROR;
    case NPNVdocumentOrigin:
        // Also fails when the page was set up without an origin, which leaves the plug-in to read
        // window.location.href.
        if (!knownInstance(npp) || !page_.documentOrigin)
            return NPERR_GENERIC_ERROR;
        *static_cast<char**>(value) =
            browserString(originOf(page_.address)); // the plug-in frees it
        return NPERR_NO_ERROR;
    case NPNVWindowNPObject:
        if (!knownInstance(npp) || !page_.window || !window_)
            return NPERR_GENERIC_ERROR;
        *static_cast<NPObject**>(value) = retainObject(window_); // the plug-in releases it
        return NPERR_NO_ERROR;
    default:
        return NPERR_GENERIC_ERROR;
    }
}

// Accepts the two window mode settings without storing the value, as nothing here draws.
NPError Browser::setValue(NPP npp, NPPVariable variable, void*) {
    if (!knownInstance(npp))
        return NPERR_INVALID_INSTANCE_ERROR;
    switch (variable) {
    case NPPVpluginWindowBool:
    case NPPVpluginTransparentBool:
        return NPERR_NO_ERROR;
    default:
        return NPERR_GENERIC_ERROR;
    }
}

void Browser::setException(const char* message) {
    exception = message ? message : "";
}

bool Browser::load(const std::string& path) {
    // RTLD_NOW makes unresolved functions fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries loaded
    // afterwards.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        error = dlerror();
        return false;
    }
    const auto getMime = symbol<NP_GetMIMEDescriptionFunc>(library_, "NP_GetMIMEDescription");
    const auto getValue = symbol<NP_GetValueFunc>(library_, "NP_GetValue");
    initialize_ = symbol<NP_InitializeFunc>(library_, "NP_Initialize");
    shutdown_ = symbol<NP_ShutdownFunc>(library_, "NP_Shutdown");
    // On this failure library_ stays set, so the destructor still closes the library.
    if (!getMime || !getValue || !initialize_ || !shutdown_) {
        error = "the library lacks one of NP_GetMIMEDescription, NP_GetValue, NP_Initialize, "
                "NP_Shutdown";
        return false;
    }
    const char* mime = getMime();
    mimeDescription = mime ? mime : "";
    // This entry point is optional; without it the version stays empty.
    if (const auto getVersion = symbol<NP_GetPluginVersionFunc>(library_, "NP_GetPluginVersion"))
        version = getVersion() ? getVersion() : "";
    const char* text = nullptr;
    if (getValue(nullptr, NPPVpluginNameString, &text) == NPERR_NO_ERROR && text)
        name = text;
    // Cleared so that a plug-in that reports success without writing the pointer does not get its
    // name taken for the description.
    text = nullptr;
    if (getValue(nullptr, NPPVpluginDescriptionString, &text) == NPERR_NO_ERROR && text)
        description = text;
    return true;
}

bool Browser::initialize() {
    // The plug-in table as the browser passes it, followed by guard bytes.
    pluginTable_.assign(profile_.pluginRoom + GuardBytes, GuardByte);
    // Clears just the table and leaves the guard bytes behind it. For firefox that is bytes 0 to
    // 167 zeroed and 168 to 231 still holding the guard value.
    std::memset(pluginTable_.data(), 0, profile_.pluginRoom);
    pluginFuncs_ = reinterpret_cast<NPPluginFuncs*>(pluginTable_.data());
    // The announced size may differ from the real room: firefox-child says 0 and has 168 bytes.
    pluginFuncs_->size = profile_.pluginSize;
    pluginFuncs_->version = profile_.pluginVersion;
    const NPError result = initialize_(&functions, pluginFuncs_);
    // Checked before the result is looked at, so a failing NP_Initialize is examined as well. One
    // changed byte is enough for the report.
    for (size_t i = profile_.pluginRoom; i < pluginTable_.size(); ++i) {
        if (pluginTable_[i] != GuardByte) {
            violation("NP_Initialize wrote past the NPPluginFuncs the browser passed");
            break;
        }
    }
    if (result != NPERR_NO_ERROR) {
        error = "NP_Initialize failed with " + std::to_string(result);
        return false;
    }
    // Set before the entry check, so that NP_Shutdown is still called when the table turns out
    // incomplete.
    initialized_ = true;
    // embed and close call these three without a further test. NPP_SetWindow may be missing, and
    // embed checks for it.
    if (!pluginFuncs_->newp || !pluginFuncs_->destroy || !pluginFuncs_->getvalue) {
        error = "the plug-in left NPP_New, NPP_Destroy or NPP_GetValue empty";
        return false;
    }
    return true;
}

bool Browser::embed(const std::string& mimeType, const Page& page) {
    page_ = page;
    instance_ = NPP_t{};
    // The browser holds one reference each to window and location, given back in close.
    window_ = createObject(&instance_, &pageClass);
    static_cast<PageObject*>(window_)->isWindow = true;
    location_ = createObject(&instance_, &pageClass);
    // Must come before NPP_New, because the plug-in may ask for the window or origin from inside
    // it and knownInstance would refuse. It stays true if NPP_New fails, so close still releases
    // the two page objects.
    embedded_ = true;

    std::vector<std::string> names = {"type", "width", "height"};
    std::vector<std::string> values = {mimeType, "1", "1"};
    std::vector<char*> argn;
    std::vector<char*> argv;
    for (size_t i = 0; i < names.size(); ++i) {
        // NPP_New takes mutable char pointers, so they point into the strings held by names and
        // values. Those vectors must not change until the call has returned.
        argn.push_back(names[i].data());
        argv.push_back(values[i].data());
    }
    std::string type = mimeType;
    // The result is kept in a member because close calls NPP_Destroy only for an instance that
    // NPP_New accepted.
    newResult = pluginFuncs_->newp(type.data(), &instance_, NP_EMBED, int16_t(names.size()),
                                   argn.data(), argv.data(), nullptr);
    if (newResult != NPERR_NO_ERROR) {
        error = "NPP_New failed with " + std::to_string(newResult);
        return false;
    }
    NPSetWindowCallbackStruct wsInfo{};
    NPWindow window{};
    window.width = 1;
    window.height = 1;
    window.ws_info = &wsInfo;
    // A drawable means windowless mode: the plug-in gets a size but no window of its own.
    window.type = NPWindowTypeDrawable;
    if (pluginFuncs_->setwindow)
        pluginFuncs_->setwindow(&instance_, &window);

    // Asked twice, the second reference let go at once, as a page that wraps
    // the element again does.
    NPObject* object = nullptr;
    if (pluginFuncs_->getvalue(&instance_, NPPVpluginScriptableNPObject, &object) !=
            NPERR_NO_ERROR ||
        !object) {
        error = "the plug-in gave no scriptable object";
        return true; // embedded, but the page cannot script it
    }
    // This reference belongs to the browser from here on and is released in close, before
    // NPP_Destroy.
    scriptable_ = object;
    NPObject* again = nullptr;
    if (pluginFuncs_->getvalue(&instance_, NPPVpluginScriptableNPObject, &again) ==
            NPERR_NO_ERROR &&
        again) {
        if (again != scriptable_)
            violation("the second request gave another scriptable object");
        releaseObject(again);
    }
    return true;
}

// Turns each outcome, syntax errors included, into one line of text, so a failed step does not
// stop the script. Function pointers of the class are called directly, as the browser is the
// caller here.
std::string Browser::run(const std::string& text) {
    Step step;
    std::string parseError;
    if (!parseStep(text, &step, &parseError))
        return text + " ! SyntaxError: " + parseError;
    if (!scriptable_)
        return text + " ! TypeError: the element has no scriptable object";
    NPObject* object = scriptable_;
    NPClass* c = object->_class;
    // Without this a message from an earlier step would appear in this step's failure.
    exception.clear();
    const NPIdentifier member = Identifiers::fromString(step.member);
    // A message the plug-in set through NPN_SetException takes precedence over the fallback text.
    const auto failed = [&](const char* fallback) {
        return text + " ! " + (exception.empty() ? std::string(fallback) : exception);
    };
    NPVariant result{};
    // A type that owns nothing, so releasing the result stays harmless if the plug-in reports
    // success without filling it.
    result.type = NPVariantType_Void;
    switch (step.kind) {
    case Step::Keys: {
        NPIdentifier* identifiers = nullptr;
        uint32_t count = 0;
        if (!c->enumerate || !c->enumerate(object, &identifiers, &count))
            return failed("Error enumerating properties on NPObject");
        std::string names;
        for (uint32_t i = 0; i < count; ++i) {
            // Tested first because an unknown identifier has no name to print.
            if (!Identifiers::known(identifiers[i]))
                violation("NPEnumerate gave an identifier the browser did not make");
            else
                names += (i ? ", " : "") + quote(Identifiers::name(identifiers[i]));
        }
        // Only the array passes to the browser. The identifiers in it are interned and are not
        // freed.
        if (!owns(identifiers))
            violation("the NPEnumerate array was not allocated with NPN_MemAlloc");
        else
            memFree(identifiers);
        return text + " = [" + names + "]";
    }
    case Step::Read:
        // Reading a method name or a missing member is not an error; it shows "function" or
        // "undefined".
        if (!c->hasProperty(object, member))
            return text + " = " + (c->hasMethod(object, member) ? "function" : "undefined");
        if (!c->getProperty(object, member, &result))
            return failed("Error getting property on NPObject!");
        break;
    case Step::Call:
        if (!c->hasMethod(object, member))
            return text + " ! TypeError: " + step.member + " is not a function";
        // The arguments still belong to the step, so the plug-in has to copy what it wants to
        // keep.
        if (!c->invoke(object, member, step.values.data(), uint32_t(step.values.size()), &result))
            return failed("Error calling method on NPObject!");
        break;
    case Step::Write:
        if (!c->hasProperty(object, member))
            return failed("Trying to set unsupported property on NPObject!");
        // Relies on the parser giving a write step at least one value, since front on an empty
        // vector is undefined.
        if (!c->setProperty(object, member, &step.values.front()))
            return failed("Error setting property on NPObject!");
        return text + " = " + render(step.values.front());
    }
    // The line is built first, because the release frees the string that render reads.
    const std::string line = text + " = " + render(result);
    releaseVariantValue(&result);
    return line;
}

void Browser::close() {
    if (!embedded_)
        return;
    // The page lets go of everything it held.
    if (scriptable_)
        releaseObject(scriptable_);
    scriptable_ = nullptr;
    // An instance that NPP_New rejected must not be destroyed.
    if (newResult == NPERR_NO_ERROR) {
        NPSavedData* saved = nullptr;
        pluginFuncs_->destroy(&instance_, &saved);
        if (saved) {
            // The buffer goes first, as its address is read from the block freed next. A null
            // buffer is allowed and memFree ignores it.
            if (saved->buf && !owns(saved->buf))
                violation("NPSavedData.buf was not allocated with NPN_MemAlloc");
            else
                memFree(saved->buf);
            if (!owns(saved))
                violation("NPSavedData was not allocated with NPN_MemAlloc");
            else
                memFree(saved);
        }
    }
    // Released after NPP_Destroy, where the plug-in may give up its own references. If it took the
    // window twice and released it once, the count goes 3, 2 and here 1, and releaseLeftovers
    // reports that one reference.
    releaseObject(location_);
    releaseObject(window_);
    location_ = window_ = nullptr;
    releaseLeftovers();
    // Cleared last, so calls the plug-in makes while it destroys the instance or its objects still
    // pass knownInstance.
    embedded_ = false;
}

void Browser::releaseLeftovers() {
    // Objects of the instance still alive: reported, then invalidated and
    // deallocated whatever their count, as Firefox does.
    while (!objects_.empty()) {
        // Takes the first entry anew in each round, because deallocating one object may release
        // others and change the map under an iterator.
        NPObject* object = objects_.begin()->first;
        violation(std::string(object->_class == &pageClass ? "a browser object" : "an object") +
                  " of the instance outlived NPP_Destroy with " +
                  std::to_string(object->referenceCount) + " reference(s)");
        // Removed before the plug-in's functions run, so a release they make on this same object
        // finds no entry and cannot deallocate it twice.
        objects_.erase(objects_.begin());
        if (object->_class->invalidate)
            object->_class->invalidate(object);
        if (object->_class->deallocate)
            object->_class->deallocate(object);
        else
            std::free(object);
    }
}

void Browser::shutdown() {
    if (!initialized_)
        return;
    shutdown_();
    // Makes a repeated call, such as the destructor's after an explicit one, do nothing.
    initialized_ = false;
}

// Closes the library before counting, so blocks that its static destructors free on the way out
// are not reported. Two blocks of 10 and 5 bytes left over give one violation with 2 blocks and 15
// bytes.
void Browser::unload() {
    if (library_)
        dlclose(library_);
    library_ = nullptr;
    if (!allocations_.empty()) {
        size_t bytes = 0;
        for (const auto& allocation : allocations_)
            bytes += allocation.second;
        violation(std::to_string(allocations_.size()) + " block(s) of NPN_MemAlloc (" +
                  std::to_string(bytes) + " bytes) were never freed");
    }
}

} // namespace NpHost
