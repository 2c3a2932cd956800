#pragma once

#include "npapi.h"

#include <QVariant>

// Script values between NPVariant and the QVariant form of the script
// mapping (undefined: invalid QVariant; null: QVariant::fromValue(nullptr)).
namespace NpVariant {

// Copies the value; strings are copied out of the browser's memory. False for
// an object, which scripts cannot pass to the plug-in's methods.
bool toQVariant(const NPVariant& variant, QVariant* value);
// Fills `variant`; strings go into memory from NPN_MemAlloc, which the browser
// frees. Types without a script form become undefined. False when the browser
// had no memory for a string.
bool fromQVariant(const QVariant& value, NPVariant* variant);

} // namespace NpVariant
