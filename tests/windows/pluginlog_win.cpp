// The plug-in's log on Windows, as a debugger sees it: this program runs
// itself as a debuggee that embeds npCardBridge.dll through its NPAPI entry
// points (a browser without Qt, so the plug-in installs its log handler), and
// collects what the debuggee sends to OutputDebugStringW. Run from a folder
// with a Chinese name, the reader library's line naming sdtapi.dll beside the
// program carries Chinese text.
//   pluginlog_win.exe <npCardBridge.dll>          the debugger; prints PASS or FAIL last
//   pluginlog_win.exe embed <npCardBridge.dll>    the debuggee
#include "npapi.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Raised by check in the debugger process; wmain derives the last line and the exit code from it.
// The debuggee is a separate process and reports through its exit code instead.
int failures = 0;

void check(bool ok, const char* what, const std::wstring& detail = std::wstring()) {
    if (!ok) {
        // The first call only measures. With a length of -1 the size includes the terminator, so
        // even an empty detail gives one byte and &text[0] is valid.
        std::string text(size_t(WideCharToMultiByte(CP_UTF8, 0, detail.c_str(), -1, nullptr, 0,
                                                    nullptr, nullptr)),
                         '\0');
        WideCharToMultiByte(CP_UTF8, 0, detail.c_str(), -1, &text[0], int(text.size()), nullptr,
                            nullptr);
        std::printf("FAIL %s%s%s\n", what, detail.empty() ? "" : ": ", text.c_str());
        ++failures;
    }
}

// --- the debuggee: a minimal browser ---

void* memAlloc(uint32_t size) {
    // malloc(0) may return null, which the plug-in could take for lack of memory; a request for 0
    // bytes therefore gets 1.
    return std::malloc(size ? size : 1);
}
void memFree(void* memory) {
    std::free(memory);
}
NPError getValue(NPP, NPNVariable, void*) {
    return NPERR_GENERIC_ERROR; // no page origin, no window object
}
NPError setValue(NPP, NPPVariable, void*) {
    return NPERR_NO_ERROR;
}
// The identifier is the name's own pointer, with no table behind it. It is valid only as long as
// the caller's string, and equal names at different addresses give different identifiers.
NPIdentifier stringIdentifier(const NPUTF8* name) {
    return const_cast<NPUTF8*>(name);
}
NPUTF8* utf8FromIdentifier(NPIdentifier identifier) {
    // The copy comes from the C runtime's heap, so the plug-in can give it back through memFree.
    return _strdup(static_cast<const char*>(identifier));
}
bool identifierIsString(NPIdentifier) {
    return true;
}
NPObject* createObject(NPP, NPClass*) {
    // With no object ever created, the retain and release functions below have nothing to count.
    return nullptr;
}
NPObject* retainObject(NPObject* object) {
    return object;
}
void releaseObject(NPObject*) {}
bool getProperty(NPP, NPObject*, NPIdentifier, NPVariant*) {
    return false;
}
void releaseVariantValue(NPVariant*) {}

