#pragma once

#include <QString>
#include <QVariant>

#include <oaidl.h>

// VARIANT and the script values of Script::ObjectMap (undefined, null, bool,
// int, double, QString). Strings travel as BSTR in UTF-16, so Chinese text
// passes unchanged.
namespace AxVariant {

// False for a value scripts cannot pass (objects, arrays, ...). References
// are followed; whole numbers beyond int become doubles.
bool toScript(const VARIANT& variant, QVariant* value);

// Fills `variant` (which the caller then owns, VariantClear frees it).
void fromScript(const QVariant& value, VARIANT* variant);

// A BSTR the caller owns; null stays null.
BSTR toBstr(const QString& text);
QString fromBstr(BSTR text);

} // namespace AxVariant
