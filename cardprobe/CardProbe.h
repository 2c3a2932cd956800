// The CardProbe application: initialises the common controls and runs the
// main dialog modally; the program ends when the dialog closes.
#ifndef CARDPROBE_CARDPROBE_H
#define CARDPROBE_CARDPROBE_H

#include <windows.h>

#include <string>

class CCardProbeApp {
public:
    CCardProbeApp();

    // Returns FALSE: nothing runs after the dialog, so the program ends.
    BOOL InitInstance();
    int ExitInstance() { return 0; }

    // Key under HKEY_CURRENT_USER\Software that would hold the program's
    // settings; the program stores none, so only the name is kept.
    void SetRegistryKey(const wchar_t* company);
    const std::wstring& GetRegistryKey() const { return m_registryKey; }

    HINSTANCE m_hInstance = nullptr;
    const wchar_t* m_pszAppName = L"CardProbe";

private:
    std::wstring m_registryKey;
};

extern CCardProbeApp theApp;

#endif
