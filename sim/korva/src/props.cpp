// System properties for the terminal's programs, over the property client.
#include <string.h>

#include "korva.h"
#include "sim/client.h"
#include "syscore/properties.h"

// Forwards property reads and writes to the property client and logs them. A read with a null
// argument returns 0 unlogged, while a rejected write still reaches the log.
extern "C" int OsRegGetValue(const char *name, char *out) {
    if (!name || !out) return 0;
    char value[PROP_VALUE_MAX];
    int n = property_get(name, value, nullptr);
    // n leaves out the terminator, so one more byte is copied.
    memcpy(out, value, static_cast<size_t>(n) + 1);
    sim::calllog("OsRegGetValue", n, "%s", name);
    return n;
}

extern "C" int OsRegSetValue(const char *name, const char *value) {
    int r;
    if (!name || !value || !name[0] || strlen(name) >= PROP_NAME_MAX ||
        strlen(value) >= PROP_VALUE_MAX)
        r = ERR_OS_BAD_ARG;
    else
        r = property_set(name, value) == 0 ? 0 : ERR_OS_INTERNAL;
    sim::calllog("OsRegSetValue", r, "%s, %s", name ? name : "(null)", value ? value : "(null)");
    return r;
}
