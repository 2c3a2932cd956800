/*
 * Writes and removes lists of registry entries under Software\Classes of a root key. write()
 * creates each entry's key, sets its string value and stops at the first failure, while remove()
 * carries on past failures, deleting the values first and then the keys left empty. unregister()
 * runs remove() on the user's root and the machine's; root() picks one of the two by the elevation
 * of the process. No state is kept between calls: the entries carry all that is needed, including
 * how far up its path a key may be deleted.
 */
#include "axregistry.h"

#include <QSet>
#include <QStringList>

#include <olectl.h>

#include <algorithm>

namespace AxRegistry {

namespace {
constexpr const wchar_t* ClassesKey = L"Software\\Classes\\";
std::wstring fullKey(const QString& key) {
    return std::wstring(ClassesKey) + key.toStdWString();
}

// A key with no values and no subkeys.
bool isEmpty(HKEY root, const QString& key) {
    HKEY handle = nullptr;
    // A key that cannot be opened or queried counts as not empty, so remove() leaves it in place.
    if (RegOpenKeyExW(root, fullKey(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0, values = 0;
    const LONG queried = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                          nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(handle);
    return queried == ERROR_SUCCESS && subkeys == 0 && values == 0;
}
} // namespace

HKEY root() {
    HANDLE token = nullptr;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    bool elevated = false;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        elevated =
            GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
            elevation.TokenIsElevated;
        CloseHandle(token);
    }
    return elevated ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

HRESULT write(const QList<Entry>& entries, HKEY root) {
    for (const Entry& entry : entries) {
        HKEY key = nullptr;
        // Opens the key if it exists, so several entries may share one, and creates missing
        // parents. Entries written before a failure stay written.
        if (RegCreateKeyExW(root, fullKey(entry.key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
        LONG written = ERROR_SUCCESS;
        if (!entry.name.isEmpty() || !entry.value.isEmpty()) {
            const std::wstring name = entry.name.toStdWString();
            const std::wstring value = entry.value.toStdWString();
            // The size is in bytes and includes the terminating null: the text "0" takes (1 + 1) *
            // 2 = 4 bytes.
            written = RegSetValueExW(key, entry.name.isEmpty() ? nullptr : name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(value.c_str()),
                                     DWORD((value.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
        if (written != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT remove(const QList<Entry>& entries, HKEY root) {
    HRESULT result = S_OK;
    // Access denied replaces an earlier SELFREG_E_CLASS and is never replaced by one, so missing
    // rights show in the result whatever the order of failures.
    const auto failed = [&result](LONG error) {
        if (error == ERROR_ACCESS_DENIED)
            result = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        else if (result == S_OK)
            result = SELFREG_E_CLASS;
    };
    // The values first.
    for (const Entry& entry : entries) {
        HKEY key = nullptr;
        const LONG opened = RegOpenKeyExW(root, fullKey(entry.key).c_str(), 0, KEY_SET_VALUE, &key);
        // A missing key has no value to remove, so unregistering twice is no error.
        if (opened == ERROR_FILE_NOT_FOUND)
            continue;
        if (opened != ERROR_SUCCESS) {
            failed(opened);
            continue;
        }
        const std::wstring name = entry.name.toStdWString();
        const LONG deleted = RegDeleteValueW(key, entry.name.isEmpty() ? nullptr : name.c_str());
        RegCloseKey(key);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
            failed(deleted);
    }
    // Then every key of ours left empty, the deepest first.
    QSet<QString> keys;
    for (const Entry& entry : entries) {
        // For the key "CLSID\{X}\InprocServer32" owned from "CLSID\{X}" this collects both and
        // stops, so the shared "CLSID" is not a candidate for deletion.
        for (QString key = entry.key;; key = key.left(key.lastIndexOf('\\'))) {
            keys.insert(key);
            if (key.size() <= entry.ownedFrom.size() || !key.contains('\\'))
                break;
        }
    }
    QStringList ordered = keys.values();
    // More backslashes mean a deeper key. RegDeleteKeyW refuses a key with subkeys, so children
    // must go before their parents.
    std::sort(ordered.begin(), ordered.end(),
              [](const QString& a, const QString& b) { return a.count('\\') > b.count('\\'); });
    for (const QString& key : ordered) {
        // Checked just before each deletion, because removing a child may have emptied its parent.
        // A key that holds anything else stays.
        if (isEmpty(root, key))
            RegDeleteKeyW(root, fullKey(key).c_str());
    }
    return result;
}

HRESULT unregister(const QList<Entry>& entries) {
    const HRESULT user = remove(entries, HKEY_CURRENT_USER);
    const HRESULT machine = remove(entries, HKEY_LOCAL_MACHINE);
    // Both removals have run by now; a failure under the machine's root takes precedence over one
    // under the user's.
    return FAILED(machine) ? machine : user;
}

} // namespace AxRegistry
