/*
 * Puts a QObject's script mapping behind the function table through which a browser calls a script
 * object. create() has the browser make the object from that table, then attaches the map that the
 * callbacks look up through mapOf(). Reads and calls go to the map, and their outcome returns
 * through answer(), or fail() when something went wrong. Once invalidate() has dropped the map,
 * the callbacks answer false.
 */
#include "npscriptable.h"

#include "npbrowser.h"
#include "npvariant.h"
#include "scriptobject.h"

#include <memory>

namespace NpScriptable {

namespace {
struct ScriptedObject : NPObject {
    std::unique_ptr<Script::ObjectMap> map; // gone once the browser invalidates us
};

ScriptedObject* scripted(NPObject* object) {
    return static_cast<ScriptedObject*>(object);
}

Script::ObjectMap* mapOf(NPObject* object) {
    return object ? scripted(object)->map.get() : nullptr;
}

NPObject* allocate(NPP, NPClass*) {
    return new ScriptedObject();
}

// Deleted as a ScriptedObject because NPObject has no virtual destructor; this also frees a map
// that invalidate() never dropped.
void deallocate(NPObject* object) {
    delete scripted(object);
}

// Only the map goes. The object itself stays until deallocate(), since references to it may
// remain.
void invalidate(NPObject* object) {
    scripted(object)->map.reset();
}

// The result is false in every case, so callers can return it directly; an unknown member gets no
// exception.
bool fail(NPObject* object, const Script::Outcome& outcome) {
    if (outcome.failure != Script::Failure::UnknownMember)
        NpBrowser::setException(object, outcome.message);
    return false;
}

bool answer(NPObject* object, const Script::Outcome& outcome, NPVariant* result) {
    if (!outcome.ok())
        return fail(object, outcome);
    // Conversion fails only when there is no memory for a string, hence the fixed message.
    if (!NpVariant::fromQVariant(outcome.value, result)) {
        NpBrowser::setException(object, QStringLiteral("out of memory"));
        return false;
    }
    return true;
}

bool hasMethod(NPObject* object, NPIdentifier name) {
    Script::ObjectMap* map = mapOf(object);
    return map && map->hasMethod(NpBrowser::name(name));
}

bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
    Script::ObjectMap* map = mapOf(object);
    // A null args is accepted only together with a count of zero.
    if (!map || !result || (argCount && !args))
        return false;
    const QString method = NpBrowser::name(name);
    // Checked before the arguments are converted, so that an unknown name answers a plain false
    // and not an exception about an argument.
    if (!map->hasMethod(method))
        return false;
    QVariantList arguments;
    for (uint32_t i = 0; i < argCount; ++i) {
        QVariant value;
        if (!NpVariant::toQVariant(args[i], &value)) {
            // One refused argument ends the call before the method runs. Positions count from one:
            // args[0] is reported as argument 1.
            NpBrowser::setException(object,
                                    QStringLiteral("%1.%2: argument %3 must not be an object")
                                        .arg(map->className(), method)
                                        .arg(i + 1));
            return false;
        }
        arguments << value;
    }
    return answer(object, map->call(method, arguments), result);
}

bool invokeDefault(NPObject*, const NPVariant*, uint32_t, NPVariant*) {
    return false;
}

bool hasProperty(NPObject* object, NPIdentifier name) {
    Script::ObjectMap* map = mapOf(object);
    return map && map->hasProperty(NpBrowser::name(name));
}

bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
    Script::ObjectMap* map = mapOf(object);
    if (!map || !result)
        return false;
    return answer(object, map->read(NpBrowser::name(name)), result);
}

bool setProperty(NPObject* object, NPIdentifier name, const NPVariant*) {
    Script::ObjectMap* map = mapOf(object);
    // The value offered is not looked at: write() gets an empty QVariant and its outcome goes to
    // fail(), so the answer is false either way.
    return map && fail(object, map->write(NpBrowser::name(name), QVariant()));
}

bool removeProperty(NPObject*, NPIdentifier) {
    return false;
}

bool enumerate(NPObject* object, NPIdentifier** identifiers, uint32_t* count) {
    Script::ObjectMap* map = mapOf(object);
    if (!map || !identifiers || !count)
        return false;
    const QStringList names = map->methodNames() + map->propertyNames();
    // The browser frees the array with NPN_MemFree.
    auto* array = static_cast<NPIdentifier*>(
        NpBrowser::alloc(uint32_t(sizeof(NPIdentifier)) * uint32_t(qMax(1, names.size()))));
    if (!array)
        return false;
    for (int i = 0; i < names.size(); ++i)
        array[i] = NpBrowser::identifier(names.at(i).toUtf8().constData());
    *identifiers = array;
    *count = uint32_t(names.size());
    return true;
}

bool construct(NPObject*, const NPVariant*, uint32_t, NPVariant*) {
    return false;
}

// The entries are matched by position, so their order must stay that of NPClass.
NPClass scriptedClass = {NP_CLASS_STRUCT_VERSION,
                         allocate,
                         deallocate,
                         invalidate,
                         hasMethod,
                         invoke,
                         invokeDefault,
                         hasProperty,
                         getProperty,
                         setProperty,
                         removeProperty,
                         enumerate,
                         construct};
} // namespace

NPObject* create(NPP npp, QObject* object) {
    NPObject* created = NpBrowser::createObject(npp, &scriptedClass);
    // allocate() is not told the QObject, so the map is attached here; until then the object
    // answers like an invalidated one.
    if (created)
        scripted(created)->map = std::make_unique<Script::ObjectMap>(object);
    return created;
}

} // namespace NpScriptable
