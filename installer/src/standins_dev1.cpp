// Stand-in for the platform's property read until the OS library carries it: the value of a
// system property through the property client, and its length (0 when unset).
#include <stdio.h>
#include <string.h>

#include "installer/flash.h"
#include "sim/client.h"
#include "syscore/properties.h"

extern "C" int OsRegGetValue(const char *name, char *value) {
    if (!name || !value) return -1;
    char v[PROP_VALUE_MAX + 1] = "";
    int n = property_get(name, v, nullptr);
    if (n < 0) n = 0;
    v[63] = 0;  // callers give 64 bytes
    n = static_cast<int>(strlen(v));
    memcpy(value, v, static_cast<size_t>(n) + 1);
    sim::calllog("OsRegGetValue", n, "\"%s\"", name);
    return n;
}
