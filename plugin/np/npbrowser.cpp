/*
 * Holds the one browser table for the whole library and turns its raw entries into helpers that
 * tolerate being called without a browser. attach() checks and keeps the table; from then until
 * detach() the helpers forward to it. Outside that span they do nothing or return null, an empty
 * name, false or an error. The table is borrowed, not copied, so it has to stay valid while
 * attached.
 */
#include "npbrowser.h"

#include <cstring>

namespace NpBrowser {

namespace {
NPNetscapeFuncs* browser = nullptr;

// Browsers pass their own table size (448 in one, 472 in another): demand only
// the entries called, up to releasevariantvalue; later ones are checked on use.
bool holdsRequiredEntries(const NPNetscapeFuncs* table) {
    // The size test stands first, so the pointers of a short table are not read at all.
    return NP_TABLE_HOLDS(table, releasevariantvalue) && table->memalloc && table->memfree &&
           table->getvalue && table->setvalue && table->getstringidentifier &&
           table->utf8fromidentifier && table->identifierisstring && table->createobject &&
           table->retainobject && table->releaseobject && table->getproperty &&
           table->releasevariantvalue;
}
} // namespace

NPError attach(NPNetscapeFuncs* table) {
    if (!table)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    // A version of 0x001B gives major 0 and passes; 0x0100 gives 1 and is refused.
    if ((table->version >> 8) > NPVersionMajor)
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if (!holdsRequiredEntries(table))
        return NPERR_INVALID_FUNCTABLE_ERROR;
    browser = table;
    return NPERR_NO_ERROR;
}

void detach() {
    browser = nullptr;
}

bool attached() {
    return browser != nullptr;
}

void* alloc(uint32_t size) {
    return browser ? browser->memalloc(size) : nullptr;
}

void free(void* memory) {
    if (browser && memory)
        browser->memfree(memory);
}

NPUTF8* copy(const QByteArray& text, bool terminate) {
    const uint32_t size = uint32_t(text.size()) + (terminate ? 1 : 0);
    // Empty text without a terminator still asks for one byte, so null from here means only that
    // there was no memory or no browser.
    auto* memory = static_cast<NPUTF8*>(alloc(size ? size : 1));
    if (memory) {
        std::memcpy(memory, text.constData(), size_t(text.size()));
        if (terminate)
            memory[text.size()] = '\0';
    }
    return memory;
}

NPIdentifier identifier(const char* name) {
    return browser ? browser->getstringidentifier(name) : nullptr;
}

QString name(NPIdentifier identifier) {
    if (!browser || !identifier || !browser->identifierisstring(identifier))
        return QString();
    NPUTF8* utf8 = browser->utf8fromidentifier(identifier);
    const QString text = QString::fromUtf8(utf8);
    free(utf8); // the browser allocated it for us
    return text;
}

NPError getValue(NPP npp, NPNVariable variable, void* value) {
    return browser ? browser->getvalue(npp, variable, value) : NPERR_GENERIC_ERROR;
}

NPError setValue(NPP npp, NPPVariable variable, void* value) {
    return browser ? browser->setvalue(npp, variable, value) : NPERR_GENERIC_ERROR;
}

bool getProperty(NPP npp, NPObject* object, const char* name, NPVariant* result) {
    // Set before the call, so that a failed lookup leaves a value that can be read and released.
    result->type = NPVariantType_Void;
    return browser && object && browser->getproperty(npp, object, identifier(name), result);
}

void releaseVariant(NPVariant* variant) {
    if (browser)
        browser->releasevariantvalue(variant);
}

NPObject* createObject(NPP npp, NPClass* objectClass) {
    return browser ? browser->createobject(npp, objectClass) : nullptr;
}

NPObject* retain(NPObject* object) {
    // Without a browser the object comes back unchanged and no reference is added.
    return browser && object ? browser->retainobject(object) : object;
}

void release(NPObject* object) {
    if (browser && object)
        browser->releaseobject(object);
}

void setException(NPObject* object, const QString& message) {
    // This entry lies beyond the part attach() demands, hence the size test here.
    if (browser && NP_TABLE_HOLDS(browser, setexception) && browser->setexception)
        browser->setexception(object, message.toUtf8().constData());
}

} // namespace NpBrowser
