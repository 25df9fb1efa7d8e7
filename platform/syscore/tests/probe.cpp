// syscore_probe: one client call per run, for tests that need a second process.
//   syscore_probe get NAME [DEFAULT]   prints "<length> <value>"
//   syscore_probe set NAME [VALUE]     prints the result
//   syscore_probe log PRIO TAG MSG...  logs each MSG as one line; prints the last result
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "syscore/logger.h"
#include "syscore/properties.h"

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "get") == 0) {
        char value[PROP_VALUE_MAX];
        int n = property_get(argv[2], value, argc > 3 ? argv[3] : nullptr);
        printf("%d %s\n", n, value);
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "set") == 0) {
        printf("%d\n", property_set(argv[2], argc > 3 ? argv[3] : nullptr));
        return 0;
    }
    if (argc >= 5 && strcmp(argv[1], "log") == 0) {
        int r = 0;
        for (int i = 4; i < argc; ++i) r = __android_log_print(atoi(argv[2]), argv[3], "%s", argv[i]);
        printf("%d\n", r);
        return 0;
    }
    fprintf(stderr, "usage: syscore_probe get|set|log ...\n");
    return 2;
}
