// The card reader extension lies in the system's extension folder
// (/usr/share/mozilla/extensions/): let profiles that exist already find it at
// their next start, with its site permissions.
pref("extensions.startupScanScopes", 8);
