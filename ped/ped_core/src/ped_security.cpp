// The security level of this run.
#include "ped_core/ped_security.h"

#include <stdlib.h>

#include <atomic>

#include "ped_log.h"

namespace {
// Holds the level read from a system property and masked to 0..255; -1 means not read yet, so
// PedSecurityLevel loads it on first use and then reuses it.
std::atomic<int> g_level{-1};
}

extern "C" unsigned char PedLoadSecurityLevel(void) {
    char level[92] = {0};
    property_get("ro.fac.drovak_debug_level", level, "0");
    int v = atoi(level) & 0xFF;
    g_level.store(v);
    return static_cast<unsigned char>(v);
}

extern "C" unsigned char PedSecurityLevel(void) {
    int v = g_level.load();
    if (v < 0) return PedLoadSecurityLevel();
    return static_cast<unsigned char>(v);
}
