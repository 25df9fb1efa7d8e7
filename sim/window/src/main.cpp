// simwin [--scale 1|2|3] [--fps N] [--shot FILE]: the simulated terminal of $TERMINAL_ROOT in a
// live window. --shot saves the window once as a PNG and ends (with SDL_VIDEODRIVER=offscreen it
// needs no display).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simwin/window.h"
#include "syscore/termroot.h"

int main(int argc, char **argv) {
    simwin::Options o;
    std::string shot;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--shot" && i + 1 < argc) {
            shot = argv[++i];
        } else if ((a == "--scale" || a == "--fps") && i + 1 < argc) {
            char *end = nullptr;
            long v = strtol(argv[++i], &end, 10);
            bool ok = *end == 0 && (a == "--scale" ? v >= 1 && v <= 3 : v >= 1 && v <= 240);
            if (!ok) {
                fprintf(stderr, "simwin: bad %s %s\n", a.c_str(), argv[i]);
                return 2;
            }
            (a == "--scale" ? o.scale : o.max_fps) = (int)v;
        } else {
            fprintf(stderr, "usage: simwin [--scale 1|2|3] [--fps N] [--shot FILE]   (TERMINAL_ROOT names the terminal)\n");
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
    if (!shot.empty()) {
        for (int i = 0; i < 3; i++) w.turn(50);  // the first frame, the status line, the pages
        w.refresh();
        if (!w.save_png(shot)) {
            fprintf(stderr, "simwin: cannot write %s\n", shot.c_str());
            return 1;
        }
        return 0;
    }
    w.run();
    return 0;
}
