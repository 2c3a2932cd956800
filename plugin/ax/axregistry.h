#pragma once

#include "axregistrylist.h"

#include <windows.h>

// The registry entries of an ActiveX server: its classes (InprocServer32 with
// the apartment model, ProgIDs, type library, version), the type library,
// the dispatch interfaces (marshalled through the type library) and the
// application id. Written under HKEY_LOCAL_MACHINE\Software\Classes for an
// elevated caller, else under HKEY_CURRENT_USER\Software\Classes, for this
// user only. Unregistering removes the values written here and every key of
// them left empty, nothing else, from both (the entries come from
// axregistrylist.h): a machine-wide registration
// (marked safe for scripting) must not outlive an unregistration that
// reported success.
namespace AxRegistry {

// HKEY_LOCAL_MACHINE for an elevated process, else HKEY_CURRENT_USER.
HKEY root();

// S_OK, or SELFREG_E_CLASS when a key could not be written.
HRESULT write(const QList<Entry>& entries, HKEY root);
// S_OK; HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) when this user may not remove
// a value (a machine-wide registration without elevation), else
// SELFREG_E_CLASS when a value could not be removed.
HRESULT remove(const QList<Entry>& entries, HKEY root);
// remove() from this user's classes, then the machine's: what this user may
// remove goes; the first failure is the result.
HRESULT unregister(const QList<Entry>& entries);

} // namespace AxRegistry
