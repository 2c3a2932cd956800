#pragma once

#include "npapi.h"

#include <QByteArray>
#include <QString>

// The browser's side of the ABI as the plug-in layer uses it: the function
// table handed to NP_Initialize, and helpers that keep to its ownership rules
// (what we hand over comes from NPN_MemAlloc; what we receive we copy).
namespace NpBrowser {

// Keeps `table` when it holds every entry the layer calls and its major
// version is not newer than ours; else an NPERR code.
NPError attach(NPNetscapeFuncs* table);
void detach();
bool attached();

void* alloc(uint32_t size);
void free(void* memory);
// A copy of `text` in browser memory (not zero-terminated unless asked).
NPUTF8* copy(const QByteArray& text, bool terminate = false);

NPIdentifier identifier(const char* name);
// The name of a string identifier; empty for an integer one.
QString name(NPIdentifier identifier);

NPError getValue(NPP npp, NPNVariable variable, void* value);
NPError setValue(NPP npp, NPPVariable variable, void* value);
bool getProperty(NPP npp, NPObject* object, const char* name, NPVariant* result);
void releaseVariant(NPVariant* variant);
NPObject* createObject(NPP npp, NPClass* objectClass);
NPObject* retain(NPObject* object);
void release(NPObject* object);
// Raises a script exception on `object` when the browser offers it.
void setException(NPObject* object, const QString& message);

} // namespace NpBrowser
