// The main dialog: drives NVCA_IDCard one call per button and shows every
// value it returns at once; it keeps no card data of its own.
#ifndef CARDPROBE_CARDPROBEDLG_H
#define CARDPROBE_CARDPROBEDLG_H

#include "DialogEx.h"

#include <string>

class CCardProbeDlg : public CDialogEx {
public:
    explicit CCardProbeDlg(HWND parent = nullptr);

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(UINT id, UINT notifyCode) override;
    bool OnSysCommand(UINT id, LPARAM lParam) override;

private:
    void OnOpen();
    void OnClose();
    void OnStatus();
    void OnRead();
    void OnFields();
    void OnIdentifier();
    void OnTestSequence();

    int PortNumber() const;
    // Shows a library result: `format` takes the library's message text, then the code.
    void ShowResult(const wchar_t* format, const char* message, int result);

    HICON m_hIcon;
};

class CAboutDlg : public CDialogEx {
public:
    explicit CAboutDlg(HWND parent);
};

#endif
