/*
 * Puts an icon in the notification area, backed by a hidden window, and acts on clicks through a
 * popup menu. The constructor registers the window class, creates the window and adds the icon;
 * the owner's wait loop must then call pump(), since clicks arrive as messages of the thread that
 * made the window. They go from pump() through procedure() to showMenu(), which opens a page or
 * the log, or sets the stop event the owner waits on. demoPage() reads the page's address back
 * from the end of the log.
 */
#include "trayicon.h"

#include <shellapi.h>

#include <vector>

namespace {
constexpr UINT IconMessage = WM_APP + 1;
constexpr UINT IconId = 1;
// Starts at 1 because TrackPopupMenu returns 0 when the menu closes without a choice.
enum Command : UINT { OpenPage = 1, OpenLog, Quit };
constexpr wchar_t WindowClass[] = L"CardBridge.TrayIcon";
constexpr char DemoPagePrefix[] = "Demo page: ";

bool chineseDesk() {
    // Compares the primary language alone, so simplified and traditional Chinese both count.
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
}

const wchar_t* text(const wchar_t* english, const wchar_t* chinese) {
    return chineseDesk() ? chinese : english;
}
} // namespace

TrayIcon::TrayIcon(const std::wstring& logPath, HANDLE stopEvent)
    : logPath_(logPath), stopEvent_(stopEvent) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &TrayIcon::procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = WindowClass;
    RegisterClassW(&windowClass);
    // A hidden window of its own: the shell sends the icon's clicks there.
    window_ = CreateWindowExW(0, WindowClass, L"CardBridge", 0, 0, 0, 0, 0, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
    if (!window_)
        return;
    // Messages sent while the window is being created arrive before this pointer is set;
    // procedure() finds null then and leaves them to DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, LONG_PTR(this));
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window_;
    icon.uID = IconId;
    icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    icon.uCallbackMessage = IconMessage;
    icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512)) /* IDI_APPLICATION */;
    // Cuts the tip to the size of szTip and still ends it with a null.
    lstrcpynW(icon.szTip, text(L"CardBridge: the card reader for web pages is running",
                               L"CardBridge：网页读卡服务正在运行"),
              ARRAYSIZE(icon.szTip));
    shown_ = Shell_NotifyIconW(NIM_ADD, &icon);
}

TrayIcon::~TrayIcon() {
    // The shell knows the icon by window and id, so it is removed while the window still exists.
    if (shown_) {
        NOTIFYICONDATAW icon{};
        icon.cbSize = sizeof icon;
        icon.hWnd = window_;
        icon.uID = IconId;
        Shell_NotifyIconW(NIM_DELETE, &icon);
    }
    if (window_)
        DestroyWindow(window_);
}

void TrayIcon::pump() {
    MSG message;
    // Empties the whole queue: MsgWaitForMultipleObjects does not wake again for messages that
    // were already waiting when it last returned.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK TrayIcon::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Without NIM_SETVERSION the shell passes the mouse message itself in lParam.
    if (self && message == IconMessage && (l == WM_LBUTTONUP || l == WM_RBUTTONUP)) {
        self->showMenu();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

void TrayIcon::showMenu() {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, OpenPage, text(L"Open the demo page", L"打开演示页面"));
    AppendMenuW(menu, MF_STRING, OpenLog, text(L"Open the log", L"打开日志"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, Quit, text(L"Quit CardBridge", L"退出 CardBridge"));
    POINT where;
    GetCursorPos(&where);
    SetForegroundWindow(window_); // so that the menu closes when the user clicks elsewhere
    // TPM_RETURNCMD hands back the chosen id directly, so no WM_COMMAND needs handling. The call
    // runs its own message loop and returns once the menu has closed.
    const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, where.x, where.y,
                                            0, window_, nullptr));
    DestroyMenu(menu);
    if (chosen == OpenPage)
        ShellExecuteW(nullptr, L"open", demoPage().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    else if (chosen == OpenLog)
        ShellExecuteW(nullptr, L"open", logPath_.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    else if (chosen == Quit)
        SetEvent(stopEvent_);
}

std::wstring TrayIcon::demoPage() const {
    std::wstring page = L"http://127.0.0.1:17400/";
    // Sharing for writing is required, as the launcher and the bridge hold the log open for
    // appending.
    HANDLE file = CreateFileW(logPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return page;
    // The last 64 KiB hold the bridge's latest start.
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    // A log of 100000 bytes is read from offset 34464, a shorter one from its start.
    const LONGLONG tail = size.QuadPart > 65536 ? 65536 : size.QuadPart;
    LARGE_INTEGER from{};
    from.QuadPart = size.QuadPart - tail;
    SetFilePointerEx(file, from, nullptr, FILE_BEGIN);
    std::vector<char> bytes(size_t(tail) + 1, 0);
    DWORD read = 0;
    ReadFile(file, bytes.data(), DWORD(tail), &read, nullptr);
    CloseHandle(file);
    const std::string text(bytes.data(), read);
    // Searches backwards, so the latest start wins over earlier ones that may have used another
    // port.
    const size_t at = text.rfind(DemoPagePrefix);
    if (at == std::string::npos)
        return page;
    // sizeof counts the closing null: 12 - 1 skips the 11 characters of the prefix.
    const size_t begin = at + sizeof DemoPagePrefix - 1;
    const size_t end = text.find_first_of("\r\n", begin);
    const std::string url = text.substr(begin, end == std::string::npos ? end : end - begin);
    // Only the bridge's own loopback page, whatever else the log holds.
    if (url.rfind("http://127.0.0.1:", 0) != 0 && url.rfind("http://[::1]:", 0) != 0)
        return page;
    return std::wstring(url.begin(), url.end());
}
