// simpinpad [--link-master HEX] [--link-auth HEX] [--version TEXT] [SOCKET]: the external PIN pad
// (link keys: the terminal's defaults unless given; the version its 0x90 read answers) on the relay socket of port 3 (default
// "/dev/socket/pinpad") under TERMINAL_ROOT, with its control socket "<root>/sim/pinpad.ctl",
// until SIGTERM; each request and answer is printed at the end.
// simpinpad ctl WORDS...: one control command to the running pad; its reply is printed. Exit 0 on
// "OK", 1 on "ERR", 2 when no pad listens.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "pinpadpeer/pinpadpeer.h"

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "ctl") == 0) {
        std::vector<std::string> words(argv + 2, argv + argc);
        std::string body;
        int r = pinpadpeer::ctl(words, &body);
        if (r < 0) {
            fprintf(stderr, "simpinpad: no pad at %s\n", pinpadpeer::ctl_path().c_str());
            return 2;
        }
        fputs(body.c_str(), r == 0 ? stdout : stderr);
        return r == 0 ? 0 : 1;
    }
    pinpadpeer::Bytes master = pinpadpeer::default_link_master(), auth = pinpadpeer::default_link_auth();
    std::string version;
    int arg = 1;
    for (; arg + 1 < argc && strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        if (strcmp(argv[arg], "--version") == 0) {
            version = argv[arg + 1];
            if (version.empty() || version.size() > 8) {
                fprintf(stderr, "simpinpad: --version takes 1 to 8 bytes\n");
                return 1;
            }
            continue;
        }
        const bool is_master = strcmp(argv[arg], "--link-master") == 0;
        if (!is_master && strcmp(argv[arg], "--link-auth") != 0) {
            fprintf(stderr, "simpinpad: unknown option %s\n", argv[arg]);
            return 1;
        }
        pinpadpeer::Bytes key;
        if (!serialpeer::parse_hex(argv[arg + 1], &key) || key.size() != 16) {
            fprintf(stderr, "simpinpad: %s takes 16 bytes of hex\n", argv[arg]);
            return 1;
        }
        (is_master ? master : auth) = key;
    }
    std::string path = arg < argc ? argv[arg] : "/dev/socket/pinpad";
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pinpadpeer::Pad pad;
    pad.link_keys(master, auth);
    if (!version.empty() && !pad.control({"version", version}).first) return 1;
    if (!pad.serve_control()) {
        fprintf(stderr, "simpinpad: no control socket at %s\n", pinpadpeer::ctl_path().c_str());
        return 1;
    }
    if (!pad.start(path)) {
        fprintf(stderr, "simpinpad: no relay at %s\n", path.c_str());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    pad.stop();
    for (const auto &line : pad.transcript()) printf("%s\n", line.c_str());
    return 0;
}
