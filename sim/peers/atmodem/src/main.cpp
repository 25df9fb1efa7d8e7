// atmodem [--silent] [--no-hub] [--no-sim] [--csq V] [--imsi DIGITS] [--model TEXT]: the cellular
// module's AT side under TERMINAL_ROOT until stdin closes or SIGTERM; each command is printed with
// its time. It answers from the terminal's hub module "wl" where no option sets the answer
// (--no-hub: from its built-in values only).
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "atmodem/atmodem.h"

int main(int argc, char **argv) {
    atmodem::Modem m;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--silent") m.all_silent = true;
        else if (a == "--no-hub") m.use_hub = false;
        else if (a == "--no-sim") m.state.sim_present = false;
        else if (a == "--csq") m.state.csq = next();
        else if (a == "--imsi") m.state.imsi = next();
        else if (a == "--model") m.state.model = next();
        else {
            fprintf(stderr, "usage: atmodem [--silent] [--no-hub] [--no-sim] [--csq V] [--imsi D] [--model T]\n");
            return 2;
        }
    }
    if (!m.start()) {
        perror("atmodem");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    for (auto &c : m.commands_logged()) printf("%lld %s\n", static_cast<long long>(c.ms), c.line.c_str());
    m.stop();
    return 0;
}
