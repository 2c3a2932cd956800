/*
 * Starts the program: wWinMain stores the module handle in the one global application object,
 * whose InitInstance shows the main dialog and returns once it closes.
 */
#include "CardProbe.h"

#include "CardProbeDlg.h"

#include <commctrl.h>

CCardProbeApp theApp;

HINSTANCE AfxGetInstanceHandle() {
    return theApp.m_hInstance;
}
const wchar_t* AfxGetAppName() {
    return theApp.m_pszAppName;
}

CCardProbeApp::CCardProbeApp() = default;

void CCardProbeApp::SetRegistryKey(const wchar_t* company) {
    m_registryKey = company;
}

BOOL CCardProbeApp::InitInstance() {
    // Visual styles need the common controls registered before any window.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    SetRegistryKey(L"应用程序向导生成的本地应用程序");

    CCardProbeDlg dlg;
    dlg.DoModal();
    return FALSE;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Set first, because the dialog's template, icon and strings are loaded through this handle.
    theApp.m_hInstance = instance;
    theApp.InitInstance();
    return theApp.ExitInstance();
}
