// Test controls of the platform stand-in (property table, last log line).
#pragma once

#include <string>

// Sets (or, with a null value, removes) a property that property_get then reads.
void ped_standin_set_property(const char *key, const char *value);
// The text of the last log line.
std::string ped_standin_last_log();
