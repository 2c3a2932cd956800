// The team's scenario convention, in plain Win32 C: CARDKIT_SCENARIO holds a
// JSON object text (starting with "{") or the path of a JSON file.
#ifndef SCENARIO_H
#define SCENARIO_H

#include "json_lite.h"

#include <stddef.h>

// Reads the scenario afresh, so a test may change its file between calls.
// Returns NULL when there is none or it is not valid JSON.
JsonNode* scenario_load(void);

// Appends one line (UTF-8) to the file named by the scenario's "callLog".
void scenario_record_call(const JsonNode* scenario, const char* line);

// Converts UTF-8 to a wide string; a Unix absolute path gets wine's Z: drive so
// that tests on the Linux side can name their files as they see them.
wchar_t* scenario_wide_path(const char* utf8);

#endif
