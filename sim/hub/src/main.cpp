// simhub: the simulated terminal's hub. One per terminal root.
//   simhub [--root DIR]      (default: $TERMINAL_ROOT)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sim/hub.h"

static sim::Hub *g_hub = nullptr;

// Runs in signal context, where stop() is allowed because it only stores an atomic flag and writes
// to a pipe.
static void on_signal(int) {
    if (g_hub) g_hub->stop();
}

int main(int argc, char **argv) {
    std::string root;
    if (const char *env = getenv("TERMINAL_ROOT")) root = env;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--root") && i + 1 < argc) {
            root = argv[++i];
        } else {
            fprintf(stderr, "usage: simhub [--root DIR]\n");
            return 2;
        }
    }
    if (root.empty() || root[0] != '/') {
        fprintf(stderr,
                "simhub: the terminal root must be an absolute path (--root or TERMINAL_ROOT)\n");
        return 2;
    }
    // Puts a root given by --root into the environment too, where processes started from here
    // inherit it.
    setenv("TERMINAL_ROOT", root.c_str(), 1);
    static sim::Hub hub;
    // Set before the handlers are installed, so a signal that arrives during setup already finds
    // the hub.
    g_hub = &hub;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return hub.run(root);
}
