/*
 * Starts CardProbe as a separate process and drives its dialog from outside with window messages.
 * start() has to succeed first, because it sets the process and dialog handles the other methods
 * use. click() and command() both go through sendAndServe(), which sends the message from a helper
 * thread while the calling thread reads and closes the boxes the handler opens. Windows are found
 * by polling the enumeration callbacks, and the waits here have time limits so that a stuck
 * program can't hang the driver.
 */
#include "probe_session.h"

namespace {

// Used for the start and again in quit() for the program's end.
constexpr DWORD kStartLimitMs = 30000;
// Covers one whole message, including the time for all the boxes it opens.
constexpr DWORD kCallLimitMs = 20000;
constexpr DWORD kPollMs = 10;

// Input and result of the enumeration callbacks. Dialog and menu are searched by process id, boxes
// by owner; the field not used is left zero.
struct FindContext {
    DWORD processId;
    HWND owner;
    HWND found;
};

// The test for no owner tells the main dialog from boxes it owns, which have the same window class
// and could have the same caption. Returning FALSE ends the enumeration at the first match.
BOOL CALLBACK findDialog(HWND hwnd, LPARAM lParam) {
    auto* ctx = reinterpret_cast<FindContext*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == ctx->processId && IsWindowVisible(hwnd) && className(hwnd) == L"#32770" &&
        windowText(hwnd) == L"CardProbe" && GetWindow(hwnd, GW_OWNER) == nullptr) {
        ctx->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK findOwned(HWND hwnd, LPARAM lParam) {
    auto* ctx = reinterpret_cast<FindContext*>(lParam);
    if (GetWindow(hwnd, GW_OWNER) == ctx->owner && IsWindowVisible(hwnd) &&
        className(hwnd) == L"#32770") {
        ctx->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// #32768 is the system's class for popup menus. The process id keeps out menus of other programs.
BOOL CALLBACK findMenu(HWND hwnd, LPARAM lParam) {
    auto* ctx = reinterpret_cast<FindContext*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == ctx->processId && IsWindowVisible(hwnd) && className(hwnd) == L"#32768") {
        ctx->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collectChild(HWND hwnd, LPARAM lParam) {
    auto* list = reinterpret_cast<std::pair<const wchar_t*, std::vector<HWND>>*>(lParam);
    if (GetParent(hwnd) == nullptr)
        return TRUE;
    if (className(hwnd) == list->first)
        list->second.push_back(hwnd);
    return TRUE;
}

} // namespace

// The buffer has one character more than the length for the closing null; the final resize to the
// copied count removes it.
std::wstring windowText(HWND window) {
    // WM_GETTEXT reaches another process's controls; GetWindowText does not.
    LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    LRESULT got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(got));
    return text;
}

std::wstring className(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

std::vector<HWND> childrenOfClass(HWND parent, const wchar_t* cls) {
    std::pair<const wchar_t*, std::vector<HWND>> list(cls, {});
    EnumChildWindows(parent, collectChild, reinterpret_cast<LPARAM>(&list));
    return list.second;
}

// The wait of zero just asks whether the program still runs. One that has already quit keeps its
// own exit code; otherwise it is ended with 99.
ProbeSession::~ProbeSession() {
    if (m_process.hProcess) {
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.hProcess, 99);
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
    }
}

bool ProbeSession::start(const std::wstring& exePath) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // Quoted because the path may contain blanks, and held in a string of its own because
    // CreateProcessW may write to this buffer.
    std::wstring commandLine = L"\"" + exePath + L"\"";
    if (!CreateProcessW(exePath.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &m_process))
        return false;
    DWORD begin = GetTickCount();
    while (GetTickCount() - begin < kStartLimitMs) {
        FindContext ctx = {m_process.dwProcessId, nullptr, nullptr};
        EnumWindows(findDialog, reinterpret_cast<LPARAM>(&ctx));
        if (ctx.found) {
            m_dialog = ctx.found;
            return true;
        }
        // Serves as the pause between two searches and also notices a program that ends early,
        // without using up the whole limit.
        if (WaitForSingleObject(m_process.hProcess, kPollMs) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

HWND ProbeSession::ownedWindow() const {
    FindContext ctx = {0, m_dialog, nullptr};
    EnumWindows(findOwned, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

HWND ProbeSession::popupMenu() const {
    FindContext ctx = {m_process.dwProcessId, nullptr, nullptr};
    EnumWindows(findMenu, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

std::vector<std::wstring> ProbeSession::sendAndServe(HWND target, UINT message, WPARAM wParam) {
    std::vector<std::wstring> boxes;
    // The handler may open a modal box, so the message is sent from a helper
    // thread while this one serves the boxes; its return marks the end.
    struct Send {
        HWND target;
        UINT message;
        WPARAM wParam;
        volatile LONG done;
    };
    // On the heap because a stuck helper thread can outlive this call and would otherwise use a
    // dead stack frame.
    auto* send = new Send{target, message, wParam, 0};
    HANDLE sender = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Send*>(p);
            SendMessageW(s->target, s->message, s->wParam, 0);
            InterlockedExchange(&s->done, 1);
            return 0;
        },
        send, 0, nullptr);
    DWORD begin = GetTickCount();
    while (sender && !send->done && GetTickCount() - begin < kCallLimitMs) {
        HWND box = ownedWindow();
        if (!box) {
            Sleep(kPollMs);
            continue;
        }
        // 0xFFFF is the id of the text control in a standard message box. With an inspector set,
        // no text is recorded.
        if (inspectOwned)
            inspectOwned(box, inspectContext);
        else
            boxes.push_back(windowText(GetDlgItem(box, 0xFFFF)));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        // Waits until this box is gone, or the next search could find it again and record it
        // twice.
        while (IsWindow(box) && GetTickCount() - begin < kCallLimitMs)
            Sleep(kPollMs);
    }
    m_returned = sender && send->done;
    if (m_returned) {
        WaitForSingleObject(sender, INFINITE);
        delete send;
    }
    // Otherwise the handler is stuck: the caller reports it, and the helper
    // thread and its small record stay until the session ends the program.
    if (sender)
        CloseHandle(sender);
    return boxes;
}

std::vector<std::wstring> ProbeSession::click(int id) {
    return sendAndServe(item(id), BM_CLICK, 0);
}

std::vector<std::wstring> ProbeSession::command(UINT message, WPARAM wParam) {
    return sendAndServe(m_dialog, message, wParam);
}

std::wstring ProbeSession::text(int id) const {
    return windowText(item(id));
}

void ProbeSession::setText(int id, const std::wstring& text) {
    SendMessageW(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Returns the program's own exit code, or -1 if it is still running after the limit; the
// destructor then ends it.
int ProbeSession::quit() {
    PostMessageW(m_dialog, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(m_process.hProcess, kStartLimitMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return static_cast<int>(code);
}
