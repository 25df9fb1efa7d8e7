// simwin [--scale 1|2|3] [--fps N]: the simulated terminal of $TERMINAL_ROOT in a live window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simwin/window.h"
#include "syscore/termroot.h"

int main(int argc, char **argv) {
    simwin::Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--scale" || a == "--fps") && i + 1 < argc) {
            char *end = nullptr;
            long v = strtol(argv[++i], &end, 10);
            bool ok = *end == 0 && (a == "--scale" ? v >= 1 && v <= 3 : v >= 1 && v <= 240);
            if (!ok) {
                fprintf(stderr, "simwin: bad %s %s\n", a.c_str(), argv[i]);
                return 2;
            }
            (a == "--scale" ? o.scale : o.max_fps) = (int)v;
        } else {
            fprintf(stderr, "usage: simwin [--scale 1|2|3] [--fps N]   (TERMINAL_ROOT names the terminal)\n");
            return 2;
        }
    }
    if (!*term_root()) {
        fprintf(stderr, "simwin: TERMINAL_ROOT is not set\n");
        return 2;
    }
    simwin::Window w(o);
    std::string err;
    if (!w.open(&err)) {
        printf("simwin: the window cannot open (%s); the terminal runs headless\n", err.c_str());
        return 3;
    }
    w.run();
    return 0;
}
