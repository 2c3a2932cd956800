/*
 * Ties a C++ object to a modal Win32 dialog. DoModal passes the object as the creation parameter,
 * DialogProc stores it with the window at WM_INITDIALOG, and later commands are routed through it
 * to the virtual hooks. The window handle is set from WM_INITDIALOG until WM_NCDESTROY, so the
 * text helpers are of use only in between.
 */
#include "DialogEx.h"

#include <vector>

CDialogEx::CDialogEx(UINT templateId, HWND parent) : m_templateId(templateId), m_parent(parent) {}

INT_PTR CDialogEx::DoModal() {
    return DialogBoxParamW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(m_templateId), m_parent,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

bool CDialogEx::OnCommand(UINT id, UINT notifyCode) {
    if (notifyCode != BN_CLICKED)
        return false;
    switch (id) {
    case IDOK:
        OnOK();
        return true;
    case IDCANCEL:
        OnCancel();
        return true;
    default:
        return false;
    }
}

bool CDialogEx::OnSysCommand(UINT, LPARAM) {
    return false;
}

void CDialogEx::EndDialog(INT_PTR result) {
    ::EndDialog(m_hWnd, result);
}

std::wstring CDialogEx::GetDlgItemText(int id) const {
    HWND item = GetDlgItem(id);
    int length = item ? GetWindowTextLengthW(item) : 0;
    // The extra character holds the ending zero; a missing control counts as length 0 and gives an
    // empty string.
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1, L'\0');
    if (item)
        GetWindowTextW(item, text.data(), length + 1);
    return text.data();
}

void CDialogEx::SetDlgItemText(int id, const std::wstring& text) {
    ::SetDlgItemTextW(m_hWnd, id, text.c_str());
}

int CDialogEx::MessageBox(const std::wstring& text, UINT type) {
    return ::MessageBoxW(m_hWnd, text.c_str(), AfxGetAppName(), type);
}

INT_PTR CALLBACK CDialogEx::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialogEx* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CDialogEx*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
        return self->OnInitDialog();
    }
    self = reinterpret_cast<CDialogEx*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no object is stored
    // yet.
    if (!self)
        return FALSE;
    switch (message) {
    case WM_COMMAND:
        // FALSE leaves the message to the dialog's default handling.
        return self->OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    case WM_SYSCOMMAND:
        return self->OnSysCommand(static_cast<UINT>(wParam), lParam) ? TRUE : FALSE;
    case WM_NCDESTROY:
        self->m_hWnd = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}
