// cardbridgew.exe: starts the card bridge in the background on Windows, as
// the Run entry and the Start menu do. A program of the Windows subsystem,
// so no console window opens; it runs cardbridge.exe from its own folder
// without a window, its log appended to
// %LOCALAPPDATA%\CardBridge\cardbridge.log, and waits for it, with an icon
// in the notification area (trayicon.h).
//
//   cardbridgew.exe             start the bridge, unless this session runs it already
//   cardbridgew.exe --stop      stop this session's bridge (the installer does
//                               before an upgrade or a removal)
//   cardbridgew.exe --uninstall the same, then remove this user's log
//
// Exit status: the bridge's; 0 for a start that found one running and for a
// stop; 1 when the bridge cannot be started or does not stop in time.
#include "trayicon.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace {
// Per session: each user at a desk has a bridge of their own.
constexpr wchar_t RunningName[] = L"Local\\CardBridge.Background";
constexpr wchar_t StopName[] = L"Local\\CardBridge.Stop";
constexpr DWORD StopWaitMs = 10000;
// The log is kept below this size: the older half moves to cardbridge.log.1.
constexpr LONGLONG LogLimitBytes = 1024 * 1024;

// The user's local application data, from the process's own token (an
// installer's environment may be another account's).
std::wstring logFolder() {
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
        folder = std::wstring(local) + L"\\CardBridge";
    CoTaskMemFree(local);
    return folder;
}

std::wstring ownFolder() {
    wchar_t path[MAX_PATH];
    const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return std::wstring();
    std::wstring folder(path, size);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// The log file, opened for appending and inherited by the bridge; none
// (INVALID_HANDLE_VALUE) when the folder cannot be made.
HANDLE openLog() {
    const std::wstring folder = logFolder();
    if (folder.empty())
        return INVALID_HANDLE_VALUE;
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring log = folder + L"\\cardbridge.log";
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data) &&
        ((LONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow) > LogLimitBytes)
        MoveFileExW(log.c_str(), (log + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void note(HANDLE log, const char* text) {
    OutputDebugStringA(text);
    DWORD written = 0;
    if (log != INVALID_HANDLE_VALUE)
        WriteFile(log, text, DWORD(lstrlenA(text)), &written, nullptr);
}

// Asks this session's bridge to stop and waits until it has.
int stop() {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, StopName);
    if (!event)
        return 0; // none runs
    SetEvent(event);
    CloseHandle(event);
    HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, RunningName);
    if (!running)
        return 0;
    const DWORD waited = WaitForSingleObject(running, StopWaitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        ReleaseMutex(running);
    CloseHandle(running);
    return waited == WAIT_TIMEOUT ? 1 : 0;
}

// The log this launcher wrote for the user, and its folder if nothing else is in it.
void removeLog() {
    const std::wstring folder = logFolder();
    if (folder.empty())
        return;
    DeleteFileW((folder + L"\\cardbridge.log").c_str());
    DeleteFileW((folder + L"\\cardbridge.log.1").c_str());
    RemoveDirectoryW(folder.c_str());
}

int run() {
    HANDLE running = CreateMutexW(nullptr, TRUE, RunningName);
    if (!running)
        return 1;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(running);
        return 0; // this session's bridge runs already
    }
    HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, StopName);
    HANDLE log = openLog();
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    const std::wstring program = ownFolder() + L"\\cardbridge.exe";
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process{};
    int status = 1;
    if (CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       nullptr, ownFolder().c_str(), &startup, &process)) {
        CloseHandle(process.hThread);
        TrayIcon icon(logFolder() + L"\\cardbridge.log", stopEvent);
        const HANDLE waits[] = {process.hProcess, stopEvent};
        DWORD woke = 0;
        // The bridge's end, a stop, or a message for the icon.
        while ((woke = MsgWaitForMultipleObjects(stopEvent ? 2 : 1, waits, FALSE, INFINITE,
                                                 QS_ALLINPUT)) == WAIT_OBJECT_0 + (stopEvent ? 2 : 1))
            icon.pump();
        if (woke == WAIT_OBJECT_0 + 1) {
            note(log, "cardbridgew: stopped on request\r\n");
            TerminateProcess(process.hProcess, 0);
            WaitForSingleObject(process.hProcess, StopWaitMs);
        }
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        status = int(code);
        CloseHandle(process.hProcess);
    } else {
        note(log, "cardbridgew: cardbridge.exe could not be started beside cardbridgew.exe\r\n");
    }
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
    if (stopEvent)
        CloseHandle(stopEvent);
    ReleaseMutex(running);
    CloseHandle(running);
    return status;
}
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    const std::wstring given = arguments ? arguments : L"";
    if (given == L"--stop")
        return stop();
    if (given == L"--uninstall") {
        const int status = stop();
        removeLog();
        return status;
    }
    if (!given.empty())
        return 2;
    return run();
}
