/*
 * Maps names to device model types; lookups give null for unknown names, and the list of names
 * comes out sorted.
 */
#include "registry.h"

#include <map>

namespace UsbEmu {

namespace {
std::map<QString, ModelType>& registry() {
    // Created on first use, so registration works even during static initialization.
    static std::map<QString, ModelType> types;
    return types;
}
} // namespace

bool registerModel(const ModelType& type) {
    // A duplicate name keeps the first entry and returns false.
    return registry().emplace(type.name, type).second;
}

const ModelType* findModel(const QString& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : &it->second;
}

QStringList modelNames() {
    QStringList names;
    for (const auto& entry : registry())
        names << entry.first;
    return names;
}

} // namespace UsbEmu
