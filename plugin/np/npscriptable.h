#pragma once

#include "npapi.h"

class QObject;

// The NPObject through which a page scripts a QObject: the object's script
// mapping put on the NPClass calls. Unknown names answer false; wrong calls
// and writes raise a script exception with the mapping's message.
namespace NpScriptable {

// A new object with one reference, the caller's; null when the browser
// refuses. It follows `object` without owning it.
NPObject* create(NPP npp, QObject* object);

} // namespace NpScriptable
