#pragma once

#include "npapi.h"

#include <cstdint>
#include <string>

// The browser's identifiers: interned once per process and never freed, so
// equal names give equal NPIdentifier values.
namespace NpHost::Identifiers {

NPIdentifier fromString(const std::string& name);
NPIdentifier fromInt(int32_t value);
bool isString(NPIdentifier identifier);
// The name of a string identifier (empty for others); the browser's copy.
const std::string& name(NPIdentifier identifier);
int32_t intValue(NPIdentifier identifier);
// Whether `identifier` was handed out by this browser.
bool known(NPIdentifier identifier);

} // namespace NpHost::Identifiers
