// simctl: drives a simulated terminal through its hub.
//   simctl [--root DIR] VERB [ARGS...]     (default root: $TERMINAL_ROOT)
//   simctl help                            lists the verbs
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "sim/client.h"
#include "syscore/termroot.h"

int main(int argc, char **argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--root") && i + 1 < argc && words.empty()) {
            setenv("TERMINAL_ROOT", argv[++i], 1);
            term_root_reload();
        } else {
            words.emplace_back(argv[i]);
        }
    }
    if (words.empty()) words.emplace_back("help");
    if (!term_root()[0]) {
        fprintf(stderr, "simctl: no terminal root: set TERMINAL_ROOT or pass --root DIR\n");
        return 2;
    }
    std::string body;
    int r = sim::hub_request(words, &body);
    if (r < 0) {
        fprintf(stderr, "simctl: no hub answers at %s\n", sim::hub_socket_path().c_str());
        return 2;
    }
    if (r == 0) {
        fwrite(body.data(), 1, body.size(), stdout);
        return 0;
    }
    fprintf(stderr, "simctl: %s\n", body.c_str());
    return 1;
}
