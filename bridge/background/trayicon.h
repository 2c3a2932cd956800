#pragma once

#include <windows.h>

#include <string>

// The background bridge's icon in the notification area: its tip says the
// bridge runs and where its demo page is; its menu opens the demo page and
// the log, and quits (sets the stop event). Without a notification area (no
// shell) there is no icon, and nothing else changes.
class TrayIcon {
public:
    TrayIcon(const std::wstring& logPath, HANDLE stopEvent);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Handles the window messages that are waiting (MsgWaitForMultipleObjects said so).
    void pump();

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    void showMenu();
    // The demo page the bridge named in its log ("Demo page: URL"), else the default one.
    std::wstring demoPage() const;

    std::wstring logPath_;
    HANDLE stopEvent_;
    HWND window_ = nullptr;
    bool shown_ = false;
};
