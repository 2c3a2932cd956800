// A small dialog class over the Win32 dialog API, with the shape of the
// framework dialog class the program was designed on: a template id, DoModal,
// OnInitDialog, command and system-command hooks, and text helpers.
#ifndef CARDPROBE_DIALOGEX_H
#define CARDPROBE_DIALOGEX_H

#include <windows.h>

#include <string>

class CDialogEx {
public:
    explicit CDialogEx(UINT templateId, HWND parent = nullptr);
    virtual ~CDialogEx() = default;
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    // Runs the dialog modally; returns the code given to EndDialog, or -1
    // when the template cannot be loaded.
    INT_PTR DoModal();
    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    virtual BOOL OnInitDialog() { return TRUE; }
    // Returns true when the command was handled.
    virtual bool OnCommand(UINT id, UINT notifyCode);
    // Returns true when the system command was handled.
    virtual bool OnSysCommand(UINT id, LPARAM lParam);
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    void EndDialog(INT_PTR result);
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    std::wstring GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const std::wstring& text);
    // A plain box with an OK button, captioned with the application's name.
    int MessageBox(const std::wstring& text, UINT type = MB_OK);

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    HWND m_parent;
};

// Module and name of the running application, set by the application object.
HINSTANCE AfxGetInstanceHandle();
const wchar_t* AfxGetAppName();

#endif
