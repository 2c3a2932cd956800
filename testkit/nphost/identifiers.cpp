/*
 * Interns strings and integers, so that equal values share one heap entry whose address serves as
 * the NPIdentifier. New entries are also put in a set of known addresses, which the reading
 * functions search before they follow a pointer; a foreign identifier therefore yields false, an
 * empty name or 0.
 */
#include "identifiers.h"

#include <map>
#include <memory>
#include <set>

namespace NpHost::Identifiers {

namespace {
struct Identifier {
    bool isString;
    std::string name;
    int32_t value;
};

struct Table {
    std::map<std::string, std::unique_ptr<Identifier>> strings;
    std::map<int32_t, std::unique_ptr<Identifier>> ints;
    // Addresses from both maps, which own the entries.
    std::set<const void*> all;
};

Table& table() {
    static Table identifiers;
    return identifiers;
}

const Identifier* get(NPIdentifier identifier) {
    return known(identifier) ? static_cast<const Identifier*>(identifier) : nullptr;
}
} // namespace

NPIdentifier fromString(const std::string& name) {
    // The lookup inserts an empty slot for a new name, and the reference lets the code below fill
    // it in place.
    std::unique_ptr<Identifier>& entry = table().strings[name];
    if (!entry) {
        entry.reset(new Identifier{true, name, 0});
        table().all.insert(entry.get());
    }
    return entry.get();
}

NPIdentifier fromInt(int32_t value) {
    std::unique_ptr<Identifier>& entry = table().ints[value];
    if (!entry) {
        entry.reset(new Identifier{false, std::string(), value});
        table().all.insert(entry.get());
    }
    return entry.get();
}

bool known(NPIdentifier identifier) {
    return table().all.count(identifier) != 0;
}

bool isString(NPIdentifier identifier) {
    const Identifier* entry = get(identifier);
    return entry && entry->isString;
}

const std::string& name(NPIdentifier identifier) {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string none;
    const Identifier* entry = get(identifier);
    return entry && entry->isString ? entry->name : none;
}

int32_t intValue(NPIdentifier identifier) {
    const Identifier* entry = get(identifier);
    return entry && !entry->isString ? entry->value : 0;
}

} // namespace NpHost::Identifiers
