#pragma once

#include "npapi.h"

#include <string>
#include <vector>

// The page's script as the test host takes it, one step per argument:
//   Name               read a property
//   ReadCard()         call a method; arguments are literals:
//   WriteCard("a", 1)  "text" (JSON escapes), numbers, true, false, null, undefined
//   Name = "value"     write a property
//   Object.keys        list the members the object enumerates
namespace NpHost {

struct Step {
    enum Kind { Read, Call, Write, Keys };
    Kind kind = Read;
    std::string member;
    // Argument values, or the value written. Strings point into `strings`:
    // the browser's own memory, which the plug-in must copy.
    std::vector<NPVariant> values;
    std::vector<std::string> strings;
};

// False with `error` when the text is no step.
bool parseStep(const std::string& text, Step* step, std::string* error);

// A value as a script console shows it: strings JSON-quoted (UTF-8 kept),
// numbers, true, false, null, undefined, [object].
std::string render(const NPVariant& value);
// `text` JSON-quoted.
std::string quote(const std::string& text);

} // namespace NpHost
