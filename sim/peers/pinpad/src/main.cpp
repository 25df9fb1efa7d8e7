// simpinpad [SOCKET]: the external PIN pad on the relay socket of port 3 (default
// "/dev/socket/pinpad") under TERMINAL_ROOT, until SIGTERM; each request and answer is printed.
#include <signal.h>
#include <stdio.h>

#include <string>

#include "pinpadpeer/pinpadpeer.h"

int main(int argc, char **argv) {
    std::string path = argc > 1 ? argv[1] : "/dev/socket/pinpad";
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pinpadpeer::Pad pad;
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
