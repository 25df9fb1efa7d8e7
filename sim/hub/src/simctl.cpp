// simctl: drives a simulated terminal through its hub.
//   simctl [--root DIR] VERB [ARGS...]     (default root: $TERMINAL_ROOT)
//   simctl help                            lists the verbs
//   simctl run --uid U [--gid G] -- PROGRAM [ARGS...]
//                                          runs PROGRAM (same pid) as seen with uid U and gid G
//                                          by the terminal's services (no privileges needed)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "sim/client.h"
#include "syscore/termroot.h"

// "run": registers this process's pretend identity with the hub, then becomes the program.
static int run_as(const std::vector<std::string> &words) {
    std::string uid, gid;
    size_t i = 1;
    for (; i < words.size() && words[i] != "--"; ++i) {
        if (words[i] == "--uid" && i + 1 < words.size())
            uid = words[++i];
        else if (words[i] == "--gid" && i + 1 < words.size())
            gid = words[++i];
        else {
            fprintf(stderr, "simctl run: unknown option %s\n", words[i].c_str());
            return 2;
        }
    }
    if (uid.empty() || i + 1 >= words.size()) {
        fprintf(stderr, "usage: simctl run --uid U [--gid G] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    if (gid.empty()) gid = uid;
    std::string body;
    if (sim::hub_request({"ident", "set", std::to_string(getpid()), uid, gid}, &body) != 0) {
        fprintf(stderr, "simctl run: the hub refused: %s\n", body.c_str());
        return 2;
    }
    // Binder transactions of the program carry the same uid (a hub without binder says no).
    sim::hub_request({"binder", "euid", std::to_string(getpid()), uid});
    std::vector<char *> args;
    for (size_t j = i + 1; j < words.size(); ++j)
        args.push_back(const_cast<char *>(words[j].c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    perror("simctl run: exec");
    return 127;
}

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
    if (words[0] == "run") return run_as(words);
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