// An export as its function type (through void*: FARPROC is no function type of its own).
template <typename T> T exported(HMODULE library, const char* name) {
    // A missing export stays null through both casts, which embed checks before calling any of the
    // three.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Takes the plug-in through one whole life: load, initialize, create an instance, destroy it, shut
// down, unload. Codes 10 to 13 tell which step failed; they become the process's exit code, which
// watch prints.
int embed(const wchar_t* dll) {
    // With this flag the DLL's dependencies are looked up in the DLL's own folder rather than this
    // program's; it calls for an absolute path.
    HMODULE library = LoadLibraryExW(dll, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library)
        return 10;
    auto initialize = exported<NP_InitializeFunc>(library, "NP_Initialize");
    auto entryPoints = exported<NP_GetEntryPointsFunc>(library, "NP_GetEntryPoints");
    auto shutdown = exported<NP_ShutdownFunc>(library, "NP_Shutdown");
    if (!initialize || !entryPoints || !shutdown)
        return 11;
    NPNetscapeFuncs browser;
    // Browser functions that are not filled in below stay null.
    std::memset(&browser, 0, sizeof browser);
    browser.size = sizeof browser;
    // The major version goes into the high byte and the minor version into the low one.
    browser.version = NPVersionMajor << 8 | NPVersionMinor;
    browser.memalloc = memAlloc;
    browser.memfree = memFree;
    browser.getvalue = getValue;
    browser.setvalue = setValue;
    browser.getstringidentifier = stringIdentifier;
    browser.utf8fromidentifier = utf8FromIdentifier;
    browser.identifierisstring = identifierIsString;
    browser.createobject = createObject;
    browser.retainobject = retainObject;
    browser.releaseobject = releaseObject;
    browser.getproperty = getProperty;
    browser.releasevariantvalue = releaseVariantValue;
    NPPluginFuncs plugin;
    std::memset(&plugin, 0, sizeof plugin);
    plugin.size = sizeof plugin;
    if (initialize(&browser) != NPERR_NO_ERROR || entryPoints(&plugin) != NPERR_NO_ERROR)
        return 12;
    NPP_t instance = {nullptr, nullptr};
    char type[] = "application/idcard-reader";
    if (plugin.newp(type, &instance, 1, 0, nullptr, nullptr, nullptr) != NPERR_NO_ERROR)
        return 13;
    // The order matters: the instance goes before the plug-in is shut down, and the library is
    // unloaded last, since both calls run code inside it.
    plugin.destroy(&instance, nullptr);
    shutdown();
    FreeLibrary(library);
    return 0;
}

// --- the debugger ---

std::wstring debugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    // The length counts characters, so a wide string takes two bytes for each. The buffer has one
    // more zeroed wchar_t, which terminates the text even if the read falls short.
    const size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
    std::vector<char> bytes(size_t(info.nDebugStringLength) * unit + sizeof(wchar_t), 0);
    SIZE_T read = 0;
    ReadProcessMemory(process, info.lpDebugStringData, bytes.data(),
                      size_t(info.nDebugStringLength) * unit, &read);
    if (info.fUnicode)
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()));
    // One wide character per byte is enough room, as a code page 936 character of two bytes
    // becomes one. The count returned includes the terminator, which is dropped below: "abc" and a
    // newline, 5 bytes with the terminator, end up as 4 characters.
    std::wstring text(size_t(info.nDebugStringLength), L'\0');
    text.resize(
        size_t(MultiByteToWideChar(CP_ACP, 0, bytes.data(), -1, &text[0], int(text.size()))));
    if (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

// "hh:mm:ss.zzz TAG  text\n"
bool wellFormed(const std::wstring& line) {
    // 19 is the length with an empty text: 12 for the time, a space, 3 for the tag, 2 spaces and
    // the newline.
    if (line.size() < 19 || line.back() != L'\n')
        return false;
    for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
        if (!iswdigit(line[i]))
            return false;
    const std::wstring tag = line.substr(13, 3);
    // The first newline must also be the last character, so two messages run together in one
    // string are rejected.
    return line[2] == L':' && line[5] == L':' && line[8] == L'.' && line[12] == L' ' &&
           (tag == L"DBG" || tag == L"WRN" || tag == L"CRT" || tag == L"FTL") &&
           line.substr(16, 2) == L"  " && line.find(L'\n') == line.size() - 1;
}

// Compares from position 13, behind the time and its space, so body starts with the tag and must
// match to the end, newline included. The size test keeps compare from throwing on a short line.
bool hasLine(const std::vector<std::wstring>& lines, const std::wstring& body) {
    for (const std::wstring& line : lines)
        if (line.size() > 13 && line.compare(13, std::wstring::npos, body) == 0)
            return true;
    return false;
}

int watch(const wchar_t* dll) {
    wchar_t self[MAX_PATH * 2];
    GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    // The quotes keep paths with spaces together, so the child sees exactly three arguments and
    // wmain sends it to embed. CreateProcessW may write into the command line, hence the
    // modifiable string.
    std::wstring command = L"\"" + std::wstring(self) + L"\" embed \"" + dll + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, nullptr, &startup, &process)) {
        check(false, "CreateProcess with DEBUG_ONLY_THIS_PROCESS");
        return 1;
    }
    std::vector<std::wstring> lines;
    // No code that embed returns, so a debuggee stopped at the deadline also fails the exit code
    // check below.
    DWORD exitCode = 999;
    const ULONGLONG deadline = GetTickCount64() + 90000;
    bool running = true;
    while (running) {
        DEBUG_EVENT event = {};
        if (GetTickCount64() > deadline) {
            check(false, "debuggee did not end within 90 s");
            TerminateProcess(process.hProcess, 1);
            break;
        }
        // The wait ends after a second at most, so the deadline is looked at even when the
        // debuggee sends no events.
        if (!WaitForDebugEvent(&event, 1000))
            continue;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT:
            // The text lies in the debuggee's memory and must be copied now, while the process is
            // halted; after ContinueDebugEvent it may be gone.
            lines.push_back(debugString(process.hProcess, event.u.DebugString));
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            // The system opens the image file for the debugger with this event and with each DLL
            // load; closing the handle is the debugger's task.
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's first breakpoint is ours to pass; anything else is the debuggee's.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            exitCode = event.u.ExitProcess.dwExitCode;
            running = false;
            break;
        default:
            break;
        }
        // Also needed for the exit event, as the debuggee cannot finish ending until that event is
        // continued.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    check(exitCode == 0, "debuggee embedded the plug-in", std::to_wstring(exitCode));
    check(!lines.empty(), "debug strings arrived");
    for (const std::wstring& line : lines)
        check(wellFormed(line), "one line per message, hh:mm:ss.zzz TAG  text", line);
    // The match is exact, so the space before the newline is part of what is expected.
    check(hasLine(lines, L"DBG  IDCardReader construct \n"), "the plug-in's own line");
    check(hasLine(lines, L"DBG  deleted idcardreader\n"), "the line of the embedding's end");
    // The reader library's line, with this program's Chinese folder name intact.
    std::wstring folder(self);
    folder = folder.substr(0, folder.find_last_of(L"\\/"));
    // The expected log line has forward slashes, while GetModuleFileNameW gives backslashes.
    for (wchar_t& c : folder)
        if (c == L'\\')
            c = L'/';
    // Without this check, a run from a plain ASCII folder could pass without testing any Chinese
    // text.
    check(folder.find(L"\u8bfb\u5361\u63d2\u4ef6") != std::wstring::npos, // 读卡插件
          "the test runs from a folder with a Chinese name", folder);
    check(hasLine(lines, L"DBG  resolve sdtapi functions " + folder + L"/sdtapi.dll\n"),
          "the reader library's line with Chinese text", folder);
    if (failures) {
        std::printf("debug strings received:\n");
        // Goes through check to get its UTF-8 conversion. This raises the count further, which
        // changes nothing as it is already above zero.
        for (const std::wstring& line : lines)
            check(false, "  ", line);
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"embed") == 0)
        return embed(argv[2]);
    if (argc != 2) {
        std::printf("usage: pluginlog_win <npCardBridge.dll>\nFAIL\n");
        return 2;
    }
    // The return value is not needed, since each failure in watch has already been counted by
    // check.
    watch(argv[1]);
    std::printf(failures ? "FAIL\n" : "PASS\n");
    return failures ? 1 : 0;
}
