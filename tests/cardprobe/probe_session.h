// Drives a running CardProbe from another process in the same wine prefix, as
// a tester would: finds the dialog, clicks buttons, reads and writes boxes,
// reads and closes the message boxes a click brings up.
#ifndef PROBE_SESSION_H
#define PROBE_SESSION_H

#include <windows.h>

#include <string>
#include <vector>

class ProbeSession {
public:
    ~ProbeSession();

    // Starts the program and waits for its dialog; false on failure or time-out.
    bool start(const std::wstring& exePath);
    HWND dialog() const { return m_dialog; }

    // Clicks a button and waits until its handler has returned, closing each
    // message box it shows with OK; returns the boxes' texts in order.
    std::vector<std::wstring> click(int id);
    // Sends a WM_COMMAND or WM_SYSCOMMAND to the dialog the same way.
    std::vector<std::wstring> command(UINT message, WPARAM wParam);
    // False when a click did not come back within the time limit.
    bool lastCallReturned() const { return m_returned; }

    std::wstring text(int id) const;
    void setText(int id, const std::wstring& text);
    HWND item(int id) const { return GetDlgItem(m_dialog, id); }

    // Closes the dialog; returns the program's exit code, or -1 on time-out.
    int quit();

    // A window owned by the dialog (message box or about box), or null.
    HWND ownedWindow() const;
    // A visible pop-up menu of the program, or null.
    HWND popupMenu() const;
    void post(UINT message, WPARAM wParam, LPARAM lParam) {
        PostMessageW(m_dialog, message, wParam, lParam);
    }

    // Called with each owned window before it is closed; by default the text
    // of a message box is collected.
    void (*inspectOwned)(HWND window, void* context) = nullptr;
    void* inspectContext = nullptr;

private:
    std::vector<std::wstring> sendAndServe(HWND target, UINT message, WPARAM wParam);

    PROCESS_INFORMATION m_process = {};
    HWND m_dialog = nullptr;
    bool m_returned = true;
};

// Polls `probe` every few milliseconds until it gives a window or the time
// limit passes.
template <typename Probe> HWND waitForWindow(Probe probe, DWORD limitMs = 10000) {
    DWORD begin = GetTickCount();
    for (;;) {
        if (HWND found = probe())
            return found;
        if (GetTickCount() - begin >= limitMs)
            return nullptr;
        Sleep(10);
    }
}

std::wstring windowText(HWND window);
std::wstring className(HWND window);
// Texts of a window's children of one class, in creation order.
std::vector<HWND> childrenOfClass(HWND parent, const wchar_t* cls);

#endif
