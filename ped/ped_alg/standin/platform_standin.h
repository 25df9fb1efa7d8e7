// Test controls of the platform stand-in (property table, log lines).
#pragma once

#include <string>

// Sets (or, with a null value, removes) a property that property_get then reads.
void ped_standin_set_property(const char *key, const char *value);
// The text of the last log line.
std::string ped_standin_last_log();
// How many log lines since the last clear contain text.
int ped_standin_log_count(const char *text);
void ped_standin_clear_log();
