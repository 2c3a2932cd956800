#pragma once

#include "npapi.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The browser side of NPAPI, as a browser on Linux drives a plug-in: plain
// C++ without Qt, so that a plug-in that needs Qt has to bring its own.
// Follows a browser's load sequence (dlopen, MIME description, name,
// NP_Initialize, NPP_New, NPP_SetWindow, the scriptable object asked for
// twice, the page's script, the page letting go, NPP_Destroy, NP_Shutdown,
// dlclose) and checks the plug-in's side of the ownership rules: memory
// handed over comes from NPN_MemAlloc, memory received is freed exactly once,
// references are balanced, nothing is written past the browser's tables.
// One Browser per process (the C callbacks find it through a global).
namespace NpHost {

// The tables a browser passes.
struct Profile {
    const char* name;
    uint16_t browserSize; // sizeof its NPNetscapeFuncs
    uint16_t browserVersion;
    uint16_t pluginSize; // what it puts in NPPluginFuncs.size: 0 for a zeroed table
    uint16_t pluginVersion;
    uint16_t pluginRoom; // bytes of its NPPluginFuncs
};
// "firefox", "chromium" or "firefox-child" (the plug-in process, zeroed table); null otherwise.
const Profile* findProfile(const std::string& name);

struct Page {
    std::string address = "file:///nphost/index.html";
    bool documentOrigin = true; // answers NPNVdocumentOrigin
    bool window = true;         // answers NPNVWindowNPObject (window.location.href)
};

// The origin a browser reports for an address: "scheme://host[:port]" without
// the default port, "file://" for files, "null" when there is none.
std::string originOf(const std::string& address);

class Browser {
public:
    explicit Browser(const Profile& profile);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // dlopen, the four entry points a browser requires, MIME description,
    // name and description (before NP_Initialize, without browser functions).
    bool load(const std::string& path);
    bool initialize();
    // NPP_New of `mimeType` on `page`, the window, the scriptable object.
    bool embed(const std::string& mimeType, const Page& page);
    // One step of the page's script (see script.h), as one output line.
    std::string run(const std::string& step);
    // The page lets go of the object, NPP_Destroy, leftovers reported.
    void close();
    void shutdown();
    void unload();

    std::string mimeDescription;
    std::string name;
    std::string description;
    std::string version;
    NPError newResult = NPERR_NO_ERROR;
    // Why the last step failed to happen at all.
    std::string error;
    // Broken rules, in the order seen.
    const std::vector<std::string>& violations() const { return violations_; }
    NPObject* scriptable() const { return scriptable_; }

    // --- used by the browser functions ---
    void violation(const std::string& text);
    void* memAlloc(uint32_t size);
    void memFree(void* memory);
    bool owns(const void* memory) const;
    NPObject* createObject(NPP npp, NPClass* objectClass);
    NPObject* retainObject(NPObject* object);
    void releaseObject(NPObject* object);
    NPError getValue(NPP npp, NPNVariable variable, void* value);
    NPError setValue(NPP npp, NPPVariable variable, void* value);
    void setException(const char* message);
    bool knownInstance(NPP npp) const { return npp == &instance_ && embedded_; }
    const Page& page() const { return page_; }
    NPObject* location() const { return location_; }

    std::string exception; // set by NPN_SetException during a step
    NPNetscapeFuncs functions;

private:
    void releaseLeftovers();

    const Profile& profile_;
    void* library_ = nullptr;
    NP_InitializeFunc initialize_ = nullptr;
    NP_ShutdownFunc shutdown_ = nullptr;
    std::vector<unsigned char> pluginTable_;
    NPPluginFuncs* pluginFuncs_ = nullptr;
    NPP_t instance_{};
    bool embedded_ = false;
    bool initialized_ = false;
    Page page_;
    NPObject* scriptable_ = nullptr;
    NPObject* window_ = nullptr;
    NPObject* location_ = nullptr;
    std::map<void*, uint32_t> allocations_;
    std::map<NPObject*, NPP> objects_;
    std::vector<std::string> violations_;
};

} // namespace NpHost
